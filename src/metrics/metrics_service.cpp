/*
 * Serves GET /metrics over cpp-httplib from one listen thread. Create builds the service and calls
 * Listen. Listen configures the server so each connection runs inline on the accepting thread, for
 * one request, with two-second timeouts and a small body limit. It then binds and starts the
 * thread. The /metrics handler renders Collect's snapshot with RenderMetrics. The destructor stops
 * the listen loop and joins the thread, and it relies on listening_ being shared with that thread.
 */
#include "metrics/metrics_service.h"

#include <sys/socket.h>

#include <httplib.h>

#include "host/server_list.h"
#include "host/server_object.h"
#include "logging/log.h"

namespace halvane {

namespace {

constexpr const char* kCategory = "METRICS";
constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr time_t kStallSeconds = 2;
constexpr size_t kMaxBody = 1024;

// Serves each connection on the accepting thread: one at a time, no queue.
class TServeInline : public httplib::TaskQueue {
 public:
  // Running the task at once on the accepting thread means there is no pool: the next accept waits
  // until this connection is done.
  void enqueue(std::function<void()> task) override { task(); }
  void shutdown() override {}
};

TMetricsSources WithStartTime(TMetricsSources sources, const TClock& clock) {
  // An epoch StartTime counts as unset and becomes the clock's wall time at creation.
  if (sources.StartTime == TClock::TWallTime{}) sources.StartTime = clock.WallTime();
  return sources;
}

}  // namespace

std::unique_ptr<TMetricsService> TMetricsService::Create(const TServiceContext& context,
                                                         TMetricsSources sources,
                                                         std::string* why) {
  // new is used because the constructor is private, which std::make_unique cannot reach.
  std::unique_ptr<TMetricsService> service(new TMetricsService(context, std::move(sources)));
  // On failure the service is destroyed without a thread, so its destructor has nothing to join.
  if (!service->Listen(why)) return nullptr;
  return service;
}

TMetricsService::TMetricsService(const TServiceContext& context, TMetricsSources sources)
    : service_(context), sources_(WithStartTime(std::move(sources), *context.Host.Clock)) {}

bool TMetricsService::Listen(std::string* why) {
  http_ = std::make_unique<httplib::Server>();
  httplib::Server& http = *http_;
  // As the web administration: a port in use is reported, not shared.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.new_task_queue = [] { return new TServeInline; };
  // A keep-alive count of 1 closes each connection after its single request.
  http.set_keep_alive_max_count(1);
  http.set_read_timeout(kStallSeconds, 0);
  http.set_write_timeout(kStallSeconds, 0);
  // Request bodies longer than kMaxBody bytes are refused.
  http.set_payload_max_length(kMaxBody);
  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(RenderMetrics(Collect()), kContentType);
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Log(lmtError, lmdAll, kCategory, "scrape failed");
        res.status = 500;
      });

  const std::string& bound = service_.Settings.MetricsBoundToIp;
  host_ = bound.empty() ? "0.0.0.0" : bound;
  // Example: Port -1 with "MetricsPort" 9464 binds 9464. Port 0 binds any free port, and port_
  // takes the one chosen. A negative value other than -1, or one above 65535, matches neither
  // branch and fails.
  const int64_t wanted = sources_.Port >= 0 ? sources_.Port : service_.Settings.MetricsPort;
  bool bound_ok = false;
  if (wanted == 0) {
    port_ = http.bind_to_any_port(host_);
    bound_ok = port_ > 0;
  } else if (wanted > 0 && wanted <= 65535) {
    port_ = static_cast<int>(wanted);
    bound_ok = http.bind_to_port(host_, port_);
  }
  if (!bound_ok) {
    const std::string reason =
        "metrics not served: cannot listen on " + host_ + " port " + std::to_string(wanted);
    Log(lmtError, lmdImportant, kCategory, reason);
    if (why) *why = reason;
    // The unbound server is dropped here, so nothing is left listening.
    http_.reset();
    return false;
  }
  // This is set before the thread starts, so a destructor that runs at once still waits for the
  // loop.
  listening_ = true;
  listen_thread_ = std::thread([this] {
    http_->listen_after_bind();
    // This is cleared when the loop returns, whether it was stopped or failed, and the
    // destructor's wait ends then.
    listening_ = false;
  });
  LogFmt(lmtAll, lmdInfo, kCategory, "metrics on %1 port %2", {host_, port_});
  return true;
}

TMetricsService::~TMetricsService() {
  if (listen_thread_.joinable()) {
    // stop() acts only once the listen loop runs, and only once.
    while (listening_ && !http_->is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (listening_) http_->stop();
    listen_thread_.join();
  }
}

std::string TMetricsService::Describe() const {
  // An address of all zeros is shown as localhost, since that address is not something to connect
  // to.
  const std::string host = host_ == "0.0.0.0" ? "localhost" : host_;
  return "metrics http://" + host + ":" + std::to_string(port_) + "/metrics";
}

TMetricsSnapshot TMetricsService::Collect() const {
  TMetricsSnapshot snapshot;
  // Each running server is copied while the list walks it; the stopped count is read after the
  // walk.
  service_.Servers.ForEachServer([&](TServerObject& server) {
    snapshot.Servers.push_back(SampleServer(server.ConfigName(), server.Voice()));
    return true;
  });
  TProcessSample& p = snapshot.Process;
  p.Version = sources_.Version;
  // The start time becomes fractional seconds since the epoch.
  p.StartTimeSeconds = std::chrono::duration<double>(sources_.StartTime.time_since_epoch()).count();
  p.ServersRunning = snapshot.Servers.size();
  p.ServersStopped = service_.Servers.StoppedCount();
  // An empty source function reads as 0.
  p.QueryConnectionsOpen = sources_.QueryConnectionsOpen ? sources_.QueryConnectionsOpen() : 0;
  p.WebSessionsOpen = sources_.WebSessionsOpen ? sources_.WebSessionsOpen() : 0;
  p.LogLines = LogLineCounts();
  p.Saves = service_.Database.SaveStats();
  return snapshot;
}

}  // namespace halvane
