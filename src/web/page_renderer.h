#pragma once
// TPageRenderer: fills the template pages of the document root (every file
// whose name contains ".htm") before they are sent.
//
// Include markers "%%INCLUDE%name%" are replaced by that file of the root
// (nested includes are expanded up to kMaxIncludeDepth levels), then the
// placeholders "%%NAME%%", conditional markers and list markers "%!NAME!%"
// by the values of the request's selected server, a selected account, the
// message box the session keeps under the request's "box" id, the session's
// page token ("%%TOKEN%%") and generated lists, in a fixed order. Every value from
// a server, an account or a request is HTML-escaped (and its "%" with it, so
// no value is ever read as a marker); what is HTML by design (included
// files, list fragments, comment brackets, "checked"/"selected", the codec
// boxes of "%%SERVERCFG_CODEC_CHECKBOXES%%", whose names are escaped) is not.
//
// Runs on the request's thread. Servers are read through TServerView
// snapshots (the server list's lock is held while one is taken), accounts
// through the account store (which takes the database's lock).

#include <string>
#include <string_view>

#include "web/server_view.h"
#include "web/web_context.h"

namespace halvane {

class TPageRenderer {
 public:
  static constexpr int kMaxIncludeDepth = 16;

  explicit TPageRenderer(const TWebContext& context) : context_(context) {}

  // Serves the template at `full_path` (inside the root) as the answer;
  // false (and a warning in the log) when there is no such file.
  bool ServePage(const std::string& full_path, TRequestState& state) const;

  std::string ExpandIncludes(std::string_view text) const;
  std::string ReplacePlaceholders(std::string text, TRequestState& state) const;
  // One "server_manager_serverlist.html" fragment per server the request
  // may manage: every server for a super-administrator, else its own.
  std::string BuildServerList(TRequestState& state) const;
  // One "database_client_manager_clientlist.html" fragment per account of
  // `server`, in database order.
  std::string BuildClientList(const TServerView& server, TRequestState& state) const;
  // One "online_channellist.html" fragment per channel of `server` in tree
  // order, each with one "online_playerlist.html" fragment per player in it.
  std::string BuildOnlineList(const TServerView& server, TRequestState& state) const;

 private:
  std::string Expand(std::string_view text, int depth) const;
  // A stored date-time in the "DateTimeFormat" setting; "-" for none.
  std::string FormatTime(TDateTime when) const;

  const TWebContext& context_;
};

}  // namespace halvane
