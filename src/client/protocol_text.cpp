#include "client/protocol_text.h"

#include <cstdio>

#include "common/little_endian.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"
#include "protocol/wire_string.h"

namespace halvane {

namespace {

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

std::string PlayerName(const TServerView& view, uint32_t id) {
  if (id == 0) return "server";
  const TPlayerInfo* p = view.FindPlayer(id);
  return p ? Quoted(p->NickName) + "(" + std::to_string(id) + ")" : "player " + std::to_string(id);
}

std::string ChannelName(const TServerView& view, uint32_t id) {
  const TChannelInfo* c = view.FindChannel(id);
  return c ? Quoted(c->Name) + "(" + std::to_string(id) + ")" : "channel " + std::to_string(id);
}

}  // namespace

std::string ErrorMeaning(int32_t code) {
  switch (code) {
    case -1:
      return "wrong or missing server password, empty nick name or nick name \"server\"";
    case -2:
      return "server full";
    case -4:
      return "nick name in use";
    case -5:
      return "client version too old";
    case -21:
      return "no account with that login name, or wrong account password";
    case -100:
      return "no such player";
    case -102:
      return "no such channel";
    case -103:
      return "parent channel does not exist";
    case -108:
      return "codec not allowed on this server";
    case -109:
      return "channel (or its family) not empty";
    case -110:
      return "channel password required";
    case -111:
      return "wrong channel password";
    case -113:
      return "channel full";
    case -114:
      return "channel name already in use";
    case -115:
      return "parent channel allows no subchannels";
    case -117:
      return "the default channel cannot be deleted or lose its default flag";
    case -120:
      return "subchannels cannot have a password";
    case -122:
      return "a subchannel cannot have subchannels";
    case -123:
      return "flags and codec can be set on top-level channels only";
    case -130:
      return "channel is not moderated";
    case -131:
      return "voice already requested";
    case -140:
      return "registration not allowed";
    case -141:
      return "account not stored (the login name is taken)";
    case -143:
      return "already registered";
    case -1000:
      return "server administrator required";
    case -1007:
      return "channel administrator, operator or server administrator required";
    case -1008:
      return "channel administrator or server administrator required";
    case -1021:
      return "target already channel administrator";
    case -1022:
      return "target already operator";
    case -1023:
      return "target already has voice";
    case -1035:
      return "auto-operator and auto-voice only for registered players";
    case -2000:
      return "no such privilege bit";
    default:
      return "unknown error";
  }
}

std::string ErrorText(int32_t code) {
  return std::to_string(code) + " (" + ErrorMeaning(code) + ")";
}

std::string CommandName(int16_t code) {
  switch (code) {
    case 5:
      return "JoinServer";
    case 6:
      return "ChannelList";
    case 7:
      return "PlayerList";
    case 8:
      return "LoginEnd";
    case 100:
      return "PlayerJoined";
    case 101:
      return "PlayerLeft";
    case 102:
      return "PlayerKickedFromChannel";
    case 103:
      return "PlayerSwitchedChannel";
    case 104:
      return "PlayerFlagsChanged";
    case 105:
      return "VoiceRequest";
    case 106:
      return "ChannelPrivilegeChanged";
    case 107:
      return "PlayerPrivilegeChanged";
    case 108:
      return "VisiblePlayerList";
    case 110:
      return "ChannelCreated";
    case 111:
      return "ChannelNameChanged";
    case 112:
      return "ChannelTopicChanged";
    case 113:
      return "ChannelFlagsChanged";
    case 114:
      return "ChannelDescriptionChanged";
    case 115:
      return "ChannelDeleted";
    case 116:
      return "ChannelMaxUsersChanged";
    case 117:
      return "ChannelOrderChanged";
    case 130:
      return "TextMessage";
    case 201:
      return "CreateChannel";
    case 203:
      return "SetChannelPassword";
    case 204:
      return "ChannelPasswordSet";
    case 205:
      return "SetChannelFlags";
    case 206:
      return "SetChannelName";
    case 207:
      return "SetChannelTopic";
    case 208:
      return "SetChannelDescription";
    case 209:
      return "DeleteChannelCmd";
    case 210:
      return "SetChannelMaxUsers";
    case 211:
      return "SetChannel";
    case 212:
      return "SetChannelOrder";
    case 300:
      return "Logout";
    case 301:
      return "KickFromServer";
    case 302:
      return "KickFromChannel";
    case 303:
      return "SwitchChannel";
    case 304:
      return "SetPlayerFlags";
    case 305:
      return "RequestVoice";
    case 306:
      return "SetChannelPrivilege";
    case 307:
      return "SetPlayerPrivilege";
    case 308:
      return "RegisterSelf";
    case 310:
      return "CreateAccount";
    case 311:
      return "AccountCreated";
    case 400:
      return "GetPlayerInfo";
    case 404:
      return "PlayerInfo";
    case 405:
      return "GetServerInfo";
    case 406:
      return "ServerInfo";
    case 430:
      return "SendTextMessage";
    default:
      return "command " + std::to_string(code);
  }
}

std::string CodecName(uint16_t codec) {
  static const char* const kNames[] = {"CELP 5.1", "CELP 6.3", "GSM 14.8", "GSM 16.4",
                                       "Windows CELP 5.2"};
  return codec < std::size(kNames) ? kNames[codec] : "codec " + std::to_string(codec);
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

std::string DescribePacket(const TPacket& packet, const TServerView& view) {
  const uint8_t* p = packet.Data();
  const size_t size = packet.Size();
  if (IsVoiceS2C(packet)) {
    return "voice from " + PlayerName(view, GetU32(p, 16)) + " " +
           std::to_string(size - kVoiceS2CHeaderSize) + " bytes";
  }
  if (!IsCommand(packet)) return "";
  const int16_t code = static_cast<int16_t>(GetU16(p, 2));
  auto need = [&](size_t bytes) { return size >= bytes; };
  if (code < 0) {
    if (!need(proto::kErrorReplySize)) return "error " + ErrorText(code);
    std::string line = "error " + ErrorText(code) + " for " +
                       CommandName(static_cast<int16_t>(GetU16(p, 24))) + " #" +
                       std::to_string(GetU32(p, 26));
    if (code == proto::kErrChannelPasswordWrong && need(34)) {
      line += " channel " + ChannelName(view, GetU32(p, 30));
    }
    return line;
  }
  const std::string name = CommandName(code);
  switch (code) {
    case proto::kTextMessage:
      if (!need(314)) break;
      return "text from " + Quoted(ReadWireString(p, 284, 29)) + ": " + ReadWireString(p, 24, 255);
    case proto::kPlayerJoined: {
      if (!need(proto::kPlayerJoinedSize)) break;
      TPlayerInfo joined = ReadPlayerEntry(p, 24);
      return "joined " + Quoted(joined.NickName) + "(" + std::to_string(joined.Id) + ") in " +
             ChannelName(view, joined.ChannelId);
    }
    case proto::kPlayerLeft: {
      if (!need(proto::kPlayerLeftSize)) break;
      std::string line =
          "left " + PlayerName(view, GetU32(p, 24)) + " " + LeaveReasonText(GetU16(p, 28));
      if (GetU32(p, 30) != 0) line += " by " + PlayerName(view, GetU32(p, 30));
      const std::string text = ReadWireString(p, 34, 29);
      if (!text.empty()) line += ": " + text;
      return line;
    }
    case proto::kPlayerKickedFromChannel: {
      if (!need(68)) break;
      std::string line = "kicked-from-channel " + PlayerName(view, GetU32(p, 24)) + " from " +
                         ChannelName(view, GetU32(p, 28)) + " to " +
                         ChannelName(view, GetU32(p, 32));
      const std::string text = ReadWireString(p, 38, 29);
      if (!text.empty()) line += ": " + text;
      return line;
    }
    case proto::kPlayerSwitchedChannel:
      if (!need(38)) break;
      return "switched " + PlayerName(view, GetU32(p, 24)) + " from " +
             ChannelName(view, GetU32(p, 28)) + " to " + ChannelName(view, GetU32(p, 32));
    case proto::kPlayerFlagsChanged:
      if (!need(32)) break;
      return "player-flags " + PlayerName(view, GetU32(p, 24)) + " " +
             std::to_string(GetU32(p, 28));
    case proto::kVoiceRequest:
      if (!need(58)) break;
      return "voice-request " + PlayerName(view, GetU32(p, 24)) + ": " + ReadWireString(p, 28, 29);
    case proto::kChannelPrivilegeChanged:
    case proto::kPlayerPrivilegeChanged: {
      if (!need(34)) break;
      const uint8_t action = p[28];
      const uint16_t bit = p[29] < 16 ? static_cast<uint16_t>(1u << p[29]) : 0;
      const bool granted = action == proto::kGrantedByPlayer || action == proto::kGrantedByServer;
      return std::string(code == proto::kChannelPrivilegeChanged ? "channel-privilege "
                                                                 : "player-privilege ") +
             PlayerName(view, GetU32(p, 24)) + (granted ? " +" : " -") +
             (code == proto::kChannelPrivilegeChanged ? ChannelPrivilegesText(bit)
                                                      : PlayerPrivilegesText(bit)) +
             " by " + PlayerName(view, GetU32(p, 30));
    }
    case proto::kChannelCreated: {
      if (!need(204)) break;
      TChannelInfo c = ReadChannelEntry(p, 24);
      return "channel-created " + Quoted(c.Name) + "(" + std::to_string(c.Id) + ") flags " +
             ChannelFlagsText(c.Flags) + " by " + PlayerName(view, GetU32(p, 200));
    }
    case proto::kChannelNameChanged:
    case proto::kChannelTopicChanged:
      if (!need(62)) break;
      return std::string(code == proto::kChannelNameChanged ? "channel-renamed "
                                                            : "channel-topic ") +
             ChannelName(view, GetU32(p, 24)) + " to " + Quoted(ReadWireString(p, 28, 29)) +
             " by " + PlayerName(view, GetU32(p, 58));
    case proto::kChannelFlagsChanged:
      if (!need(36)) break;
      return "channel-flags " + ChannelName(view, GetU32(p, 24)) + " " +
             ChannelFlagsText(GetU16(p, 28)) + " codec " + CodecName(GetU16(p, 30)) + " by " +
             PlayerName(view, GetU32(p, 32));
    case proto::kChannelDescriptionChanged:
      if (!need(132)) break;
      return "channel-description " + ChannelName(view, GetU32(p, 24)) + " to " +
             Quoted(ReadWireString(p, 28, 99)) + " by " + PlayerName(view, GetU32(p, 128));
    case proto::kChannelDeleted:
      if (!need(30)) break;
      return "channel-deleted " + ChannelName(view, static_cast<uint16_t>(GetI16(p, 24))) + " by " +
             PlayerName(view, GetU32(p, 26));
    case proto::kChannelMaxUsersChanged:
    case proto::kChannelOrderChanged:
      if (!need(34)) break;
      return std::string(code == proto::kChannelMaxUsersChanged ? "channel-max-users "
                                                                : "channel-order ") +
             ChannelName(view, GetU32(p, 24)) + " " + std::to_string(GetU16(p, 28)) + " by " +
             PlayerName(view, GetU32(p, 30));
    case proto::kChannelPasswordSet:
      if (!need(28)) break;
      return "channel-password-set " + ChannelName(view, GetU32(p, 24));
    case proto::kAccountCreated:
      return "account-created";
    case proto::kLoginEnd:
      return "login-end";
    default:
      break;
  }
  return name + " (" + std::to_string(size) + " bytes)";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Wire strings are 8-bit text without a declared encoding: bytes
          // outside ASCII are kept as the code points of Latin-1.
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace halvane
