#pragma once
// A running test server with named players, and what each of them received.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channels/channels.h"
#include "support/test_server.h"
#include "support/voice_wire.h"
#include "voice/event_context.h"

namespace halvane::testing {

class TScene {
 public:
  explicit TScene(TServerOptions options = {}) : server(options) {}

  TTestServer server;

  // Logs in and joins; an account login when `login_name` is given.
  TVoiceClient& Join(const std::string& name, const std::string& channel = "",
                     const std::string& login_name = "", const std::string& password = "");
  TVoiceClient& operator[](const std::string& name) { return *clients_.at(name); }
  uint32_t Id(const std::string& name) { return clients_.at(name)->PlayerId(); }
  uint32_t ConnectionId(const std::string& name) { return connection_ids_.at(name); }

  // Waits until the server and every player have nothing on its way and no
  // player has received anything for `quiet`, and answers what each received
  // since the last call (every player has an entry).
  std::map<std::string, std::deque<PacketPtr>> Collect(
      std::chrono::milliseconds quiet = std::chrono::milliseconds(60));
  // True when the server's buffer and every player's are settled.
  bool Settled();
  // The codes each player received, voice left out.
  std::map<std::string, std::vector<int16_t>> CollectCodes();

  // Adds a channel directly (the listener does not run meanwhile); answers its id.
  int32_t AddChannel(const std::string& name, int32_t parent = -1, uint16_t flags = 8,
                     const std::string& password = "", uint16_t max_users = 100,
                     uint16_t codec = 3);
  // Runs `f` on the channel list and the player table under their locks.
  void Inspect(const std::function<void(TChannels&, TPlayerTable&)>& f);
  // A copy of a player's record (an empty record when it is gone).
  TClientObject Record(const std::string& name);

 private:
  std::map<std::string, std::unique_ptr<TVoiceClient>> clients_;
  std::map<std::string, uint32_t> connection_ids_;
};

}  // namespace halvane::testing
