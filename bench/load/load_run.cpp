#include "load_run.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <span>
#include <sstream>
#include <thread>

#include "account_fill.h"
#include "account_writer.h"
#include "client/client_pool.h"
#include "client/requests.h"
#include "common/little_endian.h"
#include "harness/server_process.h"
#include "latency_stats.h"
#include "metrics_scraper.h"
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

// Voice phases: voice alone, and (with --account-rate) voice while an
// administrator writes accounts, or (with --scrape) voice while the
// monitoring endpoint is read once a second. The two alternate in slices of one second,
// so that both see the same machine: on a shared machine the load of other
// programs drifts within a run.
constexpr int kMaxPhases = 2;
constexpr double kSliceSeconds = 1.0;

// What one client has received. The counters are read while the run goes
// on; the latencies and gaps only after the client is closed (the socket's
// receiving thread is the only writer of the latencies, the pump thread of
// the rest).
struct TReceiver {
  std::atomic<uint64_t> Frames[kMaxPhases] = {};
  std::atomic<uint64_t> Commands{0};
  std::atomic<int64_t> LastCommandNanos{0};
  // From the frame leaving the speaker's socket to its copy coming out of
  // this client's socket.
  TLatencyStats Latency[kMaxPhases];
  // From the pacer's stamp in the frame: adds the speaker pool's own hop to
  // its sender thread.
  TLatencyStats Stamped[kMaxPhases];
  // The longest time between two frames of one slice.
  int64_t MaxGapNanos[kMaxPhases] = {};
  uint32_t LastSlice = UINT32_MAX;
  int64_t LastFrameNanos = 0;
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
  uint64_t Sent = 0, Expected = 0, Received = 0, LateTicks = 0;
  double VoiceSeconds = 0;
  double ServerCpu = 0;  // summed over the phase's slices
  uint64_t MinFrames = 0, MaxFrames = 0;
  // Merged after the pools are closed.
  TLatencyStats Latency, Stamped;
  int64_t MaxGapNanos = 0;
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

// Pins every thread of a process (or of this one, pid 0) to one core.
// Threads made later by a pinned thread inherit its core.
void PinProcess(pid_t pid, int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  const std::string tasks =
      "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = ::readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (tid > 0) ::sched_setaffinity(tid, sizeof set, &set);
  }
  ::closedir(dir);
}

// A TCP port of 127.0.0.1 that was free a moment ago.
int FreeTcpPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace

int RunLoad(const TLoadOptions& o, std::FILE* out) {
  std::unique_ptr<TServerProcess> server;
  std::string own_folder;  // the server's folder when the tool made it
  uint16_t port = o.Port;
  pid_t pid = o.ServerPid;
  int metrics_port = 0;
  if (!o.ServerExe.empty()) {
    TServerProcessOptions server_options;
    server_options.Executable = o.ServerExe;
    server_options.Port = o.Port;
    server_options.MaxUsers = o.Clients + 8;
    if (o.Scrape) server_options.MetricsPort = metrics_port = FreeTcpPort();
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
  PinProcess(pid, o.ServerCpu);
  PinProcess(0, o.ToolCpu);
  if (o.BatchTool) {
    // The threads made from here on (every client pool's, the pacer is this
    // one) inherit the policy; the server is already running on its own.
    sched_param param{};
    if (::sched_setscheduler(0, SCHED_BATCH, &param) != 0) {
      std::fprintf(stderr, "halvane-load: cannot run under SCHED_BATCH\n");
      return 1;
    }
    std::fprintf(out, "tool:     SCHED_BATCH\n");
  }
  if (o.ServerCpu >= 0 || o.ToolCpu >= 0) {
    std::fprintf(out, "pinned:   server to cpu %d, tool to cpu %d (-1 = not pinned)\n", o.ServerCpu,
                 o.ToolCpu);
  }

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
  const int phases = o.AccountRate > 0 || o.Scrape ? 2 : 1;
  const auto total_ticks = static_cast<uint64_t>(o.Seconds * o.Rate + 0.5) * phases;
  // When each frame left its speaker's socket, by speaker and tick: written
  // on the speaker pool's sender thread just before the send, read on the
  // receiving threads as the copies arrive.
  const uint64_t departure_slots = total_ticks * static_cast<uint64_t>(o.Speakers);
  auto departures = std::make_unique<std::atomic<int64_t>[]>(departure_slots);
  for (uint64_t i = 0; i < departure_slots; ++i) departures[i].store(0);
  auto departure_slot = [&](std::span<const uint8_t> data) -> std::atomic<int64_t>* {
    if (data.size() < 16) return nullptr;
    const uint64_t speaker = GetU32(data.data(), 8), tick = GetU32(data.data(), 12);
    if (speaker >= static_cast<uint64_t>(o.Speakers) || tick >= total_ticks) return nullptr;
    return &departures[speaker * total_ticks + tick];
  };
  auto on_departure = [&](const TPacket& packet) {
    TDecoded<TVoiceC2S> frame = Decode<TVoiceC2S>(packet);
    if (!frame) return;
    if (std::atomic<int64_t>* slot = departure_slot(frame->Data)) {
      slot->store(NowNanos(), std::memory_order_relaxed);
    }
  };
  auto on_packet = [&](uint32_t player, const TPacket& packet) {
    if (TDecoded<TServerInfoReply> info = Decode<TServerInfoReply>(packet)) {
      info_sent.store(info->PacketsSent);
      info_received.store(info->PacketsReceived);
      info_answers.fetch_add(1);
    }
    TReceiver* r = player < kMaxPlayerId ? by_id[player].load(std::memory_order_acquire) : nullptr;
    if (!r) return;
    if (TDecoded<TVoiceS2C> frame = Decode<TVoiceS2C>(packet)) {
      const int64_t now = NowNanos();
      const uint32_t slice = frame->Data.size() >= 20 ? GetU32(frame->Data.data(), 16) : 0;
      const int ph = static_cast<int>(slice % phases);
      // Gaps within a slice only: between slices the other phase runs.
      if (slice == r->LastSlice) {
        r->MaxGapNanos[ph] = std::max(r->MaxGapNanos[ph], now - r->LastFrameNanos);
      }
      r->LastSlice = slice;
      r->LastFrameNanos = now;
      r->Frames[ph].fetch_add(1, std::memory_order_relaxed);
      return;
    }
    r->Commands.fetch_add(1, std::memory_order_relaxed);
    r->LastCommandNanos.store(NowNanos(), std::memory_order_relaxed);
  };
  // The delay of a frame runs from the moment it leaves the speaker's socket
  // to the moment its copy comes out of the listener's, taken on the
  // socket's receiving thread (one per pool, so one writer per receiver), as
  // the reference relay takes it: the hops inside the tool before the send
  // (pacer to the pool's sender) and after the receive (to the pump) are the
  // tool's, not the server's.
  auto on_arrival = [&](const TPacket& packet) {
    TDecoded<TVoiceS2C> frame = Decode<TVoiceS2C>(packet);
    if (!frame || frame->Data.size() < 8) return;
    const int64_t now = NowNanos();
    TReceiver* r = frame->PlayerId < kMaxPlayerId
                       ? by_id[frame->PlayerId].load(std::memory_order_acquire)
                       : nullptr;
    if (!r) return;
    const uint32_t slice = frame->Data.size() >= 20 ? GetU32(frame->Data.data(), 16) : 0;
    const int64_t stamped = static_cast<int64_t>(GetU64(frame->Data.data(), 0));
    r->Stamped[slice % phases].Add((now - stamped) / 1000);
    if (std::atomic<int64_t>* slot = departure_slot(frame->Data)) {
      const int64_t departed = slot->load(std::memory_order_relaxed);
      if (departed > 0) r->Latency[slice % phases].Add((now - departed) / 1000);
    }
  };
  const auto login_start = Clock::now();
  for (int i = 0; i < o.Clients; ++i) {
    if (i % o.PerSocket == 0) {
      auto pool = std::make_unique<TClientPool>();
      pool->SetPacketCallback(on_packet);
      pool->SetArrivalCallback(on_arrival);
      pool->SetDepartureCallback(on_departure);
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
  std::unique_ptr<TMetricsScraper> scraper;
  if (o.Scrape) scraper = std::make_unique<TMetricsScraper>("127.0.0.1", metrics_port);
  std::unique_ptr<TAccountWriter> writer;
  if (o.AccountRate > 0) {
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
  // Threads the tool made since (the pools') inherited its core; the server
  // is pinned again in case it made threads since it started.
  PinProcess(pid, o.ServerCpu);
  auto received_total = [&] {
    uint64_t total = 0;
    for (auto& r : receivers) {
      for (int ph = 0; ph < phases; ++ph) total += r->Frames[ph].load();
    }
    return total;
  };
  uint64_t server_sent_start = 0, server_received_start = 0;
  const bool info_start = ask_server(server_sent_start, server_received_start);
  const auto usage_voice_start = UsageOf(pid);
  const TUdpCounters udp_start = ReadUdpCounters();
  const double own_cpu_start = OwnCpuSeconds();

  // The voice phase: speaker s sends frame k at start + k/F (all speakers of
  // one tick back to back, or with --spread at start + k/F + s/(K*F)); the
  // data carries the stamp (bytes 0..7), the speaker (8..11), the tick
  // (12..15) and the slice (16..19). Slices of kSliceSeconds alternate between the phases;
  // each phase gets T seconds.
  TPhaseResult results[kMaxPhases];
  const auto slice_ticks =
      std::max<uint64_t>(1, static_cast<uint64_t>(kSliceSeconds * o.Rate + 0.5));
  auto phase_of = [&](uint64_t slice) { return static_cast<int>(slice % phases); };
  std::vector<uint8_t> data(o.FrameBytes, 0);
  const auto voice_start = Clock::now();
  auto slice_start = voice_start;
  double slice_cpu_start = UsageOf(pid).CpuSeconds;
  auto end_slice = [&](uint64_t slice) {
    const double cpu = UsageOf(pid).CpuSeconds;
    TPhaseResult& r = results[phase_of(slice)];
    r.ServerCpu += cpu - slice_cpu_start;
    r.VoiceSeconds += SecondsSince(slice_start);
    slice_cpu_start = cpu;
    slice_start = Clock::now();
  };
  for (uint64_t tick = 0; tick < total_ticks; ++tick) {
    const uint64_t slice = tick / slice_ticks;
    const int ph = phase_of(slice);
    if (tick % slice_ticks == 0) {
      if (tick > 0) end_slice(slice - 1);
      if (writer) writer->SetWriting(ph == 1);
      if (scraper && ph == 1) scraper->ScrapeNow();
    }
    TPhaseResult& result = results[ph];
    const auto due = voice_start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(tick / o.Rate));
    if (Clock::now() > due + std::chrono::milliseconds(5)) ++result.LateTicks;
    std::this_thread::sleep_until(due);
    for (int s = 0; s < o.Speakers; ++s) {
      if (o.Spread && s > 0) {
        std::this_thread::sleep_until(
            due + std::chrono::duration_cast<Clock::duration>(
                      std::chrono::duration<double>(s / (o.Rate * o.Speakers))));
      }
      PutU64(data.data(), 0, static_cast<uint64_t>(NowNanos()));
      PutU32(data.data(), 8, static_cast<uint32_t>(s));
      PutU32(data.data(), 12, static_cast<uint32_t>(tick));
      PutU32(data.data(), 16, static_cast<uint32_t>(slice));
      pools[s / o.PerSocket]->SendVoice(ids[s], 0, data);
      ++result.Sent;
    }
  }
  // The last slice lasts until its last tick's frames are sent.
  if (total_ticks > 0) end_slice((total_ticks - 1) / slice_ticks);
  uint64_t accounts_created = 0, accounts_refused = 0;
  int64_t max_confirm_micros = 0;
  if (writer) {
    writer->Stop();
    accounts_created = writer->Created();
    accounts_refused = writer->Refused();
    max_confirm_micros = writer->MaxConfirmMicros();
    if (!writer->Error().empty()) {
      std::fprintf(out, "accounts: the administrator stopped: %s\n", writer->Error().c_str());
    }
  }
  uint64_t expected = 0;
  for (int ph = 0; ph < phases; ++ph) {
    results[ph].Expected = results[ph].Sent * static_cast<uint64_t>(o.Clients - 1);
    expected += results[ph].Expected;
  }
  // Frames still on their way: wait until all arrived or nothing moves.
  const auto drain_start = Clock::now();
  uint64_t received = received_total();
  for (int quiet = 0; received < expected && quiet < 10;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const uint64_t now = received_total();
    quiet = now == received ? quiet + 1 : 0;
    received = now;
  }
  const double drain_seconds = SecondsSince(drain_start);
  uint64_t server_sent_end = 0, server_received_end = 0;
  const bool info_end = info_start && ask_server(server_sent_end, server_received_end);
  const auto usage_voice_end = UsageOf(pid);
  const TUdpCounters udp_end = ReadUdpCounters();
  const double own_cpu = OwnCpuSeconds() - own_cpu_start;
  const int own_threads = OwnThreads();
  for (int ph = 0; ph < phases; ++ph) {
    TPhaseResult& r = results[ph];
    r.MinFrames = UINT64_MAX;
    for (auto& receiver : receivers) {
      // A speaker does not hear itself: it expects the other speakers' frames.
      const uint64_t frames = receiver->Frames[ph].load();
      r.Received += frames;
      r.MinFrames = std::min(r.MinFrames, frames);
      r.MaxFrames = std::max(r.MaxFrames, frames);
    }
  }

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
      results[ph].Stamped.Merge(r->Stamped[ph]);
      results[ph].MaxGapNanos = std::max(results[ph].MaxGapNanos, r->MaxGapNanos[ph]);
    }
  }

  std::fprintf(out, "logins:   %d in %.2f s = %.0f logins/s (login + join, one after the other)\n",
               o.Clients, login_seconds, o.Clients / login_seconds);
  std::fprintf(out, "settle:   join notifications done after %.2f s\n", settle_seconds);
  for (int ph = 0; ph < phases; ++ph) {
    TPhaseResult& r = results[ph];
    if (phases == 2) {
      std::fprintf(out, "--- %s (%.0f slices of %.1f s)\n",
                   ph == 0    ? "voice alone"
                   : o.Scrape ? "voice while /metrics is scraped once a second"
                              : "voice while an administrator creates accounts",
                   r.VoiceSeconds / kSliceSeconds, kSliceSeconds);
    }
    std::fprintf(out, "voice:    %llu frames sent in %.2f s (%llu ticks late by > 5 ms)\n",
                 static_cast<unsigned long long>(r.Sent), r.VoiceSeconds,
                 static_cast<unsigned long long>(r.LateTicks));
    std::fprintf(
        out, "relayed:  %llu received of %llu expected, loss %.4f %%\n",
        static_cast<unsigned long long>(r.Received), static_cast<unsigned long long>(r.Expected),
        r.Expected ? 100.0 * static_cast<double>(r.Expected - std::min(r.Expected, r.Received)) /
                         static_cast<double>(r.Expected)
                   : 0.0);
    std::fprintf(out, "          per client %llu..%llu frames\n",
                 static_cast<unsigned long long>(r.MinFrames),
                 static_cast<unsigned long long>(r.MaxFrames));
    std::fprintf(out, "latency:  p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu samples)\n",
                 r.Latency.Percentile(0.50) / 1000.0, r.Latency.Percentile(0.99) / 1000.0,
                 r.Latency.Max() / 1000.0, r.Latency.Count());
    std::fprintf(out, "stamped:  p50 %.3f ms, p99 %.3f ms (from the pacer, with the tool's hop)\n",
                 r.Stamped.Percentile(0.50) / 1000.0, r.Stamped.Percentile(0.99) / 1000.0);
    std::fprintf(out, "gap:      largest time between two frames at one listener %.3f ms\n",
                 r.MaxGapNanos / 1e6);
    if (r.VoiceSeconds > 0) {
      std::fprintf(out, "server cpu in voice phase: %.2f s = %.0f %% of one core\n", r.ServerCpu,
                   100.0 * r.ServerCpu / r.VoiceSeconds);
    }
  }
  if (scraper) {
    std::fprintf(out,
                 "scrapes:  %llu answered (%llu bytes the last), %llu failed, longest %.3f ms\n",
                 static_cast<unsigned long long>(scraper->Answered()),
                 static_cast<unsigned long long>(scraper->LastBytes()),
                 static_cast<unsigned long long>(scraper->Failed()), scraper->LongestMs());
    std::fprintf(out, "--- both\n");
  }
  if (o.AccountRate > 0) {
    std::fprintf(out,
                 "accounts: %llu created (%llu refused) = %.1f/s while writing, longest wait "
                 "for a confirmation %.3f ms\n",
                 static_cast<unsigned long long>(accounts_created),
                 static_cast<unsigned long long>(accounts_refused),
                 static_cast<double>(accounts_created) / results[1].VoiceSeconds,
                 max_confirm_micros / 1000.0);
    std::fprintf(out, "--- both\n");
  }
  std::fprintf(out, "          waited %.2f s after the last send for frames in flight\n",
               drain_seconds);
  if (info_end) {
    // Both totals include the two info exchanges and the few pings and
    // acknowledgements of the phase; voice is nearly all of them.
    std::fprintf(out,
                 "server:   received %llu datagrams, sent %llu datagrams in the voice phase "
                 "(its own totals)\n",
                 static_cast<unsigned long long>(server_received_end - server_received_start),
                 static_cast<unsigned long long>(server_sent_end - server_sent_start));
  }
  std::fprintf(out,
               "kernel:   UDP receive-buffer drops %llu, receive errors %llu, send-buffer "
               "errors %llu during the voice phase (whole machine)\n",
               static_cast<unsigned long long>(udp_end.RcvbufErrors - udp_start.RcvbufErrors),
               static_cast<unsigned long long>(udp_end.InErrors - udp_start.InErrors),
               static_cast<unsigned long long>(udp_end.SndbufErrors - udp_start.SndbufErrors));
  PrintUsage(out, "server at start:", &usage_start);
  PrintUsage(out, "server before voice:", &usage_voice_start);
  PrintUsage(out, "server after voice:", &usage_voice_end);
  if (usage_voice_end.Threads > 0 && info_end && server_sent_end > server_sent_start) {
    // Over every voice phase: the server's CPU per datagram it sent.
    const double cpu = usage_voice_end.CpuSeconds - usage_voice_start.CpuSeconds;
    std::fprintf(out, "server cpu per sent datagram: %.3f us\n",
                 cpu * 1e6 / static_cast<double>(server_sent_end - server_sent_start));
  }
  std::fprintf(out, "load tool: cpu %.2f s in voice phase, %d threads\n", own_cpu, own_threads);
  if (phases == 2) {
    std::fprintf(out, "--- side by side          voice alone   %19s\n",
                 o.Scrape ? "with scrapes" : "with account writes");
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
    std::fprintf(out, "frames received/expected  %5llu/%llu   %10llu/%llu\n",
                 static_cast<unsigned long long>(results[0].Received),
                 static_cast<unsigned long long>(results[0].Expected),
                 static_cast<unsigned long long>(results[1].Received),
                 static_cast<unsigned long long>(results[1].Expected));
    std::fprintf(out, "server cpu (%% of a core)  %11.1f   %19.1f\n",
                 100.0 * results[0].ServerCpu / results[0].VoiceSeconds,
                 100.0 * results[1].ServerCpu / results[1].VoiceSeconds);
    // Each copy relayed is one datagram a listener received.
    std::fprintf(out, "server cpu per copy (us)  %11.3f   %19.3f\n",
                 results[0].Received ? results[0].ServerCpu * 1e6 / results[0].Received : 0.0,
                 results[1].Received ? results[1].ServerCpu * 1e6 / results[1].Received : 0.0);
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
