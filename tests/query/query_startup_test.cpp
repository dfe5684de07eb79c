// Start-up creates the query port through the front end's factory when
// "TCPQueryPort" is above 0, and shutdown releases it while the servers and
// the database it works on are still there.
#include <gtest/gtest.h>

#include "host/server_list.h"
#include "host/startup.h"
#include "query/query_client.h"
#include "query/tcp_query.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace halvane::testing {
namespace {

// The real query port, on an ephemeral port, noting what was still present
// when it was released.
class TWatchedQuery : public TProcessService {
 public:
  TWatchedQuery(const TServiceContext& context, bool& released_before_the_rest)
      : settings_(context.Settings), released_before_the_rest_(released_before_the_rest) {
    // A port of 0 in the copied settings lets the real TTCPQuery listen on an ephemeral port
    // rather than the configured one; Port() reads it back for the test.
    settings_.TCPQueryPort = 0;
    query_ = std::make_unique<TTCPQuery>(
        TServiceContext{settings_, context.Servers, context.Database, context.Host});
  }
  ~TWatchedQuery() override {
    // The real port is released first, then the destructor records whether the server list with
    // its one server and the database are both still there at that moment.
    query_.reset();
    released_before_the_rest_ =
        ServerList() != nullptr && ServerList()->Count() == 1 && Database() != nullptr;
  }
  std::string Describe() const override { return query_->Describe(); }
  uint16_t Port() const { return query_->Port(); }

 private:
  TProcessSettings settings_;
  // Refers to the test's local flag; it is written during Stop_Halvane_Server, which the test
  // calls while the flag still exists.
  bool& released_before_the_rest_;
  std::unique_ptr<TTCPQuery> query_;
};

std::vector<std::string> Arguments(const TempDir& dir) {
  return {"-INI=" + dir.File("server.ini"), "-DB=" + dir.File("server.db"),
          "-LOG=" + dir.File("server.log")};
}

std::string Configuration(int query_port, uint16_t udp_port) {
  return "[Main Config]\nTCPQueryPort=" + std::to_string(query_port) +
         "\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\n[WebPost]\nPostURL=\n"
         "[Servers]\n0=server_cfg Q\n[server_cfg Q]\nServerUDPPort=" +
         std::to_string(udp_port) + "\n";
}

TEST(QueryStartup, ReleasedBeforeTheServersAndTheDatabase) {
  TempDir dir;
  const uint16_t udp = FreeUdpPort();
  // TCPQueryPort=1 is above 0, so start-up calls the factory; the wrapper swaps the 1 for an
  // ephemeral port.
  WriteFile(dir.File("server.ini"), Configuration(1, udp));
  bool released_before_the_rest = false;
  TWatchedQuery* created = nullptr;
  TServiceFactories factories;
  factories.TCPQuery = [&](const TServiceContext& context) {
    auto query = std::make_unique<TWatchedQuery>(context, released_before_the_rest);
    created = query.get();
    return query;
  };
  // The factories are set before start-up, which is when the query port is created.
  SetServiceFactories(std::move(factories));
  ASSERT_TRUE(Start_Halvane_Server(Arguments(dir)));
  ASSERT_NE(created, nullptr);
  // TCPQuery() must return the object the factory made, not a second one.
  EXPECT_EQ(TCPQuery(), created);

  TQueryClient client;
  ASSERT_TRUE(client.Connect(created->Port()));
  EXPECT_EQ(client.Exchange("sl"), std::to_string(udp) + "\r\nOK\r\n");
  Stop_Halvane_Server();
  EXPECT_TRUE(released_before_the_rest);
  // Releasing the query port also ends its open connections.
  EXPECT_TRUE(client.WaitClosed());
}

TEST(QueryStartup, NoQueryPortWhenItsPortIsZero) {
  TempDir dir;
  // With TCPQueryPort=0 start-up must not call the factory at all, and TCPQuery() stays null.
  WriteFile(dir.File("server.ini"), Configuration(0, FreeUdpPort()));
  bool called = false;
  TServiceFactories factories;
  factories.TCPQuery = [&](const TServiceContext&) -> std::unique_ptr<TProcessService> {
    called = true;
    return nullptr;
  };
  SetServiceFactories(std::move(factories));
  ASSERT_TRUE(Start_Halvane_Server(Arguments(dir)));
  EXPECT_FALSE(called);
  EXPECT_EQ(TCPQuery(), nullptr);
  Stop_Halvane_Server();
}

}  // namespace
}  // namespace halvane::testing
