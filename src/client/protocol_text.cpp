/*
 * Turns protocol values and delivered packets into single lines of text for the command-line
 * client. Bit sets go through Bits, which names each set bit from a per-field table, and codes go
 * through the code table's CommandName and ErrorText. DescribePacket picks one of four outputs: a
 * voice summary, one of two fixed lines, a TDescribe overload chosen by VisitCommand, or a generic
 * fallback. Each overload resolves player and channel ids to names through the caller's
 * TServerView and falls back to the bare id when the view lacks them.
 */
#include "client/protocol_text.h"

#include "protocol/channel_messages.h"
#include "protocol/codecs.h"
#include "protocol/error_reply.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "protocol/voice_frames.h"

namespace halvane {

namespace {

// Walks bits 0 to 15 from the lowest up, joining the names of set bits with commas; a bit past the
// end of the table is named by its index. Example: 0x22 with the channel-flag table sets bits 1
// and 5, giving "moderated,bit5", and 0 gives "none".
std::string Bits(uint16_t value, const char* const* names, size_t count) {
  std::string text;
  for (size_t bit = 0; bit < 16; ++bit) {
    if (!(value & (1u << bit))) continue;
    if (!text.empty()) text += ",";
    text += bit < count ? std::string(names[bit]) : "bit" + std::to_string(bit);
  }
  return text.empty() ? "none" : text;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Id 0 is shown as the server. A known player is shown as its quoted nick followed by the id, and
// an unknown one as "player N", so a line is still produced.
std::string PlayerName(const TServerView& view, uint32_t id) {
  if (id == 0) return "server";
  const TPlayerInfo* p = view.FindPlayer(id);
  return p ? Quoted(p->NickName) + "(" + std::to_string(id) + ")" : "player " + std::to_string(id);
}

// Same fallback as PlayerName, but with no special case for id 0.
std::string ChannelName(const TServerView& view, uint32_t id) {
  const TChannelInfo* c = view.FindChannel(id);
  return c ? Quoted(c->Name) + "(" + std::to_string(id) + ")" : "channel " + std::to_string(id);
}

}  // namespace

// Unknown codec numbers stay visible as "codec N" rather than being dropped.
std::string CodecName(uint16_t codec) {
  const TCodecInfo* known = FindCodec(codec);
  return known ? std::string(known->Name) : "codec " + std::to_string(codec);
}

std::string ChannelFlagsText(uint16_t flags) {
  static const char* const kNames[] = {"unregistered", "moderated", "password", "subchannels",
                                       "default"};
  return Bits(flags, kNames, std::size(kNames));
}

std::string ChannelPrivilegesText(uint16_t privileges) {
  static const char* const kNames[] = {"channel-admin", "operator", "voice", "auto-operator",
                                       "auto-voice"};
  return Bits(privileges, kNames, std::size(kNames));
}

std::string PlayerPrivilegesText(uint16_t privileges) {
  static const char* const kNames[] = {"server-admin", "allow-registration", "registered",
                                       "super-server-admin"};
  return Bits(privileges, kNames, std::size(kNames));
}

// Reasons not listed fall through to their number, for example "reason 9".
std::string LeaveReasonText(uint16_t reason) {
  switch (reason) {
    case proto::kLeftLeft:
      return "left";
    case proto::kLeftKicked:
      return "kicked";
    case proto::kLeftTimedOut:
      return "timed out";
    case proto::kLeftServerStopping:
      return "server stopping";
    case proto::kLeftOutOfSight:
      return "out of sight";
    default:
      return "reason " + std::to_string(reason);
  }
}

namespace {

// Appends ": text" only when there is text, so an empty reason or message leaves no trailing
// colon.
std::string WithText(std::string line, const std::string& text) {
  return text.empty() ? line : line + ": " + text;
}

// The line of one decoded message; an overload per message.
struct TDescribe {
  const TServerView& View;

