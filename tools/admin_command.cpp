// halvane-client admin: one channel or player command per run, for scripts.
// Each action sends its request and waits for the notification that shows
// it took effect, or for the server's refusal.
#include <cstdio>
#include <functional>

#include "client/protocol_text.h"
#include "client/requests.h"
#include "client_commands.h"
#include "common/little_endian.h"
#include "common/text.h"
#include "protocol/codes.h"
#include "protocol/packet_headers.h"

namespace halvane {

namespace {

using TMatch = std::function<bool(const TPacket&)>;

// Runs one admin action over an established client session. Run picks the action from the options,
// finds the channel or player it names in the session's view, builds the request and hands it to
// Send together with a matcher. The matchers read raw notification bytes at fixed offsets. They
// check the code (the u16 at byte 2 of command packets, 0 for any other packet), a minimum length,
// the affected id and, where the notice carries it, that this client made the change. A name that
// cannot be found fails with kExitRefused before anything is sent.
int16_t CodeOf(const TPacket& p) {
  return IsCommand(p) ? static_cast<int16_t>(GetU16(p.Data(), 2)) : 0;
}

// A notification of `code` at least `size` bytes long whose u32 at
// `id_offset` is `id` and, when `by_offset` is set, whose u32 there is `by`.
TMatch Notification(int16_t code, size_t size, size_t id_offset, uint32_t id, size_t by_offset = 0,
                    uint32_t by = 0) {
  // The actor check is switched off only by offset 0, so an actor at byte 0 cannot be checked;
  // callers here put it at 30 or later. Example: Notification(kChannelOrderChanged, 34, 24, 7, 30,
  // me) accepts a packet of at least 34 bytes whose u32 at 24 is 7 and whose u32 at 30 is me.
  return [=](const TPacket& p) {
    return CodeOf(p) == code && p.Size() >= size && GetU32(p.Data(), id_offset) == id &&
           (by_offset == 0 || GetU32(p.Data(), by_offset) == by);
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
  // Reached when none of codecs 0 to 4 has its bit set, a zero mask included; 0 is then used
  // although its bit is clear.
  return 0;
}

// Holds references to the options and the session, so both must outlive it; RunAdmin keeps it for
// a single Run. me_ is read once at construction and is the id every matcher uses for this client.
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
      // NewPassword must be set for this action, as it is dereferenced. Confirmation is the server
      // granting this client privilege bit 2: actor 0 at byte 30, action at byte 28, bit at byte
      // 29.
      return Send(RegisterSelfRequest(me_, a_.NewLogin, *a_.NewPassword), [&](const TPacket& p) {
        return Notification(proto::kPlayerPrivilegeChanged, 34, 24, me_, 30, 0)(p) &&
               p.Data()[28] == proto::kGrantedByServer && p.Data()[29] == 2;
      });
    }
    if (action == "create-account") {
      // Any account-created notification confirms, with no check of the login it names.
      return Send(CreateAccountRequest(me_, a_.NewLogin, *a_.NewPassword, a_.ServerAdmin),
                  [](const TPacket& p) { return CodeOf(p) == proto::kAccountCreated; });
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
      return Send(DeleteChannelRequest(me_, id), [=, this](const TPacket& p) {
        // Only the low 16 bits of the id are compared, since the notice carries it as a 16-bit
        // field at byte 24; the actor is the u32 at byte 26.
        return CodeOf(p) == proto::kChannelDeleted && p.Size() >= 30 &&
               static_cast<uint16_t>(GetI16(p.Data(), 24)) == static_cast<uint16_t>(id) &&
               GetU32(p.Data(), 26) == me_;
      });
    }
    if (action == "rename-channel") {
      return Send(ChannelTextRequest(me_, proto::kSetChannelName, id, a_.NewName),
                  Notification(proto::kChannelNameChanged, 62, 24, id, 58, me_));
    }
    if (action == "set-topic") {
      return Send(ChannelTextRequest(me_, proto::kSetChannelTopic, id, *a_.Topic),
                  Notification(proto::kChannelTopicChanged, 62, 24, id, 58, me_));
    }
    if (action == "set-description") {
      return Send(ChannelDescriptionRequest(me_, id, *a_.Description),
                  Notification(proto::kChannelDescriptionChanged, 132, 24, id, 128, me_));
    }
    if (action == "set-max-users") {
      return Send(ChannelValueRequest(me_, proto::kSetChannelMaxUsers, id, *a_.MaxUsers),
                  Notification(proto::kChannelMaxUsersChanged, 34, 24, id, 30, me_));
    }
    if (action == "set-order") {
      return Send(ChannelValueRequest(me_, proto::kSetChannelOrder, id, *a_.Order),
                  Notification(proto::kChannelOrderChanged, 34, 24, id, 30, me_));
    }
    if (action == "set-password") {
      // Matched on channel id alone, so a password set on the same channel by another client also
      // confirms.
      return Send(ChannelPasswordRequest(me_, id, *a_.NewPassword),
                  Notification(proto::kChannelPasswordSet, 28, 24, id));
    }
    if (action == "set-flags") {
      // Without a codec option the channel's current codec is sent back, so setting flags leaves
      // the codec as it was.
      return Send(ChannelFlagsRequest(me_, id, *a_.Flags, a_.Codec.value_or(found->Codec)),
                  Notification(proto::kChannelFlagsChanged, 36, 24, id, 32, me_));
    }
    // move: this client switches into the channel.
    return Send(SwitchChannelRequest(me_, id, o_.Session.ChannelPassword),
                [=, this](const TPacket& p) {
                  // The notice carries the player at byte 24 and the new channel at byte 32; both
                  // must match.
                  return Notification(proto::kPlayerSwitchedChannel, 38, 24, me_)(p) &&
                         GetU32(p.Data(), 32) == id;
                });
  }

