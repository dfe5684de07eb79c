#include "web/login_delay.h"

#include <algorithm>

namespace halvane {

std::chrono::milliseconds TLoginDelays::Failed(const std::string& address) {
  const int64_t now = clock_.NowMicros();
  std::lock_guard guard(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) {
      entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
        return a.second.last_failure < b.second.last_failure;
      }));
    }
    it = entries_.emplace(address, TEntry{}).first;
  }
  TEntry& entry = it->second;
  if (entry.failures > 0 && now - entry.last_failure >= kForgetAfterMicros) entry.failures = 0;
  entry.failures = std::min(entry.failures + 1, 16);
  entry.last_failure = now;
  std::chrono::milliseconds delay = kFirstDelay;
  for (int i = 1; i < entry.failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

void TLoginDelays::Succeeded(const std::string& address) {
  std::lock_guard guard(lock_);
  entries_.erase(address);
}

int TLoginDelays::Failures(const std::string& address) {
  std::lock_guard guard(lock_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return 0;
  if (clock_.NowMicros() - it->second.last_failure >= kForgetAfterMicros) return 0;
  return it->second.failures;
}

size_t TLoginDelays::Tracked() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

}  // namespace halvane
