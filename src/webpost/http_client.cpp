/*
 * Sends HTTP requests through cpp-httplib and handles redirects itself. HttpRequest loops over
 * SendOnce. SendOnce resolves the host with ResolveIPv4 unless a proxy is set, builds a fresh
 * client with MakeClient, and sends once while a THttpCancelScope lets a cancel stop that client.
 * Each redirect target comes from ResolveLocation and is sent on a new client.
 */
#include "webpost/http_client.h"

#include <httplib.h>
#include <sys/socket.h>

#include <memory>

#include "webpost/host_resolver.h"
#include "webpost/http_cancel.h"

namespace halvane {

namespace {

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::unique_ptr<httplib::ClientImpl> MakeClient(const THttpUrl& url, const THttpOptions& options,
                                                const std::string& address) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.Secure) {
    client = std::make_unique<httplib::SSLClient>(url.Host, url.Port);
  } else {
    client = std::make_unique<httplib::ClientImpl>(url.Host, url.Port);
  }
  // The Timeout is split into seconds and microseconds: 2500 ms gives 2 s and 500000 µs, and 3000
  // ms gives 3 s and 0.
  const auto seconds = static_cast<time_t>(options.Timeout.count() / 1000);
  const auto micros = static_cast<time_t>(options.Timeout.count() % 1000 * 1000);
  client->set_address_family(AF_INET);
  client->set_connection_timeout(seconds, micros);
  client->set_read_timeout(seconds, micros);
  client->set_write_timeout(seconds, micros);
  client->set_keep_alive(false);
  client->set_follow_location(false);  // followed here, with our limit and checks
  client->set_url_encode(false);       // targets are checked to need no escaping
  client->set_decompress(true);
  if (!options.BoundToIp.empty()) client->set_interface(options.BoundToIp);
  if (!options.Proxy.Host.empty()) {
    client->set_proxy(options.Proxy.Host, options.Proxy.Port);
    if (options.Proxy.BasicAuthentication) {
      client->set_proxy_basic_auth(options.Proxy.User, options.Proxy.Password);
    }
  } else if (!address.empty()) {
    // Maps the name to the address already resolved, so the connect uses that IPv4 address while
    // the request still names url.Host.
    client->set_hostname_addr_map({{url.Host, address}});
  }
  if (url.Secure) {
    client->enable_server_certificate_verification(true);
    if (!options.CaFile.empty()) client->set_ca_cert_path(options.CaFile);
  }
  return client;
}

// One request without following a redirect. Answers false when no reply
// arrived; `reply` then holds why.
bool SendOnce(const std::string& method, const THttpUrl& url, const std::string& body,
              const std::string& content_type, const THttpOptions& options, THttpCancel* cancel,
              THttpReply& reply, std::string& location) {
  std::string address;
  if (options.Proxy.Host.empty()) {
    std::optional<std::string> resolved = ResolveIPv4(url.Host, options.Timeout, cancel);
    if (!resolved) {
      const bool cancelled = cancel != nullptr && cancel->Cancelled();
      reply.Error = cancelled ? "cancelled" : "no IPv4 address for " + url.Host;
      return false;
    }
    address = *resolved;
  }
  std::unique_ptr<httplib::ClientImpl> client = MakeClient(url, options, address);
  if (!client->is_valid()) {
    reply.Error = "cannot set up a client for " + url.Text();
    return false;
  }

  httplib::Request request;
  request.method = method;
  request.path = url.Target;
  request.body = body;
  if (!content_type.empty()) request.set_header("Content-Type", content_type);
  std::string received;
  bool too_long = false;
  // Bytes are collected here instead of in the response. With MaxReplyBytes 65536, after 65000
  // bytes a further chunk of 1000 makes 66000, so the chunk is refused and the transfer stops.
  request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    if (received.size() + length > options.MaxReplyBytes) {
      too_long = true;
      return false;
    }
    received.append(data, length);
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  bool sent = false;
  {
    // The scope covers only the send, so a cancel stops this client while it waits. The client
    // outlives the scope and still exists when stop() runs.
    THttpCancelScope scope(cancel, [&client] { client->stop(); });
    if (!scope.Active()) {
      reply.Error = "cancelled";
      return false;
    }
    sent = client->send(request, response, error);
  }
  // This is checked before `sent`, because a refused chunk also ends the send early and this gives
  // the true cause.
  if (too_long) {
    reply.Error = "reply longer than " + std::to_string(options.MaxReplyBytes) + " bytes";
    return false;
  }
  if (!sent) {
    reply.Error =
        cancel != nullptr && cancel->Cancelled() ? "cancelled" : httplib::to_string(error);
    return false;
  }
  reply.Status = response.status;
  reply.Body = std::move(received);
  location = response.get_header_value("Location");
  return true;
}

}  // namespace

THttpReply HttpRequest(const std::string& method, const THttpUrl& url, const std::string& body,
                       const std::string& content_type, const THttpOptions& options,
                       THttpCancel* cancel) {
  THttpReply reply;
  THttpUrl target = url;
  std::string current_method = method;
  std::string current_body = body;
  std::string current_type = content_type;
  // `redirects` counts the redirects already followed: with MaxRedirects 15 the sixteenth redirect
  // reply ends the loop with an error, and with 0 the first one does.
  for (int redirects = 0;; ++redirects) {
    std::string location;
    if (!SendOnce(current_method, target, current_body, current_type, options, cancel, reply,
                  location)) {
      return reply;
    }
    // A redirect status without a Location is taken as the final reply, and so it fails on its
    // status.
    if (!IsRedirect(reply.Status) || location.empty()) break;
    if (redirects == options.MaxRedirects) {
      reply.Error = "more than " + std::to_string(options.MaxRedirects) + " redirects";
      return reply;
    }
    std::optional<THttpUrl> next = ResolveLocation(target, location);
    if (!next) {
      reply.Error = "redirect to an unusable location: " + location;
      return reply;
    }
    target = *next;
    if (reply.Status != 307 && reply.Status != 308 && current_method != "GET" &&
        current_method != "HEAD") {
      current_method = "GET";
      current_body.clear();
      current_type.clear();
    }
  }
  // Reached only with a final reply. Error is set only here or on a failure, so an Ok reply leaves
  // it empty.
  reply.Ok = reply.Status >= 200 && reply.Status < 300;
  if (!reply.Ok) reply.Error = "HTTP status " + std::to_string(reply.Status);
  return reply;
}

}  // namespace halvane
