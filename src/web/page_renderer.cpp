/*
 * Reads a template file, splices in included files recursively, then replaces placeholders with
 * values of the selected server, a chosen account, the session's kept message box and generated
 * lists, each through PutText (escaped) or PutHtml (as is). The list builders load a fragment file
 * and fill one copy of it per row. When the fragment is absent they leave the list empty and raise
 * an error box. An exception during expansion or replacement is logged, and the text reached so
 * far is still sent.
 */
#include "web/page_renderer.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "common/text.h"
#include "logging/log.h"
#include "persistence/user_store.h"
#include "players/client_object.h"
#include "protocol/codecs.h"
#include "web/document_root.h"
#include "web/html_text.h"
#include "web/message_boxes.h"
#include "web/online_players.h"

namespace halvane {

namespace {

// Category under which every log line of this file is written.
constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kServerListFragment = "server_manager_serverlist.html";
constexpr const char* kClientListFragment = "database_client_manager_clientlist.html";
constexpr const char* kChannelListFragment = "online_channellist.html";
constexpr const char* kPlayerListFragment = "online_playerlist.html";
// Both markers are matched as exact text; the include marker is followed by a file name and a
// closing "%".
constexpr std::string_view kOnlineListMarker = "%!SERVERCFG_ONLINE_CHANNELLIST!%";
constexpr std::string_view kIncludeMarker = "%%INCLUDE%";

void LogException(const std::exception& e) {
  // Logs at error level with the exception's message as the cause. Each caller catches and goes
  // on, so an exception never stops the answer.
  LogCause(lmtError, lmdAll, kCategory, " Exception: Exception", e.what());
}

// Replaces every occurrence of `marker` in `text` by `html` as it is.
void PutHtml(std::string& text, std::string_view marker, std::string_view html) {
  // Most markers are absent from most pages: no copy of the page for them.
  if (FindText(text, marker) == std::string::npos) return;
  text = ReplaceText(text, marker, html, true);
}

// Replaces every occurrence of `marker` in `text` by `value`, escaped.
void PutText(std::string& text, std::string_view marker, std::string_view value) {
  if (FindText(text, marker) == std::string::npos) return;
  text = ReplaceText(text, marker, HtmlEscape(value), true);
}

const char* Checked(bool on) {
  return on ? "checked" : "";
}

// One checkbox per codec, named as the settings form reads them.
std::string CodecCheckboxes(const TServerSettings& s) {
  std::string html;
  for (const TCodecInfo& codec : kCodecs) {
    if (!html.empty()) html += "\n";
    html += "<label class=\"check\"><input type=\"checkbox\" name=\"CODEC";
    html += codec.WebKey;
    // The box is pre-checked when the server allows the codec with that number.
    html += s.AllowCodec[codec.Number] ? "\" value=\"1\" checked><span>" : "\" value=\"1\"><span>";
    html += HtmlEscape(codec.Name);
    html += "</span></label>";
  }
  return html;
}

std::string RightsText(uint16_t privileges) {
  // The super bit is tested first, so an account that holds both bits reads "Super administrator".
  if (privileges & kSuperServerAdmin) return "Super administrator";
  if (privileges & kServerAdmin) return "Server administrator";
  return "Account";
}

void MissingFragment(TRequestState& state, const char* file) {
  // Turns the response into a redirect to an error box that names the missing file. The calling
  // builder then returns an empty list.
  ShowErrorBox(state.Session, state.Response, "error occured",
               ReplaceText("file %1 was not found", "%1", file, true), "index.html");
}

}  // namespace

bool TPageRenderer::ServePage(const std::string& full_path, TRequestState& state) const {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!std::filesystem::is_regular_file(full_path, ec)) {
    LogFmt(lmtWarning, lmdInfo, kCategory, "File not found: %1", {full_path});
    return false;
  }
  std::string text = TDocumentRoot::ReadBytes(full_path);
  state.Response.Status = 200;
  // Status and type are set before expansion. If an include throws, `text` keeps the file as read
  // and is still sent as HTML.
  state.Response.ContentType = "text/HTML";
  try {
    text = ExpandIncludes(text);
  } catch (const std::exception& e) {
    LogException(e);
  }
  // Placeholders are replaced after the includes, so markers inside included files are filled as
  // well.
  state.Response.Content = ReplacePlaceholders(std::move(text), state);
  return true;
}

std::string TPageRenderer::ExpandIncludes(std::string_view text) const {
  return Expand(text, 0);
}

