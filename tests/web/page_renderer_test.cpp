// Template pages: includes, every placeholder and marker, the two lists.
#include "web/page_renderer.h"

#include <gtest/gtest.h>

#include "channels/channels.h"
#include "players/client_object.h"
#include "protocol/codecs.h"
#include "support/recording_log.h"
#include "web/document_root.h"
#include "web_fixture.h"

namespace halvane {
namespace {

// 24 December 2026, 18:05:09.
constexpr TDateTime kNow = 46380.0 + (18 * 3600 + 5 * 60 + 9) / 86400.0;

class PageRendererTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, and each depends on an earlier one: root_ on f_,
  // context_ on root_, renderer_ on context_. The context's clock always answers kNow, so
  // CURRENT_DATETIME renders a fixed text.
  PageRendererTest()
      : root_(f_.Docs()),
        context_{f_.settings, f_.host.list, f_.host.db, root_, [] { return kNow; }},
        renderer_(context_) {}

  // Fills `text` for a request of `user` (its login as CheckLogin found
  // it) with the query `query`, on a session that selected `selected`.
  std::string Render(const std::string& text, const TLoginResult& login,
                     const std::string& query = "", const std::string& selected = "") {
    // The request's user comes from user_, separately from `login`, so a test can change the
    // displayed name without changing the rights.
    TWebRequest request;
    request.UserName = user_;
    request.Params.AddEncoded(query);
    // The selection is cleared first so a server chosen in an earlier Render does not carry over
    // into this one.
    session_.RemoveValue("ServerID");
    if (!selected.empty()) session_.SetValue("ServerID", selected);
    // last_ is reset so a test reads only the Location this render set.
    last_ = TWebResponse{};
    TRequestState state{request, last_, session_, login};
    return renderer_.ReplacePlaceholders(text, state);
  }

  // Super is a login with the super administrator right on server_cfg A. Plain lacks that right
  // and is bound to the server it names.
  static TLoginResult Super() { return {true, true, "server_cfg A"}; }
  static TLoginResult Plain(const std::string& server) { return {true, false, server}; }

