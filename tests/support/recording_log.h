#pragma once
// A log object that keeps every line it is given, installed as the process
// log for the lifetime of the recorder.

#include <mutex>
#include <string>
#include <vector>

#include "logging/log.h"

namespace halvane::testing {

class TRecordingLog : public TLogObject {
 public:
  struct TLine {
    std::string Message, Category;
    TLogMessageType Type;
    TLogMessageDepth Depth;
  };
  void WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                 TLogMessageDepth depth) override {
    std::lock_guard guard(lock_);
    lines_.push_back({std::string(message), std::string(category), type, depth});
  }
  void Open() override {}
  void LogMemory(TLogMessageType, TLogMessageDepth, std::string_view) override {}
  std::vector<TLine> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  bool Contains(const std::string& message) {
    for (const TLine& line : Lines()) {
      if (line.Message == message) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<TLine> lines_;
};

// Installs a TRecordingLog that lets everything through; removes it again.
class TLogRecorder {
 public:
  TLogRecorder() {
    auto log = std::make_unique<TRecordingLog>();
    log->MessageTypes = 0xFF;
    log->MessageDepths = 0xFF;
    log_ = log.get();
    InstallLogObject(std::move(log));
  }
  ~TLogRecorder() { ReleaseLogObject(); }
  TRecordingLog& Log() { return *log_; }

 private:
  TRecordingLog* log_;
};

}  // namespace halvane::testing
