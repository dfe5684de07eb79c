#pragma once
// TLoginDelays: how long to hold back the answer to wrong credentials, per
// client address. The first failure from an address waits 0.5 s, each
// further one twice as long up to 8 s; a success from the address starts
// it over, and so do ten minutes without a failure. A request without
// credentials is not a failure (browsers send one first to get the prompt).
//
// The table is bounded: past kMaxAddresses the address that failed longest
// ago is forgotten. Thread-safe; times come from the injected clock.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/clock.h"

namespace halvane {

class TLoginDelays {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{8000};
  static constexpr int64_t kForgetAfterMicros = 600'000'000;  // ten minutes
  static constexpr size_t kMaxAddresses = 4096;

  explicit TLoginDelays(const TClock& clock) : clock_(clock) {}

  // Records a failure from `address` and answers how long its answer waits.
  std::chrono::milliseconds Failed(const std::string& address);
  void Succeeded(const std::string& address);
  // Failures counted for `address` (0 once forgotten or reset).
  int Failures(const std::string& address);
  size_t Tracked();

 private:
  struct TEntry {
    int failures = 0;
    int64_t last_failure = 0;
  };

  const TClock& clock_;
  std::mutex lock_;
  std::unordered_map<std::string, TEntry> entries_;  // guarded by lock_
};

}  // namespace halvane
