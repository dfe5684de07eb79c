#include "load_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "account_fill.h"
#include "account_writer.h"
#include "client/client_pool.h"
#include "client/requests.h"
#include "common/little_endian.h"
#include "harness/server_process.h"
#include "latency_stats.h"
#include "protocol/message.h"
#include "protocol/player_messages.h"
#include "protocol/voice_frames.h"

namespace halvane {

namespace {

using Clock = std::chrono::steady_clock;

// Player ids the tool can follow; a fresh server gives 1..N.
constexpr size_t kMaxPlayerId = 1 << 16;

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Voice phases: the first alone, the second (with --account-rate) while an
// administrator writes accounts.
constexpr int kMaxPhases = 2;

// What one client has received. The counters are read while the run goes
// on; the latencies and gaps only after the client is closed (its pump
// thread is the only writer).
struct TReceiver {
  std::atomic<uint64_t> Frames{0};
  std::atomic<uint64_t> Commands{0};
  std::atomic<int64_t> LastCommandNanos{0};
  TLatencyStats Latency[kMaxPhases];
  int64_t LastFrameNanos[kMaxPhases] = {};
  int64_t MaxGapNanos[kMaxPhases] = {};  // the longest time between two frames
};

// System-wide UDP counters (/proc/net/snmp): datagrams dropped for a full
// receive buffer show loss that happened in the kernel, not in a program.
struct TUdpCounters {
  uint64_t InErrors = 0;
  uint64_t RcvbufErrors = 0;
  uint64_t SndbufErrors = 0;
};

TUdpCounters ReadUdpCounters() {
  std::ifstream in("/proc/net/snmp");
  std::string header, values, line;
  while (std::getline(in, line)) {
    if (line.rfind("Udp: ", 0) != 0) continue;
    if (header.empty()) {
      header = line;
    } else {
      values = line;
      break;
    }
  }
  TUdpCounters counters;
  std::istringstream names(header), numbers(values);
  std::string name, number;
  while (names >> name && numbers >> number) {
    const uint64_t v = std::strtoull(number.c_str(), nullptr, 10);
    if (name == "InErrors") counters.InErrors = v;
    if (name == "RcvbufErrors") counters.RcvbufErrors = v;
    if (name == "SndbufErrors") counters.SndbufErrors = v;
  }
  return counters;
}

// The figures of one voice phase.
struct TPhaseResult {
  uint64_t Expected = 0, Received = 0, LateTicks = 0;
  double VoiceSeconds = 0, DrainSeconds = 0;
  bool ServerInfo = false;
  uint64_t ServerSent = 0, ServerReceived = 0;
  uint64_t MinFrames = 0, MaxFrames = 0;
  TUdpCounters UdpStart, UdpEnd;
  TProcessUsage UsageStart, UsageEnd;
  double OwnCpu = 0;
  // Merged after the pools are closed.
  TLatencyStats Latency;
  int64_t MaxGapNanos = 0;
  // The account writes of the phase.
  uint64_t AccountsCreated = 0, AccountsRefused = 0;
  int64_t MaxConfirmMicros = 0;
};

double OwnCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int OwnThreads() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return 0;
}

// Zero figures when there is no process to look at.
TProcessUsage UsageOf(pid_t pid) {
  if (pid <= 0) return {};
  return TServerProcess::Usage(pid).value_or(TProcessUsage{});
}

void PrintUsage(std::FILE* out, const char* label, const TProcessUsage* usage) {
  if (usage->Threads == 0) {
    std::fprintf(out, "%-28s n/a\n", label);
    return;
  }
  std::fprintf(out, "%-28s cpu %.2f s, rss %llu KiB, peak rss %llu KiB, %d threads\n", label,
               usage->CpuSeconds, static_cast<unsigned long long>(usage->RssKb),
               static_cast<unsigned long long>(usage->PeakRssKb), usage->Threads);
}

}  // namespace

