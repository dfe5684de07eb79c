// CRC-32 over packet-sized buffers: 24 bytes (a bare COMMAND), 300 (a typical
// command with payload) and 8192 (the largest datagram the server accepts).
#include <benchmark/benchmark.h>

#include <vector>

#include "common/crc.h"

static void BM_Crc32(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(halvane::CRC32(data.data(), data.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(24)->Arg(300)->Arg(8192);
