// The web administration over HTTP: a TWebInterface on an ephemeral port in
// front of in-process virtual servers, driven by the cpp-httplib client.
#include "web/web_interface.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "channels/channels.h"
#include "client/voice_client.h"
#include "common/ini_file.h"
#include "common/text.h"
#include "host/server_list.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "protocol/login_messages.h"
#include "protocol/message.h"
#include "support/recording_log.h"
#include "support/tcp_connect.h"
#include "support/test_server.h"
#include "support/wait_until.h"
#include "transport/udp_endpoint.h"
#include "web/message_boxes.h"
#include "web/web_request.h"
#include "web_fixture.h"

namespace halvane {
namespace {

using std::chrono::milliseconds;

// The error bodies are compared byte for byte with the answers, so the lone \r inside the first
// two belongs to the expected text and must stay as written.
constexpr const char* kAuthenticationFailed =
    "<html><head><title>Error</title></head><body><h1>Authentication failed</h1>\r"
    "contact your administrator </body></html>";
constexpr const char* kAccessDenied =
    "<html><head><title>Error</title></head><body><h1>Access denied</h1>\r"
    "You do not have sufficient priviligies to access this document.</body></html>";
constexpr const char* kNotFound =
    "<html><head><title>Error</title></head><body><h1>Not Found</h1></body></html>";
// The same content type goes out through the httplib client in Post and in the POST requests that
// Send builds by hand.
constexpr const char* kForm = "application/x-www-form-urlencoded";

// An answer as it came over the wire. The cpp-httplib client decodes
// %-escapes in the header values it reads, which would hide whether a
// redirect was percent-encoded; commands are therefore also sent over a
// plain socket.
struct TRawAnswer {
  // Stays 0 when the connection failed or no complete head arrived, and tests read 0 as "no HTTP
  // answer at all".
  int Status = 0;
  // Kept exactly as it came over the wire, %-escapes included; keeping it raw is the reason this
  // socket path exists.
  std::string Location;
  // When several Set-Cookie headers come, only the last one is kept, because each match overwrites
  // the field.
  std::string SetCookie;
  std::string Body;
  // The message box a redirect leads to, as the session keeps it.
  std::optional<TMessageBox> Box;
};

// The path is uppercased before the search, so "/x.hvcmd" counts as a command too. The whole
// string is searched, query included.
bool IsCommand(const std::string& path) {
  return UpperCase(path).find(".HVCMD") != std::string::npos;
}

// Sends one whole request and reads until the peer closes. Callers therefore send "Connection:
// close"; otherwise the recv loop would block on a connection the server keeps open.
TRawAnswer Exchange(int port, const std::string& request) {
  TRawAnswer answer;
  const int fd = testing::ConnectTcp(port);
  // A failed connect returns the default answer, whose Status is 0.
  if (fd < 0) return answer;
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string text;
  char buffer[4096];
  // Reading stops when recv returns 0 (orderly close) or a negative value (error or timeout).
  // Whatever arrived before that is kept.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, n);
  ::close(fd);
  const size_t head_end = text.find("\r\n\r\n");
  // Fewer than 12 bytes cannot hold "HTTP/1.1 200", and a head without the blank line has no end.
  // Both cases leave Status at 0 and the other fields empty.
  if (text.size() < 12 || head_end == std::string::npos) return answer;
  // The status code is the three characters after "HTTP/1.1 ". For "HTTP/1.1 302 Found", substr(9,
  // 3) gives "302".
  answer.Status = std::stoi(text.substr(9, 3));
  // The body is everything after the blank line; it is not cut to any Content-Length.
  answer.Body = text.substr(head_end + 4);
  std::istringstream lines(text.substr(0, head_end));
  for (std::string line; std::getline(lines, line);) {
    // getline splits on \n only, so the \r that each CRLF header line still ends with is removed
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only ": " separates a name from its value. The status line holds no such pair and is skipped
    // by the continue below.
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    // Header names are matched with their exact case.
    if (name == "Location") answer.Location = value;
    if (name == "Set-Cookie") answer.SetCookie = value;
  }
  return answer;
}

// One browser: its credentials and the session cookie it was last given.
// Like the shipped pages, it sends its session's page token with every
// command (unless `with_token` is cleared or the request names one).
class TBrowser {
 public:
  // With an empty user, neither the stored Authorization value nor the client's basic auth is set,
  // so the browser stays anonymous.
  TBrowser(int port, const std::string& user, const std::string& password,
           TSessionList* sessions = nullptr)
      : client_("127.0.0.1", port), port_(port), sessions_(sessions) {
    // The header value is kept for Send, which writes the Authorization line itself instead of
    // going through httplib.
    if (!user.empty())
      authorization_ = httplib::make_basic_authentication_header(user, password).second;
    if (!user.empty()) client_.set_basic_auth(user, password);
    // Paths such as "/%2e%2e/secret.txt" must reach the server undecoded, or the traversal cases
    // would test the client's encoding instead of the server.
    client_.set_url_encode(false);  // paths go out exactly as written
    // Twenty seconds is longer than the longest login delay the tests expect (8000 ms), so a
    // held-back answer still arrives.
    client_.set_read_timeout(20, 0);
  }
  // For a command the token goes into the query. Get("/X.HVCMD?a=1") with token T sends
  // "/X.HVCMD?a=1&TOKEN=T". A page path gets no token, so the target stays the path.
  httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
    std::string query = WithToken(path, "");
    const std::string target =
        query.empty() ? path : path + (path.find('?') == std::string::npos ? "?" : "&") + query;
    // Keep records a new session cookie before the result is handed back, so the next request
    // sends it.
    return Keep(client_.Get(target, With(std::move(headers))));
  }
  httplib::Result Post(const std::string& path, const std::string& form,
                       httplib::Headers headers = {}) {
    // Unlike Get, Post adds the token to the form body, not to the URL.
    return Keep(client_.Post(path, With(std::move(headers)), WithToken(path, form), kForm));
  }
  // A HEAD request never gets a token added; only the cookie goes along.
  httplib::Result Head(const std::string& path) { return Keep(client_.Head(path, With({}))); }
  // Sends a request over a plain socket: "GET" with `form` as the query,
  // "POST" with it as the body.
  TRawAnswer Send(const std::string& method, const std::string& path, const std::string& given = "",
                  const httplib::Headers& headers = {}) {
    // The token is added before the request is built, so Content-Length below counts it.
    const std::string form = WithToken(path, given);
    // For GET the form becomes the query and only when it is not empty. For POST it becomes the
    // body, and the request line keeps the bare path.
    std::string request =
        method + " " + path + (method == "GET" && !form.empty() ? "?" + form : "") +
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n";
    // The cookie name here must match the one the server sets, IDHTTPSESSIONID, or the request
    // would start a new session.
    if (!authorization_.empty()) request += "Authorization: " + authorization_ + "\r\n";
    if (!cookie.empty()) request += "Cookie: IDHTTPSESSIONID=" + cookie + "\r\n";
    // Extra headers go in last. A test that passes Origin or Referer adds them once, because this
    // builder writes neither by itself.
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (method == "POST") {
      request += std::string("Content-Type: ") + kForm +
                 "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
    } else {
      request += "\r\n";
    }
    TRawAnswer answer = Exchange(port_, request);
    // The cookie is parsed as in Keep. For "IDHTTPSESSIONID=ABC; Path=/", eq is 15 and end is 19,
    // which gives substr(16, 3) = "ABC".
    if (!answer.SetCookie.empty()) {
      const size_t eq = answer.SetCookie.find('='), end = answer.SetCookie.find(';');
      cookie = answer.SetCookie.substr(eq + 1, end - eq - 1);
    }
    // A redirect to a box carries its id after the five characters of "?box="; the rest of
    // Location is that id.
    const size_t id = answer.Location.find("?box=");
    // Only a browser given the session list resolves boxes; anonymous ones built without it never
    // fill Box.
    if (id != std::string::npos && sessions_) {
      // The lookup uses the cookie as just updated, so a box made in a session that this same
      // answer started is still found.
      if (auto session = sessions_->Find(cookie))
        answer.Box = session->FindBox(answer.Location.substr(id + 5));
    }
    return answer;
  }
  // The page token of the browser's session; empty without one.
  std::string Token() {
    // Without a session list or a cookie there is no session to ask, and the empty token makes
    // WithToken leave the form unchanged.
    auto session = sessions_ && !cookie.empty() ? sessions_->Find(cookie) : nullptr;
    return session ? session->Token() : "";
  }
  // Commands go as POST with the form as body, so the token is added to the body.
  TRawAnswer Command(const std::string& path, const std::string& form,
                     const httplib::Headers& headers = {}) {
    return Send("POST", path, form, headers);
  }
  // Loads the start page, so that commands carry a session.
  void Open() { ASSERT_EQ(Get("/")->status, 200); }

  // Public so that a test can copy one browser's session cookie into another and check how the
  // server treats the mismatch.
  std::string cookie;
  // Cleared by tests that send no token or a chosen wrong one, so that the form goes out exactly
  // as written.
  bool with_token = true;

