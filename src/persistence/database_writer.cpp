#include "persistence/database_writer.h"

#include <exception>

#include "persistence/free_base.h"

namespace halvane {

TDatabaseWriter::TDatabaseWriter(TFreeBase& database, std::chrono::milliseconds retry,
                                 std::chrono::milliseconds spacing)
    : database_(database), retry_(retry), spacing_(spacing) {}

TDatabaseWriter::~TDatabaseWriter() {
  Stop();
}

void TDatabaseWriter::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TDatabaseWriter::Wake() {
  TMutexLock guard(mutex_);
  woken_ = true;
  wake_up_.notify_one();
}

void TDatabaseWriter::Stop() {
  {
    TMutexLock guard(mutex_);
    stopping_ = true;
    wake_up_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void TDatabaseWriter::Run() {
  using Clock = std::chrono::steady_clock;
  bool retry_due = false;
  Clock::time_point next_image = Clock::now();
  auto woken = [this]() REQUIRES(mutex_) { return woken_ || stopping_; };
  auto stopping = [this]() REQUIRES(mutex_) { return stopping_; };
  mutex_.Lock();
  while (true) {
    if (retry_due) {
      wake_up_.wait_for(mutex_, retry_, woken);
    } else {
      wake_up_.wait(mutex_, woken);
    }
    // Changes that come before the next image is due go into it together.
    wake_up_.wait_until(mutex_, next_image, stopping);
    const bool last = stopping_;
    woken_ = false;
    mutex_.Unlock();
    next_image = Clock::now() + spacing_;
    try {
      // Changes that arrive during this write wake the loop again and go
      // into the next image together.
      retry_due = !database_.WritePending();
    } catch (...) {
      // An OnError handler that throws: the write failed all the same.
      retry_due = true;
    }
    mutex_.Lock();
    if (last) break;
  }
  mutex_.Unlock();
}

}  // namespace halvane
