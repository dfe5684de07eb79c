// halvane-relay-reference: the least a relay can do for the traffic of a
// halvane-load run, as a yardstick for the server's CPU per relayed copy.
//
// One relay thread receives voice frames on one UDP socket and sends a copy
// of each (a 22-byte header rewritten per receiver, then the frame's data)
// to every listener but the speaker: with --mode sendto one recvfrom per
// frame and one sendto per copy, with --mode sendmmsg one recvmmsg per batch
// of frames and one sendmmsg per batch of copies. Nothing else: no
// connections, no queues, no checksum. Speakers and listeners live in the
// same process on other threads (the listeners share sockets, M per socket,
// each socket with its own receiving thread, as halvane-load's pooled
// clients do) and can be pinned apart from the relay thread. The figure is the relay thread's own
// CPU time (CLOCK_THREAD_CPUTIME_ID) divided by the copies it sent. Each
// frame's data starts with the speaker's monotonic clock in nanoseconds, as
// halvane-load's do, and the receiving threads take the time a copy comes
// out of their socket: the 50th and 99th percentile of that delay is what
// the machine itself adds to a relay with one hop. --spread and --tool-sched
// shape the traffic and the speakers' and sinks' scheduling as the same
// options of halvane-load do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TOptions {
  int Listeners = 100;  // N: every client listens, K of them also speak
  int Speakers = 5;     // K
  double Rate = 50;     // F
  double Seconds = 10;  // T
  int FrameBytes = 33;
  int PerSocket = 10;  // M
  bool Batched = false;
  int RelayCpu = -1;
  int ToolCpu = -1;
  bool Spread = false;     // speakers spread over the tick, as halvane-load --spread 1
  bool BatchTool = false;  // speakers and sinks under SCHED_BATCH, as --tool-sched batch
};

constexpr size_t kHeader = 22;
constexpr unsigned kBatch = 64;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "Usage: halvane-relay-reference [--mode sendto|sendmmsg] [--clients N]\n"
               "         [--speakers K] [--rate F] [--seconds T] [--frame-bytes B]\n"
               "         [--per-socket M] [--relay-cpu C] [--tool-cpu C] [--spread 0|1]\n"
               "         [--tool-sched normal|batch]\n");
  std::exit(2);
}

TOptions Parse(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) Usage();
    std::string value = argv[++i];
    if (name == "--mode") {
      if (value != "sendto" && value != "sendmmsg") Usage();
      o.Batched = value == "sendmmsg";
    } else if (name == "--clients") {
      o.Listeners = std::atoi(value.c_str());
    } else if (name == "--speakers") {
      o.Speakers = std::atoi(value.c_str());
    } else if (name == "--rate") {
      o.Rate = std::atof(value.c_str());
    } else if (name == "--seconds") {
      o.Seconds = std::atof(value.c_str());
    } else if (name == "--frame-bytes") {
      o.FrameBytes = std::atoi(value.c_str());
    } else if (name == "--per-socket") {
      o.PerSocket = std::atoi(value.c_str());
    } else if (name == "--relay-cpu") {
      o.RelayCpu = std::atoi(value.c_str());
    } else if (name == "--tool-cpu") {
      o.ToolCpu = std::atoi(value.c_str());
    } else if (name == "--spread") {
      if (value != "0" && value != "1") Usage();
      o.Spread = value == "1";
    } else if (name == "--tool-sched") {
      if (value != "normal" && value != "batch") Usage();
      o.BatchTool = value == "batch";
    } else {
      Usage();
    }
  }
  if (o.Listeners < 2 || o.Speakers < 1 || o.Speakers > o.Listeners || o.Rate <= 0 ||
      o.Seconds <= 0 || o.FrameBytes < 8 || o.FrameBytes > 4000 || o.PerSocket < 1) {
    Usage();
  }
  return o;
}

