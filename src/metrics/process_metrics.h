#pragma once
// What the monitoring endpoint shows, in two steps: a snapshot copied from
// the running process (SampleServer, TProcessSample filled by the service)
// and its rendering as exposition text (RenderMetrics), which is a pure
// function of the snapshot.
//
// Every metric is named "halvane_..." in base units (seconds, bytes, ratios)
// with "_total" on counters. Labels carry bounded dimensions only: a virtual
// server's key and UDP port, a rejection reason, a login result, a codec.
// No nick, login name or address appears.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "logging/log_object.h"
#include "persistence/free_base.h"
#include "protocol/reject_reason.h"
#include "voice/server_counters.h"
#include "voice/voice_server.h"

namespace halvane {

struct TServerSample {
  std::string Key;  // the server's ConfigName
  int32_t Port = 0;
  size_t Players = 0;
  size_t Channels = 0;
  TServerTraffic Traffic;
  std::vector<TPlayerLink> Links;  // one per player with a connection
  std::array<uint64_t, kLoginOutcomeCount> Logins{};
  std::array<uint64_t, kCodecSlots> VoiceFrames{};
  uint64_t CopiesRelayed = 0;
  uint64_t Commands = 0;
  uint64_t TimedOut = 0;
  std::array<uint64_t, kRejectReasonCount> Rejects{};
};

struct TProcessSample {
  std::string Version;
  double StartTimeSeconds = 0;  // since the Unix epoch
  uint64_t ServersRunning = 0;
  uint64_t ServersStopped = 0;
  uint64_t QueryConnectionsOpen = 0;
  uint64_t WebSessionsOpen = 0;
  TLogLineCounts LogLines;
  std::optional<TSaveStats> Saves;  // none without a database
};

struct TMetricsSnapshot {
  TProcessSample Process;
  std::vector<TServerSample> Servers;
};

// Copies a running server's numbers: its snapshot without texts, and its
// counters. The caller keeps it from being stopped meanwhile.
TServerSample SampleServer(const std::string& key, const TVoiceServer& server);

// Bucket bounds of the players' packet loss (a ratio) and ping (seconds).
inline constexpr std::array<double, 8> kLossBounds{0.001, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5};
inline constexpr std::array<double, 9> kPingBounds{0.01, 0.025, 0.05, 0.1, 0.2, 0.35, 0.5, 1, 2};

std::string RenderMetrics(const TMetricsSnapshot& snapshot);

}  // namespace halvane
