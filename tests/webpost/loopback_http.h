#pragma once
// An HTTP (or, given a certificate, HTTPS) server on an ephemeral port of
// 127.0.0.1 for one test. Every request that reaches a handler set with On()
// is recorded before the handler runs, so a test can wait for it.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace halvane::testing {

class TLoopbackHttp {
 public:
  struct TSeen {
    std::string Method, Path, Body, ContentType, RemoteAddr;
    int64_t ClockMicros = 0;  // on the clock given to the constructor, else 0
  };
  using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TLoopbackHttp(const TClock* clock = nullptr);
  TLoopbackHttp(X509* certificate, EVP_PKEY* key);  // HTTPS
  ~TLoopbackHttp();

  // Before Start(). A null handler answers 200 with an empty body.
  void On(const std::string& method, const std::string& path, THandler handler = nullptr);
  // A handler that answers only after Release() (or Stop()): a list
  // service that does not answer.
  THandler Held(THandler then = nullptr);
  void Release();
  void Start();  // binds and serves
  void Stop();

  int Port() const { return port_; }
  std::string Url(const std::string& target) const;  // http(s)://127.0.0.1:port + target
  std::vector<TSeen> Seen();
  size_t Count();

 private:
  std::unique_ptr<httplib::Server> server_;
  const TClock* clock_ = nullptr;
  bool secure_ = false;
  int port_ = 0;
  std::thread serving_;
  std::mutex lock_;
  std::condition_variable released_changed_;
  bool released_ = false;    // guarded by lock_
  std::vector<TSeen> seen_;  // guarded by lock_
};

// A self-signed certificate for 127.0.0.1 and "localhost", also written as
// PEM to `pem_path` so that a client can be told to trust it.
struct TSelfSigned {
  explicit TSelfSigned(const std::string& pem_path);
  ~TSelfSigned();
  TSelfSigned(const TSelfSigned&) = delete;
  TSelfSigned& operator=(const TSelfSigned&) = delete;

  EVP_PKEY* Key = nullptr;
  X509* Certificate = nullptr;
};

// A TCP port of 127.0.0.1 on which nothing listens (it was bound and closed).
int ClosedTcpPort();

}  // namespace halvane::testing
