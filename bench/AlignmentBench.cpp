// The word aligner with the bench aligner of real width (seven strided
// 512-channel convolutions, twelve transformer layers of 768, 32 classes;
// random weights, made here on first need into build/bench-models/):
//   - 10 minutes of speech on every core (two windows at a time): the
//     real-time factor (goal: at least 4 on 8 cores), the factor per core and
//     the seconds an hour of audio takes;
//   - 2 minutes on one thread (one window at a time, oneTBB limited to one
//     thread, pinned to one core): the same;
//   - for both, the share of the run in which no model call is running
//     (goal: at most 5 %);
//   - the Viterbi path of 1,300 frames by 400 tokens (goal: at most 10 ms).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/CtcViterbi.h"

namespace {

namespace fs = std::filesystem;
using tirlow::CTCAligner;
using tirlow::Word;
using Clock = std::chrono::steady_clock;

const CTCAligner& benchAligner() {
  static const CTCAligner aligner = [] {
    const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "aligner";
    if (!fs::exists(folder / "vocab.json")) {
      const std::string command =
          std::string(TIRLOW_BINARY_DIR) + "/TirlowEngine/make_aligner_models bench '" + folder.string() + "'";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench aligner");
    }
    return CTCAligner::load(folder);
  }();
  return aligner;
}

struct Speech {
  std::vector<float> samples;
  std::vector<Word> words;
};

// Words of 3 to 7 letters, 0.2 to 0.5 s long with short gaps, a pause
// every ten or so; noise shaped like syllables under them.
Speech speech(double seconds) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> length(0.2, 0.5), gap(0.05, 0.3), unit(0, 1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  Speech s;
  s.samples.resize(static_cast<std::size_t>(seconds * 16000));
  double t = 0.3;
  while (true) {
    const double start = t, end = t + length(random);
    if (end + 0.3 > seconds) break;
    std::string text;
    const int letters = 3 + static_cast<int>(random() % 5);
    for (int i = 0; i < letters; ++i) text += static_cast<char>('a' + random() % 26);
    s.words.emplace_back(text, start, end, 0.9f, false, 0);
    for (auto n = static_cast<std::size_t>(start * 16000); n < static_cast<std::size_t>(end * 16000); ++n) {
      s.samples[n] = noise(random) * static_cast<float>(0.5 + 0.5 * std::sin(n * 0.004));
    }
    t = end + (unit(random) < 0.1 ? 0.8 : gap(random));
  }
  return s;
}

// The aligner with its model calls timed: the union of their intervals.
struct TimedModel {
  std::mutex lock;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> calls;

  double busySeconds() {
    std::sort(calls.begin(), calls.end());
    double busy = 0;
    Clock::time_point covered{};
    for (const auto& [from, to] : calls) {
      const auto start = std::max(from, covered);
      if (to > start) busy += std::chrono::duration<double>(to - start).count();
      covered = std::max(covered, to);
    }
    return busy;
  }
};

void run(benchmark::State& state, double seconds, int predictions, int cores) {
  const CTCAligner& base = benchAligner();
  const Speech input = speech(seconds);
  TimedModel timed;
  CTCAligner aligner = base;
  aligner.predictions = predictions;
  aligner.model = [&](std::span<const float> window) {
    const auto from = Clock::now();
    auto out = base.model(window);
    const auto to = Clock::now();
    std::lock_guard guard(timed.lock);
    timed.calls.emplace_back(from, to);
    return out;
  };
  double wall = 0;
  std::size_t moved = 0;
  for (auto _ : state) {
    timed.calls.clear();
    const auto start = Clock::now();
    const auto aligned = aligner.align(input.words, input.samples);
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    moved = 0;
    for (std::size_t i = 0; i < aligned.size(); ++i) moved += aligned[i].start != input.words[i].start;
  }
  const double outside = wall > 0 ? 1.0 - timed.busySeconds() / wall : 0;
  state.counters["audioSeconds"] = seconds;
  state.counters["windows"] = static_cast<double>(timed.calls.size());
  state.counters["wordsAligned"] = static_cast<double>(moved) / static_cast<double>(input.words.size());
  state.counters["realTimeFactor"] = seconds / wall;
  state.counters["realTimeFactorPerCore"] = seconds / wall / cores;
  state.counters["secondsPerAudioHour"] = 3600 * wall / seconds;
  state.counters["outsideModelShare"] = outside;
  state.SetLabel(cores > 1 ? "goals: realTimeFactor >= 4 on 8 cores, outsideModelShare <= 0.05"
                           : "one thread; goal: outsideModelShare <= 0.05");
}

void BM_TenMinutesAllCores(benchmark::State& state) {
  run(state, 600, 2, static_cast<int>(std::thread::hardware_concurrency()));
}
BENCHMARK(BM_TenMinutesAllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_TwoMinutesOneThread(benchmark::State& state) {
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof saved, &saved);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    run(state, 120, 1, 1);
  }
  sched_setaffinity(0, sizeof saved, &saved);
}
BENCHMARK(BM_TwoMinutesOneThread)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One model call on a 25 s window (the length of the aligner's longest
// runs of words) on the cores this process may use: the best of three, in
// milliseconds, to compare builds of the model's kernels.
void BM_OneWindow(benchmark::State& state) {
  const CTCAligner& aligner = benchAligner();
  const Speech input = speech(26);
  const std::span<const float> window(input.samples.data(), 400000);
  double best = 1e300;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      benchmark::DoNotOptimize(aligner.model(window).values.data());
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  state.counters["bestMilliseconds"] = best * 1e3;
}
BENCHMARK(BM_OneWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Viterbi1300FramesBy400Tokens(benchmark::State& state) {
  constexpr std::int64_t frames = 1300, classes = 32, length = 400;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> logit(-12.0f, 0.0f);
  std::vector<float> values(frames * classes);
  for (auto& v : values) v = logit(random);
  std::vector<std::int64_t> tokens(length);
  for (auto& token : tokens) token = 2 + static_cast<std::int64_t>(random() % 30);
  for (auto _ : state) {
    auto spans = tirlow::CTCViterbi::align(values, frames, classes, tokens, 0);
    benchmark::DoNotOptimize(spans);
  }
  state.counters["goalMilliseconds"] = 10;
}
BENCHMARK(BM_Viterbi1300FramesBy400Tokens)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
