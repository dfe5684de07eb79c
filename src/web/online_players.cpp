#include "web/online_players.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>

#include "channels/channels.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "protocol/flags.h"
#include "transport/packet_buffers.h"
#include "voice/announce.h"
#include "voice/event_context.h"
#include "voice/player_registry.h"

namespace halvane {

namespace {

// Whole seconds from `then` to `now`; 0 when negative or too large.
uint32_t SecondsSince(TDateTime then, TDateTime now) {
  const double seconds = std::round((now - then) * 86400.0);
  if (!(seconds >= 0) || seconds > 4294967295.0) return 0;
  return static_cast<uint32_t>(seconds);
}

bool Before(const TOnlineChannel& a, const TOnlineChannel& b) {
  return std::tie(a.Order, a.Name, a.Id) < std::tie(b.Order, b.Name, b.Id);
}

// Each top-level channel, then its subchannels; a subchannel whose parent
// is gone comes last, so that no channel is ever dropped from the page.
// O(n log n): players may create many channels.
std::vector<TOnlineChannel> TreeOrder(std::vector<TOnlineChannel> channels) {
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
  std::optional<TOnlineView> view;
  if (config_name.empty()) return view;
  servers.VisitServer(config_name, [&](TServerObject& server) {
    TServerRecord& record = server.Record();
    if (!server.Running() || !record.Clients || !record.Channels || !record.PacketBuffer) return;
    view.emplace();
    {
      TMutexLock players(record.Clients->Lock);
      TChannelsLock channels(*record.Channels);
      for (const auto& channel : record.Channels->List()) {
        view->Channels.push_back(
            {channel->Id, channel->Parent, channel->Order, channel->Flags, channel->Name.str()});
      }
      for (const auto& player : record.Clients->Items) {
        if (player->LeaveAnnounced) continue;
        TOnlinePlayer row;
        row.Id = player->PlayerId;
        row.ChannelId = player->ChannelId;
        row.Nick = player->NickName.str();
        row.LogInName = player->LogInName.str();
        row.SecondsOnline = SecondsSince(player->LoginTime, now);
        row.ChannelPrivileges = player->ChannelPrivileges;
        row.PlayerPrivileges = player->PlayerPrivileges;
        row.PlayerFlags = player->PlayerFlags;
        view->Players.push_back(std::move(row));
      }
    }
    // The buffer's lock (innermost) once per player, after the others.
    for (TOnlinePlayer& row : view->Players) {
      TConnectionStats stats;
      if (!record.PacketBuffer->GetConnectionStats(row.Id, stats)) continue;
      row.Ping = stats.AveragePing;
      row.Loss = stats.PacketLoss;
    }
  });
  if (view) {
    view->Channels = TreeOrder(std::move(view->Channels));
    std::stable_sort(view->Players.begin(), view->Players.end(),
                     [](const TOnlinePlayer& a, const TOnlinePlayer& b) {
                       return std::tie(a.Nick, a.Id) < std::tie(b.Nick, b.Id);
                     });
  }
  return view;
}

TKickOutcome KickOnlinePlayer(TServerList& servers, const std::string& config_name,
                              uint32_t player_id, std::string_view nick, std::string_view by_name,
                              std::string_view reason) {
  TKickOutcome outcome = TKickOutcome::koNoServer;
  std::vector<std::string> log_lines;
  servers.VisitServer(config_name, [&](TServerObject& server) {
    TServerRecord& record = server.Record();
    if (!server.Running() || !record.Clients || !record.Channels || !record.PacketBuffer) return;
    TEventContext ctx(record);
    {
      TMutexLock players(ctx.Clients.Lock);
      TChannelsLock channels(ctx.Channels);
      TClientObject* target = player_id == 0 ? nullptr : FindPlayer(ctx, player_id);
      if (target == nullptr || target->LeaveAnnounced || target->NickName.str() != nick) {
        outcome = TKickOutcome::koNoPlayer;
        return;
      }
      KickFromServer(ctx, *target, 0, by_name, reason);
      outcome = TKickOutcome::koKicked;
    }
    log_lines = std::move(ctx.LogLines);
  });
  // Written once no lock of the server or of the list is held.
  WriteLogLines(log_lines);
  return outcome;
}

std::string DurationText(uint32_t seconds) {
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
