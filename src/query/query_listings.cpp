// The commands that show: sl, pl, cl, ver, sel, si.
#include <cmath>
#include <cstdio>

#include "channels/channels.h"
#include "common/date_time.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "query/query_commands.h"
#include "transport/packet_buffers.h"

namespace halvane {

namespace {

// Whole seconds from `then` to `now`, rounded to the nearest; 0 when the
// result is negative or does not fit 32 bits.
uint32_t SecondsSince(TDateTime then, TDateTime now) {
  const double milliseconds = std::round((now - then) * 86400000.0);
  const double seconds = std::round(milliseconds / 1000.0);
  if (!(seconds >= 0) || seconds > 4294967295.0) return 0;
  return static_cast<uint32_t>(seconds);
}

// Codec permissions read "-1" when allowed, the way a true boolean prints.
const char* Allowed(bool allowed) {
  return allowed ? "-1" : "0";
}

}  // namespace

void TQueryCommands::ServerPorts(TCall& call) {
  for (const std::string& name : call.Data.Servers) {
    env_.Servers.VisitServer(name, [&](TServerObject& server) {
      if (server.Running()) call.Line(std::to_string(server.Record().Settings()->ServerUDPPort));
    });
  }
  call.SendOK();
}

void TQueryCommands::PlayerList(TCall& call) {
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    TServerRecord& record = server.Record();
    const TDateTime now = NowDateTime();
    TClientList& clients = *record.Clients;
    TMutexLock players(clients.Lock);
    for (const auto& player : clients.Items) {
      TConnectionStats stats;
      record.PacketBuffer->GetConnectionStats(player->PlayerId, stats);
      std::string line;
      for (const uint64_t number :
           {uint64_t{player->PlayerId}, uint64_t{player->ChannelId}, uint64_t{stats.PacketsSent},
            uint64_t{stats.BytesSent}, uint64_t{stats.PacketsReceived},
            uint64_t{stats.BytesReceived}, uint64_t{stats.PacketLoss}, uint64_t{stats.AveragePing},
            uint64_t{SecondsSince(player->LoginTime, now)},
            uint64_t{SecondsSince(player->LastActivity, now)}, uint64_t{player->ChannelPrivileges},
            uint64_t{player->PlayerPrivileges}, uint64_t{player->PlayerFlags}}) {
        line.append(std::to_string(number)).append("\t");
      }
      // Players' addresses are for administrators only; the field stays.
      if (call.Data.LoggedIn) line.append(stats.PeerIP);
      line.append("\t");
      line.append(player->NickName.str()).append("\t");
      line.append(player->LogInName.str()).append("\t");
      call.Line(line);
    }
  });
  if (found) call.SendOK();
}

void TQueryCommands::ChannelList(TCall& call) {
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    TChannels& channels = *server.Record().Channels;
    TChannelsLock guard(channels);
    for (const auto& channel : channels.List()) {
      call.Line(std::to_string(channel->Id) + "\t" + std::to_string(channel->Codec) + "\t" +
                std::to_string(channel->Parent) + "\t" + std::to_string(channel->Order) + "\t" +
                std::to_string(channel->MaxUsers) + "\t" + channel->Name.str());
    }
  });
  if (found) call.SendOK();
}

void TQueryCommands::Version(TCall& call) {
  const TServerSettings version;
  call.Line(std::to_string(version.VersionMajor) + "." + std::to_string(version.VersionMinor) +
            "." + std::to_string(version.VersionRelease) + "." +
            std::to_string(version.VersionBuild) + " " + version.Platform.str());
  call.SendOK();
}

void TQueryCommands::Select(TCall& call) {
  call.Data.SelectedServer.reset();
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  call.Data.SelectedServer = name;
  call.SendOK();
}

void TQueryCommands::ServerInfo(TCall& call) {
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    const auto s = server.Record().Settings();
    const TBufferStats traffic = server.Record().PacketBuffer->GetBufferStats();
    call.Line("server_id=" + server.ConfigName());
    call.Line("server_name=" + s->ServerName.str());
    call.Line("server_platform=" + s->Platform.str());
    call.Line("server_welcomemessage=" + s->ServerWelcomeMessage.str());
    call.Line("server_webpost_linkurl=" + s->WebPost_LinkURL.str());
    // Anyone can open the port: the password is shown to administrators only.
    call.Line("server_password=" + (call.Data.LoggedIn ? s->ServerPassword.str() : ""));
    call.Line("server_udpport=" + std::to_string(s->ServerUDPPort));
    call.Line("server_maxusers=" + std::to_string(s->ServerMaxUsers));
    for (const TCodecInfo& codec : kCodecs) {
      call.Line(std::string(codec.QueryKey) + "=" + Allowed(s->AllowCodec[codec.Number]));
    }
    call.Line("server_packetssend=" + std::to_string(traffic.PacketsSent));
    call.Line("server_bytessend=" + std::to_string(traffic.BytesSent));
    call.Line("server_packetsreceived=" + std::to_string(traffic.PacketsReceived));
    call.Line("server_bytesreceived=" + std::to_string(traffic.BytesReceived));
  });
  if (found) call.SendOK();
}

}  // namespace halvane
