#include "webpost/loopback_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "support/wait_until.h"

#if defined(__SANITIZE_THREAD__)
// The HTTP library is not built with ThreadSanitizer, which therefore cannot
// see the synchronisation inside it: a static it initialises on first use in
// one of its server threads and reads in another (through the C library's
// memcpy and memcmp, which ThreadSanitizer does see) is reported as a race.
// Reports with the library on either stack are left out; the handlers it
// runs here take their own lock, and the code under test stays checked
// wherever the library is not on its stack.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libcpp-httplib.so\n";
}
#endif

namespace halvane::testing {

TLoopbackHttp::TLoopbackHttp(const TClock* clock)
    : server_(std::make_unique<httplib::Server>()), clock_(clock) {}

TLoopbackHttp::TLoopbackHttp(X509* certificate, EVP_PKEY* key)
    : server_(std::make_unique<httplib::SSLServer>(certificate, key)), secure_(true) {}

TLoopbackHttp::~TLoopbackHttp() {
  Stop();
}

void TLoopbackHttp::On(const std::string& method, const std::string& path, THandler handler) {
  auto recorded = [this, handler](const httplib::Request& request, httplib::Response& reply) {
    {
      std::lock_guard guard(lock_);
      seen_.push_back({request.method, request.path, request.body,
                       request.get_header_value("Content-Type"), request.remote_addr,
                       clock_ != nullptr ? clock_->NowMicros() : 0});
    }
    if (handler) handler(request, reply);
  };
  if (method == "GET") {
    server_->Get(path, recorded);
  } else {
    server_->Post(path, recorded);
  }
}

TLoopbackHttp::THandler TLoopbackHttp::Held(THandler then) {
  return [this, then](const httplib::Request& request, httplib::Response& reply) {
    {
      std::unique_lock lock(lock_);
      released_changed_.wait(lock, [&] { return released_; });
    }
    if (then) then(request, reply);
  };
}

void TLoopbackHttp::Release() {
  {
    std::lock_guard guard(lock_);
    released_ = true;
  }
  released_changed_.notify_all();
}

void TLoopbackHttp::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0);
  serving_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the server runs would be lost, and its thread would then
  // wait in accept() for good.
  ASSERT_TRUE(WaitUntil([&] { return server_->is_running(); }));
}

void TLoopbackHttp::Stop() {
  Release();
  if (!serving_.joinable()) return;
  server_->stop();
  serving_.join();
}

std::string TLoopbackHttp::Url(const std::string& target) const {
  return std::string(secure_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<TLoopbackHttp::TSeen> TLoopbackHttp::Seen() {
  std::lock_guard guard(lock_);
  return seen_;
}

size_t TLoopbackHttp::Count() {
  std::lock_guard guard(lock_);
  return seen_.size();
}

TSelfSigned::TSelfSigned(const std::string& pem_path) {
  Key = EVP_EC_gen("P-256");
  Certificate = X509_new();
  X509_set_version(Certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(Certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(Certificate), 3600);
  X509_set_pubkey(Certificate, Key);
  X509_NAME* name = X509_get_subject_name(Certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(Certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, Certificate, Certificate, nullptr, nullptr, 0);
  X509_EXTENSION* names =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  X509_add_ext(Certificate, names, -1);
  X509_EXTENSION_free(names);
  X509_sign(Certificate, Key, EVP_sha256());
  if (FILE* file = std::fopen(pem_path.c_str(), "w")) {
    PEM_write_X509(file, Certificate);
    std::fclose(file);
  }
}

TSelfSigned::~TSelfSigned() {
  X509_free(Certificate);
  EVP_PKEY_free(Key);
}

int ClosedTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace halvane::testing
