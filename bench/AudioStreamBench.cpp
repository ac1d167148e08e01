// AudioStream.write with many small blocks (16 kHz, 1 s chunks every 0.5 s,
// a callback that takes every chunk). The counter gives the real-time
// factor: seconds of audio written per second of work.
#include <benchmark/benchmark.h>

#include <vector>

#include "Dezerezizi/Foundation/AudioStream.h"

namespace {
void writeSmallBlocks(benchmark::State& state) {
  const auto blockSize = static_cast<std::size_t>(state.range(0));
  const std::vector<float> block(blockSize, 0.25f);
  dezerezizi::AudioStream stream(16000, 1.0, 0.5);
  std::size_t chunks = 0;
  stream.bind([&](std::vector<float> chunk, double) { chunks += chunk.size() > 0; });
  std::size_t samples = 0;
  for (auto _ : state) {
    stream.write(block);
    samples += blockSize;
  }
  benchmark::DoNotOptimize(chunks);
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(samples) / 16000, benchmark::Counter::kIsRate);
  state.counters["blocks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
}  // namespace

BENCHMARK(writeSmallBlocks)->Arg(32)->Arg(160)->Arg(1024);
BENCHMARK_MAIN();
