#pragma once
// TAccountWriter: an administrator creating accounts at a steady rate, for
// halvane-load's second voice phase (what every account write costs the
// voice relay of the same server).
//
// One thread of its own drives an administrator's TClientSession: while
// writing is switched on it sends CreateAccount requests paced at the given
// rate and waits for each confirmation. Start() logs in and joins (before
// the voice phase, so that its join has settled) and starts the thread;
// SetWriting() switches the writing on and off (the voice phase alternates
// slices with and without it); Stop() ends the thread. Figures are read
// after Stop().

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace halvane {

class TClientSession;

class TAccountWriter {
 public:
  TAccountWriter(std::string host, uint16_t port, std::string admin_password, double rate);
  ~TAccountWriter();

  // Logs the administrator in; false with Error() when that fails.
  bool Start();
  void SetWriting(bool writing) { writing_ = writing; }
  void Stop();

  uint64_t Created() const { return created_; }
  uint64_t Refused() const { return refused_; }
  // The longest wait for a confirmation, in microseconds.
  int64_t MaxConfirmMicros() const { return max_confirm_micros_; }
  const std::string& Error() const { return error_; }

 private:
  void Run();

  const std::string host_;
  const uint16_t port_;
  const std::string password_;
  const double rate_;
  std::unique_ptr<TClientSession> session_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> writing_{false};
  // Written by the thread, read after End() joined it.
  uint64_t created_ = 0;
  uint64_t refused_ = 0;
  int64_t max_confirm_micros_ = 0;
  std::string error_;
};

}  // namespace halvane
