#pragma once
// A virtual server's handlers driven without sockets or threads.
//
// The server half is the record that a started server has (settings, player
// list, channel list, database, packet buffer) and its listener, which is
// not started: the scene hands each event of the server's packet buffer to
// THVUDPListener::HandleEvent itself. Every player is a client-role packet
// buffer wired back to back with the server's in memory, as the transport's
// loopback test wires two buffers, so requests are numbered, acknowledged
// and delivered in order by the real connections. Everything runs on the
// test's thread and on a manual clock that only the test moves: Collect()
// returns once nothing is left to move, with no waiting and no timing.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/channels.h"
#include "client/voice_client.h"
#include "common/clock.h"
#include "persistence/free_base.h"
#include "protocol/maintenance_messages.h"
#include "protocol/voice_frames.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/voice_wire.h"
#include "transport/packet_buffers.h"
#include "voice/event_context.h"
#include "voice/listener.h"
#include "voice/server_record.h"
#include "voice/voice_server.h"
#include "voice/voice_server_internals.h"

namespace halvane::testing {

// The server half: a voice server prepared from `options` as a start would
// make it, without socket or threads (Clock aside: a manual clock of its
// own, which also dates the database and the channels), with its own
// database in a temporary folder.
class THandlerServer {
 public:
  explicit THandlerServer(const TServerOptions& options);
  ~THandlerServer();

  TManualClock& Clock() { return clock_; }
  TVoiceServer& Voice() { return voice_; }
  TServerRecord& Record() { return TVoiceServerInternals::Record(voice_); }
  TFreeBase& Db() { return db_; }
  THVUDPListener& Listener() { return *TVoiceServerInternals::Listener(voice_); }
  size_t ClientCount() { return voice_.PlayerCount(); }
  // Stores an account on this server.
  void AddAccount(const std::string& login, const std::string& password, uint16_t privileges);

 private:
  TManualClock clock_;
  TempDir dir_;
  TFreeBase db_;
  TVoiceServer voice_;
};

// One player of the scene: its client-role buffer and what it received.
class THandlerPlayer final : public TRequestSink {
 public:
  THandlerPlayer(const TClock& clock, uint16_t port, std::string ip);

  uint32_t PlayerId() const { return answer_ ? answer_->PlayerId : 0; }
  uint32_t ConnectionId() const { return answer_ ? answer_->ConnectionId : 0; }
  // The port the server sees this player's datagrams come from.
  uint16_t LocalPort() const { return port_; }
  // The login reply; none while unanswered.
  const std::optional<TLoginReply>& Answer() const { return answer_; }
  // Datagrams the server sent this player before its login reply.
  size_t DatagramsBeforeReply() const { return before_reply_; }

  PacketPtr NewCommand(int16_t code, size_t size) const override;
  uint32_t SendCommand(PacketPtr packet) override;

 private:
  friend class THandlerScene;

  const uint16_t port_;
  const std::string ip_;
  TCustomPacketBuffer buffer_;
  std::optional<TLoginReply> answer_;
  std::deque<PacketPtr> inbox_;
  uint32_t commands_sent_ = 0;
  size_t before_reply_ = 0;
};

class THandlerScene {
 public:
  explicit THandlerScene(TServerOptions options = {}) : server(options) {}

  THandlerServer server;

  // Logs in and joins; an account login when `login_name` is given.
  THandlerPlayer& Join(const std::string& name, const std::string& channel = "",
                       const std::string& login_name = "", const std::string& password = "");
  // Only the login request, as a new player `name` (also the nick unless
  // `nick` is given), with the client's version release (the third of its
  // four words); answers the reply's result, 0 when none came.
  int32_t TryLogin(const std::string& name, const std::string& login_name = "",
                   const std::string& password = "", uint16_t client_release = 13,
                   const std::string& nick = "");
  // Only sends the login request (from `ip`) and delivers its answer; the
  // player does not join. Answer() tells the result.
  THandlerPlayer& LogIn(const std::string& name, const std::string& login_name = "",
                        const std::string& password = "", const std::string& ip = "127.0.0.1",
                        uint16_t client_release = 13, const std::string& nick = "");
  // The first half of LogIn for many players at once: the login request of a
  // new player reaches the server, and nothing moves yet.
  THandlerPlayer& Arrive(const std::string& name, const std::string& login_name = "",
                         const std::string& password = "", const std::string& ip = "127.0.0.1",
                         uint16_t client_release = 13, const std::string& nick = "");
  // Queues the JoinServer of a player whose login was answered.
  void SendJoin(const std::string& name, const std::string& channel = "");
  // Sends JoinServer for a player that has logged in; answers whether
  // LoginEnd came back.
  bool JoinAfterLogin(THandlerPlayer& player, const std::string& channel = "");
  // A datagram from `port` of `ip`, handed to the server's receive side as its
  // socket would (a port of no player is a stranger).
  void FromPort(uint16_t port, PacketPtr packet, const std::string& ip = "127.0.0.1");
  // One round of Collect(): each side sends what it has, then each handles
  // what it got. False when nothing moved.
  bool Step();
  THandlerPlayer& operator[](const std::string& name) { return *players_.at(name); }
  uint32_t Id(const std::string& name) { return players_.at(name)->PlayerId(); }
  uint32_t ConnectionId(const std::string& name) { return players_.at(name)->ConnectionId(); }

  // Delivers everything on its way until nothing moves, and answers what
  // each player received since the last call (every player has an entry).
  std::map<std::string, std::deque<PacketPtr>> Collect();
  // The codes each player received, voice left out.
  std::map<std::string, std::vector<int16_t>> CollectCodes();

  // Sends a voice frame as the player's connection sends it (its sequence
  // and connection set by its buffer), or any datagram as it is, straight
  // to the server's buffer; then delivers everything on its way.
  void SendVoice(const std::string& name, const TVoiceC2S& frame);
  void SendDatagram(const std::string& name, PacketPtr packet);

  // Adds a channel directly; answers its id.
  int32_t AddChannel(const std::string& name, int32_t parent = -1, uint16_t flags = 8,
                     const std::string& password = "", uint16_t max_users = 100,
                     uint16_t codec = 3);
  // Runs `f` on the channel list and the player table under their locks.
  void Inspect(const std::function<void(TChannels&, TPlayerTable&)>& f);
  // A copy of a player's record (an empty record when it is gone).
  TClientObject Record(const std::string& name);

 private:
  // Moves datagrams both ways and hands every event to its listener until
  // nothing is left; false when it did not come to rest.
  bool Pump();
  // One datagram from the server to the player it is addressed to.
  void ToPlayer(PacketPtr packet);
  void ToServer(THandlerPlayer& from, PacketPtr packet);

  std::map<std::string, std::unique_ptr<THandlerPlayer>> players_;
  std::map<uint16_t, THandlerPlayer*> by_port_;
  uint16_t next_port_ = 40001;
};

}  // namespace halvane::testing
