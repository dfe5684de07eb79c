#pragma once
// Who is online on a virtual server, for the "Online" page, and the
// administration's kick.
//
// Both go through the server's voice side under the server list's lock
// (TVoiceServer::Snapshot, TVoiceServer::Kick); the rows are ordered and
// formatted after it is released. Any thread; the caller holds no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "voice/voice_server.h"

namespace halvane {

class TServerList;

struct TOnlineChannel {
  uint32_t Id = 0;
  int32_t Parent = -1;  // -1 for a top-level channel
  uint16_t Order = 0;
  uint16_t Flags = 0;
  std::string Name;
};

struct TOnlinePlayer {
  uint32_t Id = 0;
  uint32_t ChannelId = 0;
  std::string Nick;
  std::string LogInName;  // empty for an anonymous player
  uint32_t SecondsOnline = 0;
  int32_t Ping = 0;   // ms
  uint16_t Loss = 0;  // hundredths of a percent
  uint16_t ChannelPrivileges = 0;
  uint16_t PlayerPrivileges = 0;
  uint32_t PlayerFlags = 0;
};

// Channels in tree order: each top-level channel followed by its
// subchannels, each level by Order and then name. Players by nick.
struct TOnlineView {
  std::vector<TOnlineChannel> Channels;
  std::vector<TOnlinePlayer> Players;
};

// The rows of the running server `config_name`; none when no listed server
// has that name or it is not running. Players already leaving (kicked,
// their connection closing) are left out.
std::optional<TOnlineView> ViewOnline(TServerList& servers, const std::string& config_name,
                                      TDateTime now);

// Kicks the player `player_id` from the server as a moderator's kick does
// (the notification to everybody who sees it, the same log line), by the
// administration (by 0), named `by_name` in the log. `nick` must be the
// player's: a page older than the player's id gets koNoPlayer.
TKickOutcome KickOnlinePlayer(TServerList& servers, const std::string& config_name,
                              uint32_t player_id, std::string_view nick, std::string_view by_name,
                              std::string_view reason);

// "h:mm:ss" (hours unbounded).
std::string DurationText(uint32_t seconds);
// The player's privileges and flags as short words, separated by blanks.
std::string PlayerFlagsText(const TOnlinePlayer& player);

}  // namespace halvane
