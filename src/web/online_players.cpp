/*
 * Copies a running server's channel and player rows out of one snapshot taken inside VisitServer,
 * then, after the visit returns, puts the channels in tree order and the players in nick order.
 * The kick goes through the same kind of visit. DurationText and PlayerFlagsText turn a player row
 * into the page's text.
 */
#include "web/online_players.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "host/server_list.h"
#include "host/server_object.h"
#include "protocol/flags.h"

namespace halvane {

namespace {

// Whole seconds from `then` to `now`; 0 when negative or too large.
uint32_t SecondsSince(TDateTime then, TDateTime now) {
  // The difference is multiplied by 86400 to get seconds and rounded to the nearest. The negated
  // comparison also sends NaN to 0.
  const double seconds = std::round((now - then) * 86400.0);
  if (!(seconds >= 0) || seconds > 4294967295.0) return 0;
  return static_cast<uint32_t>(seconds);
}

bool Before(const TOnlineChannel& a, const TOnlineChannel& b) {
  // Order first, then name, then id, so channels with equal order and name still sort strictly.
  return std::tie(a.Order, a.Name, a.Id) < std::tie(b.Order, b.Name, b.Id);
}

// Each top-level channel, then its subchannels; a subchannel whose parent
// is gone comes last, so that no channel is ever dropped from the page.
// O(n log n): players may create many channels.
std::vector<TOnlineChannel> TreeOrder(std::vector<TOnlineChannel> channels) {
  // Sorting first makes every index list in `children` ascending, so each group of subchannels
  // comes out in Order, name and id order too.
  std::sort(channels.begin(), channels.end(), Before);
  std::map<int64_t, std::vector<size_t>> children;  // parent id -> indices, sorted
  for (size_t i = 0; i < channels.size(); ++i) {
    if (channels[i].Parent >= 0) children[channels[i].Parent].push_back(i);
  }
  std::vector<TOnlineChannel> ordered;
  ordered.reserve(channels.size());
  for (const TOnlineChannel& channel : channels) {
    if (channel.Parent >= 0) continue;
    ordered.push_back(channel);
    const auto found = children.find(channel.Id);
    if (found == children.end()) continue;
    for (size_t j : found->second) ordered.push_back(channels[j]);
    // Erasing a claimed group leaves in `children` only the groups that no top-level channel took.
    // These are appended after all the trees, by ascending parent id.
    children.erase(found);
  }
  for (const auto& [parent, orphans] : children) {
    for (size_t j : orphans) ordered.push_back(channels[j]);
  }
  return ordered;
}

}  // namespace

std::optional<TOnlineView> ViewOnline(TServerList& servers, const std::string& config_name,
                                      TDateTime now) {
  std::optional<TServerSnapshot> snapshot;
  if (config_name.empty()) return std::nullopt;
  servers.VisitServer(config_name, [&](TServerObject& server) {
    // Only the snapshot is taken while the visit runs. A stopped server leaves `snapshot` empty,
    // and the result is then none.
    if (server.Running()) snapshot = server.Voice().Snapshot(TSnapshotDetail::sdRows);
  });
  if (!snapshot) return std::nullopt;
  TOnlineView view;
  for (const TChannelRow& channel : snapshot->ChannelRows) {
    view.Channels.push_back(
        {channel.Id, channel.Parent, channel.Order, channel.Flags, channel.Name});
  }
  for (const TPlayerRow& player : snapshot->PlayerRows) {
    if (player.Leaving) continue;
    TOnlinePlayer row;
    row.Id = player.Id;
    row.ChannelId = player.ChannelId;
    row.Nick = player.Nick;
    row.LogInName = player.LogInName;
    row.SecondsOnline = SecondsSince(player.LoginTime, now);
    row.Ping = player.AveragePing;
    row.Loss = player.PacketLoss;
    row.ChannelPrivileges = player.ChannelPrivileges;
    row.PlayerPrivileges = player.PlayerPrivileges;
    row.PlayerFlags = player.PlayerFlags;
    view.Players.push_back(std::move(row));
  }
  view.Channels = TreeOrder(std::move(view.Channels));
  // Equal nicks are ordered by id: two "Bob" rows with ids 9 and 4 come out as 4, then 9.
  std::stable_sort(view.Players.begin(), view.Players.end(),
                   [](const TOnlinePlayer& a, const TOnlinePlayer& b) {
                     return std::tie(a.Nick, a.Id) < std::tie(b.Nick, b.Id);
                   });
  return view;
}

TKickOutcome KickOnlinePlayer(TServerList& servers, const std::string& config_name,
                              uint32_t player_id, std::string_view nick, std::string_view by_name,
                              std::string_view reason) {
  // Stays koNoServer when the callback never sets it, that is when the named server is not visited
  // or is not running.
  TKickOutcome outcome = TKickOutcome::koNoServer;
  servers.VisitServer(config_name, [&](TServerObject& server) {
    if (server.Running()) outcome = server.Voice().Kick(player_id, nick, by_name, reason);
  });
  return outcome;
}

std::string DurationText(uint32_t seconds) {
  // 3725 s gives "1:02:05" and 90061 s gives "25:01:01"; the hours are not wrapped at 24.
  const uint32_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u:%02u", hours, minutes, rest);
  return text;
}

std::string PlayerFlagsText(const TOnlinePlayer& player) {
  struct TWord {
    bool on;
    const char* word;
  };
  // Fixed order: player privileges, then channel privileges, then player flags. A server admin
  // with voice gives "server-admin voice", and nothing set gives an empty string.
  const TWord words[] = {
      {(player.PlayerPrivileges & kServerAdmin) != 0, "server-admin"},
      {(player.PlayerPrivileges & kRegistered) != 0, "registered"},
      {(player.ChannelPrivileges & kChannelAdmin) != 0, "channel-admin"},
      {(player.ChannelPrivileges & kOperator) != 0, "operator"},
      {(player.ChannelPrivileges & kVoice) != 0, "voice"},
      {(player.PlayerFlags & kVoiceRequested) != 0, "requests-voice"},
      {(player.PlayerFlags & kNoWhisper) != 0, "no-whisper"},
  };
  std::string text;
  for (const TWord& w : words) {
    if (!w.on) continue;
    if (!text.empty()) text += ' ';
    text += w.word;
  }
  return text;
}

}  // namespace halvane