std::string TPageRenderer::Expand(std::string_view text, int depth) const {
  std::string out;
  size_t pos = 0;
  while (true) {
    // Each pass copies the text before a marker and puts the expanded file in its place, then goes
    // on after the closing "%". For "a%%INCLUDE%x.html%b" the name is "x.html", and the result is
    // "a", the file's expansion, then "b".
    const size_t marker = text.find(kIncludeMarker, pos);
    if (marker == std::string_view::npos) break;
    const size_t name_begin = marker + kIncludeMarker.size();
    const size_t name_end = text.find('%', name_begin);
    if (name_end == std::string_view::npos) break;  // no closing "%": left as it is
    out.append(text.substr(pos, marker - pos));
    const std::string_view name = text.substr(name_begin, name_end - name_begin);
    std::string content;
    // At depth 16 a further include is logged and replaced by a blank, which also ends a file that
    // includes itself.
    if (depth >= kMaxIncludeDepth) {
      LogFmt(lmtWarning, lmdInfo, kCategory, "Include of %1 nested deeper than %2 levels, left out",
             {std::string(name), kMaxIncludeDepth});
    } else {
      // The included text is expanded one level deeper before it is spliced in, so its own
      // includes are resolved too.
      content = Expand(context_.Root.LoadTemplate(name), depth + 1);
    }
    // An include that yields empty text, or one skipped for depth, leaves a single blank.
    out.append(content.empty() ? " " : content);
    pos = name_end + 1;
  }
  // No marker was replaced, so the input is returned unchanged. This also happens when the first
  // marker lacks its closing "%".
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

std::string TPageRenderer::FormatTime(TDateTime when) const {
  if (when == 0) return "-";
  return FormatDateTime(context_.Settings.DateTimeFormat, when);
}

std::string TPageRenderer::ReplacePlaceholders(std::string text, TRequestState& state) const {
  try {
    const TRequestParams& params = state.Request.Params;
    // When ViewServer gives none, the else branch treats the page as having no server selected.
    std::optional<TServerView> server = ViewServer(context_.Servers, state.SelectedServer());
    if (server) {
      const TServerSettings& s = *server->Settings;
      std::unique_ptr<TClientObject> account;
      const std::string client = params.Get("client");
      // An account is looked up only when the request names one in "client", and only on the
      // selected server.
      if (!client.empty()) account = GetUser(context_.Database, client, server->ConfigName, false);

      // With a server selected, the text between the two *_SERVER_SELECTED markers becomes an HTML
      // comment and the *_NOT_SELECTED markers vanish; the else branch does the opposite.
      PutHtml(text, "%!COMMENT_ON_SERVER_SELECTED!%", "<!--");
      PutHtml(text, "%!COMMENT_OFF_SERVER_SELECTED!%", "-->");
      PutHtml(text, "%!COMMENT_ON_SERVER_NOT_SELECTED!%", "");
      PutHtml(text, "%!COMMENT_OFF_SERVER_NOT_SELECTED!%", "");

      PutText(text, "%%SERVERNAME%%", s.ServerName.str());
      PutText(text, "%%SERVERPLATFORM%%", s.Platform.str());
      PutText(text, "%%SERVERWELCOMEMESSAGE%%", s.ServerWelcomeMessage.str());
      PutText(text, "%%SERVERVERSIONMAJOR%%", std::to_string(s.VersionMajor));
      PutText(text, "%%SERVERVERSIONMINOR%%", std::to_string(s.VersionMinor));
      PutText(text, "%%SERVERVERSIONRELEASE%%", std::to_string(s.VersionRelease));
      PutText(text, "%%SERVERVERSIONBUILD%%", std::to_string(s.VersionBuild));
      PutText(text, "%%SERVERMAXUSERS%%", std::to_string(s.ServerMaxUsers));
      PutHtml(text, "%%SERVERCFG_CODEC_CHECKBOXES%%", CodecCheckboxes(s));
      // Each codec also gets its own "%%SERVERCFG_CODEC_<WebKey>_SELECTED%%" placeholder, filled
      // with "checked" or with nothing.
      for (const TCodecInfo& codec : kCodecs) {
        PutHtml(text, "%%SERVERCFG_CODEC_" + std::string(codec.WebKey) + "_SELECTED%%",
                Checked(s.AllowCodec[codec.Number]));
      }
      PutText(text, "%%SERVERUDPPORT%%", std::to_string(s.ServerUDPPort));

      // Bit 1 is tested before bit 2, so a type with both bits reads as a clan server. With
      // neither bit set, only the type text is filled.
      if (s.ServerType & 1) {
        PutText(text, "%%SERVERTYPE%%", "Clan Server");
        PutHtml(text, "%%SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED%%", "selected");
        PutHtml(text, "%%SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED%%", "");
      } else if (s.ServerType & 2) {
        PutText(text, "%%SERVERTYPE%%", "Public Server");
        PutHtml(text, "%%SERVERCFG_SERVERTYPE_PUBLICSERVER_SELECTED%%", "selected");
        PutHtml(text, "%%SERVERCFG_SERVERTYPE_CLANSERVER_SELECTED%%", "");
      } else {
        PutText(text, "%%SERVERTYPE%%", "Invalid Server Type");
      }

      // Bit 1 of the flags decides the register type, and exactly one of the two options is marked
      // selected.
      if (s.ServerFlags & 1) {
        PutText(text, "%%SERVERREGISTERTYPE%%", "anyone");
        PutHtml(text, "%%SERVERCFG_SERVERREGISTERTYPE_ANYONE_SELECTED%%", "selected");
        PutHtml(text, "%%SERVERCFG_SERVERREGISTERTYPE_NONE_SELECTED%%", "");
      } else {
        PutText(text, "%%SERVERREGISTERTYPE%%", "none");
        PutHtml(text, "%%SERVERCFG_SERVERREGISTERTYPE_ANYONE_SELECTED%%", "");
        PutHtml(text, "%%SERVERCFG_SERVERREGISTERTYPE_NONE_SELECTED%%", "selected");
      }

      // The password itself is never shown, only whether there is one.
      PutText(text, "%%SERVERPASSWORD_STATE%%",
              s.ServerPassword.empty() ? "no password" : "a password is set");
      PutText(text, "%%SERVERUSERSONLINE%%", std::to_string(server->UsersOnline));
      PutText(text, "%%SERVERCHANNELS%%", std::to_string(server->Channels));

      if (account) {
        PutText(text, "%%SELECTED_CLIENT_LOGINNAME%%", account->LogInName.str());
        PutText(text, "%%SELECTED_CLIENT_REGISTEREDBY%%", account->RegisteredBy.str());
        PutText(text, "%%SELECTED_CLIENT_LOGINS%%", std::to_string(account->Logins));
        PutText(text, "%%SELECTED_CLIENT_LASTUPDATED%%", FormatTime(account->LastChanged));
        PutText(text, "%%SELECTED_CLIENT_REGISTERED%%", FormatTime(account->Created));
        // The masked privilege bits convert to bool, so any set bit checks the box.
        PutHtml(text, "%%SERVERCFG_CLIENT_RIGHTS_SERVERADMIN_SELECTED%%",
                Checked(account->PlayerPrivileges & kServerAdmin));
        PutHtml(text, "%%SERVERCFG_CLIENT_RIGHTS_SUPERSERVERADMIN_SELECTED%%",
                Checked(account->PlayerPrivileges & kSuperServerAdmin));
      }

      // The list is built only when the page has its marker. Pages without it neither read the
      // fragment file nor get a missing-fragment box.
      if (FindText(text, "%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%") != std::string::npos) {
        PutHtml(text, "%!SERVERCFG_DATABASE_CLIENT_MANAGER_CLIENTLIST!%",
                BuildClientList(*server, state));
      }
    } else {
      PutHtml(text, "%!COMMENT_ON_SERVER_SELECTED!%", "");
      PutHtml(text, "%!COMMENT_OFF_SERVER_SELECTED!%", "");
      PutHtml(text, "%!COMMENT_ON_SERVER_NOT_SELECTED!%", "<!--");
      PutHtml(text, "%!COMMENT_OFF_SERVER_NOT_SELECTED!%", "-->");
      PutHtml(text, "%%SERVERNAME%%", "");
    }

    if (FindText(text, kOnlineListMarker) != std::string::npos) {
      // The online list marker is cleared even without a server, so it never shows in the page.
      PutHtml(text, kOnlineListMarker, server ? BuildOnlineList(*server, state) : "");
    }

    if (FindText(text, "%!SERVERCFG_SERVER_MANAGER_SERVERLIST!%") != std::string::npos) {
      // The server list does not depend on a selection, so it is filled in either branch.
      PutHtml(text, "%!SERVERCFG_SERVER_MANAGER_SERVERLIST!%", BuildServerList(state));
    }

    // A box shows what the server kept for it in this session, and nothing
    // at all for an id it does not know: no text or target comes from the URL.
    const std::optional<TMessageBox> box = state.Session.FindBox(params.Get("box"));
    // An id it does not know (a box of another session, an old link, a
    // crafted one) shows a box that only says so and leads back.
    const auto from_box = [&](std::string_view page, std::string TMessageBox::*field,
                              const char* fallback) {
      // A kept box serves only the page it was made for: an ok box's id on error_box.html yields
      // the fallbacks, and so does an unknown id.
      if (!box || box->Page != page) return std::string(fallback);
      // `field` is a pointer to one string member of TMessageBox, so one lambda serves every value
      // of the three pages.
      return (*box).*field;
    };
    constexpr const char* kNoTitle = "no message";
    constexpr const char* kNoText = "this message is no longer available";
    PutText(text, "%%ERROR_TITLE%%", from_box("error_box.html", &TMessageBox::Title, kNoTitle));
    PutText(text, "%%ERROR_TEXT%%", from_box("error_box.html", &TMessageBox::Text, kNoText));
    PutText(text, "%%ERROR_URL%%", from_box("error_box.html", &TMessageBox::Url, "index.html"));
    PutText(text, "%%OK_TITLE%%", from_box("ok_box.html", &TMessageBox::Title, kNoTitle));
    PutText(text, "%%OK_TEXT%%", from_box("ok_box.html", &TMessageBox::Text, kNoText));
    PutText(text, "%%OK_URL%%", from_box("ok_box.html", &TMessageBox::Url, "index.html"));
    PutText(text, "%%CHOICE_TITLE%%", from_box("choice_box.html", &TMessageBox::Title, kNoTitle));
    PutText(text, "%%CHOICE_TEXT%%", from_box("choice_box.html", &TMessageBox::Text, kNoText));
    PutText(text, "%%CHOICE_URL_YES%%",
            from_box("choice_box.html", &TMessageBox::Url, "index.html"));
    PutText(text, "%%CHOICE_YES%%", from_box("choice_box.html", &TMessageBox::Yes, "back"));
    PutText(text, "%%CHOICE_URL_NO%%",
            from_box("choice_box.html", &TMessageBox::UrlNo, "index.html"));
    PutText(text, "%%CHOICE_NO%%", from_box("choice_box.html", &TMessageBox::No, "back"));

    // Every form and command link of the pages carries the session's token.
    PutText(text, "%%TOKEN%%", state.Session.Token());
    // "admin" or "account": the pages hide what only an administrator may use.
    PutHtml(text, "%%ACCOUNT_RIGHTS%%", state.ServerAdmin ? "admin" : "account");
    PutText(text, "%%LOGGEDINUSERNAME%%", state.Request.UserName);
    PutText(text, "%%CURRENT_DATETIME%%",
            FormatDateTime(context_.Settings.DateTimeFormat, context_.Now()));
  } catch (const std::exception& e) {
    // Whatever was replaced before the exception stays in the text, and any later markers remain
    // unreplaced.
    LogException(e);
  }
  return text;
}

std::string TPageRenderer::BuildServerList(TRequestState& state) const {
  // The fragment is checked before loading, so a missing file raises an error box instead of
  // silently leaving the list empty.
  if (!context_.Root.TemplateExists(kServerListFragment)) {
    MissingFragment(state, kServerListFragment);
    return {};
  }
  const std::string fragment = context_.Root.LoadTemplate(kServerListFragment);
  std::vector<TServerView> servers;
  // A super administrator sees every server. Anyone else sees only the server of the login's
  // account, and nothing when that server is gone.
  if (state.Login.SuperAdmin) {
    servers = ViewServers(context_.Servers);
  } else if (auto own = ViewServer(context_.Servers, state.Login.ServerID)) {
    servers.push_back(std::move(*own));
  }
  const std::string selected = state.SelectedServer();
  std::string result;
  for (const TServerView& server : servers) {
    // Each fragment is filled on its own: a value can never reach the
    // placeholders of another server's fragment.
    std::string item = fragment;
    PutText(item, "%%SERVER_NAME%%", server.Settings->ServerName.str());
    PutText(item, "%%SERVER_ID%%", server.ConfigName);
    PutText(item, "%%SERVER_USERSONLINE%%", std::to_string(server.UsersOnline));
    PutText(item, "%%SERVER_MAXUSERS%%", std::to_string(server.Settings->ServerMaxUsers));
    PutText(item, "%%SERVER_UDPPORT%%", std::to_string(server.Settings->ServerUDPPort));
    // "current" marks the row whose id equals the request's selected server.
    PutHtml(item, "%%SERVER_CURRENT%%", server.ConfigName == selected ? "current" : "");
    result += item;
  }
  return result;
}

std::string TPageRenderer::BuildClientList(const TServerView& server, TRequestState& state) const {
  if (!context_.Root.TemplateExists(kClientListFragment)) {
    MissingFragment(state, kClientListFragment);
    return {};
  }
  const std::string fragment = context_.Root.LoadTemplate(kClientListFragment);
  std::string result;
  // Accounts come in the store's order for this server's config name, and each row's values are
  // escaped.
  for (const TClientObject& account : ListUsers(context_.Database, server.ConfigName)) {
    std::string item = fragment;
    PutText(item, "%%CLIENT_NAME%%", account.NickName.str());
    PutText(item, "%%CLIENT_LOGINNAME%%", account.LogInName.str());
    PutText(item, "%%CLIENT_LASTUPDATED%%", FormatTime(account.LastChanged));
    PutText(item, "%%CLIENT_REGISTERED%%", FormatTime(account.Created));
    PutText(item, "%%CLIENT_LOGINS%%", std::to_string(account.Logins));
    PutText(item, "%%CLIENT_RIGHTS%%", RightsText(account.PlayerPrivileges));
    result += item;
  }
  return result;
}

std::string TPageRenderer::BuildOnlineList(const TServerView& server, TRequestState& state) const {
  // Both fragments are checked first, so a missing one yields an error box and an empty list
  // before any snapshot is taken.
  for (const char* file : {kChannelListFragment, kPlayerListFragment}) {
    if (!context_.Root.TemplateExists(file)) {
      MissingFragment(state, file);
      return {};
    }
  }
  const std::optional<TOnlineView> online =
      ViewOnline(context_.Servers, server.ConfigName, context_.Now());
  // A server that is not running yields no rows and an empty list.
  if (!online) return {};
  const std::string channel_fragment = context_.Root.LoadTemplate(kChannelListFragment);
  const std::string player_fragment = context_.Root.LoadTemplate(kPlayerListFragment);
  // Each channel's players, in the view's order (one pass over the players).
  std::map<uint32_t, std::vector<const TOnlinePlayer*>> in_channel;
  // Players are grouped by channel and keep the view's nick order within each group. A player
  // whose channel id matches no listed channel is never shown.
  for (const TOnlinePlayer& player : online->Players)
    in_channel[player.ChannelId].push_back(&player);
  std::string result;
  for (const TOnlineChannel& channel : online->Channels) {
    std::string players;
    const auto found = in_channel.find(channel.Id);
    const size_t count = found == in_channel.end() ? 0 : found->second.size();
    for (size_t i = 0; i < count; ++i) {
      const TOnlinePlayer& player = *found->second[i];
      std::string item = player_fragment;
      PutText(item, "%%PLAYER_ID%%", std::to_string(player.Id));
      PutText(item, "%%PLAYER_NICK%%", player.Nick);
      // An anonymous player shows "-" instead of an empty login name.
      PutText(item, "%%PLAYER_LOGINNAME%%", player.LogInName.empty() ? "-" : player.LogInName);
      PutText(item, "%%PLAYER_ONLINE%%", DurationText(player.SecondsOnline));
      PutText(item, "%%PLAYER_PING%%", std::to_string(player.Ping));
      char loss[16];
      // Loss is in hundredths of a percent, so 1234 prints as "12.34" and 5 as "0.05".
      std::snprintf(loss, sizeof loss, "%u.%02u", player.Loss / 100u, player.Loss % 100u);
      PutText(item, "%%PLAYER_LOSS%%", loss);
      PutText(item, "%%PLAYER_FLAGS%%", PlayerFlagsText(player));
      players += item;
    }
    // The channel's own values first: the player rows are HTML by now.
    std::string item = channel_fragment;
    PutText(item, "%%CHANNEL_NAME%%", channel.Name);
    PutText(item, "%%CHANNEL_ID%%", std::to_string(channel.Id));
    // "top" or "sub", by whether the channel has a parent.
    PutHtml(item, "%%CHANNEL_LEVEL%%", channel.Parent < 0 ? "top" : "sub");
    // The count is the number of rows built for the channel, or 0 when no player is in it.
    PutText(item, "%%CHANNEL_PLAYERS%%", std::to_string(count));
    PutHtml(item, "%!CHANNEL_PLAYERLIST!%", players);
    result += item;
  }
  return result;
}

}  // namespace halvane
