/*
 * Scrapes GET /metrics on a thread of its own: ScrapeNow raises a flag under lock_ and wakes that
 * thread, which makes the request unlocked, then records the count, size and longest time under
 * the lock for the getters.
 */
#include "metrics_scraper.h"

#include <httplib.h>

#include <chrono>

namespace halvane {

// thread_ is declared last, so the other members are set before Run starts.
TMetricsScraper::TMetricsScraper(std::string host, int port)
    : host_(std::move(host)), port_(port), thread_([this] { Run(); }) {}

TMetricsScraper::~TMetricsScraper() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // A request in flight finishes first, bounded by the two-second timeouts.
  thread_.join();
}

void TMetricsScraper::ScrapeNow() {
  {
    std::lock_guard guard(lock_);
    due_ = true;
  }
  wake_.notify_all();
}

void TMetricsScraper::Run() {
  httplib::Client client(host_, port_);
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [this] { return due_ || stopping_; });
    if (stopping_) return;
    // Cleared before the request, so a ScrapeNow arriving meanwhile causes one more scrape right
    // after.
    due_ = false;
    // Unlocked during the request so ScrapeNow and the getters never wait on the network.
    guard.unlock();
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Get("/metrics");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const bool ok = res && res->status == 200;
    const uint64_t bytes = ok ? res->body.size() : 0;
    guard.lock();
    if (ok) {
      ++answered_;
      last_bytes_ = bytes;
      longest_ms_ = std::max(longest_ms_, ms);
    } else {
      ++failed_;
    }
  }
}

uint64_t TMetricsScraper::Answered() {
  std::lock_guard guard(lock_);
  return answered_;
}
uint64_t TMetricsScraper::Failed() {
  std::lock_guard guard(lock_);
  return failed_;
}
uint64_t TMetricsScraper::LastBytes() {
  std::lock_guard guard(lock_);
  return last_bytes_;
}
double TMetricsScraper::LongestMs() {
  std::lock_guard guard(lock_);
  return longest_ms_;
}

}  // namespace halvane
