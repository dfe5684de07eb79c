#pragma once
// THttpFront: cpp-httplib's server with the connection handling the web
// administration needs in front of the internet; TTlsCertificate: the
// certificate it speaks TLS with.
//
// cpp-httplib parses requests and writes answers; THttpFront owns each
// connection around that:
// - a connection is admitted only while its source address holds fewer than
//   TLimits::PerAddress open connections and the port fewer than
//   TLimits::Total (TAddressSlots); a refused one is closed at once and the
//   log names the address that holds the most;
// - a request must arrive whole (TLS handshake, request line, headers and
//   body) within TLimits::RequestDeadline of its first byte, however slowly
//   it trickles in; an idle keep-alive connection is closed after the
//   server's keep-alive time. Waits are cut short when the server stops;
// - a request with two Content-Length headers that differ is answered 400
//   and its connection closed; several byte ranges are merged into one when
//   they overlap or touch, and otherwise the whole file is sent;
// - with a certificate, the port speaks TLS 1.2 or later only: a client that
//   does not complete the handshake is closed.
//
// Called on the accept thread (nothing here) and on one connection thread per
// connection (process_and_close_socket). The slots and the certificate are
// thread-safe.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>

#include <httplib.h>

#include "common/address_slots.h"
#include "common/clock.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace halvane {

// A PEM certificate (chain) and private key read from two files. A changed
// file (its modification time or size) is read again when a connection asks
// for the context, at most once a second of `clock`; a file that cannot be
// read then keeps the certificate in use and is logged. Any thread may call.
// The clock must outlive the certificate.
class TTlsCertificate {
 public:
  // Reads both files; null with `why` set when they cannot be read or do
  // not make a usable pair.
  static std::unique_ptr<TTlsCertificate> Load(std::string cert_file, std::string key_file,
                                               std::string* why,
                                               const TClock& clock = SystemClock());
  ~TTlsCertificate();

  // The context new connections use (read again first when a file changed).
  std::shared_ptr<SSL_CTX> Context() EXCLUDES(lock_);
  // Reads the files again now; false (the old certificate kept) when that
  // fails, and `why` says why.
  bool ReloadCertificate(std::string* why = nullptr) EXCLUDES(lock_);

 private:
  struct TStamp {
    std::time_t Modified = 0;
    long long ModifiedNanos = 0;
    long long Size = -1;
    bool operator==(const TStamp&) const = default;
  };
  TTlsCertificate(std::string cert_file, std::string key_file, const TClock& clock)
      : cert_file_(std::move(cert_file)), key_file_(std::move(key_file)), clock_(clock) {}
  TStamp StampOf(const std::string& path) const;
  // A context of the two files as they are now; null with `why` set.
  std::shared_ptr<SSL_CTX> Read(std::string* why) const;

  const std::string cert_file_;
  const std::string key_file_;
  const TClock& clock_;
  TMutex lock_;
  std::shared_ptr<SSL_CTX> context_ GUARDED_BY(lock_);
  TStamp cert_stamp_ GUARDED_BY(lock_);
  TStamp key_stamp_ GUARDED_BY(lock_);
  int64_t last_check_us_ GUARDED_BY(lock_) = 0;  // on clock_
};

class THttpFront : public httplib::Server {
 public:
  struct TLimits {
    size_t Total = 256;
    size_t PerAddress = 16;
    std::chrono::milliseconds RequestDeadline{4000};
    // A single read or write that makes no progress for this long ends the
    // connection.
    std::chrono::milliseconds Stall{3000};
  };

  // `tls` null: plain HTTP. The certificate must outlive the server, and
  // `clock` (what the request deadline runs on) too.
  THttpFront(TLimits limits, TTlsCertificate* tls, const TClock& clock = SystemClock());

  bool Tls() const { return tls_ != nullptr; }
  const TAddressSlots& Slots() const { return slots_; }
  // After binding: lets the kernel queue `backlog` connections that wait to
  // be accepted. The library's own queue of 5 overflows while many
  // connections are being refused, and a connection the kernel drops waits a
  // second or more for its retry, the operator's as well.
  void WidenBacklog(int backlog);
  // How many more threads the task queue needs beyond the admitted
  // connections, for the ones being refused.
  static constexpr size_t kRefusalThreads = 16;

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool Stopping() const;

  const TLimits limits_;
  TTlsCertificate* const tls_;
  const TClock& clock_;
  TAddressSlots slots_;
};

}  // namespace halvane
