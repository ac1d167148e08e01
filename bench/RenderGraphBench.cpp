// Rendering an edit through the render graph: two stereo 44.1 kHz tracks of
// three minutes (a WAV and a FLAC of the same talk), cut into 2.5 s pieces
// with 0.4 s of room tone after each, rendered whole in 8192-frame blocks
// and mixed down, as export does.
//  - original: "realTime" is programme seconds per second of wall time
//    (goal: at least 200).
//  - cleanedPassThrough: the cleaned path with a stand-in for the noise
//    reducer library that passes its input through, so the figure is the
//    cost of the conversions to and from 48 kHz and the hop framing alone,
//    without the model (the goal of 10x real time on one core is for the
//    real library with its gate archive).
//  - seekPassThrough: the wall time to the first cleaned block after a seek
//    into the middle, 2 s of pre-roll included ("ofBudget" is the share of
//    150 ms used), with the same stand-in.
#include <benchmark/benchmark.h>

#include <chrono>

#include "AudioBenchInputs.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "TirlowEngine/tests/SoundChainSupport.h"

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

std::shared_ptr<const RenderGraph> graphOf(RenderMode mode, const std::filesystem::path& models) {
  const tirlow::RenderSettings settings{true, 0.25, false, true, 0.75};
  return RenderGraph::make(Edit::shared().tracks, Edit::shared().plan, {}, settings, mode, models, std::nullopt, 44100,
                           std::nullopt);
}

void renderWhole(benchmark::State& state, const RenderGraph& graph) {
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto stream = graph.blocks(0, RenderGraph::defaultBlockFrames, true);
    while (auto block = stream.next()) {
      frames += block->frames();
      benchmark::DoNotOptimize(block);
    }
  }
  state.counters["realTime"] = benchmark::Counter(double(frames) / graph.sampleRate(), benchmark::Counter::kIsRate);
}

void original(benchmark::State& state) {
  const auto graph = graphOf(RenderMode::original, "/nonexistent");
  renderWhole(state, *graph);
}

void cleanedPassThrough(benchmark::State& state) {
  tirlow::testing::FakeNoiseModel model;
  const auto graph = graphOf(RenderMode::cleaned, model.folder());
  renderWhole(state, *graph);
}

void seekPassThrough(benchmark::State& state) {
  tirlow::testing::FakeNoiseModel model;
  const auto graph = graphOf(RenderMode::cleaned, model.folder());
  double total = 0;
  double at = 30;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto stream = graph->blocks(at, RenderGraph::defaultBlockFrames, true);
    auto block = stream.next();
    benchmark::DoNotOptimize(block);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    at += 7;
  }
  state.counters["ofBudget"] = total / double(state.iterations()) / 0.150;
}

}  // namespace

BENCHMARK(original)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(cleanedPassThrough)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(seekPassThrough)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