  testing::TWebFixture f_;
  TDocumentRoot root_;
  TWebContext context_;
  TPageRenderer renderer_;
  std::string user_ = "admin";
  TWebResponse last_;
  // The session keeps the boxes and the token that the placeholders read back.
  TWebSession session_{"id", 0};
};

TEST_F(PageRendererTest, IncludesAreExpandedNestedAndBounded) {
  testing::TLogRecorder recorder;
  f_.Page("b.html", "B");
  f_.Page("a.html", "A[%%INCLUDE%b.html%]");
  f_.Page("sub/c.html", "C1\r\nC2");
  f_.Page("loop.html", "L%%INCLUDE%loop.html%");
  // outside.html lies in the fixture's base directory, outside the document root, so the "../"
  // include must not reach it.
  testing::WriteFile(f_.base.File("outside.html"), "SECRET");
  struct TCase {
    const char* text;
    const char* expected;
  };
  const TCase cases[] = {
      {"x%%INCLUDE%b.html%y", "xB\r\ny"},
      {"%%INCLUDE%a.html%", "A[B\r\n]\r\n"},        // nested
      {"%%INCLUDE%sub/c.html%!", "C1\r\nC2\r\n!"},  // each line ends with CR LF
      {"x%%INCLUDE%missing.html%y", "x y"},         // a missing file leaves one space
      {"%%INCLUDE%../outside.html%", " "},          // nothing from outside the root
      {"%%include%b.html%", "%%include%b.html%"},   // the marker's case counts
      {"x%%INCLUDE%b.html", "x%%INCLUDE%b.html"},   // no closing "%"
      {"%%INCLUDE%b.html%%%INCLUDE%b.html%", "B\r\nB\r\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(renderer_.ExpandIncludes(c.text), c.expected) << c.text;

  // A file that includes itself stops after 16 levels.
  const std::string looped = renderer_.ExpandIncludes("%%INCLUDE%loop.html%");
  // Each nested level adds one 'L'. The include at the depth limit is dropped rather than left in
  // the text, so no marker survives.
  EXPECT_EQ(std::count(looped.begin(), looped.end(), 'L'), TPageRenderer::kMaxIncludeDepth);
  EXPECT_EQ(looped.find("%%INCLUDE%"), std::string::npos);
  // The loop is reported as a warning in the WEBINTERFACE category and names the looping file.
  bool warned = false;
  for (const auto& line : recorder.Log().Lines()) {
    warned |= line.Type == lmtWarning && line.Category == "WEBINTERFACE" &&
              line.Message.find("loop.html") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

TEST_F(PageRendererTest, EveryPlaceholderOfASelectedServer) {
  // GSM 14.8 is the only codec turned off, so its SELECTED placeholder renders as a space while
  // the other four render as "checked".
  f_.Server("server_cfg A", {{"ServerName", "Alpha <b>"},
                             {"ServerWelcomeMessage", ""},
                             {"ServerMaxUsers", "42"},
                             {"ServerType", "2"},
                             {"ServerFlags", "3"},
                             {"AllowCodecGSM148", "0"}});
  f_.Account("server_cfg A", "bob", "pw", 1);
  struct TCase {
    const char* text;
    const char* query;
    const char* expected;
  };
  // Placeholders match in any case, and every value is HTML-escaped. An empty value renders as a
  // single space.
  const TCase cases[] = {
      {"%%servername%%", "", "Alpha &lt;b&gt;"},  // any case, escaped
      {"%%SERVERWELCOMEMESSAGE%%", "", " "},      // empty: one space
      {"%%SERVERPLATFORM%%", "", "Win32"},
      {"%%SERVERVERSIONMAJOR%%.%%SERVERVERSIONMINOR%%.%%SERVERVERSIONRELEASE%%."
       "%%SERVERVERSIONBUILD%%",
       "", "2.0.17.17"},
      {"%%SERVERMAXUSERS%%", "", "42"},
      {"%%SERVERCFG_CODEC_Celp51_SELECTED%%|%%SERVERCFG_CODEC_GSM148_SELECTED%%", "", "checked| "},
      {"%%SERVERCFG_CODEC_Celp63_SELECTED%%%%SERVERCFG_CODEC_GSM164_SELECTED%%"
       "%%SERVERCFG_CODEC_WindowsCELP52_SELECTED%%",
       "", "checkedcheckedchecked"},
      {"%!COMMENT_ON_SERVER_SELECTED!%x%!COMMENT_OFF_SERVER_SELECTED!%", "", "<!--x-->"},
      {"%!COMMENT_ON_SERVER_NOT_SELECTED!%x%!COMMENT_OFF_SERVER_NOT_SELECTED!%", "", " x "},
      {"%%SERVERTYPE%%", "", "Public Server"},
      {"[%%SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED%%|%%SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED%"
       "%]",
       "", "[selected| ]"},
      {"%%SERVERREGISTERTYPE%%", "", "anyone"},
      {"[%%SERVERCFG_SERVERREGISTERTYPE_ANYONE_SELECTED%%|%%SERVERCFG_SERVERREGISTERTYPE_NONE_"
       "SELECTED%%]",
       "", "[selected| ]"},
      {"%%SERVERUSERSONLINE%%", "", "0"},
      {"%%SELECTED_CLIENT_LOGINNAME%%", "", "%%SELECTED_CLIENT_LOGINNAME%%"},  // no account chosen
      {"%%SELECTED_CLIENT_LOGINNAME%%", "client=nobody", "%%SELECTED_CLIENT_LOGINNAME%%"},
      {"%%SELECTED_CLIENT_LOGINNAME%%/%%SELECTED_CLIENT_LOGINS%%/%%SELECTED_CLIENT_LASTUPDATED%%",
       "client=BOB", "bob/0/-"},
      {"[%%SERVERCFG_CLIENT_RIGHTS_SERVERADMIN_SELECTED%%|"
       "%%SERVERCFG_CLIENT_RIGHTS_SUPERSERVERADMIN_SELECTED%%]",
       "client=bob", "[checked| ]"},
      {"%%SELECTED_CLIENT_REGISTEREDBY%%", "client=bob", " "},
      {"%%ERROR_TITLE%%|%%ERROR_URL%%|%%OK_URL%%|%%CHOICE_URL_YES%%",
       "error_title=t&error_url=javascript:alert(1)&ok_url=x&choice_url_yes=DELETE_CLIENT.HVCMD",
       "no message|index.html|index.html|index.html"},  // nothing from the URL
      {"%%ERROR_TITLE%%|%%ERROR_TEXT%%", "", "no message|this message is no longer available"},
      {"%%LOGGEDINUSERNAME%%", "", "admin"},
      {"%%CURRENT_DATETIME%%", "", "24-12-2026 18:05:09"},
  };
  // Every case renders for a super administrator with server_cfg A selected in the session.
  for (const TCase& c : cases) {
    EXPECT_EQ(Render(c.text, Super(), c.query, "server_cfg A"), c.expected) << c.text;
  }
  // The expected channel count is read from the server's own record under its lock rather than
  // written here.
  size_t channel_count = 0;
  {
    TChannels& channels = *testing::RecordOf(*f_.host.list.FindServer("server_cfg A")).Channels;
    TChannelsLock lock(channels);
    channel_count = channels.List().size();
  }
  EXPECT_EQ(Render("%%SERVERCHANNELS%%", Super(), "", "server_cfg A"),
            std::to_string(channel_count));
  // The logged-in user name is escaped like any other value.
  user_ = "<i>x";
  EXPECT_EQ(Render("%%LOGGEDINUSERNAME%%", Super()), "&lt;i&gt;x");
}

TEST_F(PageRendererTest, BoxesShowWhatTheSessionKeptEscapedAndTheTokenIsFilledIn) {
  // KeepBox stores a box in the session and answers the key that a later request passes as "box=".
  const std::string error = session_.KeepBox(
      {"error_box.html", "t", "<script>alert(1)</script>", "index.html", "", "", ""});
  const std::string marker =
      session_.KeepBox({"error_box.html", "t", "%%LOGGEDINUSERNAME%%", "index.html", "", "", ""});
  const std::string ok = session_.KeepBox({"ok_box.html", "a", "b", "index.html#x", "", "", ""});
  const std::string choice =
      session_.KeepBox({"choice_box.html", "q", "t", "DELETE_CLIENT.HVCMD?client=a%26b&token=k",
                        "index.html", "y", "n"});
  struct TCase {
    std::string text;
    std::string query;
    std::string expected;
  };
  // Box values come only from the session, so an error_title in the query is ignored. A "%" in a
  // value becomes "&#37;" so the value can never be expanded as a marker. An unknown key falls
  // back to the "no longer available" text and a "back" button, ignoring forged values.
  const TCase cases[] = {
      {"%%ERROR_TITLE%%|%%ERROR_TEXT%%", "box=" + error + "&error_title=x",
       "t|&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"%%ERROR_TEXT%%", "box=" + marker,  // a value is never a marker
       "&#37;&#37;LOGGEDINUSERNAME&#37;&#37;"},
      {"%%OK_TITLE%%%%OK_TEXT%%|%%OK_URL%%|%%ERROR_TITLE%%", "box=" + ok,
       "ab|index.html#x|no message"},
      {"%%CHOICE_TITLE%%|%%CHOICE_TEXT%%|%%CHOICE_URL_YES%%|%%CHOICE_YES%%|%%CHOICE_URL_NO%%|"
       "%%CHOICE_NO%%",
       "box=" + choice, "q|t|DELETE_CLIENT.HVCMD?client=a&#37;26b&amp;token=k|y|index.html|n"},
      {"%%OK_TEXT%%|%%CHOICE_YES%%", "box=unknown&ok_text=forged&choice_yes=Confirm",
       "this message is no longer available|back"},
      {"%%TOKEN%%", "", session_.Token()},
      {"%%ACCOUNT_RIGHTS%%", "", "account"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Render(c.text, Super(), c.query), c.expected) << c.text;
  }
}

TEST_F(PageRendererTest, WithoutASelectedServerOnlyTheNameAndTheMarkersAreReplaced) {
  f_.Server("server_cfg A");
  f_.Account("server_cfg A", "bob", "pw", 0);
  const std::string page =
      "%!COMMENT_ON_SERVER_NOT_SELECTED!%[%%SERVERMAXUSERS%%|%%SERVERTYPE%%|"
      "%%SELECTED_CLIENT_LOGINNAME%%]%!COMMENT_OFF_SERVER_NOT_SELECTED!%"
      "%!COMMENT_ON_SERVER_SELECTED!%{%%SERVERNAME%%}%!COMMENT_OFF_SERVER_SELECTED!%";
  const std::string expected =
      "<!--[%%SERVERMAXUSERS%%|%%SERVERTYPE%%|%%SELECTED_CLIENT_LOGINNAME%%]--> { } ";
  // With no server selected, the NOT_SELECTED pair becomes comment brackets and the SELECTED pair
  // becomes spaces. SERVERNAME renders as one space, and the other server placeholders stay as
  // written.
  EXPECT_EQ(Render(page, Super(), "client=bob"), expected);
  // A selection that names a server that does not exist renders the same as no selection.
  EXPECT_EQ(Render(page, Super(), "client=bob", "server_cfg gone"), expected);
}

// Counts overlapping matches, because each search restarts one character past the previous match.
// For example, "aa" is found 3 times in "aaaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(PageRendererTest, TheCodecBoxesAreOnePerCodecCheckedAsTheServerAllows) {
  f_.Server("server_cfg A", {{"AllowCodecGSM148", "0"}, {"AllowCodecWindowsCELP52", "0"}});
  EXPECT_EQ(Render("%%SERVERCFG_CODEC_CHECKBOXES%%", Super(), "", "server_cfg A"),
            "<label class=\"check\"><input type=\"checkbox\" name=\"CODECCelp51\" value=\"1\" "
            "checked><span>CELP 5.1</span></label>\n"
            "<label class=\"check\"><input type=\"checkbox\" name=\"CODECCelp63\" value=\"1\" "
            "checked><span>CELP 6.3</span></label>\n"
            "<label class=\"check\"><input type=\"checkbox\" name=\"CODECGSM148\" "
            "value=\"1\"><span>GSM 14.8</span></label>\n"
            "<label class=\"check\"><input type=\"checkbox\" name=\"CODECGSM164\" value=\"1\" "
            "checked><span>GSM 16.4</span></label>\n"
            "<label class=\"check\"><input type=\"checkbox\" name=\"CODECWindowsCELP52\" "
            "value=\"1\"><span>Windows CELP 5.2</span></label>");

  // With one codec disallowed, exactly its box is unchecked, and its own
  // placeholder of pages made before the boxes were generated agrees.
  for (const TCodecInfo& codec : kCodecs) {
    // Each codec gets its own server, named after its web key, with only that codec disallowed.
    const std::string server = "server_cfg " + std::string(codec.WebKey);
    f_.Server(server, {{codec.IniKey, "0"}});
    const std::string boxes = Render("%%SERVERCFG_CODEC_CHECKBOXES%%", Super(), "", server);
    // One box per codec, and all are checked except the disallowed one.
    EXPECT_EQ(Occurrences(boxes, "<input type=\"checkbox\""), kCodecCount) << codec.Name;
    EXPECT_EQ(Occurrences(boxes, " checked>"), kCodecCount - 1) << codec.Name;
    EXPECT_EQ(Occurrences(boxes, "name=\"CODEC" + std::string(codec.WebKey) + "\" value=\"1\">"),
              1u)
        << codec.Name;
    // Each codec's own SELECTED placeholder agrees with its box: a space for the disallowed codec,
    // "checked" for the rest.
    for (const TCodecInfo& other : kCodecs) {
      EXPECT_EQ(Render("%%SERVERCFG_CODEC_" + std::string(other.WebKey) + "_SELECTED%%", Super(),
                       "", server),
                other.Number == codec.Number ? " " : "checked")
          << codec.Name << ", placeholder of " << other.Name;
    }
  }
}

// With ServerType 0 the type renders as invalid, and neither type's SELECTED placeholder is
// replaced.
TEST_F(PageRendererTest, AServerOfNeitherTypeIsInvalidAndKeepsTheTypeMarkers) {
  f_.Server("server_cfg A", {{"ServerType", "0"}});
  EXPECT_EQ(Render("%%SERVERTYPE%%|%%SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED%%|"
                   "%%SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED%%",
                   Super(), "", "server_cfg A"),
            "Invalid Server Type|%%SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED%%|"
            "%%SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED%%");
}

// Each entry is the list page filled for one server and ended with CR LF. SERVER_CURRENT is
// "current" for the selected server and a single space otherwise, which is why "<li  >" shows two
// spaces.
TEST_F(PageRendererTest, ServerListShowsEveryServerToASuperAdministratorAndOneToOthers) {
  f_.Server("server_cfg A", {{"ServerName", "Alpha"}});
  f_.Server("server_cfg B", {{"ServerName", "Beta & co"}});
  f_.Page("server_manager_serverlist.html",
          "<li %%SERVER_CURRENT%%>%%SERVER_NAME%%=%%SERVER_ID%%</li>");
  const char* marker = "[%!SERVERCFG_SERVER_MANAGER_SERVERLIST!%]";
  EXPECT_EQ(Render(marker, Super(), "", "server_cfg B"),
            "[<li  >Alpha=server_cfg A</li>\r\n<li current>Beta &amp; co=server_cfg B</li>\r\n]");
  // A Plain login sees only its own server, and that server is marked current even with no
  // selection in the session.
  EXPECT_EQ(Render(marker, Plain("server_cfg B")),
            "[<li current>Beta &amp; co=server_cfg B</li>\r\n]");
  // When the list page exists, no redirect is set.
  EXPECT_EQ(last_.Location, "");

  // Without the list page, the marker renders as one space and the response redirects to an error
  // box. substr(19) cuts off the 19 characters of "error_box.html?box=" to leave the box key.
  std::filesystem::remove(f_.Docs() + "/server_manager_serverlist.html");
  EXPECT_EQ(Render(marker, Super()), "[ ]");
  ASSERT_TRUE(last_.Location.starts_with("error_box.html?box="));
  EXPECT_EQ(session_.FindBox(last_.Location.substr(19))->Text,
            "file server_manager_serverlist.html was not found");
}

// The list holds only server_cfg A's accounts, each rendered from the list page with CR LF. Rights
// 0, 9 and 1 render as Account, Super administrator and Server administrator.
TEST_F(PageRendererTest, ClientListCarriesEachAccountsOwnValues) {
  f_.Server("server_cfg A");
  f_.Server("server_cfg B");
  f_.Account("server_cfg A", "ann", "1", 0);
  f_.Account("server_cfg A", "<bob>", "2", 9);
  f_.Account("server_cfg A", "%%CLIENT_NAME%%", "3", 1);
  f_.Account("server_cfg B", "other", "4", 0);
  f_.Page("database_client_manager_clientlist.html",
          "(%%CLIENT_LOGINNAME%%|%%CLIENT_NAME%%|%%CLIENT_LOGINS%%|%%CLIENT_RIGHTS%%)");
  const std::string list =
      Render("%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%", Plain("server_cfg A"));
  // A login name that looks like a placeholder comes out with "&#37;", so it is not replaced by a
  // second pass.
  EXPECT_EQ(list,
            "(ann|ann nick|0|Account)\r\n"
            "(&lt;bob&gt;|&lt;bob&gt; nick|0|Super administrator)\r\n"
            "(&#37;&#37;CLIENT_NAME&#37;&#37;|&#37;&#37;CLIENT_NAME&#37;&#37; nick|0|Server "
            "administrator)\r\n");
  // Registered and last change in the configured format.
  f_.settings.DateTimeFormat = "yyyy";
  f_.Page("database_client_manager_clientlist.html",
          "%%CLIENT_REGISTERED%%/%%CLIENT_LASTUPDATED%%;");
  const std::string dates =
      Render("%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%", Plain("server_cfg B"));
  // The registered date is the account's creation time on the real clock, not on kNow, so only the
  // year is compared. An account never changed shows "-" as its last update.
  EXPECT_EQ(dates, FormatDateTime("yyyy", NowDateTime()) + "/-;\r\n");
}

}  // namespace
}  // namespace halvane
