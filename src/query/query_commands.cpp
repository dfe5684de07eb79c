/*
 * Dispatches one parsed query line to its command handler and provides the helpers that the
 * handlers share. HandleLine parses the line, picks a handler from a table indexed by the
 * command's enum value, and runs it on a TCall that bundles the connection state, the parameters
 * and the reply string. Handlers check login and selection and resolve a server from the selection
 * or from a port. They reach a server only by name, through VisitServer, so each access happens
 * under the server list's lock.
 */
#include "query/query_commands.h"

#include <exception>
#include <iterator>

#include "common/text.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "logging/log.h"
#include "query/query_lines.h"

namespace halvane {

namespace {

// Error messages are at most this long, so the whole line stays within 36.
constexpr size_t kMaxErrorMessage = 29;

}  // namespace

void TQueryCommands::TCall::Line(std::string_view text) {
  Reply.append(text).append("\r\n");
}

void TQueryCommands::TCall::SendOK() {
  Line("OK");
}

void TQueryCommands::TCall::SendError(std::string_view message) {
  // The message is cut so that "ERROR, " (7 characters) plus 29 gives at most 36 before CRLF; an
  // exception's text is cut the same way.
  Line("ERROR, " + CutTo(message, kMaxErrorMessage));
}

TQueryCommands::TQueryCommands(TQueryEnvironment environment) : env_(std::move(environment)) {}

std::vector<std::string> TQueryCommands::ListedNames() const {
  std::vector<std::string> names;
  for (const auto& entry : env_.Servers.GetServerList()) names.push_back(entry.first);
  return names;
}

TQueryConnectionData TQueryCommands::NewConnection(std::string peer_address) const {
  TQueryConnectionData data;
  data.Servers = ListedNames();
  data.PeerAddress = std::move(peer_address);
  return data;
}

bool TQueryCommands::HandleLine(TQueryConnectionData& data, std::string_view line,
                                std::string& reply) {
  std::optional<TQueryRequest> request = ParseQueryLine(line);
  if (!request) {
    // An unrecognised line gets a bare lower-case "error" with no message, and the connection
    // stays open.
    reply.append("error\r\n");
    return true;
  }
  // quit appends nothing to the reply.
  if (request->Command == TQueryCommand::qcQuit) return false;
  // In the order of TQueryCommand.
  static constexpr void (TQueryCommands::*kHandlers[])(TCall&) = {
      &TQueryCommands::ServerPorts,   &TQueryCommands::PlayerList,    &TQueryCommands::ChannelList,
      &TQueryCommands::Version,       &TQueryCommands::Select,        &TQueryCommands::ServerInfo,
      &TQueryCommands::Message,       &TQueryCommands::MessageAll,    &TQueryCommands::StartServer,
      &TQueryCommands::StopServer,    &TQueryCommands::RestartServer, &TQueryCommands::AddServer,
      &TQueryCommands::SetSetting,    &TQueryCommands::Login,         &TQueryCommands::AddAccount,
      &TQueryCommands::DeleteAccount,
  };
  // qcQuit is last in the enum and has no handler, so the table needs exactly one entry for each
  // enum value before it, in the same order; adding a command means changing both.
  static_assert(std::size(kHandlers) == static_cast<size_t>(TQueryCommand::qcQuit));
  TCall call{data, request->Params, reply};
  try {
    (this->*kHandlers[static_cast<size_t>(request->Command)])(call);
  } catch (const std::exception& e) {
    // A command that failed half-way still ends with a status line, so that
    // the client does not wait for one.
    Log(lmtError, lmdAll, "TCPQUERY", std::string("TTCPQuery: command failed: ") + e.what());
    // A handler may have appended lines before it threw, so the reply then holds those lines
    // followed by this error line.
    call.SendError(e.what());
  }
  return true;
}

bool TQueryCommands::NeedsLogin(TCall& call) {
  if (call.Data.LoggedIn) return true;
  call.SendError("not logged in");
  return false;
}

bool TQueryCommands::NeedsLoginAndSelection(TCall& call) {
  if (!NeedsLogin(call)) return false;
  // Example: a client that is logged in but has no selection gets "ERROR, no server selected"; a
  // client that is not logged in gets only "ERROR, not logged in".
  if (call.Data.SelectedServer) return true;
  call.SendError("no server selected");
  return false;
}

std::string TQueryCommands::ResolveServer(TCall& call) {
  if (call.Data.SelectedServer) return *call.Data.SelectedServer;
  if (call.Params.empty()) {
    call.SendError("paramcount invalid");
    return {};
  }
  // Example: "8767" gives 8767; "8767x" or " 8767" fail with a convert error; "0" and "-5" parse
  // but are refused below.
  const std::optional<int32_t> port = ParseQueryInt(call.Params[0]);
  if (!port) {
    call.SendError("convert error");
    return {};
  }
  if (*port <= 0) {
    call.SendError("invalid server port");
    return {};
  }
  // Only the connection's snapshot is searched, in snapshot order, and stopped servers on the port
  // are passed over, so the first running server on that port wins.
  for (const std::string& name : call.Data.Servers) {
    bool match = false;
    env_.Servers.VisitServer(name, [&](TServerObject& server) {
      match = server.Running() && server.Voice().Settings()->ServerUDPPort == *port;
    });
    if (match) return name;
  }
  call.SendError("serverport not found");
  return {};
}

bool TQueryCommands::WithServer(TCall& call, const std::string& name, const TVisit& visit) {
  bool ran = false;
  env_.Servers.VisitServer(name, [&](TServerObject& server) {
    // A name that is still listed but no longer running is treated like an unlisted one.
    if (!server.Running()) return;
    visit(server);
    ran = true;
  });
  if (!ran) {
    // The selection is cleared only when it names this server, so a failure on a server resolved
    // by port leaves a different selection in place.
    if (call.Data.SelectedServer == name) call.Data.SelectedServer.reset();
    call.SendError("serverport not found");
  }
  return ran;
}

std::vector<std::string> TQueryCommands::LiveSnapshot(const TQueryConnectionData& data) {
  std::vector<std::string> live;
  for (const std::string& name : data.Servers) {
    bool running = false;
    // A name that is no longer listed never runs the lambda and stays false.
    env_.Servers.VisitServer(name, [&](TServerObject& server) { running = server.Running(); });
    if (running) live.push_back(name);
  }
  return live;
}

}  // namespace halvane