void Pin(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// The calling thread's scheduling policy; threads it makes inherit it.
void SetPolicy(int policy) {
  sched_param param{};
  if (::sched_setscheduler(0, policy, &param) != 0) std::perror("sched_setscheduler");
}

int BoundSocket(sockaddr_in& address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("socket");
    std::exit(1);
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct TRelay {
  const TOptions& o;
  int fd;
  std::vector<sockaddr_in> listeners;  // one address per listener (M share one)
  std::atomic<bool> done{false};
  uint64_t frames = 0;
  uint64_t copies = 0;
  double cpu = 0;

  // The copy for listener `to` of a frame from `speaker`.
  static void Header(uint8_t* out, const uint8_t* frame, uint32_t to, uint32_t speaker) {
    std::memcpy(out, frame, kHeader);
    std::memcpy(out + 4, &to, 4);
    std::memcpy(out + 8, &to, 4);
    std::memcpy(out + 16, &speaker, 4);
  }

  void RunSendto() {
    std::vector<uint8_t> frame(8192);
    std::vector<uint8_t> copy(8192);
    while (!done.load(std::memory_order_relaxed)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd, frame.data(), frame.size(), MSG_DONTWAIT);
      if (n < static_cast<ssize_t>(kHeader)) continue;
      ++frames;
      uint32_t speaker = 0;
      std::memcpy(&speaker, frame.data() + 8, 4);
      const size_t body = static_cast<size_t>(n) - kHeader;
      for (uint32_t to = 0; to < listeners.size(); ++to) {
        if (to == speaker) continue;
        Header(copy.data(), frame.data(), to, speaker);
        std::memcpy(copy.data() + kHeader, frame.data() + kHeader, body);
        ::sendto(fd, copy.data(), kHeader + body, 0,
                 reinterpret_cast<const sockaddr*>(&listeners[to]), sizeof(sockaddr_in));
        ++copies;
      }
    }
  }

  void RunSendmmsg() {
    std::vector<uint8_t> frames_in(kBatch * 8192);
    mmsghdr in[kBatch];
    iovec in_parts[kBatch];
    // Per copy: its own header, the frame's data shared (two parts).
    std::vector<uint8_t> headers(kBatch * kHeader);
    mmsghdr out[kBatch];
    iovec out_parts[kBatch][2];
    while (!done.load(std::memory_order_relaxed)) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      for (unsigned i = 0; i < kBatch; ++i) {
        in_parts[i] = iovec{frames_in.data() + i * 8192, 8192};
        in[i] = mmsghdr{};
        in[i].msg_hdr.msg_iov = &in_parts[i];
        in[i].msg_hdr.msg_iovlen = 1;
      }
      int got = ::recvmmsg(fd, in, kBatch, MSG_DONTWAIT, nullptr);
      for (int f = 0; f < got; ++f) {
        if (in[f].msg_len < kHeader) continue;
        ++frames;
        uint8_t* frame = frames_in.data() + static_cast<size_t>(f) * 8192;
        uint32_t speaker = 0;
        std::memcpy(&speaker, frame + 8, 4);
        const size_t body = in[f].msg_len - kHeader;
        unsigned count = 0;
        auto flush = [&] {
          for (unsigned done_count = 0; done_count < count;) {
            int sent = ::sendmmsg(fd, out + done_count, count - done_count, 0);
            done_count += sent > 0 ? static_cast<unsigned>(sent) : 1;
          }
          copies += count;
          count = 0;
        };
        for (uint32_t to = 0; to < listeners.size(); ++to) {
          if (to == speaker) continue;
          uint8_t* header = headers.data() + count * kHeader;
          Header(header, frame, to, speaker);
          out_parts[count][0] = iovec{header, kHeader};
          out_parts[count][1] = iovec{frame + kHeader, body};
          out[count] = mmsghdr{};
          out[count].msg_hdr.msg_name = &listeners[to];
          out[count].msg_hdr.msg_namelen = sizeof(sockaddr_in);
          out[count].msg_hdr.msg_iov = out_parts[count];
          out[count].msg_hdr.msg_iovlen = 2;
          if (++count == kBatch) flush();
        }
        flush();
      }
    }
  }

  void Run() {
    Pin(o.RelayCpu);
    SetPolicy(SCHED_OTHER);  // the relay stands for the server: never a batch thread
    const double start = ThreadCpuSeconds();
    if (o.Batched) {
      RunSendmmsg();
    } else {
      RunSendto();
    }
    cpu = ThreadCpuSeconds() - start;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const TOptions o = Parse(argc, argv);
  Pin(o.ToolCpu);  // the main thread, and the speaker and sink threads made from it
  if (o.BatchTool) SetPolicy(SCHED_BATCH);  // likewise inherited

  sockaddr_in relay_address;
  const int relay_fd = BoundSocket(relay_address);
  const int sockets = (o.Listeners + o.PerSocket - 1) / o.PerSocket;
  std::vector<int> sink_fds(static_cast<size_t>(sockets));
  std::vector<sockaddr_in> sink_addresses(static_cast<size_t>(sockets));
  for (int s = 0; s < sockets; ++s) sink_fds[s] = BoundSocket(sink_addresses[s]);

  TRelay relay{o, relay_fd, {}};
  for (int l = 0; l < o.Listeners; ++l) relay.listeners.push_back(sink_addresses[l / o.PerSocket]);

  // One receiving thread per listener socket, each asleep in poll until its
  // socket has data, as halvane-load's pooled clients receive: the kernel's
  // work of waking them is part of every sender's cost, the server's and
  // this relay's alike.
  std::atomic<bool> sinks_done{false};
  std::atomic<uint64_t> received{0};
  std::vector<std::thread> sinks;
  // Delays in microseconds, one list per receiving thread.
  std::vector<std::vector<int64_t>> delays(sink_fds.size());
  for (size_t s = 0; s < sink_fds.size(); ++s) {
    const int fd = sink_fds[s];
    std::vector<int64_t>& own_delays = delays[s];
    sinks.emplace_back([&, fd] {
      std::vector<uint8_t> storage(kBatch * 2048);
      mmsghdr in[kBatch];
      iovec parts[kBatch];
      while (!sinks_done.load(std::memory_order_relaxed)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        for (unsigned i = 0; i < kBatch; ++i) {
          parts[i] = iovec{storage.data() + i * 2048, 2048};
          in[i] = mmsghdr{};
          in[i].msg_hdr.msg_iov = &parts[i];
          in[i].msg_hdr.msg_iovlen = 1;
        }
        int n = ::recvmmsg(fd, in, kBatch, MSG_DONTWAIT, nullptr);
        if (n <= 0) continue;
        const int64_t now = NowNanos();
        received += static_cast<uint64_t>(n);
        for (int i = 0; i < n; ++i) {
          if (in[i].msg_len < kHeader + 8) continue;
          int64_t sent = 0;
          std::memcpy(&sent, storage.data() + static_cast<size_t>(i) * 2048 + kHeader, 8);
          own_delays.push_back((now - sent) / 1000);
        }
      }
    });
  }
  std::thread relay_thread([&] { relay.Run(); });

  // K speakers, F frames per second each, paced by one thread.
  const int speaker_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<uint8_t> frame(kHeader + static_cast<size_t>(o.FrameBytes), 0);
  frame[0] = 0xF3;
  frame[1] = 0xBE;
  const auto period = std::chrono::duration<double>(1.0 / o.Rate);
  const auto begin = std::chrono::steady_clock::now();
  const long ticks = static_cast<long>(o.Rate * o.Seconds);
  uint64_t sent_frames = 0;
  for (long tick = 0; tick < ticks; ++tick) {
    const auto due = begin + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 period * static_cast<double>(tick));
    std::this_thread::sleep_until(due);
    for (uint32_t s = 0; s < static_cast<uint32_t>(o.Speakers); ++s) {
      if (o.Spread && s > 0) {
        std::this_thread::sleep_until(due + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                period * (static_cast<double>(s) / o.Speakers)));
      }
      std::memcpy(frame.data() + 8, &s, 4);
      if (frame.size() >= kHeader + 8) {
        const int64_t now = NowNanos();
        std::memcpy(frame.data() + kHeader, &now, 8);
      }
      ::sendto(speaker_fd, frame.data(), frame.size(), 0,
               reinterpret_cast<const sockaddr*>(&relay_address), sizeof relay_address);
      ++sent_frames;
    }
  }
  // Let the relay finish what is queued, then stop everything.
  const uint64_t expected = sent_frames * static_cast<uint64_t>(o.Listeners - 1);
  const auto drain_end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (received.load() < expected && std::chrono::steady_clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  relay.done = true;
  relay_thread.join();
  sinks_done = true;
  for (std::thread& sink : sinks) sink.join();

  std::printf("reference %s: N=%d K=%d F=%.1f T=%.1f M=%d\n", o.Batched ? "sendmmsg" : "sendto",
              o.Listeners, o.Speakers, o.Rate, o.Seconds, o.PerSocket);
  std::printf(
      "reference frames %llu of %llu, copies sent %llu, received %llu of %llu\n",
      static_cast<unsigned long long>(relay.frames), static_cast<unsigned long long>(sent_frames),
      static_cast<unsigned long long>(relay.copies),
      static_cast<unsigned long long>(received.load()), static_cast<unsigned long long>(expected));
  std::vector<int64_t> all;
  for (const auto& list : delays) all.insert(all.end(), list.begin(), list.end());
  auto percentile = [&](double fraction) {
    if (all.empty()) return 0.0;
    const size_t at = std::min(all.size() - 1, static_cast<size_t>(fraction * all.size()));
    std::nth_element(all.begin(), all.begin() + static_cast<long>(at), all.end());
    return static_cast<double>(all[at]) / 1000.0;
  };
  const double p50 = percentile(0.50);
  const double p99 = percentile(0.99);
  std::printf("reference latency p50 %.3f ms, p99 %.3f ms (%zu samples)\n", p50, p99, all.size());
  std::printf("reference cpu %.3f s, %.3f us per copy\n", relay.cpu,
              relay.copies ? relay.cpu * 1e6 / static_cast<double>(relay.copies) : 0.0);
  return 0;
}
