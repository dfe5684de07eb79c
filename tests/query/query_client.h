#pragma once
// A query-port client for tests: a TCP connection to 127.0.0.1 that sends
// request lines and reads the raw reply bytes, CR LF endings included.
// Every read has a deadline, generous for sanitizers on a busy machine.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvane::testing {

class TQueryClient {
 public:
  static constexpr std::chrono::milliseconds kTimeout{10000};

  TQueryClient() = default;
  ~TQueryClient();
  TQueryClient(TQueryClient&& other) noexcept;
  TQueryClient& operator=(TQueryClient&& other) noexcept;

  // Connects, from the loopback address `from` when given; with `greeting`
  // also reads the greeting (false when it is not exactly "[HV]" CR LF).
  bool Connect(uint16_t port, bool greeting = true, const char* from = nullptr);
  void Close();
  // Sends the bytes as they are.
  bool SendRaw(std::string_view bytes);
  // Sends `line` and CR LF.
  bool Send(std::string_view line) { return SendRaw(std::string(line) + "\r\n"); }
  // One line with its line end; empty on timeout or when the server closed.
  std::string ReadLine(std::chrono::milliseconds timeout = kTimeout);
  // Lines up to and including the `oks`-th "OK", or up to the first
  // "ERROR, ..." or "error" line.
  std::string ReadReply(int oks = 1);
  std::string Exchange(std::string_view line, int oks = 1) {
    return Send(line) ? ReadReply(oks) : std::string();
  }
  // True when the server closes the connection (end of stream or reset)
  // before the deadline; what arrives before that is put into `rest`.
  bool WaitClosed(std::string* rest = nullptr, std::chrono::milliseconds timeout = kTimeout);
  // True when nothing at all arrives within `quiet`.
  bool Silent(std::chrono::milliseconds quiet);
  int Socket() const { return socket_; }

 private:
  // Reads more into the buffer; false on timeout, end of stream or error.
  bool Fill(std::chrono::steady_clock::time_point deadline);

  int socket_ = -1;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace halvane::testing
