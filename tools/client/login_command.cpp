// halvane-client login: the server, its channel tree and the players, as
// text or as JSON.
#include <cstdio>
#include <string>

#include "client/protocol_text.h"
#include "client_commands.h"
#include "json_text.h"

namespace halvane {

namespace {

std::string VersionText(const std::array<uint16_t, 4>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::string ServerTypeText(uint16_t type) {
  // Bit 0 is tested before bit 1, so type 3 reads "clan". A type with neither bit set, such as 0
  // or 4, is shown by number as "type 0" or "type 4".
  std::string text = (type & 1) ? "clan" : (type & 2) ? "public" : "type " + std::to_string(type);
  return text;
}

// Counts the players whose ChannelId matches by adding each comparison as 0 or 1. The channel
// listing calls this once per channel, so it costs channels × players.
size_t PlayersIn(const TServerView& view, uint32_t channel) {
  size_t n = 0;
  for (const TPlayerInfo& p : view.Players()) n += p.ChannelId == channel;
  return n;
}

void PrintText(const TClientSession& session) {
  const TLoginAnswer& a = session.Answer();
  const TServerView& view = session.View();
  std::printf("server: %s (%s %s), %s, %zu of %u players visible\n", a.ServerName.c_str(),
              a.Platform.c_str(), VersionText(a.Version).c_str(),
              ServerTypeText(a.ServerType).c_str(), view.Players().size(), a.MaxUsers);
  std::printf("welcome: %s\n", a.WelcomeMessage.c_str());
  // The session's channel or player may be missing from the view. The channel then prints as "?"
  // and the nick as an empty string.
  const TChannelInfo* here = view.FindChannel(session.ChannelId());
  std::printf("you: \"%s\" (id %u) in \"%s\" (id %u)\n",
              view.FindPlayer(session.PlayerId())
                  ? view.FindPlayer(session.PlayerId())->NickName.c_str()
                  : "",
              session.PlayerId(), here ? here->Name.c_str() : "?", session.ChannelId());
  std::printf("channels:\n");
  for (const TChannelInfo* c : view.ChannelTree()) {
    // Channels come in ChannelTree order. Top-level channels (Parent == -1) get a two-space indent
    // and the others four.
    std::printf("%s%s (id %u) flags %s, codec %s, %zu/%u players, order %u",
                c->Parent == -1 ? "  " : "    ", c->Name.c_str(), c->Id,
                ChannelFlagsText(c->Flags).c_str(), CodecName(c->Codec).c_str(),
                PlayersIn(view, c->Id), c->MaxUsers, c->Order);
    if (!c->Topic.empty()) std::printf(", topic \"%s\"", c->Topic.c_str());
    if (!c->Description.empty()) std::printf(", description \"%s\"", c->Description.c_str());
    std::printf("\n");
  }
  std::printf("players:\n");
  for (const TPlayerInfo& p : view.Players()) {
    const TChannelInfo* c = view.FindChannel(p.ChannelId);
    std::printf("  %s (id %u) in %s (id %u), server %s, channel %s\n", p.NickName.c_str(), p.Id,
                c ? c->Name.c_str() : "?", p.ChannelId,
                PlayerPrivilegesText(p.PlayerPrivileges).c_str(),
                ChannelPrivilegesText(p.ChannelPrivileges).c_str());
  }
}

// Builds the whole document in one string and writes it as a single line ending in a newline.
// Flags are given both as the raw number and as names.
void PrintJson(const TClientSession& session) {
  const TLoginAnswer& a = session.Answer();
  const TServerView& view = session.View();
  std::string out = "{";
  out += "\"server\":{\"name\":" + JsonString(a.ServerName) +
         ",\"platform\":" + JsonString(a.Platform) +
         ",\"version\":" + JsonString(VersionText(a.Version)) +
         ",\"type\":" + std::to_string(a.ServerType) +
         ",\"flags\":" + std::to_string(a.ServerFlags) +
         ",\"max_users\":" + std::to_string(a.MaxUsers) +
         ",\"codec_mask\":" + std::to_string(a.CodecMask) + "}";
  out += ",\"welcome\":" + JsonString(a.WelcomeMessage);
  out += ",\"player_id\":" + std::to_string(session.PlayerId());
  out += ",\"channel_id\":" + std::to_string(session.ChannelId());
  out += ",\"channels\":[";
  bool first = true;
  for (const TChannelInfo* c : view.ChannelTree()) {
    // The first flag keeps the separating comma off the first element. The players array reuses it
    // after resetting it.
    out += first ? "" : ",";
    first = false;
    // The parent is written as stored, so a top-level channel carries the same value that the text
    // form compares with -1.
    out += "{\"id\":" + std::to_string(c->Id) + ",\"parent\":" + std::to_string(c->Parent) +
           ",\"name\":" + JsonString(c->Name) + ",\"topic\":" + JsonString(c->Topic) +
           ",\"description\":" + JsonString(c->Description) +
           ",\"flags\":" + std::to_string(c->Flags) +
           ",\"flag_names\":" + JsonString(ChannelFlagsText(c->Flags)) +
           ",\"codec\":" + std::to_string(c->Codec) + ",\"order\":" + std::to_string(c->Order) +
           ",\"max_users\":" + std::to_string(c->MaxUsers) +
           ",\"players\":" + std::to_string(PlayersIn(view, c->Id)) + "}";
  }
  out += "],\"players\":[";
  first = true;
  for (const TPlayerInfo& p : view.Players()) {
    out += first ? "" : ",";
    first = false;
    out += "{\"id\":" + std::to_string(p.Id) + ",\"nick\":" + JsonString(p.NickName) +
           ",\"channel_id\":" + std::to_string(p.ChannelId) +
           ",\"channel_privileges\":" + std::to_string(p.ChannelPrivileges) +
           ",\"player_privileges\":" + std::to_string(p.PlayerPrivileges) +
           ",\"flags\":" + std::to_string(p.Flags) + "}";
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

// Only the output format depends on options: Json picks PrintJson, otherwise PrintText. The result
// is always kExitOk.
int RunLogin(const TClientOptions& options, TClientSession& session) {
  if (options.Json) {
    PrintJson(session);
  } else {
    PrintText(session);
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace halvane
