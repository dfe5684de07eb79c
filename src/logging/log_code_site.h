#pragma once
// TLogCodeSite: sends log messages to a debug viewer instead of a file.
//
// Each message that passes the filter leaves as one RFC 5424 syslog datagram
// over UDP to `Host` ("name", "name:port"; port 514 by default; empty or
// "localhost" means 127.0.0.1). The category is the APP-NAME, the type name the
// MSGID, and the severity stands for type and depth. No file is written.
// Thread-safe: one datagram per message, sent with a single sendto().

#include <netinet/in.h>

#include <string>

#include "logging/log_object.h"

namespace halvane {

class TLogCodeSite : public TLogObject {
 public:
  explicit TLogCodeSite(std::string host);
  ~TLogCodeSite() override;

  const std::string Host;

  void WriteLine(std::string_view message, std::string_view category, TLogMessageType type,
                 TLogMessageDepth depth) override;
  void Close() override;
  void Open() override;
  void LogMemory(TLogMessageType type, TLogMessageDepth depth,
                 std::string_view category) override;

  // Syslog severity (0 emergency .. 7 debug) for a message of this type and depth.
  static int Severity(TLogMessageType type, TLogMessageDepth depth);
  // The datagram for one message, without the clock and host parts varying
  // (exposed for tests).
  static std::string FormatDatagram(std::string_view timestamp, std::string_view hostname,
                                    int pid, std::string_view message,
                                    std::string_view category, TLogMessageType type,
                                    TLogMessageDepth depth);

 private:
  int socket_ = -1;  // set by Open, closed by Close/destructor; sendto is thread-safe
  sockaddr_in target_{};
  std::string hostname_;
};

}  // namespace halvane
