// One step of a sensitivity or pause-limit slider drag: rebuild the
// suggestions (filler regions included) and plan the edit again, on a
// synthetic prepared recording of one and three hours. Measured against a
// budget of 10 ms per step for one hour ("ofBudget" is the share used) and
// against n log n growth ("perFrameLogN" should stay flat across sizes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Model/Sensitivity.h"
#include "TirlowEngine/Model/SuggestionBuilder.h"

namespace {

using namespace tirlow;

constexpr double stepBudgetSeconds = 0.010;

struct Recording {
  Analysis analysis;
  Decisions decisions;
  std::vector<TimeRange> deleted;
};

// Per hour: 360,000 frames, 10,000 words, 1,000 hesitations, plus music,
// cross-talk, sounds, crossed-out words and decisions on half the candidates.
Recording makeRecording(int hours) {
  std::mt19937_64 random(20240501 + hours);
  const auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(random); };
  const auto chance = [&](double p) { return uniform(0, 1) < p; };

  Recording recording;
  Analysis& analysis = recording.analysis;
  const double duration = 3600.0 * hours;
  const std::size_t frames = 360000 * static_cast<std::size_t>(hours);
  const std::size_t wordCount = 10000 * static_cast<std::size_t>(hours);

  std::vector<Word> words;
  words.reserve(wordCount);
  const double slot = duration / static_cast<double>(wordCount);
  double t = 0.5;
  std::int64_t speaker = 0;
  for (std::size_t i = 0; i < wordCount; ++i) {
    const double length = uniform(0.12, 0.3);
    if (i % 25 == 0) speaker = static_cast<std::int64_t>(random() % 3);
    words.emplace_back(chance(0.03) ? "um" : "word", t, t + length, static_cast<float>(uniform(0.5, 1)),
                       chance(0.03), speaker);
    const double gap = chance(0.05) ? uniform(0.8, 2.5) : uniform(0.02, 0.12);
    t += length + gap;
    // Keep the words spread over the whole recording.
    t = std::min(t, slot * static_cast<double>(i + 1) + 0.5);
  }
  analysis.transcript = Transcript("en", std::move(words), {});

  analysis.fillerProbabilities.resize(frames);
  for (auto& p : analysis.fillerProbabilities) p = static_cast<float>(uniform(0, 0.2));
  for (std::size_t burst = 0; burst < 1500 * static_cast<std::size_t>(hours); ++burst) {
    const std::size_t start = random() % (frames - 80);
    const std::size_t length = 10 + random() % 60;
    const float level = static_cast<float>(uniform(0.35, 0.95));
    for (std::size_t i = start; i < start + length; ++i) analysis.fillerProbabilities[i] = level;
  }

  for (std::size_t i = 0; i < 1000 * static_cast<std::size_t>(hours); ++i) {
    const double start = uniform(0, duration - 1);
    analysis.hesitations.emplace_back(start, start + uniform(0.2, 0.6));
  }
  std::sort(analysis.hesitations.begin(), analysis.hesitations.end(), TimeRangeNanLastLess{});
  for (int i = 0; i < 4 * hours; ++i) {
    const double start = uniform(0, duration - 30);
    analysis.music.emplace_back(start, start + uniform(5, 30));
  }
  for (int i = 0; i < 200 * hours; ++i) {
    const double start = uniform(0, duration - 2);
    analysis.crossTalk.emplace_back(start, start + uniform(0.3, 2));
  }
  for (int i = 0; i < 2000 * hours; ++i) {
    const double start = uniform(0, duration - 2);
    analysis.sounds.emplace_back(start, start + uniform(0.1, 1.5));
  }
  analysis.fillerModel = "trees";
  analysis.duration = duration;
  analysis.trackCount = 1;

  // Decisions on every candidate an adopted analysis would see.
  const auto candidates = SuggestionBuilder::build(analysis, Sensitivity::threshold(1), 0);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    recording.decisions[candidates[i].id] = i % 2 == 0 ? Decision::remove : Decision::keep;
  }
  const auto& all = analysis.transcript.words;
  for (std::size_t i = 0; i < all.size(); i += 50) recording.deleted.emplace_back(all[i].start, all[i].end);
  return recording;
}

const Recording& recordingOf(int hours) {
  static const Recording one = makeRecording(1);
  static const Recording three = makeRecording(3);
  return hours == 1 ? one : three;
}

void reportPerStep(benchmark::State& state, double seconds, int hours) {
  const double perStep = seconds / static_cast<double>(state.iterations());
  const double frames = 360000.0 * hours;
  state.counters["msPerStep"] = perStep * 1e3;
  state.counters["ofBudget"] = perStep / stepBudgetSeconds;
  state.counters["perFrameLogN"] = perStep / (frames * std::log2(frames)) * 1e12;
  state.SetComplexityN(static_cast<benchmark::IterationCount>(frames));
}

// Build plus plan, with the slider moving on every step.
void SliderStep(benchmark::State& state) {
  const int hours = static_cast<int>(state.range(0));
  const Recording& recording = recordingOf(hours);
  const Analysis& analysis = recording.analysis;
  int step = 0;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const double sensitivity = (step++ % 101) / 100.0;
    const auto suggestions = SuggestionBuilder::build(analysis, Sensitivity::threshold(sensitivity), 0.75);
    const auto plan = EditPlanner::plan(analysis.transcript.words, suggestions, recording.decisions,
                                        recording.deleted, analysis.sounds, 0.75, 0.12, analysis.duration);
    benchmark::DoNotOptimize(plan.kept.data());
  }
  reportPerStep(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), hours);
}

void SuggestionBuild(benchmark::State& state) {
  const int hours = static_cast<int>(state.range(0));
  const Analysis& analysis = recordingOf(hours).analysis;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto suggestions = SuggestionBuilder::build(analysis, Sensitivity::threshold(0.5), 0.75);
    benchmark::DoNotOptimize(suggestions.data());
  }
  reportPerStep(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), hours);
}

void FillerRegions(benchmark::State& state) {
  const int hours = static_cast<int>(state.range(0));
  const Analysis& analysis = recordingOf(hours).analysis;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto regions = FillerDetector::regions(analysis.fillerProbabilities, analysis.transcript.words, true,
                                           Sensitivity::threshold(0.5));
    benchmark::DoNotOptimize(regions.data());
  }
  reportPerStep(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), hours);
}

void EditPlanning(benchmark::State& state) {
  const int hours = static_cast<int>(state.range(0));
  const Recording& recording = recordingOf(hours);
  const Analysis& analysis = recording.analysis;
  const auto suggestions = SuggestionBuilder::build(analysis, Sensitivity::threshold(0.5), 0.75);
  state.counters["suggestions"] = static_cast<double>(suggestions.size());
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto plan = EditPlanner::plan(analysis.transcript.words, suggestions, recording.decisions, recording.deleted,
                                  analysis.sounds, 0.75, 0.12, analysis.duration);
    benchmark::DoNotOptimize(plan.kept.data());
  }
  reportPerStep(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), hours);
}

}  // namespace

BENCHMARK(SliderStep)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oNLogN);
BENCHMARK(SuggestionBuild)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FillerRegions)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(EditPlanning)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
