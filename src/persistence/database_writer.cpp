#include "persistence/database_writer.h"

#include <exception>

#include "persistence/free_base.h"

namespace halvane {

TDatabaseWriter::TDatabaseWriter(TFreeBase& database, std::chrono::milliseconds retry)
    : database_(database), retry_(retry) {}

TDatabaseWriter::~TDatabaseWriter() {
  Stop();
}

void TDatabaseWriter::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TDatabaseWriter::Wake() {
  std::lock_guard guard(mutex_);
  woken_ = true;
  wake_up_.notify_one();
}

void TDatabaseWriter::Stop() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    wake_up_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
}

void TDatabaseWriter::Run() {
  bool retry_due = false;
  std::unique_lock lock(mutex_);
  while (true) {
    auto woken = [this] { return woken_ || stopping_; };
    if (retry_due) {
      wake_up_.wait_for(lock, retry_, woken);
    } else {
      wake_up_.wait(lock, woken);
    }
    const bool last = stopping_;
    woken_ = false;
    lock.unlock();
    try {
      // Changes that arrive during this write wake the loop again and go
      // into the next image together.
      retry_due = !database_.WritePending();
    } catch (...) {
      // An OnError handler that throws: the write failed all the same.
      retry_due = true;
    }
    lock.lock();
    if (last) return;
  }
}

}  // namespace halvane
