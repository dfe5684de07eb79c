// URLs, form bodies and the HTTP requests of the announcer and the address
// lookup, against servers on loopback.
#include "webpost/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "webpost/form_encoding.h"
#include "webpost/http_cancel.h"
#include "webpost/http_url.h"
#include "webpost/loopback_http.h"

namespace halvane {
namespace {

using testing::TLoopbackHttp;

// The scheme matches in any case, and https sets Secure with default port 443 while http defaults
// to 80. The host keeps its case and loses IPv6 brackets, an empty path becomes /, and the
// fragment is dropped while the query stays.
TEST(HttpUrl, PartsOfAcceptedUrls) {
  struct TCase {
    const char* text;
    bool secure;
    const char* host;
    int port;
    const char* target;
  } cases[] = {
      {"http://serverlist.halvane.org/index_webpost.php", false, "serverlist.halvane.org", 80,
       "/index_webpost.php"},
      {"HTTPS://List.Example:8443", true, "List.Example", 8443, "/"},
      {"http://127.0.0.1:81?x=1", false, "127.0.0.1", 81, "/?x=1"},
      {"https://[::1]/a/b?c=d#part", true, "::1", 443, "/a/b?c=d"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<THttpUrl> url = ParseHttpUrl(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->Secure, c.secure);
    EXPECT_EQ(url->Host, c.host);
    EXPECT_EQ(url->Port, c.port);
    EXPECT_EQ(url->Target, c.target);
  }
  // Text puts brackets back around an IPv6 host and omits a port that equals the scheme's default.
  EXPECT_EQ(ParseHttpUrl("https://[::1]:8443/a?b")->Text(), "https://[::1]:8443/a?b");
  EXPECT_EQ(ParseHttpUrl("http://host:80/x")->Text(), "http://host/x");
}

TEST(HttpUrl, RefusedUrls) {
  // Refused are empty text, a scheme other than http or https, no scheme and an empty host. So are
  // user info, a port outside 1 to 65535, an empty or non-numeric port, spaces, control bytes, an
  // unclosed bracket and a byte above 0x7F.
  for (const char* text :
       {"", "ftp://host/", "serverlist.halvane.org/index_webpost.php", "http://", "http:///x",
        "http://user:pw@host/", "http://host:0/", "http://host:65536/", "http://host:/",
        "http://host:8x/", "http://ho st/", "http://host/a b", "http://host/\x01", "http://[::1/",
        "http://host/\xfc"}) {
    EXPECT_FALSE(ParseHttpUrl(text)) << text;
  }
}

TEST(HttpUrl, RedirectLocations) {
  const THttpUrl base = *ParseHttpUrl("http://a.example:81/dir/page.php?q=1");
  struct TCase {
    const char* location;
    const char* url;  // null: refused
  } cases[] = {
      {"https://b.example/x", "https://b.example/x"},
      {"//c.example/y", "http://c.example/y"},
      {"/root?z", "http://a.example:81/root?z"},
      {"next.php", "http://a.example:81/dir/next.php"},
      {"  /spaced  ", "http://a.example:81/spaced"},
      {"", nullptr},
      {"mailto:someone@example.org", nullptr},
      {"/with space", nullptr},
  };
  // A scheme-relative location takes the base's scheme, and an absolute path keeps the base host
  // and port. A relative one replaces the last path segment and drops the base query, and
  // surrounding spaces are trimmed. Empty locations, non-HTTP schemes and locations containing
  // spaces are refused.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.location);
    const std::optional<THttpUrl> url = ResolveLocation(base, c.location);
    if (c.url == nullptr) {
      EXPECT_FALSE(url);
    } else {
      ASSERT_TRUE(url);
      EXPECT_EQ(url->Text(), c.url);
    }
  }
}

TEST(FormEncoding, ValuesPercentEncodedNamesKept) {
  // Only unreserved characters stay; every other byte becomes %XX in uppercase hexadecimal, so a
  // space is %20, never +.
  EXPECT_EQ(PercentEncode("Test & Co"), "Test%20%26%20Co");
  EXPECT_EQ(PercentEncode("a=b+c/d?e#f%"), "a%3Db%2Bc%2Fd%3Fe%23f%25");
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(PercentEncode("\xfc\n"), "%FC%0A");
  // Names are joined unencoded, each pair is name=value even when the value is empty, and an empty
  // list yields an empty body.
  EXPECT_EQ(EncodeForm({{"server_name", "A & B"}, {"server_port", "8767"}, {"empty", ""}}),
            "server_name=A%20%26%20B&server_port=8767&empty=");
  EXPECT_EQ(EncodeForm({}), "");
}

// The parsed URL is dereferenced directly, so every caller must pass text that ParseHttpUrl
// accepts.
THttpReply Post(const std::string& url, const std::string& body, const THttpOptions& options = {},
                THttpCancel* cancel = nullptr) {
  return HttpRequest("POST", *ParseHttpUrl(url), body, "application/x-www-form-urlencoded", options,
                     cancel);
}

TEST(HttpRequest, PostArrivesWithBodyAndContentType) {
  TLoopbackHttp server;
  server.On("POST", "/index_webpost.php", [](const auto&, httplib::Response& reply) {
    reply.set_content("thanks", "text/plain");
  });
  server.Start();
  const THttpReply reply = Post(server.Url("/index_webpost.php"), "a=1&b=x%20y");
  EXPECT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "thanks");
  ASSERT_EQ(server.Count(), 1u);
  const TLoopbackHttp::TSeen seen = server.Seen()[0];
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Body, "a=1&b=x%20y");
  EXPECT_EQ(seen.ContentType, "application/x-www-form-urlencoded");
}

