#pragma once
// TVoiceServer: one virtual server's voice side, and the only way into it
// from outside the voice library.
//
// It owns the server's record (settings, player list, channel list, packet
// buffer, UDP endpoint, counters; voice/server_record.h, private to this
// library) and its two worker threads, the listener and the sender. The
// host, the query port, the web administration, the announcement and the
// monitoring endpoint use only the calls below: none of them sees the record
// or takes its locks. The locks are taken here and in the listener, always in
// one order: player list, then channel list, then the packet buffer.
//
// Start, BeginStop, EndThreads and FinishStop come from the host, which runs
// one of them at a time for a server (its server list's lock). Every other
// call may come from any thread at any time; while the server is not running
// they answer as an empty server does. The UDP endpoint's receive thread
// hands each datagram straight to the packet buffer.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/login_throttle.h"
#include "protocol/reject_reason.h"
#include "voice/server_counters.h"
#include "voice/server_settings.h"

namespace halvane {

class TFreeBase;
class TReceivePool;
class THVUDPListener;
class THVUDPSender;
struct TServerRecord;

// What a voice server needs of the process around it.
struct TVoiceServerContext {
  TFreeBase* Database = nullptr;  // accounts and channels; not owned
  const TClock* Clock = &SystemClock();
  // Failed account logins, shared by every server of the process so that
  // spreading guesses over servers gains nothing.
  std::shared_ptr<TLoginThrottle> Logins = std::make_shared<TLoginThrottle>();
  // Threads that receive for every server's socket; null: the endpoint
  // receives on a thread of its own.
  TReceivePool* ReceivePool = nullptr;
  std::string BoundToIp;  // empty: all addresses
};

// One player as the operator surfaces show it.
struct TPlayerRow {
  uint32_t Id = 0;
  uint32_t ChannelId = 0;
  std::string Nick;
  std::string LogInName;  // empty for an anonymous player
  TDateTime LoginTime = 0;
  TDateTime LastActivity = 0;
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint32_t PlayerFlags = 0;
  bool Leaving = false;  // kicked or left; its connection is closing
  // Its connection, zero when it has none.
  uint32_t PacketsSent = 0, BytesSent = 0, PacketsReceived = 0, BytesReceived = 0;
  uint16_t PacketLoss = 0;  // hundredths of a percent
  int32_t AveragePing = 0;  // ms
  std::string PeerIP;
};

struct TChannelRow {
  uint32_t Id = 0;
  int32_t Parent = -1;  // -1 for a top-level channel
  uint16_t Codec = 0;
  uint16_t Order = 0;
  uint16_t MaxUsers = 0;
  uint16_t Flags = 0;
  std::string Name;
};

// The quality of one player's connection.
struct TPlayerLink {
  uint16_t PacketLoss = 0;  // hundredths of a percent
  int32_t AveragePing = 0;  // ms
};

// The traffic of the server's packet buffer since its start: datagrams
// received (valid or not), packets handed to the socket, commands resent.
struct TServerTraffic {
  uint64_t PacketsSent = 0, PacketsReceived = 0, BytesSent = 0, BytesReceived = 0, Resends = 0;
};

enum class TSnapshotDetail {
  sdCounts,  // settings, counts and traffic
  sdLinks,   // and each connected player's link quality (no texts)
  sdRows,    // and a row for every player and channel, in table order
};

// A copy of a server taken at one moment. Settings is never null.
struct TServerSnapshot {
  bool Running = false;
  std::shared_ptr<const TServerSettings> Settings;
  TDateTime StartTime = 0;
  TDateTime Now = 0;  // the server's clock when the copy was taken
  uint16_t BoundPort = 0;  // the socket's own port; 0 when not open
  size_t Players = 0;
  size_t Channels = 0;
  TServerTraffic Traffic;
  std::vector<TPlayerLink> Links;        // sdLinks and sdRows
  std::vector<TPlayerRow> PlayerRows;    // sdRows
  std::vector<TChannelRow> ChannelRows;  // sdRows
};

enum class TKickOutcome {
  koKicked,
  koNoServer,  // the server is not running
  koNoPlayer,  // no player of that id and nick (left, or the id reused)
};

class TVoiceServer {
 public:
  explicit TVoiceServer(TVoiceServerContext context);
  ~TVoiceServer();  // stops a running server

