// The Silero voice-activity detector on one core (the program pins itself
// and restarts before any runtime or OpenBLAS thread exists):
//   - processChunk on the shipped, converted model: milliseconds per 256 ms
//     chunk (goal: at most 1 ms), and its ratio to eight direct predictions
//     of the original file, 512 samples each, measured in the same run
//     (goal: at most 1.15);
//   - segmentSpeech over an hour of espeak-ng speech and pauses as a
//     real-time factor (goal: at least 300).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "Dezerezizi/Vad/VadManager.h"
#include "Dezerezizi/tests/Vad/VadTestSupport.h"
#include "bench/BenchTiming.h"
#include "bench/BenchSignals.h"

using namespace dezerezizi;
using platform::ml::Model;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

platform::ml::ModelConfiguration oneThread() {
  platform::ml::ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  configuration.intraOpThreads = 1;
  return configuration;
}

using tirlow::benchsignals::speechLike;

// A minute of espeak-ng sentences between pauses (speech-like tones where
// espeak-ng is missing).
std::vector<float> speech(double seconds) {
  const std::vector<std::vector<float>> sentences = {
      testing::trimmedSpeech("The quick brown fox jumps over the lazy dog near the river bank."),
      testing::trimmedSpeech("Please remember to bring your notebook and a pencil to the meeting tomorrow."),
  };
  if (sentences[0].empty() || sentences[1].empty()) return speechLike(static_cast<std::size_t>(seconds * 16000));
  const auto total = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out;
  for (std::size_t i = 0; out.size() < total; ++i) {
    out.insert(out.end(), sentences[i % 2].begin(), sentences[i % 2].end());
    out.insert(out.end(), static_cast<std::size_t>(4096 * (3 + i % 5)), 0.0f);
  }
  out.resize(total);
  return out;
}

struct Fixture {
  platform::PrivateTempFolder temp = platform::PrivateTempFolder::create("vad-bench-");
  Model converted = Model::load(testing::convertedSilero(), oneThread());
  Model original = testing::originalSilero(temp.path());
  std::vector<float> audio = speech(60);
  // Seconds of eight direct 512-sample predictions, the mean over the
  // audio's chunks.
  double direct = 0;

  Fixture() {
    std::vector<float> padded(64, 0.0f);
    padded.insert(padded.end(), audio.begin(), audio.end());
    std::vector<float> state(256, 0.0f);
    const std::size_t chunks = audio.size() / 4096;
    for (int pass = 0; pass < 2; ++pass) {  // the first pass warms up
      const auto start = Clock::now();
      for (std::size_t c = 0; c < chunks; ++c) {
        for (std::size_t k = 0; k < 8; ++k) {
          state = testing::directStep(original, padded.data() + c * 4096 + 512 * k, state).state;
        }
      }
      direct = since(start) / static_cast<double>(chunks);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ProcessChunk(benchmark::State& state) {
  Fixture& f = fixture();
  VadManager vad(VadConfig{}, f.converted);
  const std::size_t chunks = f.audio.size() / 4096;
  VadState carried;
  std::size_t c = 0, calls = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const VadResult result = vad.processChunk(std::span(f.audio).subspan(c * 4096, 4096), carried);
    carried = result.outputState;
    benchmark::DoNotOptimize(result.probability);
    c = (c + 1) % chunks;
    ++calls;
  }
  const double perChunk = since(start) / static_cast<double>(calls);
  state.counters["ms_per_chunk"] = perChunk * 1e3;
  state.counters["direct_ms_per_8_steps"] = f.direct * 1e3;
  state.counters["ratio_to_direct"] = perChunk / f.direct;
  state.SetLabel("one core, against eight direct 512-sample predictions of the original file; goals: ms_per_chunk <= 1, "
                 "ratio_to_direct <= 1.15");
}
BENCHMARK(BM_ProcessChunk)->MinTime(3.0)->UseRealTime();

void BM_SegmentSpeechHour(benchmark::State& state) {
  Fixture& f = fixture();
  VadManager vad(VadConfig{}, f.converted);
  std::vector<float> hour;
  hour.reserve(3600 * 16000);
  while (hour.size() < 3600u * 16000u) hour.insert(hour.end(), f.audio.begin(), f.audio.end());
  hour.resize(3600u * 16000u);
  double seconds = 0;
  std::size_t segments = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    segments = vad.segmentSpeech(hour, VadSegmentationConfig::detectorDefaults()).size();
    seconds = since(start);
  }
  state.counters["seconds_per_hour"] = seconds;
  state.counters["real_time_factor"] = 3600 / seconds;
  state.counters["segments"] = static_cast<double>(segments);
  state.SetLabel("one core, an hour of speech and pauses; goal: real_time_factor >= 300");
}
BENCHMARK(BM_SegmentSpeechHour)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // One core for everything: pinned, with OpenBLAS told so, and started
  // again so that no thread made before the pin survives.
  if (!std::getenv("TIRLOW_VAD_BENCH_PINNED")) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &pinned);
        break;
      }
    }
    sched_setaffinity(0, sizeof pinned, &pinned);
    ::setenv("TIRLOW_VAD_BENCH_PINNED", "1", 1);
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    ::execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