  int PlayerAction() {
    const TPlayerInfo* found = s_.View().FindPlayerByNick(a_.Player);
    if (!found) return Fail("no player named \"" + a_.Player + "\" is visible");
    const uint32_t target = found->Id;
    const std::string& action = o_.Action;
    if (action == "kick") {
      return Send(
          KickRequest(me_, proto::kKickFromServer, target, a_.Reason), [=](const TPacket& p) {
            // Only a departure of the target whose reason u16 at byte 28 is kicked confirms;
            // leaving for another reason does not.
            return Notification(proto::kPlayerLeft, proto::kPlayerLeftSize, 24, target)(p) &&
                   GetU16(p.Data(), 28) == proto::kLeftKicked;
          });
    }
    if (action == "kick-from-channel") {
      return Send(KickRequest(me_, proto::kKickFromChannel, target, a_.Reason),
                  Notification(proto::kPlayerKickedFromChannel, 68, 24, target));
    }
    // Only grant and revoke reach here, so any action that is not grant is a revoke.
    const uint8_t request_action =
        action == "grant" ? proto::kGrantedByPlayer : proto::kRevokedByPlayer;
    // A channel privilege code is confirmed by the channel-privilege notice, any other code by the
    // player one; both are matched with the same byte layout.
    const int16_t notice = a_.PrivilegeCode == proto::kSetChannelPrivilege
                               ? proto::kChannelPrivilegeChanged
                               : proto::kPlayerPrivilegeChanged;
    const uint8_t bit = a_.PrivilegeBit;
    return Send(PrivilegeRequest(me_, a_.PrivilegeCode, target, request_action, bit),
                [=, this](const TPacket& p) {
                  return Notification(notice, 34, 24, target, 30, me_)(p) &&
                         p.Data()[28] == request_action && p.Data()[29] == bit;
                });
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
    // Copied so the matcher holds only the name. The entry decoded at byte 24 is compared with the
    // name cut by CutTo to 29, so a longer name still confirms.
    const std::string name = channel.Name;
    return Send(CreateChannelRequest(me_, channel, a_.NewPassword.value_or("")),
                [=, this](const TPacket& p) {
                  return CodeOf(p) == proto::kChannelCreated && p.Size() >= 204 &&
                         GetU32(p.Data(), 200) == me_ &&
                         SameText(ReadChannelEntry(p.Data(), 24).Name, CutTo(name, 29));
                });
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
