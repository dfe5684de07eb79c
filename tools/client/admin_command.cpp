// halvane-client admin: one channel or player command per run, for scripts.
// Each action sends its request and waits for the notification that shows
// it took effect, or for the server's refusal.
#include <cstdio>
#include <functional>

#include "client/protocol_text.h"
#include "client/requests.h"
#include "client_commands.h"
#include "common/text.h"
#include "protocol/channel_messages.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"

namespace halvane {

namespace {

using TMatch = std::function<bool(const TPacket&)>;

// A notification of message M for which `holds` is true.
template <class M>
TMatch Confirmation(std::function<bool(const M&)> holds) {
  // Runs one admin action over an established client session. Run dispatches on the action, the
  // channel or player it names is found in the session's view, and Send submits the request with a
  // matcher for the notification that proves it took effect. Matchers come from Confirmation,
  // which decodes each incoming packet as one message type, rejects any packet that does not
  // decode, and applies a predicate, usually that the affected id matches and that this client
  // made the change. Send turns a refusal into kExitRefused and success into kExitOk with an ok
  // line; an unknown name fails the same way before sending.
  return [holds = std::move(holds)](const TPacket& p) {
    TDecoded<M> m = Decode<M>(p);
    return m && holds(*m);
  };
}

// The codec a new channel gets when none is named: the most preferred one
// the server allows, in the order the server itself prefers for its default
// channel.
uint16_t PreferredCodec(uint32_t mask) {
  // Bit n of the mask allows codec n. Example: mask 0b10110 allows 1, 2 and 4; 3 is clear, so 2 is
  // returned.
  for (uint16_t codec : {3, 2, 1, 4, 0}) {
    if (mask & (1u << codec)) return codec;
  }
  // Reached when none of codecs 0 to 4 has its bit set, a zero mask included.
  return 0;
}

// Holds references to the options and the session, so both must outlive it. me_ is read once at
// construction and is the id every matcher uses for this client.
class TAdmin {
 public:
  TAdmin(const TClientOptions& options, TClientSession& session)
      : o_(options), a_(options.Admin), s_(session), me_(session.PlayerId()) {}

  int Run() {
    const std::string& action = o_.Action;
    // Only the four player actions go to PlayerAction; every other action, unknown ones included,
    // goes to ChannelAction, whose last branch switches channels.
    if (action == "create-channel") return CreateChannel();
    if (action == "register") {
      // NewPassword must be set for this action, as it is dereferenced.
      return Send(RegisterSelfRequest(me_, a_.NewLogin, *a_.NewPassword),
                  Confirmation<TPrivilegeChanged>([this](const TPrivilegeChanged& m) {
                    // By 0 marks a grant made by the server rather than a player; the grant must
                    // also be for this client, with bit 2.
                    return m.Code == proto::kPlayerPrivilegeChanged && m.PlayerId == me_ &&
                           m.By == 0 && m.Action == proto::kGrantedByServer && m.Bit == 2;
                  }));
    }
    if (action == "create-account") {
      // Any account-created message confirms, with no check of the login it names.
      return Send(CreateAccountRequest(me_, a_.NewLogin, *a_.NewPassword, a_.ServerAdmin),
                  Confirmation<THeaderOnly>(
                      [](const THeaderOnly& m) { return m.Code == proto::kAccountCreated; }));
    }
    if (action == "kick" || action == "kick-from-channel" || action == "grant" ||
        action == "revoke") {
      return PlayerAction();
    }
    return ChannelAction();
  }

 private:
  int ChannelAction() {
    const TChannelInfo* found = s_.View().FindChannelByName(a_.Name, a_.Parent);
    // Fails before sending; the message shows parent/name when a parent was given.
    if (!found) return Fail("no channel named \"" + Described(a_.Name, a_.Parent) + "\"");
    const uint32_t id = found->Id;
    const std::string& action = o_.Action;
    if (action == "delete-channel") {
      return Send(DeleteChannelRequest(me_, id),
                  Confirmation<TChannelDeleted>([=, this](const TChannelDeleted& m) {
                    // Only the low 16 bits of the ids are compared, so a deletion notice is
                    // matched even if its ChannelId field is narrower than the channel id.
                    return static_cast<uint16_t>(m.ChannelId) == static_cast<uint16_t>(id) &&
                           m.By == me_;
                  }));
    }
    if (action == "rename-channel") {
      // Name and topic changes decode as the same message, so TextChange also checks the code to
      // tell them apart.
      return Send(ChannelTextRequest(me_, proto::kSetChannelName, id, a_.NewName),
                  TextChange(proto::kChannelNameChanged, id));
    }
    if (action == "set-topic") {
      return Send(ChannelTextRequest(me_, proto::kSetChannelTopic, id, *a_.Topic),
                  TextChange(proto::kChannelTopicChanged, id));
    }
    if (action == "set-description") {
      return Send(
          ChannelDescriptionRequest(me_, id, *a_.Description),
          Confirmation<TChannelDescriptionChanged>([=, this](const TChannelDescriptionChanged& m) {
            return m.ChannelId == id && m.By == me_;
          }));
    }
    if (action == "set-max-users") {
      // Max-users and order changes decode as the same message, so ValueChange also checks the
      // code.
      return Send(ChannelValueRequest(me_, proto::kSetChannelMaxUsers, id, *a_.MaxUsers),
                  ValueChange(proto::kChannelMaxUsersChanged, id));
    }
    if (action == "set-order") {
      return Send(ChannelValueRequest(me_, proto::kSetChannelOrder, id, *a_.Order),
                  ValueChange(proto::kChannelOrderChanged, id));
    }
    if (action == "set-password") {
      return Send(ChannelPasswordRequest(me_, id, *a_.NewPassword),
                  Confirmation<TChannelPasswordSet>(
                      [=](const TChannelPasswordSet& m) { return m.ChannelId == id; }));
    }
    if (action == "set-flags") {
      // Without a codec option the channel's current codec is sent back, so setting flags leaves
      // the codec as it was.
      return Send(ChannelFlagsRequest(me_, id, *a_.Flags, a_.Codec.value_or(found->Codec)),
                  Confirmation<TChannelFlagsChanged>([=, this](const TChannelFlagsChanged& m) {
                    return m.ChannelId == id && m.By == me_;
                  }));
    }
    // move: this client switches into the channel.
    return Send(SwitchChannelRequest(me_, id, o_.Session.ChannelPassword),
                Confirmation<TPlayerSwitchedChannel>([=, this](const TPlayerSwitchedChannel& m) {
                  // Both the player and the channel it moved into must match.
                  return m.PlayerId == me_ && m.NewChannelId == id;
                }));
  }

