#pragma once
// TMetricsScraper: what a monitoring system does to the server, on the
// tool's own thread: GET /metrics whenever the pacer asks (once at the
// start of each slice of the scraping phase), so that the pacer never
// waits for an answer. Counts the answers and notes the longest one.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace halvane {

class TMetricsScraper {
 public:
  TMetricsScraper(std::string host, int port);
  ~TMetricsScraper();  // joins

  // Asks for one scrape; a scrape still running takes this request along.
  void ScrapeNow();

  uint64_t Answered();
  uint64_t Failed();
  uint64_t LastBytes();
  double LongestMs();

 private:
  void Run();

  const std::string host_;
  const int port_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool due_ = false;                                     // guarded by lock_
  bool stopping_ = false;                                // guarded by lock_
  uint64_t answered_ = 0, failed_ = 0, last_bytes_ = 0;  // guarded by lock_
  double longest_ms_ = 0;                                // guarded by lock_
  std::thread thread_;
};

}  // namespace halvane
