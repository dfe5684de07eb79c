// The endpoint as start-up creates it: only with "MetricsPort" set, both
// keys written back, served over HTTP on the address it is bound to,
// released before the servers it reads, and reporting servers stopped.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/server_list.h"
#include "host/startup.h"
#include "metrics/metrics_service.h"
#include "protocol/voice_frames.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wait_until.h"

namespace halvane::testing {
namespace {

std::vector<std::string> Arguments(const TempDir& dir) {
  return {"-INI=" + dir.File("server.ini"), "-DB=" + dir.File("server.db"),
          "-LOG=" + dir.File("server.log")};
}

// metrics_lines goes into [Main Config], so an empty string leaves MetricsPort unset. The single
// virtual server listens on udp_port, with TCPQueryPort 0 and the HTTP server disabled.
std::string Configuration(const std::string& metrics_lines, uint16_t udp_port) {
  return "[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nBoundToIp=127.0.0.1\n" +
         metrics_lines + "[WebPost]\nPostURL=\n[Servers]\n0=server_cfg M\n[server_cfg M]\n" +
         "ServerUDPPort=" + std::to_string(udp_port) + "\n";
}

// Start-up's factory, on an ephemeral port; notes whether the servers were
// still there when it was released.
struct TFactory {
  // Points at the inner service owned by the wrapper. It dangles once start-up releases the
  // wrapper, so it is read only before Stop_Halvane_Server.
  TMetricsService* created = nullptr;
  bool released_before_the_servers = false;

