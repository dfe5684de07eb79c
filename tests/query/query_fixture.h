#pragma once
// A query port over the in-process test host: two virtual servers ("server_cfg
// One" and "server_cfg Two") on free UDP ports of 127.0.0.1, listed in
// [Servers], the administrator account "admin" with the password "secret"
// and rights 9 on server One, and a TTCPQuery on an ephemeral port whose
// pause after a failed login runs on a clock the test moves.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/voice_client.h"
#include "common/clock.h"
#include "host/process_settings.h"
#include "query/query_client.h"
#include "query/tcp_query.h"
#include "support/test_host.h"

namespace halvane::testing {

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the query port (again) with these options.
  void StartQuery(TQueryOptions options = {});
  // A connection that has read its greeting, from the loopback address
  // `from` when given.
  TQueryClient Connect(const char* from = nullptr);
  // A connection logged in as "admin".
  TQueryClient Admin();
  // Answers a login that fails: the clock is moved on until the reply
  // arrives.
  std::string FailedLogin(TQueryClient& client, const std::string& line);
  // A voice player joined to the server on `port`.
  std::unique_ptr<TVoiceClient> Player(uint16_t port, const std::string& nick,
                                       const std::string& login = "",
                                       const std::string& password = "");
  TServiceContext Context() { return {settings_, host_.list, host_.db, host_.host}; }

  TTestHost host_;
  TProcessSettings settings_;
  TManualClock clock_;
  std::unique_ptr<TTCPQuery> query_;
  uint16_t port_one_ = 0;
  uint16_t port_two_ = 0;
};

}  // namespace halvane::testing
