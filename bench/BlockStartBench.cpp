// Starting the block pipeline in the middle of a one-hour MP3 (44.1 kHz
// stereo, 128 kbps) at 48 kHz and taking its first block of 4096 frames:
// opening the reader, finding the frame, the warm-up decode and the first
// conversion. Goal: under 20 ms ("ofBudget" is the share of 20 ms used).
// "openSeconds" is the one-time opening of the source, which scans the file.
#include <benchmark/benchmark.h>

#include <chrono>

#include "AudioBenchInputs.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"

namespace {

void midFileStart(benchmark::State& state) {
  const auto file = bench::AudioBenchInputs::shared().hourMp3();
  const auto openStart = std::chrono::steady_clock::now();
  const auto source = tirlow::AudioSource::open(file);
  const double open = std::chrono::duration<double>(std::chrono::steady_clock::now() - openStart).count();
  std::int64_t from = 30LL * 60 * 48000 + 12345;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    tirlow::BlockPipeline pipeline(source, 4096, from, 48000);
    auto block = pipeline.next();
    benchmark::DoNotOptimize(block);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    from += 48000 * 7;  // a different place each time
  }
  state.counters["openSeconds"] = open;
  state.counters["ofBudget"] = total / static_cast<double>(state.iterations()) / 0.020;
}

}  // namespace

BENCHMARK(midFileStart)->Unit(benchmark::kMillisecond)->Iterations(50);

BENCHMARK_MAIN();
