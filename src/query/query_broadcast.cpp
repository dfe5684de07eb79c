// The commands that send text to players: msg and msgall.
#include <exception>

#include "host/server_list.h"
#include "host/server_object.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "query/query_commands.h"
#include "query/query_lines.h"
#include "transport/packet_buffers.h"

namespace halvane {

namespace {

// The sender a player sees, and the value the message carries.
constexpr const char* kSenderName = "SERVER";
constexpr uint32_t kMessageValue = 255;

}  // namespace

void TQueryCommands::Message(TCall& call) {
  if (!NeedsLogin(call)) return;
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  // Without a selection the first parameter is the port, and it is part of
  // the text as well.
  const PacketPtr message =
      Encode(TTextMessage{JoinParams(call.Params, 0), kMessageValue, kSenderName});
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    TServerRecord& record = server.Record();
    TClientList& clients = *record.Clients;
    TMutexLock players(clients.Lock);
    for (const auto& player : clients.Items) {
      PacketPtr packet = message->Clone();
      AddressTo(*packet, player->ConnectionId, player->PlayerId);
      try {
        record.PacketBuffer->SendPacket(std::move(packet), false);
      } catch (const std::exception&) {
        // A player whose queue is full misses this message; the others get it.
      }
    }
  });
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
