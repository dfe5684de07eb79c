#pragma once
// TMetricsService: the monitoring endpoint of the process. GET /metrics
// answers the exposition text (see process_metrics.h); every other path is
// 404.
//
// Created by start-up, after every other service, when "MetricsPort" is set;
// it listens on "MetricsBoundToIp" (all addresses when empty) without
// authentication. One thread accepts and serves the connections one at a
// time, each for a single request with short timeouts, so that a stranger
// who opens many connections, or holds one open, costs one descriptor and a
// few seconds, never a thread each. A scrape copies counters: it takes the
// server list's lock for the walk and each server's locks only to copy (see
// TVoiceServer::Snapshot); the destructor returns once the thread has ended.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/startup.h"
#include "metrics/process_metrics.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace halvane {

// What the host outside the service knows: the other services lie beside
// it, and the front end that links them all reads them for it.
struct TMetricsSources {
  std::string Version;
  // The process's start; unset (the epoch): the service's creation, on the
  // host's clock.
  std::chrono::system_clock::time_point StartTime{};
  std::function<uint64_t()> QueryConnectionsOpen;  // empty: 0
  std::function<uint64_t()> WebSessionsOpen;       // empty: 0
  // -1: "MetricsPort"; 0: any free port (tests).
  int Port = -1;
};

class TMetricsService : public TProcessService {
 public:
  // Null when it cannot listen (logged, and `why` says it).
  static std::unique_ptr<TMetricsService> Create(const TServiceContext& context,
                                                 TMetricsSources sources,
                                                 std::string* why = nullptr);
  ~TMetricsService() override;

  // "metrics http://127.0.0.1:9464/metrics"
  std::string Describe() const override;
  int Port() const { return port_; }

  // The snapshot a scrape renders (tests read it directly).
  TMetricsSnapshot Collect() const;

 private:
  TMetricsService(const TServiceContext& context, TMetricsSources sources);
  bool Listen(std::string* why);

  const TServiceContext service_;
  const TMetricsSources sources_;
  std::unique_ptr<httplib::Server> http_;
  std::thread listen_thread_;
  std::atomic<bool> listening_{false};
  std::string host_;
  int port_ = 0;
};

}  // namespace halvane
