#pragma once
// TClientSession: a logged-in, joined client as a command-line tool or a test
// uses it: one TVoiceClient, the view of the server it has built from the
// join-time lists, and request/confirmation round trips.
//
// Failures are EClientSession with a one-line message and a kind (the
// server refused, the server did not answer in time, the socket could not
// be opened), so that a tool can turn them into an exit code.
//
// Thread safety: one thread drives a session. The underlying TVoiceClient
// runs its own threads (see voice_client.h).

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/server_view.h"
#include "client/voice_client.h"

namespace halvane {

enum class TSessionFailure { sfRefused, sfTimeout, sfNetwork };

class EClientSession : public std::runtime_error {
 public:
  EClientSession(TSessionFailure kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  TSessionFailure Kind() const { return kind_; }

 private:
  TSessionFailure kind_;
};

struct TSessionConfig {
  std::string Host = "127.0.0.1";
  uint16_t Port = 8767;
  TClientLogin Login;
  std::string Channel;  // empty: the default channel
  std::string Subchannel;
  std::string ChannelPassword;
  std::chrono::milliseconds Timeout{3000};
};

// The answer to a request: its confirmation, or the server's ErrorReply.
struct TRequestResult {
  int32_t Error = 0;  // 0 confirmed, else the negative code
  PacketPtr Reply;    // the confirming packet or the ErrorReply
  // One line about the reply, written before the view took it in (so that
  // a player who was kicked is still named).
  std::string Description;
};

class TClientSession {
 public:
  TClientSession();
  ~TClientSession();

  TClientSession(const TClientSession&) = delete;
  TClientSession& operator=(const TClientSession&) = delete;

  // Opens the socket, logs in and joins; afterwards View() holds the
  // channel tree and the visible players. Throws EClientSession. A join
  // that the server could not honour (wrong channel name or password, full
  // channel) still succeeds: the player sits in the default channel.
  void Connect(const TSessionConfig& config);
  // Logs out and closes; quiet when not connected. Answers whether the
  // server confirmed the logout.
  bool Logout();

  const TLoginAnswer& Answer() const { return answer_; }
  const TServerView& View() const { return view_; }
  TVoiceClient& Client() { return *client_; }
  uint32_t PlayerId() const { return client_->PlayerId(); }
  // The channel this player sits in, as far as the view knows.
  uint32_t ChannelId() const;
  std::chrono::milliseconds Timeout() const { return config_.Timeout; }

  // The next delivered packet (already applied to the view), or null after
  // `timeout`. Voice frames come through here as well.
  PacketPtr Next(std::chrono::milliseconds timeout);
  // The same without touching the view; the caller applies it when done
  // (a listener describes a leaving player before the view forgets it).
  PacketPtr NextUnapplied(std::chrono::milliseconds timeout);
  void Apply(const TPacket& packet);
  // Whether the server has announced this player's own departure (kicked,
  // server stopping): Logout then only closes the socket.
  bool Removed() const { return removed_; }
  // Sends `request` and waits for the first packet for which `confirms`
  // holds or for the ErrorReply that echoes the request's code and
  // sequence number. Packets in between are applied to the view and handed
  // to `passing` when it is set. Throws EClientSession on timeout.
  TRequestResult Request(PacketPtr request, const std::function<bool(const TPacket&)>& confirms,
                         const std::function<void(const TPacket&)>& passing = nullptr);

 private:
  TSessionConfig config_;
  std::unique_ptr<TVoiceClient> client_;
  TLoginAnswer answer_;
  TServerView view_;
  bool logged_in_ = false;
  bool removed_ = false;
};

}  // namespace halvane