  std::string operator()(const TTextMessage& m) const {
    return "text from " + Quoted(m.Sender) + ": " + m.Text;
  }
  std::string operator()(const TPlayerJoined& m) const {
    return "joined " + Quoted(m.Player.NickName) + "(" + std::to_string(m.Player.Id) + ") in " +
           ChannelName(View, m.Player.ChannelId);
  }
  std::string operator()(const TPlayerLeft& m) const {
    std::string line = "left " + PlayerName(View, m.PlayerId) + " " + LeaveReasonText(m.Reason);
    if (m.By != 0) line += " by " + PlayerName(View, m.By);
    return WithText(line, m.Text);
  }
  std::string operator()(const TPlayerKickedFromChannel& m) const {
    return WithText("kicked-from-channel " + PlayerName(View, m.PlayerId) + " from " +
                        ChannelName(View, m.OldChannelId) + " to " +
                        ChannelName(View, m.NewChannelId),
                    m.Reason);
  }
  std::string operator()(const TPlayerSwitchedChannel& m) const {
    return "switched " + PlayerName(View, m.PlayerId) + " from " +
           ChannelName(View, m.OldChannelId) + " to " + ChannelName(View, m.NewChannelId);
  }
  std::string operator()(const TPlayerFlagsChanged& m) const {
    return "player-flags " + PlayerName(View, m.PlayerId) + " " + std::to_string(m.Flags);
  }
  std::string operator()(const TVoiceRequest& m) const {
    return "voice-request " + PlayerName(View, m.PlayerId) + ": " + m.Text;
  }
  std::string operator()(const TPrivilegeChanged& m) const {
    const bool channel = m.Code == proto::kChannelPrivilegeChanged;
    // Turns the bit index into a one-bit mask for the *PrivilegesText tables. An index of 16 or
    // more becomes 0 and so prints "none" instead of shifting past 16 bits. Example: Bit 2 under
    // the channel code gives mask 4, shown as "voice".
    const uint16_t bit = m.Bit < 16 ? static_cast<uint16_t>(1u << m.Bit) : 0;
    // Only the two granted actions count as a grant; every other action is printed with "-".
    const bool granted = m.Action == proto::kGrantedByPlayer || m.Action == proto::kGrantedByServer;
    return std::string(channel ? "channel-privilege " : "player-privilege ") +
           PlayerName(View, m.PlayerId) + (granted ? " +" : " -") +
           (channel ? ChannelPrivilegesText(bit) : PlayerPrivilegesText(bit)) + " by " +
           PlayerName(View, m.By);
  }
  std::string operator()(const TChannelCreated& m) const {
    return "channel-created " + Quoted(m.Channel.Name) + "(" + std::to_string(m.Channel.Id) +
           ") flags " + ChannelFlagsText(m.Channel.Flags) + " by " + PlayerName(View, m.By);
  }
  std::string operator()(const TChannelTextChanged& m) const {
    return std::string(m.Code == proto::kChannelNameChanged ? "channel-renamed "
                                                            : "channel-topic ") +
           ChannelName(View, m.ChannelId) + " to " + Quoted(m.Text) + " by " +
           PlayerName(View, m.By);
  }
  std::string operator()(const TChannelFlagsChanged& m) const {
    return "channel-flags " + ChannelName(View, m.ChannelId) + " " + ChannelFlagsText(m.Flags) +
           " codec " + CodecName(m.Codec) + " by " + PlayerName(View, m.By);
  }
  std::string operator()(const TChannelDescriptionChanged& m) const {
    return "channel-description " + ChannelName(View, m.ChannelId) + " to " +
           Quoted(m.Description) + " by " + PlayerName(View, m.By);
  }
  std::string operator()(const TChannelDeleted& m) const {
    // The id is cut to 16 bits before the lookup, matching the same cast in TServerView's handler
    // for deletions.
    return "channel-deleted " + ChannelName(View, static_cast<uint16_t>(m.ChannelId)) + " by " +
           PlayerName(View, m.By);
  }
  std::string operator()(const TChannelValueChanged& m) const {
    return std::string(m.Code == proto::kChannelMaxUsersChanged ? "channel-max-users "
                                                                : "channel-order ") +
           ChannelName(View, m.ChannelId) + " " + std::to_string(m.Value) + " by " +
           PlayerName(View, m.By);
  }
  std::string operator()(const TChannelPasswordSet& m) const {
    return "channel-password-set " + ChannelName(View, m.ChannelId);
  }
  std::string operator()(const TChannelPasswordWrong& m) const {
    // Reuses the error-reply wording by building a TErrorReply with the channel-password error
    // code, then adds the channel.
    return (*this)(TErrorReply{proto::kErrChannelPasswordWrong, m.RequestCode, m.RequestSequence}) +
           " channel " + ChannelName(View, m.ChannelId);
  }
  std::string operator()(const TErrorReply& m) const {
    return "error " + ErrorText(m.Code) + " for " + CommandName(m.RequestCode) + " #" +
           std::to_string(m.RequestSequence);
  }
};

}  // namespace

std::string DescribePacket(const TPacket& packet, const TServerView& view) {
  // Voice frames are tried first and summarised by payload size, since they are not commands.
  if (TDecoded<TVoiceS2C> voice = Decode<TVoiceS2C>(packet)) {
    return "voice from " + PlayerName(view, voice->SpeakerId) + " " +
           std::to_string(voice->Data.size()) + " bytes";
  }
  if (!IsCommand(packet)) return "";
  const int16_t code = CommandCode(packet);
  // These two codes are described by name alone, without being decoded.
  if (code == proto::kLoginEnd) return "login-end";
  if (code == proto::kAccountCreated) return "account-created";
  std::string line;
  const bool described =
      VisitCommand<TTextMessage, TPlayerJoined, TPlayerLeft, TPlayerKickedFromChannel,
                   TPlayerSwitchedChannel, TPlayerFlagsChanged, TVoiceRequest, TPrivilegeChanged,
                   TChannelCreated, TChannelTextChanged, TChannelFlagsChanged,
                   TChannelDescriptionChanged, TChannelDeleted, TChannelValueChanged,
                   TChannelPasswordSet, TChannelPasswordWrong, TErrorReply>(
          packet, [&](const auto& message) { line = TDescribe{view}(message); });
  // `line` is set only when the visitor ran, so it is returned only in that case.
  if (described) return line;
  // A message too short for its layout, or one the client has no words for.
  if (code < 0) return "error " + ErrorText(code);
  // Names the command and its size, for example "<name> (12 bytes)"; negative codes were already
  // printed as errors above.
  return CommandName(code) + " (" + std::to_string(packet.Size()) + " bytes)";
}

}  // namespace halvane