TEST(HttpRequest, RedirectsFollowed) {
  TLoopbackHttp server;
  auto redirect = [](int status, std::string to) {
    return [status, to](const auto&, httplib::Response& reply) {
      reply.status = status;
      reply.set_header("Location", to);
    };
  };
  server.On("POST", "/moved", redirect(302, "/target"));  // becomes a GET
  server.On("POST", "/kept", redirect(307, "target"));    // stays a POST, relative
  server.On("GET", "/target",
            [](const auto&, httplib::Response& reply) { reply.set_content("got", "text/plain"); });
  server.On("POST", "/target", [](const httplib::Request& request, httplib::Response& reply) {
    reply.set_content("posted " + request.body, "text/plain");
  });
  // /hop/n sends on to /hop/n-1; /hop/0 answers.
  server.On("GET", R"(/hop/(\d+))", [](const httplib::Request& request, httplib::Response& reply) {
    const int n = std::stoi(request.matches[1]);
    if (n == 0) {
      reply.set_content("arrived", "text/plain");
      return;
    }
    reply.status = 301;
    reply.set_header("Location", "/hop/" + std::to_string(n - 1));
  });
  server.Start();

  THttpReply reply = Post(server.Url("/moved"), "x=1");
  EXPECT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Body, "got");
  reply = Post(server.Url("/kept"), "x=1");
  EXPECT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Body, "posted x=1");

  const auto get = [&](const std::string& target) {
    return HttpRequest("GET", *ParseHttpUrl(server.Url(target)), "", "", {});
  };
  const size_t before = server.Count();
  reply = get("/hop/15");  // 15 redirects: followed
  EXPECT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Body, "arrived");
  // Hops 15 down to 0 make 16 requests.
  EXPECT_EQ(server.Count() - before, 16u);
  reply = get("/hop/16");  // one more: the 16th is not followed
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Status, 301);
  // Hops 16 down to 1 add 16 more requests, 32 in all, and the last 301 is returned as the reply
  // instead of being followed.
  EXPECT_EQ(server.Count() - before, 32u);
}

TEST(HttpRequest, FailuresAreReportedNotThrown) {
  TLoopbackHttp server;
  server.On("POST", "/error", [](const auto&, httplib::Response& reply) { reply.status = 500; });
  server.On("GET", "/big", [](const auto&, httplib::Response& reply) {
    reply.set_content(std::string(100 * 1024, 'x'), "text/plain");
  });
  server.Start();

  // A non-2xx status is a failure that keeps the status and names it in Error.
  THttpReply reply = Post(server.Url("/error"), "");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Status, 500);
  EXPECT_EQ(reply.Error, "HTTP status 500");

  // With nothing listening the request never gets a status, so Status stays 0 while Error carries
  // a description.
  reply = Post("http://127.0.0.1:" + std::to_string(testing::ClosedTcpPort()) + "/", "");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Status, 0);
  EXPECT_FALSE(reply.Error.empty());

  // The 102400-byte body exceeds the client's body limit, so that limit lies below this size and
  // the reply fails.
  reply = HttpRequest("GET", *ParseHttpUrl(server.Url("/big")), "", "", {});
  EXPECT_FALSE(reply.Ok);
  EXPECT_NE(reply.Error.find("longer than"), std::string::npos) << reply.Error;

  // The .invalid top-level domain never resolves, so the lookup failure is reported in Error
  // instead of being thrown.
  reply = Post("http://no-such-host.invalid/", "");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, "no IPv4 address for no-such-host.invalid");
}

