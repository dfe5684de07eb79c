// The commands that show: sl, pl, cl, ver, sel, si.
#include <cmath>
#include <cstdio>

#include "common/date_time.h"
#include "common/saturate.h"
#include "host/server_list.h"
#include "host/server_object.h"
#include "query/query_commands.h"

namespace halvane {

namespace {

// Whole seconds from `then` to `now`, rounded to the nearest; 0 when the
// result is negative or does not fit 32 bits.
uint32_t SecondsSince(TDateTime then, TDateTime now) {
  // TDateTime differences are in days; they are rounded to milliseconds first, then to seconds.
  // Example: 1.5 seconds apart gives 1500 ms, and 1.5 rounds away from zero to 2.
  const double milliseconds = std::round((now - then) * 86400000.0);
  const double seconds = std::round(milliseconds / 1000.0);
  // The negated test also catches NaN, which fails every comparison.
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
      // Stopped or unlisted servers give no line, so only the UDP ports of running servers are
      // listed, in snapshot order.
      if (server.Running()) call.Line(std::to_string(server.Voice().Settings()->ServerUDPPort));
    });
  }
  // OK follows even when no server is running, which gives an empty listing.
  call.SendOK();
}

void TQueryCommands::PlayerList(TCall& call) {
  // Unlike start or stop, this listing needs no login; only the address column depends on it.
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    const TServerSnapshot snapshot = server.Voice().Snapshot(TSnapshotDetail::sdRows);
    // Times of the server's own clock, as its players' times are.
    const TDateTime now = snapshot.Now;
    for (const TPlayerRow& player : snapshot.PlayerRows) {
      std::string line;
      // There are thirteen numeric columns in this fixed order, each followed by a tab. Widening
      // every field to uint64_t lets one loop print fields of different types, and AveragePing is
      // first cut to its low 16 bits.
      for (const uint64_t number :
           {uint64_t{player.Id}, uint64_t{player.ChannelId}, uint64_t{player.PacketsSent},
            uint64_t{player.BytesSent}, uint64_t{player.PacketsReceived},
            uint64_t{player.BytesReceived}, uint64_t{player.PacketLoss},
            uint64_t{static_cast<uint16_t>(player.AveragePing)},
            uint64_t{SecondsSince(player.LoginTime, now)},
            uint64_t{SecondsSince(player.LastActivity, now)}, uint64_t{player.ChannelPrivileges},
            uint64_t{player.PlayerPrivileges}, uint64_t{player.PlayerFlags}}) {
        line.append(std::to_string(number)).append("\t");
      }
      // Players' addresses are for administrators only; the field stays.
      if (call.Data.LoggedIn) line.append(player.PeerIP);
      line.append("\t");
      // The nick and the login name each end in a tab too, so every row ends with a tab before its
      // CRLF.
      line.append(player.Nick).append("\t");
      line.append(player.LogInName).append("\t");
      call.Line(line);
    }
  });
  // When the server is gone, WithServer has already sent the error, so OK is added only after a
  // successful visit.
  if (found) call.SendOK();
}

void TQueryCommands::ChannelList(TCall& call) {
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    const TServerSnapshot snapshot = server.Voice().Snapshot(TSnapshotDetail::sdRows);
    for (const TChannelRow& channel : snapshot.ChannelRows) {
      // There are six tab-separated columns, with the name last and, unlike the player rows, no
      // trailing tab.
      call.Line(std::to_string(channel.Id) + "\t" + std::to_string(channel.Codec) + "\t" +
                std::to_string(channel.Parent) + "\t" + std::to_string(channel.Order) + "\t" +
                std::to_string(channel.MaxUsers) + "\t" + channel.Name);
    }
  });
  if (found) call.SendOK();
}

void TQueryCommands::Version(TCall& call) {
  // A default-constructed settings object supplies the build's version and platform, so the reply
  // depends on no server and no login.
  const TServerSettings version;
  call.Line(std::to_string(version.VersionMajor) + "." + std::to_string(version.VersionMinor) +
            "." + std::to_string(version.VersionRelease) + "." +
            std::to_string(version.VersionBuild) + " " + version.Platform.str());
  call.SendOK();
}

void TQueryCommands::Select(TCall& call) {
  // The old selection is dropped first, so ResolveServer looks up the port instead of returning
  // the old name, and a failed sel leaves nothing selected.
  call.Data.SelectedServer.reset();
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  // Later commands look this name up again through WithServer, which clears it if the server has
  // gone.
  call.Data.SelectedServer = name;
  call.SendOK();
}

void TQueryCommands::ServerInfo(TCall& call) {
  const std::string name = ResolveServer(call);
  if (name.empty()) return;
  const bool found = WithServer(call, name, [&](TServerObject& server) {
    // The counts-only snapshot is enough here, since no player or channel rows are printed.
    const TServerSnapshot snapshot = server.Voice().Snapshot(TSnapshotDetail::sdCounts);
    const TServerSettings* s = snapshot.Settings.get();
    const TServerTraffic& traffic = snapshot.Traffic;
    call.Line("server_id=" + server.ConfigName());
    call.Line("server_name=" + s->ServerName.str());
    call.Line("server_platform=" + s->Platform.str());
    call.Line("server_welcomemessage=" + s->ServerWelcomeMessage.str());
    call.Line("server_webpost_linkurl=" + s->WebPost_LinkURL.str());
    // Anyone can open the port: the password is shown to administrators only.
    call.Line("server_password=" + (call.Data.LoggedIn ? s->ServerPassword.str() : ""));
    call.Line("server_udpport=" + std::to_string(s->ServerUDPPort));
    call.Line("server_maxusers=" + std::to_string(s->ServerMaxUsers));
    // There is one line for each kCodecs entry, under its QueryKey, with the permission read from
    // AllowCodec at the entry's Number.
    for (const TCodecInfo& codec : kCodecs) {
      call.Line(std::string(codec.QueryKey) + "=" + Allowed(s->AllowCodec[codec.Number]));
    }
    // The packet counts as 32-bit numbers, held at their largest.
    call.Line("server_packetssend=" + std::to_string(SaturateU32(traffic.PacketsSent)));
    // Byte counts are printed at full width, while the packet counts beside them are capped.
    call.Line("server_bytessend=" + std::to_string(traffic.BytesSent));
    call.Line("server_packetsreceived=" + std::to_string(SaturateU32(traffic.PacketsReceived)));
    call.Line("server_bytesreceived=" + std::to_string(traffic.BytesReceived));
  });
  if (found) call.SendOK();
}

}  // namespace halvane