 private:
  // The form is left alone when tokens are off, when the path is not a command, or when path and
  // form together already name a token. The last case covers a yes-link that already carries one.
  std::string WithToken(const std::string& path, const std::string& form) {
    if (!with_token || !IsCommand(path) ||
        FindText(path + "&" + form, "token=") != std::string::npos)
      return form;
    // A browser that never loaded a page has no session yet, so its first command goes out without
    // a token.
    const std::string token = Token();
    if (token.empty()) return form;
    // With token T, form "A=1" becomes "A=1&TOKEN=T", and an empty form becomes "TOKEN=T".
    return form + (form.empty() ? "" : "&") + "TOKEN=" + token;
  }
  httplib::Headers With(httplib::Headers headers) {
    // Every httplib request carries the current session cookie once one has been set.
    if (!cookie.empty()) headers.emplace("Cookie", "IDHTTPSESSIONID=" + cookie);
    return headers;
  }
  // A failed Result (no response) passes through untouched and leaves the cookie as it was.
  httplib::Result Keep(httplib::Result result) {
    if (result && result->has_header("Set-Cookie")) {
      const std::string value = result->get_header_value("Set-Cookie");
      const size_t eq = value.find('='), end = value.find(';');
      cookie = value.substr(eq + 1, end - eq - 1);
    }
    return result;
  }
  httplib::Client client_;
  int port_;
  TSessionList* sessions_;
  std::string authorization_;
};

// Each test gets two started servers, three accounts on them, template pages and a web interface
// on an ephemeral port. The interface runs on the manual clock, and its waits are recorded instead
// of slept.
class WebHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "server_cfg A" is the section and server id that forms and session keys use; ServerName is
    // what the pages show.
    a_ = f_.Server("server_cfg A", {{"ServerName", "Alpha"}});
    b_ = f_.Server("server_cfg B", {{"ServerName", "Beta"}});
    ASSERT_TRUE(a_ && b_);
    // As the tests below read privileges, 9 holds bit 1 (server administrator) and bit 8
    // (super-administrator).
    f_.Account("server_cfg A", "super", "s3cret", 9);
    f_.Account("server_cfg B", "plain", "p", 0);
    f_.Account("server_cfg B", "admin", "a", 1);
    // The start page shows four values at once: the server name, the logged-in user, the welcome
    // text and the expanded server list. Several tests compare it whole or search for one field.
    f_.Page(
        "index.html",
        "SERVER=[%%SERVERNAME%%] USER=[%%LOGGEDINUSERNAME%%] WELCOME=[%%SERVERWELCOMEMESSAGE%%] "
        "LIST=[%!SERVERCFG_SERVER_MANAGER_SERVERLIST!%]");
    // The list fragment writes each listed server id in angle brackets. Its file is read with a
    // CRLF line end, which is why expected lists hold "\r\n" after each entry.
    f_.Page("server_manager_serverlist.html", "<%%SERVER_ID%%>");
    // Maps the two extensions the tests fetch as plain files, so the Content-Type checks for png
    // and txt have a source.
    testing::WriteFile(f_.base.File("mime.types"), "image/png png\ntext/plain txt\n");
    TWebInterface::TOptions options;
    options.DocumentRoot = f_.Docs();
    options.MimeTypesPath = f_.base.File("mime.types");
    // Port 0 lets the system choose a free port, which tests read back through web_->Port().
    options.Port = 0;
    // Login delays and session expiry follow only clock_, so bars and timeouts pass only when a
    // test advances it.
    options.Clock = &clock_;
    // The pages' time is the real time plus page_offset_ days, so a test can make players appear
    // online for hours without waiting.
    options.Now = [this] { return NowDateTime() + page_offset_.load(); };
    // Delays are recorded instead of slept, so wrong-password tests cost no time and read the
    // schedule through Waits(). The lock is needed because request threads call this while the
    // test thread reads.
    options.Wait = [this](milliseconds delay) {
      std::lock_guard guard(lock_);
      waits_.push_back(delay);
    };
    // The interface is created last, once accounts and pages exist for its first requests.
    web_ = TWebInterface::Create(f_.Context(), options);
    ASSERT_TRUE(web_);
  }

  // Passing the session list lets the browser resolve redirect boxes and read its own page token.
  TBrowser Browser(const std::string& user, const std::string& password) {
    return TBrowser(web_->Port(), user, password, &web_->Sessions());
  }
  TBrowser Super() { return Browser("super", "s3cret"); }
  TBrowser Plain() { return Browser("plain", "p"); }
  // A server administrator (bit 1) of server B.
  TBrowser Admin() { return Browser("admin", "a"); }
  // Returns a copy taken under the lock, so the caller never reads the vector while a request
  // thread appends to it.
  std::vector<milliseconds> Waits() {
    std::lock_guard guard(lock_);
    return waits_;
  }
  // Returns null when the account does not exist, which the deletion and refusal checks rely on.
  std::unique_ptr<TClientObject> User(const std::string& server, const std::string& login) {
    return GetUser(f_.host.db, login, server, false);
  }
  // The box a command answered with: "error_box.html" or "ok_box.html" and
  // its decoded text.
  static std::pair<std::string, std::string> Box(const TRawAnswer& answer) {
    // Each command is expected to answer with a redirect to a box the session holds. A missing box
    // yields an empty pair, so the comparison fails instead of dereferencing nothing.
    EXPECT_EQ(answer.Status, 302);
    EXPECT_TRUE(answer.Box) << answer.Location;
    if (!answer.Box) return {};
    return {answer.Box->Page, answer.Box->Text};
  }

  testing::TWebFixture f_;
  TManualClock clock_;
  // Atomic because the Now callback reads it on request threads while the test writes it.
  std::atomic<double> page_offset_{0};  // days added to the pages' "now"
  TServerObject* a_ = nullptr;
  TServerObject* b_ = nullptr;
  std::mutex lock_;
  std::vector<milliseconds> waits_;
  std::unique_ptr<TWebInterface> web_;
};

TEST_F(WebHttpTest, MissingOrWrongCredentialsGetTheChallengeWrongOnesAfterAGrowingDelay) {
  // An empty user sends no credentials at all, which the server answers with the challenge.
  TBrowser anonymous(web_->Port(), "", "");
  auto result = anonymous.Get("/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 401);
  EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Basic realm=\"Halvane Server\"");
  EXPECT_EQ(result->body, kAuthenticationFailed);
  EXPECT_FALSE(result->has_header("Set-Cookie"));  // no session for strangers
  // Missing credentials are not a wrong guess and add no delay.
  EXPECT_TRUE(Waits().empty());                    // the prompt comes at once

  TBrowser wrong(web_->Port(), "super", "guess");
  // Three wrong passwords and then an unknown user, all from one address, make the doubling
  // schedule 500, 1000, 2000, 4000 ms. The count is kept per address, not per account.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(wrong.Get("/")->status, 401);
  EXPECT_EQ(TBrowser(web_->Port(), "nobody", "x").Get("/")->status, 401);
  EXPECT_EQ(Waits(), (std::vector<milliseconds>{milliseconds(500), milliseconds(1000),
                                                milliseconds(2000), milliseconds(4000)}));
  // The address is barred for a second now: refused at once and unchecked,
  // the right password too; another address gets in.
  EXPECT_EQ(Super().Get("/")->status, 401);
  // Still four waits: a barred address is refused before any check, so it gets no delay either.
  EXPECT_EQ(Waits().size(), 4u);
  EXPECT_EQ(web_->Delays().Attempt("127.0.0.2", "super").Allowed, true);
  // Advancing one second on the manual clock ends the bar that followed the 4000 ms answer.
  clock_.AdvanceMs(1000);
  // A success of another account does not start the schedule over.
  EXPECT_EQ(Plain().Get("/")->status, 200);
  // The plain account's success took back only its own attempt, so the count stays at four and
  // this fifth failure is answered after 8000 ms.
  EXPECT_EQ(wrong.Get("/")->status, 401);
  EXPECT_EQ(Waits().back(), milliseconds(8000));
}

