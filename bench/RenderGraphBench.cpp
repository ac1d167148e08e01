// Rendering an edit through the render graph: two stereo 44.1 kHz tracks of
// three minutes (a WAV and a FLAC of the same talk), cut into 2.5 s pieces
// with 0.4 s of room tone after each, rendered in 8192-frame blocks and
// mixed down, as export and playback do. Run it pinned to one core
// (taskset -c N) for the one-core figures.
//  - original: "realTime" is programme seconds per second of wall time
//    (goal: at least 200).
//  - cleaned: the same edit cleaned through the noise reducer library with
//    the shipped gate archive, found in the build's resources folder as the
//    application finds it, even voices off: "realTime" as above (goal: at
//    least 10 on one core). Every source frame of both tracks passes the
//    reducer, removed material included, so the programme is 5/6 of it.
//  - cleanedSeek: the wall time from asking for a cleaned stream at a new
//    position to its first block, 2 s of pre-roll and the making of four
//    noise-reducer states included ("firstBlockMs"; "ofBudget" is the share
//    of the 150 ms goal).
#include <benchmark/benchmark.h>

#include <chrono>

#include "AudioBenchInputs.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"

namespace {

using tirlow::RenderGraph;
using tirlow::RenderMode;

struct Edit {
  RenderGraph::Tracks tracks;
  tirlow::EditPlan plan;

  static Edit& shared() {
    static Edit edit;
    return edit;
  }

 private:
  Edit() {
    auto& inputs = bench::AudioBenchInputs::shared();
    tracks = {tirlow::AudioSource::open(inputs.file("wav")), tirlow::AudioSource::open(inputs.file("flac"))};
    for (double t = 0.3; t + 2.5 < bench::AudioBenchInputs::seconds; t += 3.0) plan.kept.push_back({{t, t + 2.5}, 0.4});
  }
};

// The application's resources folder in the build, which holds the
// shipped noise model archive.
const std::filesystem::path resources = std::filesystem::path(TIRLOW_BINARY_DIR) / "share/tirlow";

std::shared_ptr<const RenderGraph> graphOf(RenderMode mode) {
  const tirlow::RenderSettings settings{true, 0.25, false, true, 0.75};
  return RenderGraph::make(Edit::shared().tracks, Edit::shared().plan, {}, settings, mode, resources, std::nullopt,
                           44100, std::nullopt);
}

void renderWhole(benchmark::State& state, const RenderGraph& graph, double goal) {
  std::int64_t frames = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto stream = graph.blocks(0, RenderGraph::defaultBlockFrames, true);
    while (auto block = stream.next()) {
      frames += block->frames();
      benchmark::DoNotOptimize(block);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double realTime = double(frames) / graph.sampleRate() / wall;
  state.counters["realTime"] = realTime;
  state.counters["ofGoal"] = realTime / goal;
  state.SetLabel("programme seconds per wall second; goal: at least " + std::to_string(int(goal)));
}

void original(benchmark::State& state) {
  const auto graph = graphOf(RenderMode::original);
  renderWhole(state, *graph, 200);
}

void cleaned(benchmark::State& state) {
  const auto graph = graphOf(RenderMode::cleaned);
  renderWhole(state, *graph, 10);
}

void cleanedSeek(benchmark::State& state) {
  const auto graph = graphOf(RenderMode::cleaned);
  double total = 0;
  double worst = 0;
  double at = 30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto stream = graph->blocks(at, RenderGraph::defaultBlockFrames, true);
    auto block = stream.next();
    benchmark::DoNotOptimize(block);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += took;
    worst = std::max(worst, took);
    at += 7;
  }
  const double mean = total / double(state.iterations());
  state.counters["firstBlockMs"] = mean * 1000;
  state.counters["worstMs"] = worst * 1000;
  state.counters["ofBudget"] = mean / 0.150;
  state.SetLabel("first cleaned block after a seek; goal: under 150 ms");
}

}  // namespace

BENCHMARK(original)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(cleaned)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(cleanedSeek)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
