// The text helpers of the web administration: escaping, box links, the
// request's credentials, cookie and origin, form fields, file types.
#include <gtest/gtest.h>

#include "protocol/flags.h"
#include "support/temp_dir.h"
#include "web/html_text.h"
#include "web/http_headers.h"
#include "web/message_boxes.h"
#include "web/mime_table.h"
#include "web/online_players.h"
#include "web/web_request.h"

namespace halvane {
namespace {

// Besides the five HTML-special characters, the percent sign becomes &#37; so no %%NAME%% marker
// survives into a page. A byte above 0x7F passes through unchanged rather than being decoded.
TEST(WebText, HtmlEscapeLeavesNoMarkupAndNoMarker) {
  EXPECT_EQ(HtmlEscape("<script>alert('x')</script>"),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;");
  EXPECT_EQ(HtmlEscape("a&b \"q\""), "a&amp;b &quot;q&quot;");
  EXPECT_EQ(HtmlEscape("%%SERVERNAME%%"), "&#37;&#37;SERVERNAME&#37;&#37;");
  EXPECT_EQ(HtmlEscape("plain \xC4 text"), "plain \xC4 text");
}

TEST(WebText, OnlineTimesAndFlags) {
  // Hours are not wrapped at 24: 360061 seconds is 100 hours, 1 minute and 1 second. The largest
  // uint32_t, 4294967295, gives 1193046 hours with 1695 seconds left, that is 28 minutes 15
  // seconds.
  const std::pair<uint32_t, const char*> times[] = {{0, "0:00:00"},
                                                    {59, "0:00:59"},
                                                    {3599, "0:59:59"},
                                                    {3600, "1:00:00"},
                                                    {360000 + 61, "100:01:01"},
                                                    {4294967295u, "1193046:28:15"}};
  for (const auto& [seconds, text] : times) EXPECT_EQ(DurationText(seconds), text) << seconds;

  TOnlinePlayer player;
  EXPECT_EQ(PlayerFlagsText(player), "");
  // Allow-registration, the family flag and the automatic grants are not shown.
  player.PlayerPrivileges = kServerAdmin | kAllowRegistration | kRegistered;
  player.ChannelPrivileges = kChannelAdmin | kOperator | kVoice | kAutoOperator | kAutoVoice;
  player.PlayerFlags = kFamilyFlag | kVoiceRequested | kNoWhisper;
  // Shown words follow the player privileges, then the channel privileges, then the player flags,
  // joined by single spaces; a player with nothing set yields an empty string.
  EXPECT_EQ(PlayerFlagsText(player),
            "server-admin registered channel-admin operator voice requests-voice no-whisper");
}

TEST(WebText, UrlEncodeKeepsOnlyUnreservedCharacters) {
  // A space becomes %20 rather than +, and escapes use uppercase hexadecimal.
  EXPECT_EQ(UrlEncode("a&b #c?d=e/f+g%"), "a%26b%20%23c%3Fd%3De%2Ff%2Bg%25");
  EXPECT_EQ(UrlEncode("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(UrlEncode("\xC4"), "%C4");
}

TEST(WebText, BoxLinksStayOnThisSite) {
  struct TCase {
    const char* url;
    bool kept;
  };
  // Refused are any scheme in any letter case, starts of // and /\, a leading space and a tab
  // inside a scheme name; a colon after the path is not a scheme. A refused URL is replaced by the
  // second argument.
  const TCase cases[] = {
      {"index.html", true},
      {"DELETE_CLIENT.HVCMD?client=a%26b", true},
      {"/index.html#accounts", true},
      {"index.html?next=http://x", true},  // a colon after the path is data
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"http://evil.example/", false},
      {"//evil.example/", false},
      {"/\\evil.example", false},
      {" //evil.example", false},
      {"java\tscript:alert(1)", false},
      {"data:text/html,x", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SafeRelativeUrl(c.url, "index.html"), c.kept ? c.url : "index.html") << c.url;
  }
}

TEST(WebText, MessageBoxesKeepTheirTextsInTheSessionAndSendOnlyAnId) {
  TWebSession session("id", 0);
  TWebResponse response;
  ShowErrorBox(session, response, "error occured", "user a&b #1? not deleted", "index.html");
  EXPECT_EQ(response.Status, 302);
  ASSERT_TRUE(response.Location.starts_with("error_box.html?box="));
  // 19 is the length of "error_box.html?box=", so the rest is the box id; the text with its &, #
  // and ? stays in the session.
  auto box = session.FindBox(response.Location.substr(19));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text, "user a&b #1? not deleted");
  EXPECT_EQ(response.Location.find("deleted"), std::string::npos);  // nothing but the id

  ShowOkBox(session, response, "t", "x", "index.html");  // a later box replaces an earlier one
  ASSERT_TRUE(response.Location.starts_with("ok_box.html?box="));
  ShowChoiceBox(session, response, "please choose", "delete a b",
                "DELETE_CLIENT.HVCMD?client=a%20b", "index.html", "yes", "no");
  ASSERT_TRUE(response.Location.starts_with("choice_box.html?box="));
  // 20 is the length of "choice_box.html?box=".
  box = session.FindBox(response.Location.substr(20));
  ASSERT_TRUE(box);
  // The yes-link is a command: it carries the session's token.
  EXPECT_EQ(box->Url, "DELETE_CLIENT.HVCMD?client=a%20b&token=" + session.Token());
  // Only the yes-link gets the token; the no-link and the button labels are stored as given.
  EXPECT_EQ(box->UrlNo, "index.html");
  EXPECT_EQ(box->Yes, "yes");
}

TEST(WebText, LoopbackAddressesAreThisMachinesOnly) {
  for (const char* address : {"127.0.0.1", "127.0.0.2", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackAddress(address)) << address;
  }
  for (const char* address : {"10.0.0.1", "128.0.0.1", "1.127.0.0", "", "::2", "0.0.0.0"}) {
    EXPECT_FALSE(IsLoopbackAddress(address)) << address;
  }
}

TEST(WebText, RequestParamsKeepOrderAndMatchNamesWithoutCase) {
  TRequestParams params;
  // Decoding turns + into a space and %XX into a byte, a name without = gets an empty value, and
  // malformed escapes stay as written.
  params.AddEncoded("CLIENT=form+value&x=%41%42&empty=&flag&bad=%zz%4");
  // A second call appends, so form fields added first win over query fields of the same name.
  params.AddEncoded("client=query");
  EXPECT_EQ(params.Get("client"), "form value");  // the first match wins
  EXPECT_EQ(params.Get("X"), "AB");
  EXPECT_TRUE(params.Has("empty"));
  EXPECT_EQ(params.Get("empty"), "");
  EXPECT_TRUE(params.Has("flag"));
  EXPECT_EQ(params.Get("bad"), "%zz%4");
  EXPECT_FALSE(params.Has("missing"));
  EXPECT_EQ(params.Get("missing"), "");
}

TEST(WebText, BasicCredentialsAreDecodedOrRefused) {
  // Only the first colon separates name from password, so the password keeps its own colon.
  auto admin = ParseBasicAuthorization("Basic YWRtaW46cDpzcw==");  // admin:p:ss
  ASSERT_TRUE(admin);
  EXPECT_EQ(admin->UserName, "admin");
  EXPECT_EQ(admin->Password, "p:ss");
  // The scheme word matches in any case and missing base64 padding is tolerated; other schemes,
  // bad base64 and an empty header give no credentials.
  auto lower = ParseBasicAuthorization("basic dXNlcg");  // "user", no colon, no padding
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->UserName, "user");
  EXPECT_EQ(lower->Password, "");
  EXPECT_FALSE(ParseBasicAuthorization("Bearer abc"));
  EXPECT_FALSE(ParseBasicAuthorization("Basic ***"));
  EXPECT_FALSE(ParseBasicAuthorization(""));
}

TEST(WebText, SessionCookieIsFoundAmongOthers) {
  EXPECT_EQ(CookieValue("a=1; IDHTTPSESSIONID=abc; b=2", "IDHTTPSESSIONID"), "abc");
  EXPECT_EQ(CookieValue("IDHTTPSESSIONID=xyz", "IDHTTPSESSIONID"), "xyz");
  // The name must match a whole cookie name, not a suffix; an absent cookie gives an empty string.
  EXPECT_EQ(CookieValue("XIDHTTPSESSIONID=abc", "IDHTTPSESSIONID"), "");
  EXPECT_EQ(CookieValue("", "IDHTTPSESSIONID"), "");
}

TEST(WebText, OtherSitesAreToldApartByOriginAndReferer) {
  struct TCase {
    const char* origin;
    const char* referer;
    bool other;
  };
  // Each non-empty header's host and port is compared with the request's host without regard to
  // case. One mismatching header is enough to count as another site, the literal null origin
  // counts as another, and user info before @ does not hide the host.
  const TCase cases[] = {
      {"", "", false},  // a bookmark or a typed address
      {"http://localhost:14534", "", false},
      {"", "http://localhost:14534/index.html?client=a", false},
      {"HTTP://LOCALHOST:14534", "", false},
      {"http://evil.example", "", true},
      {"", "https://evil.example/page", true},
      {"http://localhost:14535", "", true},  // another port is another site
      {"null", "", true},
      {"http://localhost:14534", "http://evil.example/", true},
      {"", "http://user@evil.example/", true},
  };
  for (const TCase& c : cases) {
    // The third argument is the host and port this request was addressed to.
    EXPECT_EQ(FromOtherSite(c.origin, c.referer, "localhost:14534"), c.other)
        << c.origin << " | " << c.referer;
  }
}

TEST(WebText, MimeTableReadsTheSystemFormat) {
  testing::TempDir dir;
  // A # starts a comment anywhere on a line, columns may be separated by tabs or spaces, and a
  // type may list no extensions. For png the earlier line wins over the later image/x-other.
  testing::WriteFile(dir.File("mime.types"),
                     "# comment\n"
                     "image/png\t\tpng\n"
                     "text/css  css # trailing\n"
                     "image/jpeg jpeg jpg jpe\n"
                     "image/x-other png\n"
                     "application/x-empty\n");
  TMimeTable mime;
  ASSERT_TRUE(mime.Load(dir.File("mime.types")));
  EXPECT_EQ(mime.TypeOf("logo.png"), "image/png");
  // Only the extension after the last dot counts, matched without case; names with no extension or
  // an unlisted one get kUnknownContentType.
  EXPECT_EQ(mime.TypeOf("/a/b/PHOTO.JPG"), "image/jpeg");
  EXPECT_EQ(mime.TypeOf("style.css"), "text/css");
  EXPECT_EQ(mime.TypeOf("README"), kUnknownContentType);
  EXPECT_EQ(mime.TypeOf("a.unknown"), kUnknownContentType);
  EXPECT_FALSE(TMimeTable().Load(dir.File("missing")));
}

TEST(WebText, SystemMimeTypesKnowThePagesFileTypes) {
  TMimeTable mime;
  // Load without a path reads /etc/mime.types, and the test is skipped where that file is absent.
  if (!mime.Load()) GTEST_SKIP() << "no /etc/mime.types (package media-types)";
  EXPECT_EQ(mime.TypeOf("logo.png"), "image/png");
  EXPECT_EQ(mime.TypeOf("logo.svg"), "image/svg+xml");
  EXPECT_EQ(mime.TypeOf("style.css"), "text/css");
}

}  // namespace
}  // namespace halvane