TEST(HttpRequest, BoundAddressHonoured) {
  TLoopbackHttp server;
  server.On("POST", "/");
  server.Start();
  THttpOptions options;
  options.BoundToIp = "127.0.0.2";
  EXPECT_TRUE(Post(server.Url("/"), "", options).Ok);
  ASSERT_EQ(server.Count(), 1u);
  EXPECT_EQ(server.Seen()[0].RemoteAddr, "127.0.0.2");

  options.BoundToIp = "192.0.2.1";  // not an address of this machine
  EXPECT_FALSE(Post(server.Url("/"), "", options).Ok);
  // The bind failure stops the request before it connects, so the count stays at the first
  // request.
  EXPECT_EQ(server.Count(), 1u);
}

TEST(HttpRequest, HttpsCertificateChecked) {
  testing::TempDir dir;
  // The self-signed certificate is written to ca.pem so it can later be named as a trusted
  // authority.
  testing::TSelfSigned certificate(dir.File("ca.pem"));
  TLoopbackHttp server(certificate.Certificate, certificate.Key);
  server.On("POST", "/index_webpost.php",
            [](const auto&, httplib::Response& reply) { reply.set_content("ok", "text/plain"); });
  server.Start();
  const std::string url = server.Url("/index_webpost.php");
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  // Not signed by anyone the system trusts: refused before anything is sent.
  THttpReply reply = Post(url, "server_adminemail=ops%40example.org");
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, "SSLServerVerification");
  // Verification fails during the handshake, so the handler is never reached and the count stays
  // 0.
  EXPECT_EQ(server.Count(), 0u);

  THttpOptions trusting;
  // Naming the certificate itself as the CA file makes its signature trusted for this request.
  trusting.CaFile = dir.File("ca.pem");
  reply = Post(url, "server_adminemail=ops%40example.org", trusting);
  EXPECT_TRUE(reply.Ok) << reply.Error;
  EXPECT_EQ(reply.Body, "ok");
  ASSERT_EQ(server.Count(), 1u);
  EXPECT_EQ(server.Seen()[0].Body, "server_adminemail=ops%40example.org");

  // By a name the certificate carries, looked up first.
  reply = Post("https://localhost:" + std::to_string(server.Port()) + "/index_webpost.php", "",
               trusting);
  EXPECT_TRUE(reply.Ok) << reply.Error;
}

TEST(HttpRequest, UnansweredRequestEndsAtTimeoutOrCancel) {
  TLoopbackHttp server;
  // Held gives a handler that leaves the request without an answer, so only the timeout or a
  // cancel can end it.
  server.On("POST", "/silent", server.Held());
  server.Start();

  THttpOptions quick;
  quick.Timeout = std::chrono::milliseconds(100);
  THttpReply reply = Post(server.Url("/silent"), "", quick);
  EXPECT_FALSE(reply.Ok);
  // A read timeout is reported as "Read".
  EXPECT_EQ(reply.Error, "Read");

  // A stop does not wait for a read timeout of a minute.
  THttpOptions patient;
  patient.Timeout = std::chrono::seconds(60);
  THttpCancel cancel;
  std::atomic<bool> done{false};
  std::thread request([&] {
    reply = Post(server.Url("/silent"), "", patient, &cancel);
    done = true;
  });
  // The first, timed-out request counts as one, so a count of 2 means the cancellable request is
  // in flight before Cancel is called from this thread.
  const bool arrived = testing::WaitUntil([&] { return server.Count() == 2; });
  cancel.Cancel();
  EXPECT_TRUE(testing::WaitUntil([&] { return done.load(); }));
  // Joining before reading reply ensures the thread's write to it is complete and visible.
  request.join();
  EXPECT_TRUE(arrived);
  EXPECT_FALSE(reply.Ok);
  EXPECT_EQ(reply.Error, "cancelled");
  // Cancelled for good: nothing more is sent.
  EXPECT_EQ(Post(server.Url("/silent"), "", patient, &cancel).Error, "cancelled");
  // The cancelled object refuses the third request before anything is sent, so the count stays 2.
  EXPECT_EQ(server.Count(), 2u);
}

}  // namespace
}  // namespace halvane
