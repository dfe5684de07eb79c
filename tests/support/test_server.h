#pragma once
// An in-process virtual server on an ephemeral UDP port of 127.0.0.1, with
// its own temporary server.ini and server.db, for tests that talk to it
// through real sockets with TVoiceClient.

#include <array>
#include <memory>
#include <string>

#include "client/voice_client.h"
#include "common/ini_file.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "persistence/free_base.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace halvane::testing {

struct TServerOptions {
  uint16_t ServerType = 1;   // clan
  uint16_t ServerFlags = 2;  // anybody may create top-level channels
  int ServerMaxUsers = 12;
  std::string ServerPassword{};
  std::string ConfigName = "server_cfg Test";
  std::array<bool, kCodecCount> AllowCodec{true, true, true, true, true};
  const TClock* Clock = &SystemClock();
};

class TTestServer {
 public:
  explicit TTestServer(TServerOptions options = {});
  ~TTestServer();

  uint16_t Port();
  TServerObject& Server() { return *server_; }
  TServerRecord& Record() { return RecordOf(*server_); }
  TFreeBase& Db() { return host_.db; }
  const TempDir& Dir() const { return host_.dir; }
  THostContext& Host() { return host_.host; }
  TServerList& List() { return host_.list; }

  // A client with an open socket, not logged in.
  std::unique_ptr<TVoiceClient> NewClient();
  // A client logged in (fails the test when refused) and joined to the
  // default channel or the one named; the join lists are taken out of its
  // inbox.
  std::unique_ptr<TVoiceClient> Join(const std::string& nick, const std::string& channel = "",
                                     const std::string& login_name = "",
                                     const std::string& password = "");
  // Stores an account on this server.
  void AddAccount(const std::string& login, const std::string& password, uint16_t privileges);

 private:
  TTestHost host_;
  TServerObject* server_ = nullptr;
};

// An account as the tests store it: nick = login, registered by "test".
TClientObject TestAccount(const std::string& login, const std::string& password,
                          uint16_t privileges);

// A voice client logged in over loopback to the server on `port` and joined
// to `channel`/`subchannel` (the default channel for none); a refusal fails
// the test. The join lists are taken out of its inbox.
std::unique_ptr<TVoiceClient> JoinPlayer(uint16_t port, const std::string& nick,
                                         const std::string& channel = "",
                                         const std::string& subchannel = "",
                                         const std::string& login_name = "",
                                         const std::string& password = "");

}  // namespace halvane::testing