TEST_F(WebHttpTest, TheSessionCookieIsSetOnceAndClosingTheSessionGivesANewOne) {
  // The first request starts a session, and Set-Cookie is checked by position because the id is
  // random.
  TBrowser browser = Super();
  auto first = browser.Get("/");
  ASSERT_TRUE(first);
  const std::string set_cookie = first->get_header_value("Set-Cookie");
  // The 15 extra characters are the session id, which sits between "=" and the first ";".
  ASSERT_EQ(set_cookie.size(),
            std::string("IDHTTPSESSIONID=; Path=/; HttpOnly; SameSite=Strict").size() + 15);
  EXPECT_EQ(set_cookie.substr(0, 16), "IDHTTPSESSIONID=");
  // Offset 31 is the 16 characters of "IDHTTPSESSIONID=" plus the 15 of the id.
  EXPECT_EQ(set_cookie.substr(31), "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(browser.cookie.find_first_not_of(kSessionIdAlphabet), std::string::npos);
  const std::string id = browser.cookie;

  auto second = browser.Get("/index.html");
  // A request that sends its session cookie gets no new one.
  EXPECT_FALSE(second->has_header("Set-Cookie"));
  // "/session" is a virtual page built by the server, not a file of the document root.
  auto page = browser.Get("/session");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/HTML");
  EXPECT_EQ(page->body.substr(0, 54), "<html><head><title>Virtual folder</title></head><body>");
  EXPECT_NE(page->body.find("<tr><td>SessionID</td><td>" + id + "</td></tr>"), std::string::npos);
  // Three requests so far: "/", "/index.html" and this "/session" itself.
  EXPECT_NE(page->body.find("<td>Number of page requested during this session</td><td>3</td>"),
            std::string::npos);
  EXPECT_NE(page->body.find("UserName=super"), std::string::npos);
  EXPECT_NE(page->body.find("Password=********"), std::string::npos);  // never shown
  EXPECT_EQ(page->body.find("s3cret"), std::string::npos);
  EXPECT_NE(page->body.find("SuperAdmin=1"), std::string::npos);

  // Closing the session makes the cookie unknown to the server, so the next request starts over.
  auto closed = browser.Get("/session?action=CLOSE");
  EXPECT_NE(closed->body.find("<h1>Session cleared</h1><p><a href=\"/sessions\">Back</a></p>"),
            std::string::npos);
  auto next = browser.Get("/");
  EXPECT_TRUE(next->has_header("Set-Cookie"));
  // The new id shows that the closed session's id is not handed out again.
  EXPECT_NE(browser.cookie, id);
}

TEST_F(WebHttpTest, ThePlainAccountManagesItsOwnServerAndTheSuperAdministratorChooses) {
  TBrowser plain = Plain();
  // A plain account is bound to its own server B, so the list holds only that server and the page
  // shows its name and welcome text.
  EXPECT_EQ(plain.Get("/")->body, "SERVER=[Beta] USER=[plain] WELCOME=[" +
                                      std::string(kDefaultWelcomeMessage) +
                                      "] LIST=[<server_cfg B>\r\n]");

  TBrowser super = Super();
  // A super-administrator has chosen no server yet. The name is blank and the welcome marker is
  // left unexpanded, as the expected text shows.
  EXPECT_EQ(super.Get("/")->body,
            "SERVER=[ ] USER=[super] WELCOME=[%%SERVERWELCOMEMESSAGE%%] "
            "LIST=[<server_cfg A>\r\n<server_cfg B>\r\n]");
  // "+" is the form encoding of the space in "server_cfg B".
  auto selected = super.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+B");
  EXPECT_EQ(selected->status, 302);
  // The redirect goes to the start page by relative name.
  EXPECT_EQ(selected->get_header_value("Location"), "index.html");
  EXPECT_NE(super.Get("/")->body.find("SERVER=[Beta]"), std::string::npos);
  // The raw socket is used so the box can be read. "%20" in a query stands for a space too, and
  // the unknown id gives the error box.
  EXPECT_EQ(Box(super.Send("GET", "/SELECT_SERVER.HVCMD", "SERVERID=server_cfg%20gone")),
            std::make_pair(std::string("error_box.html"),
                           std::string("your selected server is invalid")));

  // A plain account's choice does not outlive its request.
  EXPECT_EQ(plain.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+A")->status, 302);
  // The plain account's POST selecting A was answered with a redirect, yet its pages still show
  // its own server B.
  EXPECT_NE(plain.Get("/")->body.find("SERVER=[Beta]"), std::string::npos);
}

TEST_F(WebHttpTest, TheFirstServerWhosePasswordMatchesHoldsADuplicateName) {
  // The same login exists on both servers with different passwords.
  f_.Account("server_cfg A", "dup", "one", 0);
  f_.Account("server_cfg B", "dup", "two", 0);
  EXPECT_NE(TBrowser(web_->Port(), "dup", "one").Get("/")->body.find("SERVER=[Alpha]"),
            std::string::npos);
  EXPECT_NE(TBrowser(web_->Port(), "dup", "two").Get("/")->body.find("SERVER=[Beta]"),
            std::string::npos);
  // When no server's password matches, the login fails as a whole.
  EXPECT_EQ(TBrowser(web_->Port(), "dup", "three").Get("/")->status, 401);
}

TEST_F(WebHttpTest, PagesDirectoriesAndPlainFiles) {
  // An 8-byte header followed by 3000 bytes of 0x01, 3008 bytes in all, sent as a binary file and
  // compared byte for byte.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x01');
  f_.Page("logo.png", png);
  // A folder that holds a file but no index.html, which must answer 404 instead of listing its
  // contents.
  f_.Page("empty/readme.txt", "");
  f_.Page("sub/index.html", "sub %%LOGGEDINUSERNAME%%");
  f_.Page("plain.txt", "%%LOGGEDINUSERNAME%% stays");
  TBrowser browser = Super();

  auto root = browser.Get("/");
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->get_header_value("Content-Type"), "text/HTML");
  EXPECT_NE(root->body.find("USER=[super]"), std::string::npos);
  // A folder is answered with its index.html, markers expanded, both with and without the trailing
  // slash.
  EXPECT_EQ(browser.Get("/sub/")->body, "sub super");  // a page is sent as its bytes
  EXPECT_EQ(browser.Get("/sub")->body, "sub super");
  // Only HTML pages are templates; a .txt file goes out with its markers untouched.
  EXPECT_EQ(browser.Get("/plain.txt")->body, "%%LOGGEDINUSERNAME%% stays");

  auto picture = browser.Get("/logo.png");
  EXPECT_EQ(picture->status, 200);
  EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(picture->body, png);
  // HEAD reports the full file's length and type but carries no body.
  auto head = browser.Head("/logo.png");
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(png.size()));
  EXPECT_EQ(head->get_header_value("Content-Type"), "image/png");
  EXPECT_TRUE(head->body.empty());

  testing::TLogRecorder recorder;
  // Four misses: a folder without index, a missing picture, a missing page and a name holding an
  // encoded NUL byte; all answer with the same 404 body.
  for (const char* missing : {"/empty/", "/nothing.png", "/nothing.html", "/x%00.png"}) {
    auto result = browser.Get(missing);
    EXPECT_EQ(result->status, 404) << missing;
    EXPECT_EQ(result->body, kNotFound) << missing;
  }
  // The log names the missing file by its full path under the document root.
  EXPECT_TRUE(
      recorder.Log().Contains("File not found: " + web_->DocumentRootPath() + "/nothing.html"));
  // An empty answer still has a body that says what it is.
  EXPECT_EQ(Box(browser.Send("GET", "/UNKNOWN.HVCMD")).second,  // no server selected yet
            "your selected server is invalid");
  // The result is replaced two lines down once a server is chosen; this first request runs while
  // none is chosen yet.
  auto unknown = browser.Get("/UNKNOWN.HVCMD");
  // With server A chosen, an unknown command is no longer refused for lack of a server.
  browser.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+A");
  unknown = browser.Get("/UNKNOWN.HVCMD");
  EXPECT_EQ(unknown->status, 200);
  // An unknown command on a chosen server gets a fixed 200 body instead of an empty one.
  EXPECT_EQ(unknown->body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
}

TEST_F(WebHttpTest, NothingOutsideTheDocumentRootIsServed) {
  // The secret files sit in the base folder beside httpdocs, that is, just outside the document
  // root.
  testing::WriteFile(f_.base.File("secret.txt"), "SECRET");
  testing::WriteFile(f_.base.File("secret.html"), "SECRET %%LOGGEDINUSERNAME%%");
  // A file link and a folder link inside the root that both point out of it; following either must
  // not serve what lies beyond.
  std::filesystem::create_symlink(f_.base.File("secret.txt"), f_.Docs() + "/link.txt");
  std::filesystem::create_symlink(f_.base.Path(), f_.Docs() + "/up");
  TBrowser browser = Super();
  struct TCase {
    const char* path;
    int status;
  };
  // 403 marks a path that leads out of the root once decoded. The %252e cases decode once to the
  // literal name "%2e%2e", and "...." is a plain name, so those are merely not found (404).
  const TCase cases[] = {
      {"/../secret.txt", 403},
      {"/../secret.html", 403},  // a template too
      {"/%2e%2e/secret.txt", 403},
      {"/%2E%2E%2Fsecret.html", 403},
      {"/..%2fsecret.txt", 403},
      {"/sub/../../secret.txt", 403},
      {"/./../secret.txt", 403},
      {"/link.txt", 403},  // a symbolic link out of the root
      {"/up/secret.html", 403},
      {"/%252e%252e/secret.txt", 404},  // decoded once: a name, not a way up
      {"/%252e%252e%252fsecret.html", 404},
      {"/....//secret.txt", 404},
  };
  for (const TCase& c : cases) {
    auto result = browser.Get(c.path);
    ASSERT_TRUE(result) << c.path;
    EXPECT_EQ(result->status, c.status) << c.path;
    // Whatever the status, the text of the secret files never shows in a body.
    EXPECT_EQ(result->body.find("SECRET"), std::string::npos) << c.path;
    if (c.status == 403) {
      EXPECT_EQ(result->body, kAccessDenied) << c.path;
    }
  }
}

TEST_F(WebHttpTest, SettingsAreSavedAndTheServerRestarted) {
  // The variable is named plain but holds the server administrator of B, who is allowed to change
  // settings.
  TBrowser plain = Admin();
  plain.Open();
  // The start time changes only when the server is restarted, so comparing it shows whether a save
  // restarted it.
  const TDateTime started = testing::RecordOf(*b_).StartTime;
  // No codec field, no name, a player limit out of range, public, anyone.
  auto result = plain.Command("/SETTINGS_SERVER.HVCMD",
                              "SERVERMAXUSERS=70000&SERVERTYPE=2&SERVERREGISTERTYPE=2&"
                              "SERVERWELCOMEMESSAGE=%3Cscript%3Ealert(1)%3C%2Fscript%3E");
  // This form omits the name and every codec field and carries a player limit out of range.
  EXPECT_EQ(Box(result), std::make_pair(std::string("ok_box.html"),
                                        std::string("server config was changed and will be "
                                                    "restarted now")));
  // The start time moved forward, which shows the save restarted server B.
  EXPECT_GT(testing::RecordOf(*b_).StartTime, started);  // restarted
  const auto s = b_->Voice().Settings();
  EXPECT_EQ(s->ServerName.str(), "");
  // The out-of-range limit of 70000 ends as 12 in the running settings and in the file.
  EXPECT_EQ(s->ServerMaxUsers, 12);
  EXPECT_EQ(s->ServerType & 3, 2);
  EXPECT_EQ(s->ServerFlags & 1, 1);
  // No codec field was sent, so every codec ends disallowed.
  for (bool allowed : s->AllowCodec) EXPECT_FALSE(allowed);
  auto ini = TIniFile::Open(f_.host.host.ConfigPath);
  EXPECT_EQ(ini->ReadString("server_cfg B", "ServerName", "x"), "");
  EXPECT_EQ(ini->ReadInteger("server_cfg B", "ServerMaxUsers", 0), 12);
  // The file keeps the type as the page set it: public, with the bit of 4.
  EXPECT_EQ(ini->ReadInteger("server_cfg B", "ServerType", 0), 6);
  // The default of 1 proves the key was written as 0, not just absent.
  EXPECT_EQ(ini->ReadInteger("server_cfg B", "AllowCodecGSM164", 1), 0);
  EXPECT_EQ(a_->Voice().Settings()->ServerName.str(), "Alpha");  // the other one untouched

  // The welcome text shows as text.
  const std::string page = plain.Get("/")->body;
  // The welcome text came in as markup and shows escaped, so the page holds no script element.
  EXPECT_NE(page.find("WELCOME=[&lt;script&gt;alert(1)&lt;/script&gt;]"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);

  // A 40-character name, a limit of 0, and three codec boxes of which only two carry the value
  // "1".
  result = plain.Command("/SETTINGS_SERVER.HVCMD",
                         "SERVERNAME=" + std::string(40, 'n') +
                             "&SERVERMAXUSERS=0&SERVERTYPE=1&SERVERREGISTERTYPE=1&CODECCelp51=1&"
                             "CODECGSM164=1&CODECGSM148=yes");
  EXPECT_EQ(Box(result).first, "ok_box.html");
  const auto t = b_->Voice().Settings();
  // The 40 characters are cut to the first 29.
  EXPECT_EQ(t->ServerName.str(), std::string(29, 'n'));
  EXPECT_EQ(t->ServerMaxUsers, 0);
  EXPECT_EQ(t->ServerType & 3, 1);
  EXPECT_EQ(t->ServerFlags & 1, 0);
  // The two codecs sent as "1" are allowed; the one sent as "yes" counts as off.
  EXPECT_EQ(t->AllowCodec, (std::array<bool, 5>{true, false, false, true, false}));
  // The stored type is 5: type 1 with the bit of 4 the page adds, as described for 6 above.
  EXPECT_EQ(TIniFile::Open(f_.host.host.ConfigPath)->ReadInteger("server_cfg B", "ServerType", 0),
            5);
}

TEST_F(WebHttpTest, AccountsAreAddedEditedAndDeletedThroughTheBoxes) {
  TBrowser super = Super();
  super.Open();
  // Commands act on the chosen server, so server A is chosen first.
  super.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+A");
  using TBox = std::pair<std::string, std::string>;
  const TBox mismatch{"error_box.html", "the passwords dont match"};

  EXPECT_EQ(Box(super.Command("/ADD_CLIENT.HVCMD", "CLIENTLOGINNAME=new&CLIENTPW1=a&CLIENTPW2=b")),
            mismatch);
  EXPECT_FALSE(User("server_cfg A", "new"));
  // "%26" and "+" decode to "&" and a space, giving the name "a&b c"; the box shows it decoded.
  EXPECT_EQ(
      Box(super.Command("/ADD_CLIENT.HVCMD",
                        "CLIENTLOGINNAME=a%26b+c&CLIENTPW1=pw&CLIENTPW2=pw&CLIENTSERVERADMIN=1&"
                        "CLIENTSUPERSERVERADMIN=1")),
      (TBox{"ok_box.html", "the user a&b c was added to server"}));
  auto added = User("server_cfg A", "a&b c");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->LogInPassWord.str(), "pw");
  // A super-administrator's two boxes grant both bits, 1 and 8, giving 9.
  EXPECT_EQ(added->PlayerPrivileges, 9);
  // The name check ignores case, so "A&B C" counts as the existing "a&b c".
  EXPECT_EQ(
      Box(super.Command("/ADD_CLIENT.HVCMD", "CLIENTLOGINNAME=A%26B+C&CLIENTPW1=x&CLIENTPW2=x")),
      (TBox{"error_box.html", "a user with name already exists"}));
  EXPECT_EQ(Box(super.Command("/ADD_CLIENT.HVCMD", "CLIENTLOGINNAME=&CLIENTPW1=&CLIENTPW2=")).first,
            "error_box.html");

  // Both password fields empty: the password stays, the rights change.
  EXPECT_EQ(Box(super.Command("/EDIT_CLIENT.HVCMD", "CLIENT=a%26b+c&CLIENTPW1=&CLIENTPW2=")),
            (TBox{"ok_box.html", "the user a&b c was edited"}));
  // Both password fields were empty, so the password was kept.
  EXPECT_EQ(User("server_cfg A", "a&b c")->LogInPassWord.str(), "pw");
  // No right box was sent, so the edit cleared both bits.
  EXPECT_EQ(User("server_cfg A", "a&b c")->PlayerPrivileges, 0);
  EXPECT_EQ(Box(super.Command("/EDIT_CLIENT.HVCMD",
                              "CLIENT=a%26b+c&CLIENTPW1=new&CLIENTPW2=other&CLIENTSERVERADMIN=1")),
            mismatch);
  // A password mismatch stops the whole edit, so the server-administrator box sent with it had no
  // effect either.
  EXPECT_EQ(User("server_cfg A", "a&b c")->PlayerPrivileges, 0);
  EXPECT_EQ(Box(super.Command("/EDIT_CLIENT.HVCMD", "CLIENT=a%26b+c&CLIENTPW1=new&CLIENTPW2=new")),
            (TBox{"ok_box.html", "the user a&b c was edited"}));
  EXPECT_EQ(User("server_cfg A", "a&b c")->LogInPassWord.str(), "new");
  // An unknown account is reported, and the edit does not create it.
  EXPECT_EQ(Box(super.Command("/EDIT_CLIENT.HVCMD", "CLIENT=ghost&CLIENTSERVERADMIN=1")),
            (TBox{"error_box.html", "user ghost not edited, user was not found in database"}));
  EXPECT_FALSE(User("server_cfg A", "ghost"));

  // The choice box carries the name intact to its yes-link, which deletes.
  const TRawAnswer ask = super.Send("GET", "/ASK_DELETE_CLIENT.HVCMD", "CLIENT=a%26b%20c");
  // The space is sent as "%20" here to check that the box keeps the name encoded in its link.
  ASSERT_EQ(ask.Status, 302);
  ASSERT_TRUE(ask.Box);
  EXPECT_EQ(ask.Box->Page, "choice_box.html");
  EXPECT_EQ(ask.Box->Title, "please choose");
  EXPECT_EQ(ask.Box->Text, "you really want do delete a&b c");
  // The yes-link carries the name re-encoded and this session's current token, so following it
  // runs the deletion.
  EXPECT_EQ(ask.Box->Url, "DELETE_CLIENT.HVCMD?client=a%26b%20c&token=" + super.Token());
  EXPECT_EQ(ask.Box->UrlNo, "index.html");
  const std::string yes = ask.Box->Url;
  // The yes-link already names a token, so Send adds none. The Referer header is one of the
  // server's own pages, as when the link is clicked in the box.
  EXPECT_EQ(Box(super.Send("GET", "/" + yes, "",
                           {{"Referer", "http://127.0.0.1:" + std::to_string(web_->Port()) +
                                            "/choice_box.html?x"}})),
            (TBox{"ok_box.html", "user a&b c deleted"}));
  EXPECT_FALSE(User("server_cfg A", "a&b c"));
  // Sent again without a Referer, the same link is still run and reports that the account no
  // longer exists.
  EXPECT_EQ(Box(super.Send("GET", "/" + yes)),
            (TBox{"error_box.html", "user a&b c not deleted, user was not found in database"}));
}

TEST_F(WebHttpTest, OnlyASuperAdministratorGrantsOrRemovesTheSuperAdministratorBit) {
  TBrowser plain = Plain();
  plain.Open();
  // The session page cannot make the plain account anything else.
  for (const char* name : {"SuperAdmin", "serverid", "UserName", "Password", "NumViews"}) {
    // The session page refuses every name that holds login or rights state, so a plain account
    // cannot raise itself through it.
    auto page = plain.Post("/session", std::string("ParamName=") + name + "&Param=1");
    EXPECT_NE(page->body.find("cannot be set here"), std::string::npos) << name;
  }
  // Any other name is stored and shown in the session.
  EXPECT_NE(plain.Post("/session", "ParamName=Color&Param=blue")->body.find("Color=blue"),
            std::string::npos);
  // A server administrator adds and edits accounts, never with bit 8.
  TBrowser admin = Admin();
  admin.Open();
  EXPECT_EQ(
      Box(admin.Command("/ADD_CLIENT.HVCMD",
                        "CLIENTLOGINNAME=mate&CLIENTPW1=x&CLIENTPW2=x&CLIENTSUPERSERVERADMIN=1"))
          .first,
      "ok_box.html");
  // The server administrator's super-administrator box is ignored, so the new account gets no
  // rights.
  EXPECT_EQ(User("server_cfg B", "mate")->PlayerPrivileges, 0);
  f_.Account("server_cfg B", "boss", "b", 9);
  admin.Post("/EDIT_CLIENT.HVCMD", "CLIENT=boss&CLIENTSERVERADMIN=1");
  // Editing a super-administrator's account with only the server-administrator box keeps bit 8, so
  // the value stays 9.
  EXPECT_EQ(User("server_cfg B", "boss")->PlayerPrivileges, 9);  // bit 8 kept
  admin.Post("/EDIT_CLIENT.HVCMD", "CLIENT=mate&CLIENTSUPERSERVERADMIN=1");
  // The super-administrator box alone grants nothing when a server administrator sends it.
  EXPECT_EQ(User("server_cfg B", "mate")->PlayerPrivileges, 0);

  // A super-administrator's session cookie sent by another account is not
  // that session: the request gets a session (and a token) of its own, and
  // a command sent with the super-administrator's token is not run.
  TBrowser shared = Super();
  // The super-administrator's session exists on the server before its cookie is copied.
  shared.Open();
  TBrowser same_session = Admin();
  // The admin browser now sends the super-administrator's session cookie with its own credentials.
  same_session.cookie = shared.cookie;
  // The form names the super-administrator's token and asks for bit 8, so the refusal shows both
  // parts are ignored.
  same_session.Send("POST", "/ADD_CLIENT.HVCMD",
                    "CLIENTLOGINNAME=sneak&CLIENTPW1=x&CLIENTPW2=x&CLIENTSUPERSERVERADMIN=1&"
                    "TOKEN=" +
                        shared.Token());
  EXPECT_FALSE(User("server_cfg B", "sneak"));
  // The server gave this request its own session, so Send stored a new cookie.
  EXPECT_NE(same_session.cookie, shared.cookie);

  TBrowser super = Super();
  super.Open();
  // The super-administrator chooses B before editing accounts there.
  super.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+B");
  super.Post("/EDIT_CLIENT.HVCMD", "CLIENT=mate&CLIENTSUPERSERVERADMIN=1");
  // Only the super-administrator box was sent, so mate gets bit 8 alone.
  EXPECT_EQ(User("server_cfg B", "mate")->PlayerPrivileges, 8);
  super.Post("/EDIT_CLIENT.HVCMD", "CLIENT=boss");
  // An edit with no boxes clears both bits, so bit 8 is removed only when a super-administrator
  // edits.
  EXPECT_EQ(User("server_cfg B", "boss")->PlayerPrivileges, 0);
}

TEST_F(WebHttpTest, CommandsFromOtherSitesOrWithoutASessionAreNotRun) {
  // Again the server administrator of B, under the variable name plain.
  TBrowser plain = Admin();
  const std::string self = "http://127.0.0.1:" + std::to_string(web_->Port());
  // No session cookie yet: a link from anywhere, even one that hides its referrer.
  EXPECT_EQ(Box(plain.Send("GET", "/DELETE_CLIENT.HVCMD", "client=plain")).first, "error_box.html");
  // Without a session cookie there is no token, so the deletion is refused even though the request
  // carries no Origin or Referer at all.
  EXPECT_TRUE(User("server_cfg B", "plain"));
  // The refusing answer still started a session, so the requests below carry a cookie and, through
  // Post, a token.
  ASSERT_FALSE(plain.cookie.empty());  // that answer started one

  const std::string add = "CLIENTLOGINNAME=x&CLIENTPW1=y&CLIENTPW2=y";
  // Four refusals: a foreign origin, the "null" origin, a foreign referer, and the same host on
  // another port; only an exact match of origin counts.
  for (const auto& [header, value] : std::vector<std::pair<std::string, std::string>>{
           {"Origin", "http://evil.example"},
           {"Origin", "null"},
           {"Referer", "http://evil.example/page.html"},
           {"Origin", "http://127.0.0.1:1"}}) {
    // Post adds the valid token, so the 403 comes from the header alone.
    auto result = plain.Post("/ADD_CLIENT.HVCMD", add, {{header, value}});
    EXPECT_EQ(result->status, 403) << header << ": " << value;
    EXPECT_EQ(result->body, kAccessDenied);
  }
  EXPECT_FALSE(User("server_cfg B", "x"));
  // With Origin and Referer both of this interface, the same command runs.
  EXPECT_EQ(Box(plain.Command("/ADD_CLIENT.HVCMD", add,
                              {{"Origin", self}, {"Referer", self + "/index.html"}}))
                .first,
            "ok_box.html");
  EXPECT_TRUE(User("server_cfg B", "x"));
}

TEST_F(WebHttpTest, ATakenPortIsReportedAndReleasingEndsEveryThreadAtOnce) {
  testing::TLogRecorder recorder;
  TWebInterface::TOptions options;
  options.DocumentRoot = f_.Docs();
  // The port the fixture's interface already listens on, so creation must fail and fill why.
  options.Port = web_->Port();
  std::string why;
  EXPECT_FALSE(TWebInterface::Create(f_.Context(), options, &why));
  EXPECT_NE(why.find("cannot listen on 127.0.0.1 port " + std::to_string(web_->Port())),
            std::string::npos);

  // A second interface with the real delay: an answer held back for four
  // seconds, an idle keep-alive connection and the cleaner end with it.
  options.Port = 0;
  // These options set neither Clock nor Wait, so this interface uses the real clock and really
  // waits out login delays.
  auto web = TWebInterface::Create(f_.Context(), options);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->Describe(),
            "web administration http://127.0.0.1:" + std::to_string(web->Port()) + "/");
  TBrowser idle(web->Port(), "plain", "p");
  idle.Open();
  // Bare attempts count as failures until a success takes one back, so after these three the guess
  // below is the fourth failure, held back 4000 ms.
  for (int i = 0; i < 3; ++i) web->Delays().Attempt("127.0.0.1", "plain");
  std::atomic<int> status{0};
  std::thread guess([&] {
    auto result = TBrowser(web->Port(), "plain", "wrong").Get("/");
    status = result ? result->status : -1;
  });
  // Waiting until the fourth failure is counted makes sure the guess is inside its delay before
  // the interface is destroyed.
  ASSERT_TRUE(testing::WaitUntil([&] { return web->Delays().Failures("127.0.0.1") == 4; }));
  const auto begun = std::chrono::steady_clock::now();
  // Destroying the interface must end the held-back answer, the idle connection and the cleaner
  // without waiting out the delay.
  web.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(4));
  guess.join();
  // The guess never gets in; the status is -1 when its connection was cut before any answer.
  EXPECT_NE(status, 200);
}