  TMatch TextChange(int16_t code, uint32_t id) const {
    return Confirmation<TChannelTextChanged>([=, this](const TChannelTextChanged& m) {
      return m.Code == code && m.ChannelId == id && m.By == me_;
    });
  }

  TMatch ValueChange(int16_t code, uint32_t id) const {
    return Confirmation<TChannelValueChanged>([=, this](const TChannelValueChanged& m) {
      return m.Code == code && m.ChannelId == id && m.By == me_;
    });
  }

  int PlayerAction() {
    const TPlayerInfo* found = s_.View().FindPlayerByNick(a_.Player);
    if (!found) return Fail("no player named \"" + a_.Player + "\" is visible");
    const uint32_t target = found->Id;
    const std::string& action = o_.Action;
    if (action == "kick") {
      return Send(KickRequest(me_, proto::kKickFromServer, target, a_.Reason),
                  Confirmation<TPlayerLeft>([=](const TPlayerLeft& m) {
                    // Only a departure of the target with reason kicked confirms; leaving for
                    // another reason does not.
                    return m.PlayerId == target && m.Reason == proto::kLeftKicked;
                  }));
    }
    if (action == "kick-from-channel") {
      return Send(KickRequest(me_, proto::kKickFromChannel, target, a_.Reason),
                  Confirmation<TPlayerKickedFromChannel>(
                      [=](const TPlayerKickedFromChannel& m) { return m.PlayerId == target; }));
    }
    // Only grant and revoke reach here, so any action that is not grant is a revoke.
    const uint8_t request_action =
        action == "grant" ? proto::kGrantedByPlayer : proto::kRevokedByPlayer;
    // A channel privilege code is confirmed by the channel-privilege notice, any other code by the
    // player one; both decode as TPrivilegeChanged.
    const int16_t notice = a_.PrivilegeCode == proto::kSetChannelPrivilege
                               ? proto::kChannelPrivilegeChanged
                               : proto::kPlayerPrivilegeChanged;
    const uint8_t bit = a_.PrivilegeBit;
    return Send(PrivilegeRequest(me_, a_.PrivilegeCode, target, request_action, bit),
                Confirmation<TPrivilegeChanged>([=, this](const TPrivilegeChanged& m) {
                  // All five fields must match, so a change of another bit, or one made by another
                  // client, does not confirm.
                  return m.Code == notice && m.PlayerId == target && m.By == me_ &&
                         m.Action == request_action && m.Bit == bit;
                }));
  }

  int CreateChannel() {
    TChannelInfo channel;
    channel.Name = a_.Name;
    channel.Topic = a_.Topic.value_or("");
    channel.Description = a_.Description.value_or("");
    channel.Flags = a_.Flags.value_or(0);
    // Unset options get defaults: empty texts, flags 0, order 0, 100 users, and the server's
    // preferred allowed codec from its login answer.
    channel.Codec = a_.Codec.value_or(PreferredCodec(s_.Answer().CodecMask));
    channel.Order = a_.Order.value_or(0);
    channel.MaxUsers = a_.MaxUsers.value_or(100);
    if (!a_.Parent.empty()) {
      // The parent is looked up by name alone, and its id becomes the new channel's parent.
      const TChannelInfo* parent = s_.View().FindChannelByName(a_.Parent);
      if (!parent) return Fail("no channel named \"" + a_.Parent + "\"");
      channel.Parent = static_cast<int32_t>(parent->Id);
    }
    // Copied so the matcher holds only the name. The created channel's name is compared with the
    // name cut by CutTo to 29, so a longer name still confirms.
    const std::string name = channel.Name;
    return Send(CreateChannelRequest(me_, channel, a_.NewPassword.value_or("")),
                Confirmation<TChannelCreated>([=, this](const TChannelCreated& m) {
                  return m.By == me_ && SameText(m.Channel.Name, CutTo(name, 29));
                }));
  }

  int Send(PacketPtr request, const TMatch& confirms) {
    TRequestResult result = s_.Request(std::move(request), confirms);
    // A nonzero error is the server's refusal; it gives the same exit status as a failed lookup.
    if (result.Error != 0) return Fail("refused: " + ErrorText(result.Error));
    std::printf("ok: %s\n", result.Description.c_str());
    return kExitOk;
  }

  int Fail(const std::string& message) {
    PrintFailure(o_, message);
    return kExitRefused;
  }

  static std::string Described(const std::string& name, const std::string& parent) {
    return parent.empty() ? name : parent + "/" + name;
  }

  const TClientOptions& o_;
  const TAdminArgs& a_;
  TClientSession& s_;
  const uint32_t me_;
};

}  // namespace

int RunAdmin(const TClientOptions& options, TClientSession& session) {
  return TAdmin(options, session).Run();
}

}  // namespace halvane