  TVoiceServer(const TVoiceServer&) = delete;
  TVoiceServer& operator=(const TVoiceServer&) = delete;

  using TDeadline = std::chrono::steady_clock::time_point;
  // The receive and send buffer each server socket asks for: a burst of a
  // few thousand datagrams (logins, a talking crowd) waits in the kernel
  // instead of being dropped while the receive thread is busy.
  static constexpr int kSocketBufferRequest = 4 << 20;
  // How long the players' leave notices may take to be acknowledged.
  static constexpr std::chrono::milliseconds kNoticeDrain{200};

  // Makes the working parts for `settings` and the key `config_name`
  // (accounts and channels are stored under its first 29 characters), starts
  // the threads and opens the UDP port ServerUDPPort. False, logged and with
  // nothing left running, when the port cannot be opened.
  bool Start(const std::string& config_name, const TServerSettings& settings);
  // The first half of a stop: the threads are asked to end and every player
  // is sent its leave notice. Several servers stopped together begin first,
  // so that their notices drain at the same time.
  void BeginStop();
  // The notices get until kNoticeDrain after BeginStop (or `deadline`) to be
  // acknowledged, waiting for the last connection to end rather than
  // polling; then both worker threads and the endpoint's receive thread are
  // told to end, without waiting for them.
  void EndThreads(TDeadline deadline);
  // Waits for the threads until `deadline`, closes the endpoint, saves and
  // clears the channels and frees the parts; the server can be started
  // again. A thread still running at the deadline is logged and left so:
  // nothing it uses is freed or saved, the server is Abandoned() and must be
  // left to the process exit. Answers false then.
  bool FinishStop(TDeadline deadline);

  bool Running() const { return state_.load(std::memory_order_acquire) != TState::ssStopped; }
  bool Abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  std::shared_ptr<const TServerSettings> Settings() const;
  void SetSettings(const TServerSettings& settings);
  // Installs `next` and calls `save`; when it answers false the settings are
  // as before the call and so is the answer. An administrator's change is
  // made only when the file holds it, or the next restart would undo it.
  bool ChangeSettings(const TServerSettings& next, const std::function<bool()>& save);

  TServerSnapshot Snapshot(TSnapshotDetail detail) const;
  size_t PlayerCount() const;
  // Sends the text message `text` from `sender` to every player; answers
  // how many it was queued for (a player whose queue is full misses it).
  size_t Broadcast(const std::string& text, const std::string& sender);
  // Kicks player `player_id` as a moderator's kick does (the notice to
  // everybody who sees it, the log line), by the administration, named
  // `by_name` in the log. `nick` must be the player's, so that a page older
  // than the player's id cannot kick the next holder of the id.
  TKickOutcome Kick(uint32_t player_id, std::string_view nick, std::string_view by_name,
                    std::string_view reason);

  // The account and channel key: the config name cut to 29 characters.
  const std::string& Key() const;
  // How often the listener has come round (a watchdog tells a wedged one
  // from an idle one by it); 0 while it has not yet served.
  uint64_t ListenerTurns() const;
  // Counted by the listener and the receive thread; atomics, read any time.
  const TServerCounters& Counters() const;
  uint64_t Rejected(TRejectReason reason) const;

  // A test hook: while held, every listener of the process stops at the top
  // of its next turn, as one wedged in a handler would.
  static void HoldListenersForTest(bool held);

 private:
  friend struct TVoiceServerInternals;
  enum class TState : uint8_t {
    ssStopped,
    ssRunning,
    ssStopping,     // BeginStop ran
    ssThreadsTold,  // EndThreads ran
  };

  // The record's player list, channel list and packet buffer; the listener
  // exists but is not started.
  void MakeParts(const std::string& config_name, const TServerSettings& settings);
  void ReleaseParts();
  void SaveChannels();

  const TVoiceServerContext context_;
  std::string config_name_;  // as started, for the log
  std::unique_ptr<TServerRecord> record_;
  std::unique_ptr<THVUDPListener> listener_;
  std::unique_ptr<THVUDPSender> sender_;
  std::atomic<TState> state_{TState::ssStopped};
  std::atomic<bool> abandoned_{false};
  TDeadline stop_begun_{};
};

}  // namespace halvane