bool Logged(testing::TLogRecorder& recorder, const std::string& part) {
  // Matches when the part occurs anywhere in a recorded message.
  for (const auto& line : recorder.Log().Lines()) {
    if (line.Message.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(WebHttpTest, OnlyServerAdministratorsChangeAServerAndNoneASuperAdministrator) {
  testing::TLogRecorder recorder;
  // A super-administrator account on server B, the target that plain and admin accounts must not
  // take over.
  f_.Account("server_cfg B", "root", "r", 9);
  using TBox = std::pair<std::string, std::string>;
  struct TCase {
    const char* path;
    const char* form;
  };
  // A plain account: the takeover of its server's super-administrator, and
  // every other change of the server or its accounts.
  TBrowser plain = Plain();
  plain.Open();
  // Each change a plain account might try: the takeover of root, raising itself, deleting, asking
  // to delete, adding and changing settings.
  const TCase plain_refused[] = {
      {"/EDIT_CLIENT.HVCMD", "CLIENT=root&CLIENTPW1=mine&CLIENTPW2=mine"},
      {"/EDIT_CLIENT.HVCMD", "CLIENT=plain&CLIENTSERVERADMIN=1"},
      {"/DELETE_CLIENT.HVCMD", "CLIENT=admin"},
      {"/ASK_DELETE_CLIENT.HVCMD", "CLIENT=admin"},
      {"/ADD_CLIENT.HVCMD", "CLIENTLOGINNAME=new&CLIENTPW1=x&CLIENTPW2=x&CLIENTSERVERADMIN=1"},
      {"/SETTINGS_SERVER.HVCMD", "SERVERNAME=Mine&SERVERREGISTERTYPE=2"},
  };
  for (const TCase& c : plain_refused) {
    EXPECT_EQ(Box(plain.Command(c.path, c.form)),
              (TBox{"error_box.html", "your account plain may not do this"}))
        << c.path << " " << c.form;
  }
  // Through all the refused commands, root's password, plain's rights, admin's account and server
  // B's name stayed as they were.
  EXPECT_EQ(User("server_cfg B", "root")->LogInPassWord.str(), "r");
  EXPECT_EQ(User("server_cfg B", "plain")->PlayerPrivileges, 0);
  EXPECT_TRUE(User("server_cfg B", "admin"));
  EXPECT_FALSE(User("server_cfg B", "new"));
  EXPECT_EQ(b_->Voice().Settings()->ServerName.str(), "Beta");
  EXPECT_TRUE(Logged(recorder, "EDIT_CLIENT.HVCMD refused: account plain from 127.0.0.1"));
  EXPECT_TRUE(Logged(recorder, "SETTINGS_SERVER.HVCMD refused: account plain from 127.0.0.1"));
  // The refused password change really was not stored: "mine" does not log in as root.
  EXPECT_EQ(Browser("root", "mine").Get("/")->status, 401);

  // A server administrator manages the other accounts, but a
  // super-administrator's account is not its to change or delete.
  TBrowser admin = Admin();
  admin.Open();
  // Changing root's password, editing its rights and deleting it are each refused for a server
  // administrator.
  const TCase admin_refused[] = {
      {"/EDIT_CLIENT.HVCMD", "CLIENT=root&CLIENTPW1=mine&CLIENTPW2=mine"},
      {"/EDIT_CLIENT.HVCMD", "CLIENT=root"},
      {"/DELETE_CLIENT.HVCMD", "CLIENT=root"},
  };
  for (const TCase& c : admin_refused) {
    EXPECT_EQ(Box(admin.Command(c.path, c.form)),
              (TBox{"error_box.html", "your account admin may not do this"}))
        << c.path << " " << c.form;
  }
  EXPECT_EQ(User("server_cfg B", "root")->LogInPassWord.str(), "r");
  EXPECT_EQ(User("server_cfg B", "root")->PlayerPrivileges, 9);
  EXPECT_TRUE(Logged(recorder, "DELETE_CLIENT.HVCMD refused: account admin from 127.0.0.1"));
  // An empty password is refused for a new account, not only a mismatch.
  EXPECT_EQ(Box(admin.Command("/ADD_CLIENT.HVCMD", "CLIENTLOGINNAME=new&CLIENTPW1=&CLIENTPW2=")),
            (TBox{"error_box.html", "the password may not be empty"}));
  EXPECT_FALSE(User("server_cfg B", "new"));

  // Every account changes its own password, and only to one that is not empty.
  EXPECT_EQ(Box(plain.Command("/CHANGE_PASSWORD.HVCMD", "CLIENTPW1=&CLIENTPW2=")),
            (TBox{"error_box.html", "the password may not be empty"}));
  EXPECT_EQ(Box(plain.Command("/CHANGE_PASSWORD.HVCMD", "CLIENTPW1=a&CLIENTPW2=b")),
            (TBox{"error_box.html", "the passwords dont match"}));
  // The CLIENT field is ignored here; the command changes only the password of the logged-in
  // account.
  EXPECT_EQ(Box(plain.Command("/CHANGE_PASSWORD.HVCMD", "CLIENTPW1=p2&CLIENTPW2=p2&CLIENT=root")),
            (TBox{"ok_box.html", "your password was changed"}));
  EXPECT_EQ(User("server_cfg B", "plain")->LogInPassWord.str(), "p2");
  EXPECT_EQ(User("server_cfg B", "root")->LogInPassWord.str(), "r");
  // After the change the old password fails, so a new browser with it gets 401.
  EXPECT_EQ(Plain().Get("/")->status, 401);
  EXPECT_EQ(Browser("plain", "p2").Get("/")->status, 200);
}

TEST_F(WebHttpTest, OneAccountsManySessionsNeverEvictAnotherAccountsSession) {
  TBrowser super = Super();
  super.Open();
  const std::string kept = super.cookie;
  // Every request without a cookie starts a session of the plain account.
  for (size_t i = 0; i < 3 * kMaxSessionsPerAccount; ++i) ASSERT_EQ(Plain().Get("/")->status, 200);
  // The account's count stays at its limit, as older sessions of the same account are evicted.
  EXPECT_EQ(web_->Sessions().CountOf("server_cfg B/plain"), kMaxSessionsPerAccount);
  auto again = super.Get("/");
  // The super-administrator's session, older than all of them, was not evicted.
  EXPECT_FALSE(again->has_header("Set-Cookie"));  // still the same session
  EXPECT_EQ(super.cookie, kept);
}

TEST_F(WebHttpTest, ControlCharactersNeverReachServerIniAndAFailedSaveChangesNothing) {
  TBrowser admin = Admin();
  admin.Open();
  const std::string path = f_.host.host.ConfigPath;
  // The file's bytes before the attempts, compared after each refused save.
  const std::string before = testing::ReadFile(path);
  const int64_t type_before = TIniFile::Open(path)->ReadInteger("server_cfg B", "ServerType", -1);
  const TDateTime started = testing::RecordOf(*b_).StartTime;
  struct TCase {
    const char* form;
    const char* key;
  };
  // The first case would add a second section and another port to the file; the others carry a
  // lone LF, a CR, a bell and a NUL byte.
  const TCase cases[] = {
      // The injection: a second [Main Config] and another UDP port.
      {"SERVERWELCOMEMESSAGE=Hi%0D%0A%5BMain+Config%5D%0D%0AServerUDPPort%3D1",
       "ServerWelcomeMessage"},
      {"SERVERWELCOMEMESSAGE=only+a+line+feed%0AServerUDPPort%3D1", "ServerWelcomeMessage"},
      {"SERVERNAME=a%0Db", "ServerName"},
      {"SERVERNAME=bell%07&SERVERWELCOMEMESSAGE=fine", "ServerName"},
      {"SERVERNAME=nul%00x", "ServerName"},
  };
  for (const TCase& c : cases) {
    // A valid type and player limit are added, so only the tested field is wrong.
    const auto box = Box(admin.Command("/SETTINGS_SERVER.HVCMD",
                                       std::string(c.form) + "&SERVERTYPE=2&SERVERMAXUSERS=3"));
    EXPECT_EQ(box.first, "error_box.html") << c.form;
    // The box names the field that was refused.
    EXPECT_NE(box.second.find(c.key), std::string::npos) << box.second;
    EXPECT_NE(box.second.find("nothing was changed"), std::string::npos) << box.second;
  }
  // Not one byte of the configuration file changed.
  EXPECT_EQ(testing::ReadFile(path), before);
  EXPECT_EQ(testing::RecordOf(*b_).StartTime, started);  // not restarted
  EXPECT_EQ(b_->Voice().Settings()->ServerName.str(), "Beta");
  EXPECT_EQ(b_->Voice().Settings()->ServerMaxUsers, 12);

  // A save that fails (a folder where the temporary file goes) is an error
  // box, and the server keeps its settings and runs on.
  const std::string blocker = path + ".tmp." + std::to_string(::getpid());
  // A folder with the name of the save's temporary file makes writing that file fail.
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  EXPECT_EQ(Box(admin.Command("/SETTINGS_SERVER.HVCMD", "SERVERNAME=Unsaved&SERVERTYPE=2")),
            std::make_pair(std::string("error_box.html"),
                           std::string("server config could not be saved, nothing was changed")));
  // Removing the folder lets the next save go through.
  std::filesystem::remove(blocker);
  EXPECT_EQ(b_->Voice().Settings()->ServerName.str(), "Beta");
  EXPECT_EQ(testing::RecordOf(*b_).StartTime, started);
  EXPECT_EQ(testing::ReadFile(path), before);
  // What the file keeps of the type is untouched as well: the next save
  // writes the type as it was read.
  EXPECT_EQ(Box(admin.Command("/SETTINGS_SERVER.HVCMD", "SERVERNAME=Saved")).first, "ok_box.html");
  // The file still holds the type as it was read, so the failed save left nothing behind.
  EXPECT_EQ(TIniFile::Open(path)->ReadInteger("server_cfg B", "ServerType", -1), type_before);
}

TEST_F(WebHttpTest, CommandsRunOnlyWithTheSessionsPageToken) {
  testing::TLogRecorder recorder;
  TBrowser admin = Admin();
  admin.Open();
  TBrowser other = Admin();
  other.Open();
  // Two sessions of the same account hold different tokens.
  ASSERT_NE(admin.Token(), other.Token());
  // Tokens off, so each case below goes out exactly as written.
  admin.with_token = false;
  const std::string add = "CLIENTLOGINNAME=forged&CLIENTPW1=x&CLIENTPW2=x";
  // Six wrong tokens: none at all, an empty one, another session's, 32 zeros, one character short
  // and one character too many.
  const std::string wrong_tokens[] = {"",
                                      "&TOKEN=",
                                      "&TOKEN=" + other.Token(),
                                      "&TOKEN=" + std::string(32, '0'),
                                      "&TOKEN=" + admin.Token().substr(0, 31),
                                      "&TOKEN=" + admin.Token() + "0"};
  for (const std::string& token : wrong_tokens) {
    for (const char* method : {"GET", "POST"}) {
      // GET and POST are refused alike with the expired-session box.
      EXPECT_EQ(Box(admin.Send(method, "/ADD_CLIENT.HVCMD", add + token)).second,
                "your session has expired, nothing was changed: please try again")
          << method << " " << token;
    }
  }
  EXPECT_FALSE(User("server_cfg B", "forged"));
  EXPECT_TRUE(Logged(recorder,
                     "Command /ADD_CLIENT.HVCMD of account admin from 127.0.0.1 "
                     "without its page token refused"));
  // A session's token is stale once the session ended.
  const std::string stale = admin.Token();
  // The lowercase "close" ends the session as "CLOSE" does.
  admin.Get("/session?action=close");
  admin.Open();
  // A token of a session that was ended is refused in the new session.
  EXPECT_EQ(Box(admin.Send("POST", "/ADD_CLIENT.HVCMD", add + "&TOKEN=" + stale)).first,
            "error_box.html");
  EXPECT_FALSE(User("server_cfg B", "forged"));
  // A link that carries the token runs, as a form does.
  EXPECT_EQ(Box(admin.Send("GET", "/ADD_CLIENT.HVCMD", add + "&TOKEN=" + admin.Token())).first,
            "ok_box.html");
  // The GET carrying the right token ran and added the account.
  EXPECT_TRUE(User("server_cfg B", "forged"));
  admin.with_token = true;

  // The boxes show what the server kept for this session, never what a URL says.
  f_.Page("choice_box.html", "[%%CHOICE_TITLE%%][%%CHOICE_TEXT%%][%%CHOICE_URL_YES%%]");
  // The query's title, text and link are all ignored; without a box kept in the session the page
  // shows the fallback values.
  EXPECT_EQ(admin
                .Get("/choice_box.html?choice_title=Evil&choice_text=Click&choice_url_yes="
                     "DELETE_CLIENT.HVCMD%3Fclient%3Dadmin")
                ->body,
            "[no message][this message is no longer available][index.html]");
  const TRawAnswer ask = admin.Send("GET", "/ASK_DELETE_CLIENT.HVCMD", "CLIENT=forged");
  ASSERT_EQ(ask.Status, 302);
  // The box comes from the session by its id, so the added choice_text is ignored. The link's "&"
  // is escaped as "&amp;" in the page.
  EXPECT_EQ(
      admin.Get("/" + ask.Location + "&choice_text=Evil")->body,
      "[please choose][you really want do delete forged][DELETE_CLIENT.HVCMD?client=forged&amp;"
      "token=" +
          admin.Token() + "]");
  // Another session does not find this session's box, although it reads the same location.
  EXPECT_EQ(other.Get("/" + ask.Location)->body,  // not its box
            "[no message][this message is no longer available][index.html]");
}

// A raw connection from `source` (a loopback address) to the port.
int Connect(int port, const char* source = "127.0.0.1") {
  // Any 127.x.x.x address is a loopback address on Linux, so a second client address is available
  // without another machine.
  return testing::ConnectTcp(port, source);
}

// Whether the server closed the connection (without waiting).
bool ClosedByServer(int fd) {
  // A non-blocking read of one byte: 0 means an orderly close, an error other than EAGAIN or
  // EWOULDBLOCK means a reset, and EAGAIN means the connection is open and idle.
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(WebHttpTest, SlowHeadersAreCutOffAndOneAddressCannotHoldEveryConnection) {
  testing::TLogRecorder recorder;
  TWebInterface::TOptions options;
  options.DocumentRoot = f_.Docs();
  options.Port = 0;
  // At most 12 connections in all, 4 of them from one address, and 400 ms for a request's headers
  // to arrive.
  options.Limits.Total = 12;
  options.Limits.PerAddress = 4;
  options.Limits.RequestDeadline = milliseconds(400);
  auto web = TWebInterface::Create(f_.Context(), options);
  ASSERT_TRUE(web);

  // Four connections from one address that send a header byte every 50 ms,
  // never ending the headers (today's lockout, faster).
  std::vector<int> slow;
  for (int i = 0; i < 4; ++i) {
    const int fd = Connect(web->Port(), "127.0.0.2");
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
  }
  const auto begun = std::chrono::steady_clock::now();
  const std::string head =
      "GET / HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  // One byte each makes the server start reading a request on each connection.
  for (int fd : slow) (void)::send(fd, "G", 1, MSG_NOSIGNAL);
  ASSERT_TRUE(testing::WaitUntil([&] { return web->Slots().Held("127.0.0.2") == 4; }));
  // A fifth from the same address is closed at once, and the log names the holder.
  const int fifth = Connect(web->Port(), "127.0.0.2");
  // The connect itself succeeds; the refusal shows as the server closing it.
  ASSERT_GE(fifth, 0);
  EXPECT_TRUE(testing::WaitUntil([&] { return ClosedByServer(fifth); }, std::chrono::seconds(2)));
  ::close(fifth);
  EXPECT_TRUE(Logged(recorder,
                     "connection from 127.0.0.2 refused: 127.0.0.2 holds 4 of 12 "
                     "connections (at most 4 per address)"));

  // The operator, from another address, gets the page at once meanwhile.
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(TBrowser(web->Port(), "super", "s3cret").Get("/")->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(1000));

  // The slow ones are closed at the deadline although bytes keep coming.
  std::vector<bool> closed(slow.size(), false);
  // Starts at 1 because "G" was sent already, so the next byte is head[1], 'E'. The index wraps
  // round once the text runs out.
  size_t pos = 1;
  EXPECT_TRUE(testing::WaitUntil(
      [&] {
        size_t open = 0;
        for (size_t i = 0; i < slow.size(); ++i) {
          if (!closed[i] && ClosedByServer(slow[i])) closed[i] = true;
          if (!closed[i]) {
            ++open;
            (void)::send(slow[i], head.data() + (pos % head.size()), 1, MSG_NOSIGNAL);
          }
        }
        ++pos;
        // A byte every 50 ms per open connection keeps data coming, so only the deadline can close
        // them.
        std::this_thread::sleep_for(milliseconds(50));
        return open == 0;
      },
      std::chrono::seconds(4)));
  // None was closed much before the 400 ms deadline; 350 ms allows for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, milliseconds(350));
  // Closing the test's ends releases the descriptors; the server's slots are checked below.
  for (int fd : slow) ::close(fd);
  // Their slots are free again.
  EXPECT_TRUE(testing::WaitUntil([&] { return web->Slots().Held("127.0.0.2") == 0; }));
}

TEST_F(WebHttpTest, DifferingContentLengthsAreRefusedAndRangesBounded) {
  TBrowser super = Super();
  super.Open();
  // A hand-built request needs its own Authorization line.
  const std::string auth =
      "Authorization: " + httplib::make_basic_authentication_header("super", "s3cret").second +
      "\r\n";
  // The head has no Content-Length; each request below adds its own.
  const std::string head = "POST /index.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + auth +
                           "Content-Type: application/x-www-form-urlencoded\r\n";
  // Two Content-Length headers that differ are refused with 400.
  EXPECT_EQ(
      Exchange(web_->Port(), head + "Content-Length: 5\r\nContent-Length: 50\r\n\r\nhello").Status,
      400);
  // Two equal values are accepted, and the POST to the page is answered with 200.
  EXPECT_EQ(
      Exchange(web_->Port(), head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello").Status,
      200);

  // 9549 bytes, so "0-9548" covers the whole file.
  const std::string file(9549, 'x');
  f_.Page("big.txt", file);
  struct TCase {
    std::string range;
    int status;
    size_t at_most;  // bytes of body
  };
  // 1000 copies of the whole-file range.
  std::string overlapping = "bytes=";
  for (int i = 0; i < 1000; ++i) overlapping += (i ? "," : "") + std::string("0-9548");
  // 20 small disjoint ranges: 0-9, 100-109, up to 1900-1909.
  std::string disjoint = "bytes=";
  for (int i = 0; i < 20; ++i)
    disjoint += (i ? "," : "") + std::to_string(i * 100) + "-" + std::to_string(i * 100 + 9);
  // Parts that overlap merge into one, so the body never exceeds the file. The 400 extra bytes of
  // the two-part case allow for the multipart headers and boundaries.
  const TCase cases[] = {
      {overlapping, 206, file.size()},     // merged into one
      {"bytes=0-10,5-20", 206, 21},        // merged into one
      {"bytes=0-9,20-29", 206, 20 + 400},  // two parts
      {disjoint, 200, file.size()},        // too many parts: the whole file
      {"bytes=0-9,-5", 200, file.size()},  // open-ended among several
  };
  for (const TCase& c : cases) {
    auto result = super.Get("/big.txt", {{"Range", c.range}});
    ASSERT_TRUE(result) << c.range.substr(0, 40);
    EXPECT_EQ(result->status, c.status) << c.range.substr(0, 40);
    // Only an upper bound on the body is checked, as multipart framing varies.
    EXPECT_LE(result->body.size(), c.at_most) << c.range.substr(0, 40);
  }
}

// A certificate and key for CN=`name` in `dir`, made with the openssl tool.
bool MakeCertificate(const std::string& dir, const std::string& name, const std::string& cert,
                     const std::string& key) {
  // A self-signed P-256 certificate valid for two days. The paths are quoted for the shell, and
  // the tool's output is discarded; success is its exit code 0.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
      "/CN=" +
      name + " -keyout '" + dir + "/" + key + "' -out '" + dir + "/" + cert + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

struct TTlsAnswer {
  bool Handshake = false;
  std::string CommonName;  // of the certificate the server showed
  std::string Text;        // the whole answer
};

// One request over TLS (any certificate accepted), `max_version` bounding
// what the client offers (0: anything).
TTlsAnswer TlsExchange(int port, const std::string& request, int max_version = 0) {
  // The context sets no verification, so OpenSSL's client default accepts any certificate, and the
  // test only reads which one was shown.
  TTlsAnswer answer;
  const int fd = Connect(port);
  if (fd < 0) return answer;
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (max_version) {
    // A lowest version of 0 allows every version the library supports, and security level 0 keeps
    // the library's own policy from blocking old ones, so only the server decides.
    SSL_CTX_set_min_proto_version(context, 0);
    SSL_CTX_set_max_proto_version(context, max_version);
    SSL_CTX_set_security_level(context, 0);
  }
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  // The five-second receive timeout ends reads from a server that keeps silent, so a refused
  // handshake cannot hang the test.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (SSL_connect(ssl) == 1) {
    answer.Handshake = true;
    // SSL_get1_peer_certificate returns a reference the caller owns, released below with
    // X509_free.
    if (X509* cert = SSL_get1_peer_certificate(ssl)) {
      char name[256] = "";
      // The buffer starts empty, so a certificate without a common name gives "".
      X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
      answer.CommonName = name;
      X509_free(cert);
    }
    SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    char buffer[4096];
    // Reads until the server closes or an error occurs, so the request must carry "Connection:
    // close".
    for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) answer.Text.append(buffer, n);
  }
  SSL_free(ssl);
  SSL_CTX_free(context);
  ::close(fd);
  return answer;
}

TEST_F(WebHttpTest, HttpsOnlyWithTheCertificateOnDiskRenewedWithoutARestart) {
  testing::TLogRecorder recorder;
  const std::string dir = f_.base.Path();
  ASSERT_TRUE(MakeCertificate(dir, "first", "cert.pem", "key.pem"));
  TWebInterface::TOptions options;
  options.DocumentRoot = f_.Docs();
  options.Port = 0;

  // A certificate that cannot be read leaves the web administration out.
  f_.settings.HTTPServerCertFile = dir + "/missing.pem";
  // The key file exists; only the certificate is missing.
  f_.settings.HTTPServerKeyFile = dir + "/key.pem";
  std::string why;
  EXPECT_FALSE(TWebInterface::Create(f_.Context(), options, &why));
  EXPECT_NE(why.find("cannot read " + dir + "/missing.pem: No such file or directory"),
            std::string::npos)
      << why;
  // A file that holds only a key is not a certificate.
  f_.settings.HTTPServerCertFile = dir + "/key.pem";  // no certificate in it
  EXPECT_FALSE(TWebInterface::Create(f_.Context(), options, &why));
  EXPECT_NE(why.find("no certificate in " + dir + "/key.pem"), std::string::npos) << why;
  // The log line is written when a certificate cannot be loaded.
  EXPECT_TRUE(Logged(recorder, "no HTTPS certificate: "));

  f_.settings.HTTPServerCertFile = dir + "/cert.pem";
  auto web = TWebInterface::Create(f_.Context(), options, &why);
  ASSERT_TRUE(web) << why;
  // With a certificate the description names https.
  EXPECT_EQ(web->Describe(),
            "web administration https://127.0.0.1:" + std::to_string(web->Port()) + "/");
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: " +
      httplib::make_basic_authentication_header("super", "s3cret").second + "\r\n\r\n";
  TTlsAnswer answer = TlsExchange(web->Port(), request);
  ASSERT_TRUE(answer.Handshake);
  EXPECT_EQ(answer.CommonName, "first");
  EXPECT_TRUE(answer.Text.starts_with("HTTP/1.1 200 OK\r\n")) << answer.Text.substr(0, 100);
  // Over HTTPS the answer adds Strict-Transport-Security, and the session cookie gets the Secure
  // attribute.
  EXPECT_NE(answer.Text.find("\r\nStrict-Transport-Security: max-age=31536000\r\n"),
            std::string::npos);
  EXPECT_NE(answer.Text.find("; Path=/; HttpOnly; SameSite=Strict; Secure\r\n"), std::string::npos);
  EXPECT_NE(answer.Text.find("USER=[super]"), std::string::npos);

  // Plain HTTP on that port gets no answer; neither does TLS 1.1.
  const TRawAnswer plain = Exchange(web->Port(), request);
  // Plain HTTP sent to the TLS port gets no HTTP answer, so Status stays 0.
  EXPECT_EQ(plain.Status, 0);
  // With TLS 1.1 as the highest version offered, no handshake is made.
  EXPECT_FALSE(TlsExchange(web->Port(), request, TLS1_1_VERSION).Handshake);
  // The refused plain and old connections leave the interface serving.
  EXPECT_EQ(TlsExchange(web->Port(), request).CommonName, "first");  // still serving

  // A renewed certificate (written aside, then moved over the old files, as
  // renewal tools do) is served from a later connection on.
  ASSERT_TRUE(MakeCertificate(dir, "second", "cert.new", "key.new"));
  // Each rename replaces the old file in one step, the key first and the certificate after, as
  // renewal tools do.
  std::filesystem::rename(dir + "/key.new", dir + "/key.pem");
  std::filesystem::rename(dir + "/cert.new", dir + "/cert.pem");
  // The new certificate is picked up without a restart, on a later connection; the wait allows for
  // when that happens.
  EXPECT_TRUE(
      testing::WaitUntil([&] { return TlsExchange(web->Port(), request).CommonName == "second"; },
                         std::chrono::seconds(5)));
  // An explicit reload of the files now in place succeeds as well.
  EXPECT_TRUE(web->ReloadCertificate());
  // A broken renewal keeps the certificate in use.
  testing::WriteFile(dir + "/cert.pem", "not a certificate");
  // A broken certificate file makes the reload fail.
  EXPECT_FALSE(web->ReloadCertificate(&why));
  answer = TlsExchange(web->Port(), request);
  // After the failed reload the certificate in use is still the second one.
  EXPECT_EQ(answer.CommonName, "second");
  EXPECT_TRUE(answer.Text.starts_with("HTTP/1.1 200 OK\r\n"));
}

// A voice client logged in to `server` over loopback and joined to
// `channel`/`subchannel` (the default channel for none).
std::unique_ptr<TVoiceClient> Player(TServerObject& server, const std::string& nick,
                                     const std::string& channel = "",
                                     const std::string& subchannel = "",
                                     const std::string& login = "",
                                     const std::string& password = "") {
  // The client connects to the UDP port the server is bound to, read from a snapshot of its
  // counts.
  return testing::JoinPlayer(server.Voice().Snapshot(TSnapshotDetail::sdCounts).BoundPort, nick,
                             channel, subchannel, login, password);
}

// A channel "Lounge <&>" with a subchannel "Quiet %%TOKEN%%" on `server`.
void AddLounge(TServerObject& server) {
  // The channels are changed under their lock, since the running server reads them.
  TChannels& channels = *testing::RecordOf(server).Channels;
  TChannelsLock lock(channels);
  auto top = std::make_unique<TChannel>();
  top->Name = "Lounge <&>";
  // The flag lets this channel hold the subchannel added below.
  top->Flags = kChannelSubChannels;
  top->MaxUsers = 10;
  // A negative id means the channel was not added; the subchannel uses this id as its parent.
  const int32_t id = channels.AddChannel(std::move(top));
  ASSERT_GE(id, 0);
  auto sub = std::make_unique<TChannel>();
  // The subchannel name holds a marker that must show as text, never be expanded.
  sub->Name = "Quiet %%TOKEN%%";
  sub->Parent = id;
  sub->MaxUsers = 10;
  ASSERT_GE(channels.AddChannel(std::move(sub)), 0);
}

TEST_F(WebHttpTest, TheOnlinePageListsEachChannelsPlayersEscapedForItsOwnServerOnly) {
  // Three nested templates: the page includes one fragment per channel, and each channel includes
  // one fragment per player.
  f_.Page("online.html", "ONLINE=[%!SERVERCFG_ONLINE_CHANNELLIST!%]");
  f_.Page("online_channellist.html",
          "{%%CHANNEL_LEVEL%% %%CHANNEL_NAME%% %%CHANNEL_PLAYERS%%:%!CHANNEL_PLAYERLIST!%}");
  f_.Page("online_playerlist.html",
          "(%%PLAYER_ID%% %%PLAYER_NICK%% %%PLAYER_LOGINNAME%% %%PLAYER_ONLINE%% "
          "%%PLAYER_FLAGS%%)");
  AddLounge(*b_);
  // A nick with markup and a marker, in the subchannel, to show both are escaped.
  auto eve = Player(*b_, "<b>Eve</b>%%TOKEN%%", "Lounge <&>", "Quiet %%TOKEN%%");
  // Boss logs in with the admin account, so its login name and flags show on the page.
  auto boss = Player(*b_, "Boss", "", "", "admin", "a");
  auto ann = Player(*b_, "Ann", "Lounge <&>");
  // A player on server A, which the plain account of B must not see.
  auto alpha = Player(*a_, "OnAlpha");

  TBrowser plain = Plain();
  const std::string page = plain.Get("/online.html")->body;
  // Loading the page gave this browser a session and a token.
  ASSERT_FALSE(plain.Token().empty());
  const std::string id = [](const TVoiceClient& c) { return std::to_string(c.PlayerId()); }(*eve);
  // Tree order (the default channel, then the lounge and its subchannel), the
  // players of each, every value escaped: no markup and no marker gets through.
  // (Each fragment ends with the line end its file is read with; an empty
  // value reads as a blank.)
  const std::string expected =
      "ONLINE=[{top Default 1:(" + std::to_string(boss->PlayerId()) +
      " Boss admin 0:00:00 server-admin registered)\r\n}\r\n"
      "{top Lounge &lt;&amp;&gt; 1:(" +
      std::to_string(ann->PlayerId()) +
      " Ann - 0:00:00  )\r\n}\r\n"
      "{sub Quiet &#37;&#37;TOKEN&#37;&#37; 1:(" +
      id + " &lt;b&gt;Eve&lt;/b&gt;&#37;&#37;TOKEN&#37;&#37; - 0:00:00  )\r\n}\r\n]";
  // The default channel comes first, then the lounge and its subchannel. "%" is written as "&#37;"
  // so that no marker survives.
  EXPECT_EQ(page, expected);
  // The page never holds the session's token, even though a nick and a channel name held the
  // marker.
  EXPECT_EQ(page.find(plain.Token()), std::string::npos);
  EXPECT_EQ(page.find("OnAlpha"), std::string::npos);

  // The time online counts from the login, on the pages' clock.
  page_offset_ = 3725.0 / 86400;
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so the time shows as 1:02:05. Only "1:02:0"
  // is checked, as seconds may tick on.
  EXPECT_NE(plain.Get("/online.html")->body.find(" Boss admin 1:02:0"), std::string::npos);

  // A super-administrator sees the server it chose; nothing before it chose.
  TBrowser super = Super();
  // Before choosing a server, a super-administrator sees an empty list.
  EXPECT_EQ(super.Get("/online.html")->body, "ONLINE=[ ]");
  super.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+A");
  const std::string alpha_page = super.Get("/online.html")->body;
  // rfind(..., 0) == 0 holds only when the page starts with the text: A's default channel with its
  // player.
  EXPECT_EQ(
      alpha_page.rfind(
          "ONLINE=[{top Default 1:(" + std::to_string(alpha->PlayerId()) + " OnAlpha - 1:02:0", 0),
      0u)
      << alpha_page;
}

// The PlayerLeft about `id` that `client` got, if any within the wait.
std::optional<TPlayerLeft> LeftNotice(TVoiceClient& client, uint32_t id) {
  // Waits for a packet that decodes as PlayerLeft for this id; other packets are passed over.
  PacketPtr packet = client.WaitFor([&](const TPacket& p) {
    TDecoded<TPlayerLeft> left = Decode<TPlayerLeft>(p);
    return left && left->PlayerId == id;
  });
  if (!packet) return std::nullopt;
  // The packet is decoded again to return its fields.
  return *Decode<TPlayerLeft>(*packet);
}

TEST_F(WebHttpTest, AKickRemovesThePlayerAsAModeratorsKickDoesForServerAdministratorsOnly) {
  testing::TLogRecorder recorder;
  auto victim = Player(*b_, "Victim");
  auto watcher = Player(*b_, "Watcher");
  const uint32_t id = victim->PlayerId();
  // The reason as a voice client's kick carries it: 29 characters at most.
  const std::string kick =
      "PLAYER=" + std::to_string(id) + "&NICK=Victim&REASON=spam" + std::string(40, 'm');
  using TBox = std::pair<std::string, std::string>;

  // Refused: an account without rights, and the right account without its
  // page token. The player stays.
  TBrowser plain = Plain();
  plain.Open();
  // The kick's reason is 44 characters long; the refusals come before it is read.
  EXPECT_EQ(Box(plain.Command("/KICK_PLAYER.HVCMD", kick)),
            (TBox{"error_box.html", "your account plain may not do this"}));
  EXPECT_TRUE(Logged(recorder, "KICK_PLAYER.HVCMD refused: account plain from 127.0.0.1"));
  TBrowser admin = Admin();
  admin.Open();
  admin.with_token = false;
  // A valid token of another session is as wrong as none.
  EXPECT_EQ(Box(admin.Command("/KICK_PLAYER.HVCMD", kick + "&TOKEN=" + plain.Token())).second,
            "your session has expired, nothing was changed: please try again");
  admin.with_token = true;
  // A page older than the player's id: another nick under the id.
  EXPECT_EQ(
      Box(admin.Command("/KICK_PLAYER.HVCMD", "PLAYER=" + std::to_string(id) + "&NICK=Other")),
      (TBox{"error_box.html", "the player Other is not online"}));
  // The refused kicks and the one for a wrong nick left both players on the server.
  EXPECT_EQ(b_->Voice().PlayerCount(), 2u);
  EXPECT_TRUE(victim->Connected());

  // The server administrator kicks: everybody who sees the player learns it
  // was kicked, by the administration (0), with the reason; its connection
  // ends once its copy is acknowledged, and it leaves the table.
  const TRawAnswer kicked = admin.Command("/KICK_PLAYER.HVCMD", kick);
  EXPECT_EQ(Box(kicked), (TBox{"ok_box.html", "the player Victim was kicked from the server"}));
  ASSERT_TRUE(kicked.Box);
  // After a kick the box leads back to the online page.
  EXPECT_EQ(kicked.Box->Url, "online.html");
  // Both the watcher and the kicked player get the notice.
  for (TVoiceClient* client : {watcher.get(), victim.get()}) {
    const std::optional<TPlayerLeft> left = LeftNotice(*client, id);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->Reason, proto::kLeftKicked);
    // 0 names the administration as the one who kicked.
    EXPECT_EQ(left->By, 0u);
    // The 44-character reason is cut to 29: "spam" and 25 "m".
    EXPECT_EQ(left->Text, "spam" + std::string(25, 'm'));
  }
  // The player leaves the table once its copy is acknowledged, so the count is waited for.
  EXPECT_TRUE(testing::WaitUntil([&] { return b_->Voice().PlayerCount() == 1; }))
      << b_->Voice().PlayerCount();
  EXPECT_TRUE(
      Logged(recorder, "player Victim (id " + std::to_string(id) +
                           ", login none) kicked from the server by web account admin: spam" +
                           std::string(25, 'm')));
  // The same kick again finds the player gone.
  EXPECT_EQ(Box(admin.Command("/KICK_PLAYER.HVCMD", kick)),
            (TBox{"error_box.html", "the player Victim is not online"}));

  // A super-administrator kicks on the server it chose, and only there.
  auto other = Player(*a_, "Watcher");
  // The super-administrator first chooses A, where the id of B's watcher may belong to no one.
  TBrowser super = Super();
  super.Open();
  super.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+A");
  const std::string watcher_kick =
      "PLAYER=" + std::to_string(watcher->PlayerId()) + "&NICK=Watcher";
  // Ids are counted per server and may coincide. Only when they differ must the kick on A find no
  // such player; otherwise it would hit A's own Watcher.
  if (watcher->PlayerId() != other->PlayerId()) {
    EXPECT_EQ(Box(super.Command("/KICK_PLAYER.HVCMD", watcher_kick)).second,
              "the player Watcher is not online");
  }
  super.Post("/SELECT_SERVER.HVCMD", "SERVERID=server_cfg+B");
  // With B chosen, the same kick reaches B's watcher.
  EXPECT_EQ(Box(super.Command("/KICK_PLAYER.HVCMD", watcher_kick)).first, "ok_box.html");
  EXPECT_TRUE(LeftNotice(*watcher, watcher->PlayerId()));
  // A's player of the same nick stays connected and counted.
  EXPECT_TRUE(other->Connected());
  EXPECT_EQ(a_->Voice().PlayerCount(), 1u);
}

TEST_F(WebHttpTest, TheServerPasswordIsSetKeptAndClearedButNeverShown) {
  // The settings page shows only whether a password is set, never its value.
  f_.Page("settings.html", "[%%SERVERPASSWORD_STATE%%]");
  TBrowser admin = Admin();
  admin.Open();
  const std::string form = "SERVERNAME=Beta&SERVERTYPE=1&SERVERREGISTERTYPE=1";
  // Reads the running server's password, while stored reads the file's, with "?" marking an absent
  // key.
  auto password = [&] { return b_->Voice().Settings()->ServerPassword.str(); };
  auto stored = [&] {
    return TIniFile::Open(f_.host.host.ConfigPath)
        ->ReadString("server_cfg B", "ServerPassword", "?");
  };
  using TBox = std::pair<std::string, std::string>;
  struct TCase {
    std::string fields;
    std::string password;  // afterwards
  } cases[] = {
      {"&SERVERPASSWORD=h%26sh", "h&sh"},
      {"&SERVERPASSWORD=", "h&sh"},  // empty keeps it
      {"", "h&sh"},
      {"&SERVERPASSWORD=new&SERVERPASSWORDCLEAR=1", ""},  // the box wins
      {"&SERVERPASSWORD=again", "again"},
      {"&SERVERPASSWORD=%23CLEAR%23", ""},  // as the query's `set serverpassword`
  };
  // In order: "%26" sets "h&sh"; an empty field and an absent one keep it; the clear box wins over
  // a new value; "again" sets it; and "#CLEAR#" clears it.
  for (const TCase& c : cases) {
    EXPECT_EQ(Box(admin.Command("/SETTINGS_SERVER.HVCMD", form + c.fields)).first, "ok_box.html")
        << c.fields;
    EXPECT_EQ(password(), c.password) << c.fields;
    EXPECT_EQ(stored(), c.password) << c.fields;
    const std::string page = admin.Get("/settings.html")->body;
    // The page shows only the state after each save.
    EXPECT_EQ(page, c.password.empty() ? "[no password]" : "[a password is set]") << c.fields;
  }
  // A line break would break server.ini: refused, nothing changed.
  EXPECT_EQ(Box(admin.Command("/SETTINGS_SERVER.HVCMD", form + "&SERVERPASSWORD=a%0Ab")),
            (TBox{"error_box.html",
                  "the value of ServerPassword may not hold line breaks or other control "
                  "characters, nothing was changed"}));
  // The refused line break left the cleared password as it was.
  EXPECT_EQ(password(), "");
  // Only a server administrator sets it.
  TBrowser plain = Plain();
  plain.Open();
  // A plain account cannot set the server password.
  EXPECT_EQ(Box(plain.Command("/SETTINGS_SERVER.HVCMD", form + "&SERVERPASSWORD=mine")).second,
            "your account plain may not do this");
  EXPECT_EQ(password(), "");
}

}  // namespace
}  // namespace halvane