  // The Metrics factory builds a real TMetricsService on port 0, so the system picks a free port.
  // It uses a fixed version and query count and returns the service inside TWatched.
  TServiceFactories Factories() {
    TServiceFactories factories;
    factories.Metrics = [this](const TServiceContext& context) -> std::unique_ptr<TProcessService> {
      TMetricsSources sources;
      sources.Version = "9.9";
      sources.Port = 0;
      sources.QueryConnectionsOpen = [] { return uint64_t{3}; };
      auto service = TMetricsService::Create(context, std::move(sources));
      created = service.get();
      // Its destructor stops the inner service first and then records whether the server list and
      // database still exist, which reveals the shutdown order.
      struct TWatched : TProcessService {
        std::unique_ptr<TMetricsService> inner;
        bool* flag;
        ~TWatched() override {
          inner.reset();
          *flag = ServerList() != nullptr && Database() != nullptr;
        }
        std::string Describe() const override { return inner->Describe(); }
      };
      auto watched = std::make_unique<TWatched>();
      watched->inner = std::move(service);
      // The flag lives in the TFactory, which must outlive this wrapper.
      watched->flag = &released_before_the_servers;
      return watched;
    };
    return factories;
  }
};

// Sends one GET to loopback. With no response it returns "(no answer)" and leaves status and type
// untouched.
std::string Get(int port, const std::string& path, int* status = nullptr,
                std::string* type = nullptr) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get(path.c_str());
  if (!res) return "(no answer)";
  if (status) *status = res->status;
  if (type) *type = res->get_header_value("Content-Type");
  return res->body;
}

TEST(MetricsService, ServedWhenItsPortIsSetWithBothKeysWrittenBack) {
  TempDir dir;
  const uint16_t udp = FreeUdpPort();
  // MetricsPort=1 only turns the service on; the factory replaces the port with 0, and Port()
  // reports the port actually bound.
  WriteFile(dir.File("server.ini"), Configuration("MetricsPort=1\n", udp));
  TFactory factory;
  SetServiceFactories(factory.Factories());
  ASSERT_TRUE(Start_Halvane_Server(Arguments(dir)));
  ASSERT_NE(factory.created, nullptr);
  const int port = factory.created->Port();
  EXPECT_EQ(factory.created->Describe(),
            "metrics http://127.0.0.1:" + std::to_string(port) + "/metrics");
  const std::string ini = ReadFile(dir.File("server.ini"));
  EXPECT_NE(ini.find("MetricsPort=1\n"), std::string::npos) << ini;
  // Both keys are written back, including the address, which the configuration never set.
  EXPECT_NE(ini.find("MetricsBoundToIp=127.0.0.1\n"), std::string::npos) << ini;

  int status = 0;
  std::string type;
  const std::string page = Get(port, "/metrics", &status, &type);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(type, "text/plain; version=0.0.4; charset=utf-8");
  const std::string labels = "{server=\"server_cfg M\",port=\"" + std::to_string(udp) + "\"}";
  EXPECT_NE(page.find("halvane_players_online" + labels + " 0\n"), std::string::npos) << page;
  EXPECT_NE(page.find("halvane_channels" + labels + " 1\n"), std::string::npos) << page;
  EXPECT_NE(page.find("halvane_build_info{version=\"9.9\"} 1\n"), std::string::npos);
  EXPECT_NE(page.find("halvane_query_connections_open 3\n"), std::string::npos);
  EXPECT_NE(page.find("halvane_virtual_servers{state=\"running\"} 1\n"), std::string::npos);
  EXPECT_NE(page.find("halvane_virtual_servers{state=\"stopped\"} 0\n"), std::string::npos);
  // Start-up has the new database saved by the writer, within a second: then
  // the file is current.
  std::string later = page;
  // The scrape is repeated until the page shows no unsaved generation.
  EXPECT_TRUE(WaitUntil([&] {
    later = Get(port, "/metrics");
    return later.find("halvane_database_generations_unsaved 0\n") != std::string::npos;
  })) << later;

  status = 0;
  // Only /metrics itself is served: both the root and a longer path starting with /metrics get
  // 404.
  Get(port, "/", &status);
  EXPECT_EQ(status, 404);
  status = 0;
  Get(port, "/metrics/../etc", &status);
  EXPECT_EQ(status, 404);

  // A stopped server leaves the running ones and its samples go.
  ServerList()->StopServer("server_cfg M");
  const std::string after = Get(port, "/metrics");
  EXPECT_NE(after.find("halvane_virtual_servers{state=\"running\"} 0\n"), std::string::npos);
  EXPECT_NE(after.find("halvane_virtual_servers{state=\"stopped\"} 1\n"), std::string::npos);
  EXPECT_EQ(after.find("halvane_players_online{"), std::string::npos);

  Stop_Halvane_Server();
  // The wrapper found the server list and database still present, so the metrics service was
  // released first.
  EXPECT_TRUE(factory.released_before_the_servers);
  // After shutdown the listener is closed and the request gets no response.
  EXPECT_EQ(Get(port, "/metrics"), "(no answer)");
}

// With no MetricsPort line the factory is never called and Metrics() stays null, yet both keys are
// written back, with the port as 0.
TEST(MetricsService, NotCreatedWhenItsPortIsZero) {
  TempDir dir;
  WriteFile(dir.File("server.ini"), Configuration("", FreeUdpPort()));
  TFactory factory;
  SetServiceFactories(factory.Factories());
  ASSERT_TRUE(Start_Halvane_Server(Arguments(dir)));
  EXPECT_EQ(factory.created, nullptr);
  EXPECT_EQ(Metrics(), nullptr);
  const std::string ini = ReadFile(dir.File("server.ini"));
  EXPECT_NE(ini.find("MetricsPort=0\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("MetricsBoundToIp=127.0.0.1\n"), std::string::npos) << ini;
  Stop_Halvane_Server();
}

TEST(MetricsService, APortInUseOrAnAddressNotOfThisMachineIsReported) {
  TProcessSettings settings;
  TFreeBase db;
  TServerList list;
  THostContext host;
  // The context is built by hand, without start-up, from default-constructed settings, list,
  // database and host.
  const TServiceContext context{settings, list, db, host};
  TMetricsSources first_sources;
  first_sources.Port = 0;
  auto first = TMetricsService::Create(context, first_sources);
  ASSERT_NE(first, nullptr);

  TMetricsSources taken;
  // Asking for the port the first service already holds makes Create return null and fill in why.
  taken.Port = first->Port();
  std::string why;
  EXPECT_EQ(TMetricsService::Create(context, taken, &why), nullptr);
  EXPECT_EQ(why,
            "metrics not served: cannot listen on 127.0.0.1 port " + std::to_string(first->Port()));

  settings.MetricsBoundToIp = "192.0.2.1";  // not an address of this machine
  TMetricsSources elsewhere;
  elsewhere.Port = 0;
  // The bind address comes from settings, and the failure message names that address.
  EXPECT_EQ(TMetricsService::Create(context, elsewhere, &why), nullptr);
  EXPECT_NE(why.find("192.0.2.1"), std::string::npos) << why;
}

// Over real UDP with the server's threads: scrapes taken while the listener
// relays read what it counts, without disturbing it, and in the end N frames
// show as N received and N copies per listener.
TEST(MetricsService, ScrapesDuringTheRelayShowWhatWasRelayed) {
  // Three players join a server over real UDP. The speaker's 100 frames to its channel should
  // reach the two others as 200 copies.
  TTestServer server;
  auto speaker = server.Join("Speaker");
  auto one = server.Join("One");
  auto two = server.Join("Two");
  const std::string key = server.Server().ConfigName();
  std::atomic<bool> done{false};
  std::atomic<int> scrapes{0};
  // At least one scrape, however soon the relay is done.
  std::thread scraper([&] {
    // The do-while scrapes at least once, and each scrape samples the live server while the relay
    // threads update its counts.
    do {
      TMetricsSnapshot snapshot;
      snapshot.Servers.push_back(SampleServer(key, server.Server().Voice()));
      EXPECT_FALSE(RenderMetrics(snapshot).empty());
      ++scrapes;
    } while (!done);
  });
  constexpr uint64_t kFrames = 100;
  const std::vector<uint8_t> voice(33, 0x5A);
  for (uint64_t i = 0; i < kFrames; ++i) speaker->SendVoice(kVoiceToChannel, voice);
  const TServerCounters& counters = server.Record().Counters;
  // Waits until each frame has been copied to both listeners.
  EXPECT_TRUE(WaitUntil([&] { return counters.CopiesRelayed() == 2 * kFrames; }))
      << counters.CopiesRelayed();
  // done stops the scraper, which is joined before scrapes is read.
  done = true;
  scraper.join();
  EXPECT_GT(scrapes.load(), 0);

  TMetricsSnapshot snapshot;
  snapshot.Servers.push_back(SampleServer(key, server.Server().Voice()));
  const std::string page = RenderMetrics(snapshot);
  // The label set is left without its closing brace so the codec label can be appended for the
  // frames family.
  const std::string labels =
      "{server=\"" + key + "\",port=\"" + std::to_string(server.Port()) + "\"";
  EXPECT_NE(page.find("halvane_players_online" + labels + "} 3\n"), std::string::npos) << page;
  // The default channel has the server's preferred codec, GSM 16.4.
  EXPECT_NE(page.find("halvane_voice_frames_received_total" + labels + ",codec=\"gsm164\"} " +
                      std::to_string(kFrames) + "\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("halvane_voice_copies_relayed_total" + labels + "} " +
                      std::to_string(2 * kFrames) + "\n"),
            std::string::npos)
      << page;
  // Three ping observations, one for each player online.
  EXPECT_NE(page.find("halvane_player_ping_seconds_count" + labels + "} 3\n"), std::string::npos)
      << page;
}

}  // namespace
}  // namespace halvane::testing
