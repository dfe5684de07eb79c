/*
 * Sends log lines as UDP syslog datagrams. The constructor caches the machine name. Open resolves
 * Host and creates the socket, and WriteLine drops everything until that has succeeded.
 * FormatDatagram builds each message from a fresh UTC timestamp, the cached name, the process id
 * and the Severity of its type and depth, and the message is then sent without blocking. Close,
 * also run by the destructor, releases the socket so that a later Open can make a new one.
 */
#include "logging/log_code_site.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "common/text.h"

namespace halvane {

namespace {

// Syslog facility local0: PRI is facility times 8 plus severity, so a warning at lmdImportant
// gives 16*8+3 = 131.
constexpr int kFacilityLocal0 = 16;

// "host" or "host:port" to an IPv4 address; false when it cannot be resolved.
bool Resolve(const std::string& host_spec, sockaddr_in& out) {
  std::string host = Trim(host_spec);
  std::string port = "514";
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty() || SameText(host, "localhost")) host = "127.0.0.1";
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  // Only IPv4 datagram addresses are asked for, and only the first answer is copied.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &result) != 0 || result == nullptr) {
    return false;
  }
  std::memcpy(&out, result->ai_addr, sizeof out);
  ::freeaddrinfo(result);
  return true;
}

// APP-NAME is printable ASCII without blanks, at most 48 characters.
std::string AppName(std::string_view category) {
  std::string name;
  // Bytes outside 33..126, blanks and control characters included, become '_', so "a b" gives
  // "a_b".
  for (char c : category.substr(0, 48)) name += (c > 32 && c < 127) ? c : '_';
  return name.empty() ? "-" : name;
}

std::string TimestampNow() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm utc{};
  gmtime_r(&tv.tv_sec, &utc);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  char with_ms[48];
  // Milliseconds come from the truncated microseconds: 42'917 µs prints as ".042".
  std::snprintf(with_ms, sizeof with_ms, "%s.%03dZ", buffer, static_cast<int>(tv.tv_usec / 1000));
  return with_ms;
}

// The HOSTNAME field: this machine's name, or "-" (the nil value) without one.
std::string HostName() {
  char name[256] = {};
  // One byte is kept back so that the buffer stays terminated even when the name fills it.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::string(1, '-');
  return std::string(name, ::strnlen(name, sizeof name));
}

}  // namespace

TLogCodeSite::TLogCodeSite(std::string host) : Host(std::move(host)), hostname_(HostName()) {}

TLogCodeSite::~TLogCodeSite() {
  Close();
}

int TLogCodeSite::Severity(TLogMessageType type, TLogMessageDepth depth) {
  int severity = 6;  // informational
  switch (type) {
    case lmtError:
      severity = 3;
      break;
    case lmtWarning:
      severity = 4;
      break;
    case lmtAll:
      severity = 5;
      break;
    case lmtDebug:
      severity = 7;
      break;
  }
  // Important messages stand out one level; the chatty depths of ordinary
  // messages sink to informational.
  if (depth == lmdImportant && severity > 2) --severity;
  // lmtAll at lmdImportant gives 5-1 = 4, but at lmdInfo it ends at 6 whatever the step above did;
  // lmtDebug at lmdImportant gives 6.
  if (type == lmtAll && (depth == lmdInfo || depth == lmdCommands || depth == lmdProcedureInfo)) {
    severity = 6;
  }
  return severity;
}

std::string TLogCodeSite::FormatDatagram(std::string_view timestamp, std::string_view hostname,
                                         int pid, std::string_view message,
                                         std::string_view category, TLogMessageType type,
                                         TLogMessageDepth depth) {
  int pri = kFacilityLocal0 * 8 + Severity(type, depth);
  std::string out;
  out.reserve(64 + message.size());
  out += '<';
  out += std::to_string(pri);
  out += ">1 ";
  out.append(timestamp);
  out += ' ';
  out.append(hostname);
  out += ' ';
  // The category is cut to kMaxCategory and then cut again by AppName to 48 characters.
  out += AppName(category.substr(0, kMaxCategory));
  out += ' ' + std::to_string(pid) + ' ';
  // The type name is the MSGID, and the " - " after it fills the empty STRUCTURED-DATA field.
  out += LogTypeName(type);
  out += " - ";
  out.append(message);
  return out;
}

void TLogCodeSite::Open() {
  if (socket_ >= 0) return;
  // When resolving fails or socket() fails, socket_ stays -1 and every message is dropped until a
  // later Open succeeds.
  if (!Resolve(Host, target_)) return;  // messages are then dropped
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void TLogCodeSite::Close() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void TLogCodeSite::WriteLine(std::string_view message, std::string_view category,
                             TLogMessageType type, TLogMessageDepth depth) {
  if (socket_ < 0) return;
  // MSG_DONTWAIT below means a full send buffer drops the datagram instead of blocking the logging
  // thread; the result of sendto is not checked.
  std::string datagram =
      FormatDatagram(TimestampNow(), hostname_, ::getpid(), message, category, type, depth);
  ::sendto(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT,
           reinterpret_cast<const sockaddr*>(&target_), sizeof target_);
}

void TLogCodeSite::LogMemory(TLogMessageType type, TLogMessageDepth depth,
                             std::string_view category) {
  // Goes through Log, so the filter and the repeat limit apply to this line too.
  Log(type, depth, category, " !!! LogMemory not supported yet !!!");
}

}  // namespace halvane
