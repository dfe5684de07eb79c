// The commands that send text to players: msg and msgall.
#include "host/server_list.h"
#include "host/server_object.h"
#include "query/query_commands.h"
#include "query/query_lines.h"

namespace halvane {

namespace {

// The sender a player sees.
constexpr const char* kSenderName = "SERVER";

}  // namespace

void TQueryCommands::Message(TCall& call) {
  if (!NeedsLogin(call)) return;
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  // Without a selection the first parameter is the port, and it is part of
  // the text as well.
  const std::string text = JoinParams(call.Params, 0);
  // A player whose queue is full misses the message; the others get it.
  const bool found = WithServer(
      call, name, [&](TServerObject& server) { server.Voice().Broadcast(text, kSenderName); });
  if (found) call.SendOK();
}

void TQueryCommands::MessageAll(TCall& call) {
  if (!NeedsLogin(call)) return;
  const std::optional<std::string> remembered = call.Data.SelectedServer;
  for (const std::string& name : LiveSnapshot(call.Data)) {
    call.Data.SelectedServer = name;
    Message(call);
  }
  call.Data.SelectedServer = remembered;
  call.SendOK();
}

}  // namespace halvane