int RunLoad(const TLoadOptions& o, std::FILE* out) {
  std::unique_ptr<TServerProcess> server;
  std::string own_folder;  // the server's folder when the tool made it
  uint16_t port = o.Port;
  pid_t pid = o.ServerPid;
  if (!o.ServerExe.empty()) {
    TServerProcessOptions server_options;
    server_options.Executable = o.ServerExe;
    server_options.Port = o.Port;
    server_options.MaxUsers = o.Clients + 8;
    if (o.Accounts > 0) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "halvane-load-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "halvane-load: cannot make a folder for the server\n");
        return 1;
      }
      own_folder = pattern;
      server_options.Dir = own_folder;
      const auto fill_start = Clock::now();
      if (!WriteAccountDatabase(own_folder + "/server.db", o.Accounts)) {
        std::fprintf(stderr, "halvane-load: cannot write the accounts' database\n");
        return 1;
      }
      std::fprintf(out, "database: %d accounts written in %.2f s\n", o.Accounts,
                   SecondsSince(fill_start));
    }
    server = std::make_unique<TServerProcess>(server_options);
    if (!server->Start()) {
      std::fprintf(stderr, "halvane-load: %s\n", server->Error().c_str());
      return 1;
    }
    port = server->Port();
    pid = server->Pid();
  }
  struct TFolderRemover {
    std::string folder;
    ~TFolderRemover() {
      std::error_code ec;
      if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
  } remover{own_folder};
  std::fprintf(
      out,
      "halvane-load: N=%d clients, K=%d speakers, F=%.1f frames/s, T=%.1f s, %d-byte frames, "
      "%d clients per socket\n",
      o.Clients, o.Speakers, o.Rate, o.Seconds, o.FrameBytes, o.PerSocket);
  std::fprintf(out, "server: %s:%u pid %d%s\n", o.Host.c_str(), port, static_cast<int>(pid),
               server ? (" (started in " + server->Dir() + ")").c_str() : "");
  const auto usage_start = UsageOf(pid);

  // Logins, one after the other: the rate a server sustains for a queue of
  // arriving players. Client i uses pool i / M.
  std::vector<std::unique_ptr<TClientPool>> pools;
  std::vector<std::unique_ptr<TReceiver>> receivers(o.Clients);
  std::vector<uint32_t> ids(o.Clients, 0);
  // Player id -> receiver, read by the pools' pump threads: filled before the
  // login that can deliver to it, never changed afterwards.
  auto by_id = std::make_unique<std::atomic<TReceiver*>[]>(kMaxPlayerId);
  for (size_t i = 0; i < kMaxPlayerId; ++i) by_id[i].store(nullptr);
  // The server's own traffic totals, asked for before and after the voice
  // phase, tell frames it never sent from frames lost on the way.
  std::atomic<uint64_t> info_sent{0}, info_received{0};
  std::atomic<int> info_answers{0};
  std::atomic<int> phase{0};
  auto on_packet = [&](uint32_t player, const TPacket& packet) {
    if (TDecoded<TServerInfoReply> info = Decode<TServerInfoReply>(packet)) {
      info_sent.store(info->PacketsSent);
      info_received.store(info->PacketsReceived);
      info_answers.fetch_add(1);
    }
    TReceiver* r = player < kMaxPlayerId ? by_id[player].load(std::memory_order_acquire) : nullptr;
    if (!r) return;
    if (TDecoded<TVoiceS2C> frame = Decode<TVoiceS2C>(packet)) {
      const int ph = phase.load(std::memory_order_relaxed);
      const int64_t now = NowNanos();
      if (frame->Data.size() >= 8) {
        const int64_t sent = static_cast<int64_t>(GetU64(frame->Data.data(), 0));
        r->Latency[ph].Add((now - sent) / 1000);
      }
      if (r->LastFrameNanos[ph] != 0) {
        r->MaxGapNanos[ph] = std::max(r->MaxGapNanos[ph], now - r->LastFrameNanos[ph]);
      }
      r->LastFrameNanos[ph] = now;
      r->Frames.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    r->Commands.fetch_add(1, std::memory_order_relaxed);
    r->LastCommandNanos.store(NowNanos(), std::memory_order_relaxed);
  };
  const auto login_start = Clock::now();
  for (int i = 0; i < o.Clients; ++i) {
    if (i % o.PerSocket == 0) {
      auto pool = std::make_unique<TClientPool>();
      pool->SetPacketCallback(on_packet);
      if (!pool->Open(o.Host, port)) {
        std::fprintf(stderr, "halvane-load: client %d: cannot open a socket\n", i);
        return 1;
      }
      pools.push_back(std::move(pool));
    }
    TClientPool& pool = *pools.back();
    receivers[i] = std::make_unique<TReceiver>();
    TClientLogin login;
    login.NickName = "load" + std::to_string(i);
    auto answer = pool.Login(login, std::chrono::milliseconds(o.LoginTimeoutMs));
    if (!answer || answer->Result != 1 || answer->PlayerId >= kMaxPlayerId) {
      std::fprintf(
          stderr, "halvane-load: client %d: login %s\n", i,
          answer ? ("refused with " + std::to_string(answer->Result)).c_str() : "not answered");
      return 1;
    }
    ids[i] = answer->PlayerId;
    by_id[ids[i]].store(receivers[i].get(), std::memory_order_release);
    if (!pool.Join(ids[i], "", std::chrono::milliseconds(o.LoginTimeoutMs))) {
      std::fprintf(stderr, "halvane-load: client %d: no end of login\n", i);
      return 1;
    }
  }
  const double login_seconds = SecondsSince(login_start);

  // The administrator of the second phase joins now, so that its join has
  // settled with the others' before any voice is sent.
  std::unique_ptr<TAccountWriter> writer;
  const int phases = o.AccountRate > 0 ? 2 : 1;
  if (phases == 2) {
    writer = std::make_unique<TAccountWriter>(o.Host, port, server->AdminPassword(), o.AccountRate);
    if (!writer->Start()) {
      std::fprintf(stderr, "halvane-load: administrator login: %s\n", writer->Error().c_str());
      return 1;
    }
  }

  // Every join is announced to everyone already there, one reliable command
  // at a time per connection; the voice phase starts when that has settled.
  const auto settle_start = Clock::now();
  while (SecondsSince(settle_start) < 120) {
    int64_t last = 0;
    for (auto& r : receivers) last = std::max(last, r->LastCommandNanos.load());
    if (NowNanos() - last > 1'000'000'000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const double settle_seconds = SecondsSince(settle_start);

  auto ask_server = [&](uint64_t& sent_total, uint64_t& received_total) {
    const int before = info_answers.load();
    pools[0]->Send(ServerInfoRequest(ids[0]));
    const auto asked = Clock::now();
    while (info_answers.load() == before && SecondsSince(asked) < 60) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sent_total = info_sent.load();
    received_total = info_received.load();
    return info_answers.load() != before;
  };
  auto received_total = [&] {
    uint64_t total = 0;
    for (auto& r : receivers) total += r->Frames.load();
    return total;
  };

  TPhaseResult results[kMaxPhases];
  for (int ph = 0; ph < phases; ++ph) {
    TPhaseResult& result = results[ph];
    phase.store(ph);
    for (auto& r : receivers) r->Frames.store(0);
    uint64_t server_sent_start = 0, server_received_start = 0;
    const bool info_start = ask_server(server_sent_start, server_received_start);
    result.UsageStart = UsageOf(pid);
    result.UdpStart = ReadUdpCounters();
    const double own_cpu_start = OwnCpuSeconds();
    if (ph == 1) writer->Begin();

    // The voice phase: speaker s sends frame k at start + k/F (all speakers
    // of one tick back to back); the first 8 bytes of the data are the send
    // time.
    std::vector<uint64_t> sent(o.Speakers, 0);
    const auto voice_start = Clock::now();
    const auto total_ticks = static_cast<uint64_t>(o.Seconds * o.Rate + 0.5);
    std::vector<uint8_t> data(o.FrameBytes, 0);
    for (uint64_t tick = 0; tick < total_ticks; ++tick) {
      const auto due = voice_start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(tick / o.Rate));
      if (Clock::now() > due + std::chrono::milliseconds(5)) ++result.LateTicks;
      std::this_thread::sleep_until(due);
      for (int s = 0; s < o.Speakers; ++s) {
        PutU64(data.data(), 0, static_cast<uint64_t>(NowNanos()));
        PutU32(data.data(), 8, static_cast<uint32_t>(s));
        PutU32(data.data(), 12, static_cast<uint32_t>(tick));
        pools[s / o.PerSocket]->SendVoice(ids[s], 0, data);
        ++sent[s];
      }
    }
    result.VoiceSeconds = SecondsSince(voice_start);
    if (ph == 1) {
      writer->End();
      result.AccountsCreated = writer->Created();
      result.AccountsRefused = writer->Refused();
      result.MaxConfirmMicros = writer->MaxConfirmMicros();
      if (!writer->Error().empty()) {
        std::fprintf(out, "accounts: the administrator stopped: %s\n", writer->Error().c_str());
      }
    }
    for (uint64_t n : sent) result.Expected += n * static_cast<uint64_t>(o.Clients - 1);
    // Frames still on their way: wait until all arrived or nothing moves.
    const auto drain_start = Clock::now();
    uint64_t received = received_total();
    for (int quiet = 0; received < result.Expected && quiet < 10;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uint64_t now = received_total();
      quiet = now == received ? quiet + 1 : 0;
      received = now;
    }
    result.Received = received;
    result.DrainSeconds = SecondsSince(drain_start);
    uint64_t server_sent_end = 0, server_received_end = 0;
    result.ServerInfo = info_start && ask_server(server_sent_end, server_received_end);
    result.ServerSent = server_sent_end - server_sent_start;
    result.ServerReceived = server_received_end - server_received_start;
    result.UsageEnd = UsageOf(pid);
    result.UdpEnd = ReadUdpCounters();
    result.OwnCpu = OwnCpuSeconds() - own_cpu_start;
    result.MinFrames = UINT64_MAX;
    for (auto& r : receivers) {
      // A speaker does not hear itself: it expects the other speakers' frames.
      const uint64_t frames = r->Frames.load();
      result.MinFrames = std::min(result.MinFrames, frames);
      result.MaxFrames = std::max(result.MaxFrames, frames);
    }
  }
  const int own_threads = OwnThreads();

  const auto logout_start = Clock::now();
  int logouts = 0;
  for (int i = 0; i < o.Clients; ++i) {
    // A logout whose own PlayerLeft the server drops (see
    // tests/e2e/leave_notice_test.cpp) is not confirmed; the wait is short.
    logouts += pools[i / o.PerSocket]->Logout(ids[i], std::chrono::milliseconds(1000));
  }
  const double logout_seconds = SecondsSince(logout_start);
  for (auto& pool : pools) pool->Close();
  writer.reset();

  for (int ph = 0; ph < phases; ++ph) {
    for (auto& r : receivers) {
      results[ph].Latency.Merge(r->Latency[ph]);
      results[ph].MaxGapNanos = std::max(results[ph].MaxGapNanos, r->MaxGapNanos[ph]);
    }
  }

  std::fprintf(out, "logins:   %d in %.2f s = %.0f logins/s (login + join, one after the other)\n",
               o.Clients, login_seconds, o.Clients / login_seconds);
  std::fprintf(out, "settle:   join notifications done after %.2f s\n", settle_seconds);
  PrintUsage(out, "server at start:", &usage_start);
  for (int ph = 0; ph < phases; ++ph) {
    TPhaseResult& r = results[ph];
    if (phases == 2) {
      std::fprintf(out, "--- phase %d: %s\n", ph + 1,
                   ph == 0 ? "voice alone" : "voice while an administrator creates accounts");
    }
    std::fprintf(out, "voice:    %llu frames sent in %.2f s (%llu ticks late by > 5 ms)\n",
                 static_cast<unsigned long long>(r.Expected / (o.Clients - 1)), r.VoiceSeconds,
                 static_cast<unsigned long long>(r.LateTicks));
    std::fprintf(
        out, "relayed:  %llu received of %llu expected, loss %.4f %%\n",
        static_cast<unsigned long long>(r.Received), static_cast<unsigned long long>(r.Expected),
        r.Expected ? 100.0 * static_cast<double>(r.Expected - std::min(r.Expected, r.Received)) /
                         static_cast<double>(r.Expected)
                   : 0.0);
    std::fprintf(
        out,
        "          waited %.2f s after the last send for frames in flight; %.0f frames/s relayed\n",
        r.DrainSeconds, static_cast<double>(r.Received) / (r.VoiceSeconds + r.DrainSeconds));
    if (r.ServerInfo) {
      // Both totals include the two info exchanges and the few pings and
      // acknowledgements of the phase; voice is nearly all of them.
      std::fprintf(out,
                   "server:   received %llu datagrams, sent %llu datagrams in the voice phase "
                   "(its own totals)\n",
                   static_cast<unsigned long long>(r.ServerReceived),
                   static_cast<unsigned long long>(r.ServerSent));
    }
    std::fprintf(out, "          per client %llu..%llu frames\n",
                 static_cast<unsigned long long>(r.MinFrames),
                 static_cast<unsigned long long>(r.MaxFrames));
    std::fprintf(out, "latency:  p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu samples)\n",
                 r.Latency.Percentile(0.50) / 1000.0, r.Latency.Percentile(0.99) / 1000.0,
                 r.Latency.Max() / 1000.0, r.Latency.Count());
    std::fprintf(out, "gap:      largest time between two frames at one listener %.3f ms\n",
                 r.MaxGapNanos / 1e6);
    std::fprintf(out,
                 "kernel:   UDP receive-buffer drops %llu, receive errors %llu, send-buffer "
                 "errors %llu during the voice phase (whole machine)\n",
                 static_cast<unsigned long long>(r.UdpEnd.RcvbufErrors - r.UdpStart.RcvbufErrors),
                 static_cast<unsigned long long>(r.UdpEnd.InErrors - r.UdpStart.InErrors),
                 static_cast<unsigned long long>(r.UdpEnd.SndbufErrors - r.UdpStart.SndbufErrors));
    PrintUsage(out, "server before voice:", &r.UsageStart);
    PrintUsage(out, "server after voice:", &r.UsageEnd);
    if (r.UsageEnd.Threads > 0) {
      const double cpu = r.UsageEnd.CpuSeconds - r.UsageStart.CpuSeconds;
      std::fprintf(out, "server cpu in voice phase: %.2f s = %.0f %% of one core\n", cpu,
                   100.0 * cpu / r.VoiceSeconds);
    }
    std::fprintf(out, "load tool: cpu %.2f s in voice phase, %d threads\n", r.OwnCpu, own_threads);
    if (ph == 1) {
      std::fprintf(out,
                   "accounts: %llu created (%llu refused) in %.2f s = %.1f/s, longest wait "
                   "for a confirmation %.3f ms\n",
                   static_cast<unsigned long long>(r.AccountsCreated),
                   static_cast<unsigned long long>(r.AccountsRefused), r.VoiceSeconds,
                   static_cast<double>(r.AccountsCreated) / r.VoiceSeconds,
                   r.MaxConfirmMicros / 1000.0);
    }
  }
  if (phases == 2) {
    std::fprintf(out, "--- side by side          voice alone   with account writes\n");
    std::fprintf(out, "latency p50 (ms)          %11.3f   %19.3f\n",
                 results[0].Latency.Percentile(0.50) / 1000.0,
                 results[1].Latency.Percentile(0.50) / 1000.0);
    std::fprintf(out, "latency p99 (ms)          %11.3f   %19.3f\n",
                 results[0].Latency.Percentile(0.99) / 1000.0,
                 results[1].Latency.Percentile(0.99) / 1000.0);
    std::fprintf(out, "latency max (ms)          %11.3f   %19.3f\n",
                 results[0].Latency.Max() / 1000.0, results[1].Latency.Max() / 1000.0);
    std::fprintf(out, "largest gap (ms)          %11.3f   %19.3f\n", results[0].MaxGapNanos / 1e6,
                 results[1].MaxGapNanos / 1e6);
    std::fprintf(out, "frames received           %11llu   %19llu\n",
                 static_cast<unsigned long long>(results[0].Received),
                 static_cast<unsigned long long>(results[1].Received));
  }
  std::fprintf(out, "logouts:  %d of %d confirmed in %.2f s\n", logouts, o.Clients, logout_seconds);
  if (server) {
    const int status = server->Stop();
    std::fprintf(out, "server stopped with status %d\n", status);
  }
  std::fflush(out);
  return 0;
}

}  // namespace halvane
