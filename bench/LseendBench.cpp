// The LS-EEND streaming diarizer against its goals, on one core.
//
// Real-width random models made at benchmark time into
// build/bench-models/lseend (8 kHz, 23 mel bands, 100 ms frames; four
// retention encoder layers of 256 with a convolution cache and a two-layer
// decoder over four slots), one per step of 1 to 5 frames: latency per chunk
// (from the call that completes a chunk to its update; goal at most 10 ms
// per 100 ms of chunk) and the real-time factor (goal at least 20), over a
// minute of harmonic voices in 20 ms pieces (process CPU time). The work outside the model
// call per chunk (stream, copies, timeline; goal at most 0.2 ms): the time
// per chunk less the model call's own, measured on the same input. The
// feature stream alone (mel, scale, running mean, chunk cutting) over an
// hour of audio: goal at least 500 times real time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/LSEEND/LSEENDDiarizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "bench/BenchTiming.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
// CPU seconds of the whole process: the figures of one core stay those of
// the work itself when other programs share the core.
using tirlow::benchtiming::processSeconds;

// A minute of three harmonic voices in turns of 3 to 6 s at 8 kHz.
std::vector<float> minuteOfVoices(std::uint64_t seed) {
  constexpr double rate = 8000;
  std::mt19937_64 random(seed);
  std::normal_distribution<float> noise(0.0f, 0.001f);
  std::uniform_real_distribution<double> length(3.0, 6.0);
  std::vector<float> out(static_cast<std::size_t>(rate * 60));
  for (auto& v : out) v = noise(random);
  const double pitches[3] = {110, 200, 320};
  double at = 0.3;
  for (int turn = 0; at < 59; ++turn) {
    const double end = std::min(59.5, at + length(random));
    const double f = pitches[turn % 3];
    for (auto i = static_cast<std::size_t>(at * rate); i < static_cast<std::size_t>(end * rate); ++i) {
      const double x = 2 * M_PI * f * static_cast<double>(i) / rate;
      out[i] += static_cast<float>(0.2 * (std::sin(x) + 0.4 * std::sin(2 * x) + 0.2 * std::sin(3 * x)));
    }
    at = end + 0.4;
  }
  return out;
}

fs::path benchModel(int step) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "lseend";
  const std::string stepText = std::to_string(step * 100) + "ms";
  const fs::path model = folder / stepText / ("ls_eend_bench_" + stepText + ".mlmodelc");
  if (!fs::exists(model)) {
    const std::string command =
        std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_lseend_models bench " + folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
  }
  return model;
}

void BM_BenchModel(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::error);
  const int step = static_cast<int>(state.range(0));
  const auto model = std::make_shared<LSEENDModel>(benchModel(step), platform::ml::ComputeUnits::cpuOnly);
  const auto audio = minuteOfVoices(7);
  const std::size_t piece = 160;  // 20 ms
  for (auto _ : state) {
    LSEENDDiarizer diarizer(model);
    double latency = 0, worst = 0, busy = 0;
    std::int64_t chunks = 0;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
      const double start = processSeconds();
      const auto update = diarizer.processSamples(
          std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)), std::nullopt, {});
      const double seconds = processSeconds() - start;
      busy += seconds;
      if (update) {
        ++chunks;
        latency += seconds;
        worst = std::max(worst, seconds);
      }
    }
    // The model call alone, on the stream's own input (warm caches).
    const auto& input = diarizer.session()->input();
    double call = 1e9;
    for (int i = 0; i < 20; ++i) {
      const double start = processSeconds();
      benchmark::DoNotOptimize(model->predict(*input));
      call = std::min(call, processSeconds() - start);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["latency_ms_per_chunk"] = chunks ? latency / static_cast<double>(chunks) * 1e3 : 0;
    state.counters["latency_ms_per_100ms"] = chunks ? latency / static_cast<double>(chunks) * 1e3 / step : 0;
    state.counters["worst_latency_ms"] = worst * 1e3;
    state.counters["realtime_factor"] = 60.0 / busy;
    state.counters["model_call_ms"] = call * 1e3;
  }
  state.SetLabel(std::to_string(step * 100) +
                 " ms chunks; goals: at most 10 ms per 100 ms, real-time factor at least 20");
}
BENCHMARK(BM_BenchModel)->DenseRange(1, 5)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Everything a chunk costs but the model call, on the 100 ms geometry: the
// stream fills the input, the valid rows are copied out of the probability
// array as the model wrapper copies them, and the timeline takes them.
void BM_OutsideTheModelCall(benchmark::State& state) {
  const LSEENDModel model(benchModel(1), platform::ml::ComputeUnits::cpuOnly);
  const LSEENDMetadata& m = model.metadata();
  const auto minute = minuteOfVoices(5);
  const std::size_t piece = 160;
  for (auto _ : state) {
    LSEENDFeatureProvider provider(m);
    DiarizerTimelineConfig config = LSEENDDiarizer::defaultTimelineConfig();
    config.numSpeakers = m.maxSpeakers;
    DiarizerTimeline timeline(config);
    std::int64_t chunks = 0;
    std::uint64_t turn = 0;
    const double start = processSeconds();
    for (std::size_t at = 0; at < minute.size(); at += piece) {
      provider.addAudio(std::span<const float>(minute).subspan(at, std::min(piece, minute.size() - at)), std::nullopt,
                        true);
      std::vector<float> rows;
      while (const auto input = provider.nextInput()) {
        // Probabilities a model would leave: one speaker at a time.
        float* probs = input->outputProbs().data<float>();
        const auto rowStride = input->outputProbs().strides()[1];
        for (std::int64_t r = 0; r < m.chunkSize; ++r)
          for (std::int64_t s = 0; s < m.maxSpeakers; ++s)
            probs[r * rowStride + s] = static_cast<std::uint64_t>(s) == (turn / 30) % 3 ? 0.9f : 0.01f;
        ++turn;
        for (std::int64_t r = input->warmupFrames(); r < m.chunkSize; ++r)
          rows.insert(rows.end(), probs + r * rowStride, probs + r * rowStride + m.maxSpeakers);
        ++chunks;
      }
      if (!rows.empty()) benchmark::DoNotOptimize(timeline.addChunk(std::move(rows), {}));
    }
    const double seconds = processSeconds() - start;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["ms_per_chunk"] = seconds / static_cast<double>(chunks) * 1e3;
  }
  state.SetLabel("100 ms chunks over a minute in 20 ms pieces; goal: at most 0.2 ms per chunk");
}
BENCHMARK(BM_OutsideTheModelCall)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FeatureStreamHour(benchmark::State& state) {
  const LSEENDModel model(benchModel(1), platform::ml::ComputeUnits::cpuOnly);
  const auto minute = minuteOfVoices(11);
  const std::size_t piece = 800;  // 100 ms
  for (auto _ : state) {
    LSEENDFeatureProvider provider(model.metadata());
    std::int64_t chunks = 0;
    const double start = processSeconds();
    for (int m = 0; m < 60; ++m) {
      for (std::size_t at = 0; at < minute.size(); at += piece) {
        provider.addAudio(std::span<const float>(minute).subspan(at, std::min(piece, minute.size() - at)), std::nullopt,
                          true);
        while (provider.nextInput()) ++chunks;
      }
    }
    const double seconds = processSeconds() - start;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["realtime_factor"] = 3600.0 / seconds;
  }
  state.SetLabel("an hour at 8 kHz in 100 ms pieces; goal: at least 500 times real time");
}
BENCHMARK(BM_FeatureStreamHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace dezerezizi

BENCHMARK_MAIN();
