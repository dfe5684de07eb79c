/*
 * Turns a metrics snapshot into exposition text and copies one running server into a sample.
 * RenderMetrics writes the process-wide families through RenderProcess, then the per-server
 * families through RenderServers. Each family is opened once and followed by every server's
 * sample, so a name never appears in two places. SampleServer fills a TServerSample from the
 * server's snapshot, its counters and its reject counts.
 */
#include "metrics/process_metrics.h"

#include "metrics/exposition.h"

namespace halvane {

namespace {

using TType = TExposition::TType;

// Every per-server sample carries the server's key and its port as decimal text.
TLabels ServerLabels(const TServerSample& server) {
  return {{"server", server.Key}, {"port", std::to_string(server.Port)}};
}

// The labels are taken by value and extended, so each sample gets its own copy with one more
// label.
TLabels With(TLabels labels, std::string_view name, std::string_view value) {
  labels.emplace_back(name, std::string(value));
  return labels;
}

// One family with a sample per server.
template <typename TValue>
void PerServer(TExposition& out, const TMetricsSnapshot& snapshot, std::string_view name,
               TType type, std::string_view help, TValue (*value)(const TServerSample&)) {
  out.Family(name, type, help);
  for (const TServerSample& server : snapshot.Servers) {
    out.Sample(ServerLabels(server), value(server));
  }
}

void RenderProcess(TExposition& out, const TProcessSample& p) {
  out.Family("halvane_build_info", TType::tGauge, "The server's version, as a label; always 1.");
  // The uint64_t value makes the output "1" through std::to_string rather than through
  // FormatValue.
  out.Sample({{"version", p.Version}}, uint64_t{1});
  out.Family("halvane_process_start_time_seconds", TType::tGauge,
             "When the process started, in seconds since the Unix epoch.");
  out.Sample({}, p.StartTimeSeconds);
  out.Family("halvane_virtual_servers", TType::tGauge,
             "Virtual servers running, and stopped (stopped, or failed to start or restart).");
  // Running and stopped servers share one family and are told apart by the "state" label.
  out.Sample({{"state", "running"}}, p.ServersRunning);
  out.Sample({{"state", "stopped"}}, p.ServersStopped);
  out.Family("halvane_query_connections_open", TType::tGauge,
             "Connections to the TCP query port being served.");
  out.Sample({}, p.QueryConnectionsOpen);
  out.Family("halvane_web_sessions_open", TType::tGauge,
             "Sessions of the web administration not yet ended or expired.");
  out.Sample({}, p.WebSessionsOpen);
  out.Family("halvane_log_lines_written_total", TType::tCounter,
             "Lines written to the log, summaries of lines left out included.");
  out.Sample({}, p.LogLines.Written);
  out.Family("halvane_log_lines_left_out_total", TType::tCounter,
             "Lines the log's limit on repeated lines left out.");
  out.Sample({}, p.LogLines.LeftOut);
  // Without a database these four families are left out entirely, not written as zeros.
  if (p.Saves) {
    out.Family("halvane_database_saves_total", TType::tCounter,
               "Images of the database written to its file.");
    out.Sample({}, p.Saves->Saves);
    out.Family("halvane_database_save_failures_total", TType::tCounter,
               "Images of the database that could not be taken or written.");
    out.Sample({}, p.Saves->Failures);
    out.Family("halvane_database_save_duration_seconds", TType::tHistogram,
               "How long writing an image of the database took, failed writes included.");
    out.Histogram({}, p.Saves->Seconds);
    out.Family("halvane_database_generations_unsaved", TType::tGauge,
               "States of the database in memory that its file does not hold yet; 0 when the "
               "file is current.");
    out.Sample({}, p.Saves->GenerationsBehind);
  }
}

void RenderServers(TExposition& out, const TMetricsSnapshot& snapshot) {
  PerServer<uint64_t>(out, snapshot, "halvane_players_online", TType::tGauge,
                      "Players logged in to the virtual server.",
                      [](const TServerSample& s) { return uint64_t{s.Players}; });
  PerServer<uint64_t>(out, snapshot, "halvane_channels", TType::tGauge,
                      "Channels of the virtual server, subchannels included.",
                      [](const TServerSample& s) { return uint64_t{s.Channels}; });

  // Every outcome is written for every server, zeros included. Example: two servers and
  // kLoginOutcomeCount outcomes give twice kLoginOutcomeCount samples.
  out.Family("halvane_logins_total", TType::tCounter,
             "Login requests answered, by result: accepted or the refusal.");
  for (const TServerSample& server : snapshot.Servers) {
    for (size_t i = 0; i < kLoginOutcomeCount; ++i) {
      out.Sample(
          With(ServerLabels(server), "result", LoginOutcomeName(static_cast<TLoginOutcome>(i))),
          server.Logins[i]);
    }
  }
  out.Family("halvane_voice_frames_received_total", TType::tCounter,
             "Voice frames received from players, by the codec of the speaker's channel.");
  for (const TServerSample& server : snapshot.Servers) {
    // Every codec slot gets a sample per server, named by CodecSlotName, even if it has no frames.
    for (size_t i = 0; i < kCodecSlots; ++i) {
      out.Sample(With(ServerLabels(server), "codec", CodecSlotName(i)), server.VoiceFrames[i]);
    }
  }
  PerServer<uint64_t>(out, snapshot, "halvane_voice_copies_relayed_total", TType::tCounter,
                      "Copies of voice frames queued for listeners.",
                      [](const TServerSample& s) { return s.CopiesRelayed; });
  PerServer<uint64_t>(out, snapshot, "halvane_commands_received_total", TType::tCounter,
                      "Commands delivered to the virtual server in order.",
                      [](const TServerSample& s) { return s.Commands; });
  PerServer<uint64_t>(
      out, snapshot, "halvane_datagrams_received_total", TType::tCounter,
      "Datagrams received on the virtual server's port, valid or not (since its start).",
      [](const TServerSample& s) { return s.Traffic.PacketsReceived; });
  PerServer<uint64_t>(out, snapshot, "halvane_datagrams_sent_total", TType::tCounter,
                      "Datagrams handed to the sender (since the server's start).",
                      [](const TServerSample& s) { return s.Traffic.PacketsSent; });
  PerServer<uint64_t>(out, snapshot, "halvane_received_bytes_total", TType::tCounter,
                      "Bytes of the datagrams received (since the server's start).",
                      [](const TServerSample& s) { return s.Traffic.BytesReceived; });
  PerServer<uint64_t>(out, snapshot, "halvane_sent_bytes_total", TType::tCounter,
                      "Bytes of the datagrams handed to the sender (since the server's start).",
                      [](const TServerSample& s) { return s.Traffic.BytesSent; });
  out.Family("halvane_datagrams_rejected_total", TType::tCounter,
             "Datagrams not taken, by reason.");
  for (const TServerSample& server : snapshot.Servers) {
    // As with logins, each reason gets a sample per server, in enum order.
    for (size_t i = 0; i < kRejectReasonCount; ++i) {
      out.Sample(With(ServerLabels(server), "reason", RejectName(static_cast<TRejectReason>(i))),
                 server.Rejects[i]);
    }
  }
  PerServer<uint64_t>(out, snapshot, "halvane_command_resends_total", TType::tCounter,
                      "Commands sent again for want of an acknowledgement (since the server's "
                      "start).",
                      [](const TServerSample& s) { return s.Traffic.Resends; });
  PerServer<uint64_t>(out, snapshot, "halvane_connections_timed_out_total", TType::tCounter,
                      "Players whose connection timed out.",
                      [](const TServerSample& s) { return s.TimedOut; });

  out.Family("halvane_player_packet_loss_ratio", TType::tHistogram,
             "The packet loss of the players online now, as a ratio.");
  for (const TServerSample& server : snapshot.Servers) {
    // A fresh histogram is built for each server from the links in the snapshot, so it covers the
    // players online at the scrape, not a running total.
    THistogram loss({kLossBounds.begin(), kLossBounds.end()});
    // The division gives the ratio the bounds use. Example: 250 becomes 0.025, which lies between
    // the 0.02 and 0.05 bounds.
    for (const TPlayerLink& link : server.Links) loss.Observe(link.PacketLoss / 10000.0);
    out.Histogram(ServerLabels(server), loss);
  }
  out.Family("halvane_player_ping_seconds", TType::tHistogram,
             "The average ping of the players online now.");
  for (const TServerSample& server : snapshot.Servers) {
    THistogram ping({kPingBounds.begin(), kPingBounds.end()});
    // Example: 120 becomes 0.12 seconds, which lies between the 0.1 and 0.2 bounds.
    for (const TPlayerLink& link : server.Links) ping.Observe(link.AveragePing / 1000.0);
    out.Histogram(ServerLabels(server), ping);
  }
}

}  // namespace

// Copies one server's numbers: sdLinks asks for the link list used by the loss and ping
// histograms. Counters and rejects are read after the snapshot, each by its own call.
TServerSample SampleServer(const std::string& key, const TVoiceServer& server) {
  TServerSample sample;
  sample.Key = key;
  TServerSnapshot snapshot = server.Snapshot(TSnapshotDetail::sdLinks);
  // The port the socket is bound to: the setting may ask for any free one.
  sample.Port = snapshot.BoundPort != 0 ? snapshot.BoundPort : snapshot.Settings->ServerUDPPort;
  sample.Players = snapshot.Players;
  sample.Channels = snapshot.Channels;
  sample.Traffic = snapshot.Traffic;
  sample.Links = std::move(snapshot.Links);
  const TServerCounters& counters = server.Counters();
  for (size_t i = 0; i < kLoginOutcomeCount; ++i) {
    sample.Logins[i] = counters.Logins(static_cast<TLoginOutcome>(i));
  }
  for (size_t i = 0; i < kCodecSlots; ++i) sample.VoiceFrames[i] = counters.VoiceFrames(i);
  sample.CopiesRelayed = counters.CopiesRelayed();
  sample.Commands = counters.Commands();
  sample.TimedOut = counters.TimedOut();
  for (size_t i = 0; i < kRejectReasonCount; ++i) {
    // Reject counts come from the server itself rather than from its counters.
    sample.Rejects[i] = server.Rejected(static_cast<TRejectReason>(i));
  }
  return sample;
}

// Process families come first, then per-server ones; the text is returned as a copy of the
// exposition's.
std::string RenderMetrics(const TMetricsSnapshot& snapshot) {
  TExposition out;
  RenderProcess(out, snapshot.Process);
  RenderServers(out, snapshot);
  return out.Text();
}

}  // namespace halvane
