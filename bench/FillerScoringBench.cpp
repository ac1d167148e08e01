// The filler pass of the preparing step over an hour of audio with words on
// 70 % of it (frame features, the shipped trees, the sound scanner, the
// music and held-sound finders): goal 30 s on one core. Frame features alone:
// goal 15 s per hour and a peak of held bytes under 40 MiB. A 300-tree
// ensemble of depth 8 (random, made here) over 360,000 rows: goal 1 s on 8
// cores, reported on one core as well.
#include <benchmark/benchmark.h>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SoundFinder.h"

using namespace tirlow;

namespace {

// Samples in one hour at 16 kHz: 57,600,000. At 160 samples a row, that makes the 360,000 rows the
// passes below work on.
constexpr std::size_t hour = 16000 * 3600;

// Speech-like bursts (pitched harmonics with noise) and pauses, with words
// over 70 % of the time.
const std::vector<float>& hourOfAudio() {
  // Made on the first call and kept for the later benchmark. The fixed seed repeats the same noise
  // in each run, and callers fetch the samples before their clock starts.
  static const std::vector<float> samples = [] {
    std::vector<float> out(hour);
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0, 0.01f);
    for (std::size_t i = 0; i < hour; ++i) {
      const double t = static_cast<double>(i) / 16000;
      // Place within a ten-second cycle: voiced below 7, noise alone from 7 to 10. At t = 23.5 it
      // is 3.5, so voiced. hourOfWords follows the same cycle, so the two must change together.
      const double second = std::fmod(t, 10.0);
      const double pitch = 120 + 30 * std::sin(t * 2.1);
      const double voice = second < 7 ? 0.2 * std::sin(2 * std::numbers::pi * pitch * t) + 0.1 * std::sin(4 * std::numbers::pi * pitch * t) : 0;
      out[i] = static_cast<float>(voice) + noise(random);
    }
    return out;
  }();
  return samples;
}

std::vector<Word> hourOfWords() {
  std::vector<Word> words;
  for (double start = 0; start < 3600; start += 10) {
    // Fourteen words a cycle, in time order, with 0.05 s between them. The last runs from 6.5 to
    // 6.95 and so ends before the pause; 360 cycles give 5,040 words.
    for (double w = 0; w < 7; w += 0.5) words.emplace_back("word", start + w, start + w + 0.45, 1.0f, false, 0);
  }
  return words;
}

TreeEnsemble randomEnsemble(int trees, int depth, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> feature(0, 60);
  std::normal_distribution<float> value(0, 1);
  // The 61 columns must agree with the feature range above (0 to 60, both included) and with the
  // row width in treeScoring.
  TreeEnsemble::FileModel file{61, -1.0, {}};
  for (int k = 0; k < trees; ++k) {
    TreeEnsemble::FileTree tree;
    // A complete binary tree laid out level by level, so the children of node i are 2i + 1 and 2i
    // + 2. At depth 8, splits fill 0 to 254 and leaves 255 to 510; split 254 points to 509 and
    // 510. The leaves must therefore be pushed after all the splits.
    const int splits = (1 << depth) - 1;
    for (int i = 0; i < splits; ++i) tree.nodes.push_back({feature(random), value(random), 2 * i + 1, 2 * i + 2, 0});
    for (int i = 0; i < (1 << depth); ++i) tree.nodes.push_back({-1, 0, 0, 0, 0.01f * value(random)});
    file.trees.push_back(std::move(tree));
  }
  return TreeEnsemble::fromFile(file);
}

void fillerPass(benchmark::State& state) {
  // The cap holds while this object lives, so it covers the whole benchmark and ends on return.
  tbb::global_control oneCore(tbb::global_control::max_allowed_parallelism, 1);
  const auto& samples = hourOfAudio();
  const auto words = hourOfWords();
  const FillerDetector detector;  // the shipped trees
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto rows = static_cast<std::int64_t>(samples.size() / 160);
    FrameFeatures::Extractor extractor(65536);
    SoundFinder::Scanner scanner(words, rows);
    // Blocks of 1,024 rows. The hour takes 352 of them, the last with 92,160 samples (576 rows),
    // which is why the length is clipped.
    for (std::size_t at = 0; at < samples.size(); at += 163840) {
      const std::span<const float> block(samples.data() + at, std::min<std::size_t>(163840, samples.size() - at));
      extractor.append(block);
      scanner.feed(block);
    }
    // Sized for all rows up front, since the callback below fills them by row number. A level left
    // unwritten stays at -100, not 0.
    std::vector<float> voicing(rows), fluxMean(rows), spread(rows), level(rows, -100.0f), pitch(rows), flux(rows);
    std::vector<float> heldVoicing(rows);
    // The finders pick their columns from the rows as they are scored, so one pass over the
    // features serves them all. It has to come before the finder calls below, which read these
    // columns.
    const auto scores = detector.frameProbabilities(extractor, words, [&](std::int64_t first, const float* block, std::size_t count) {
      SoundFinder::takeVoicing(first, block, count, voicing);
      RegionFinder::takeColumns(first, block, count, fluxMean, spread);
      HeldSounds::takeColumns(first, block, count, level, heldVoicing, pitch, flux);
    });
    const auto levels = RegionFinder::rowLevels(samples, rows);
    benchmark::DoNotOptimize(scanner.finish(levels, voicing));
    benchmark::DoNotOptimize(RegionFinder::musicInColumns(levels, fluxMean, spread, words));
    benchmark::DoNotOptimize(HeldSounds::findInColumns(words, level, heldVoicing, pitch, flux));
    benchmark::DoNotOptimize(scores.probabilities.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    state.counters["seconds_per_hour"] = seconds;
    state.counters["goal_seconds"] = 30;
  }
}

void featuresAlone(benchmark::State& state) {
  const auto& samples = hourOfAudio();
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    FrameFeatures::Extractor extractor(65536);
    for (std::size_t at = 0; at < samples.size(); at += 163840) {
      extractor.append(samples.data() + at, std::min<std::size_t>(163840, samples.size() - at));
    }
    // Summing one value from each delivered block gives the rows a use, so the work is not
    // optimized away.
    double sink = 0;
    extractor.finish(4096, [&](std::int64_t, const float* rows, std::size_t) { sink += rows[0]; });
    benchmark::DoNotOptimize(sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    state.counters["seconds_per_hour"] = seconds;
    state.counters["goal_seconds"] = 15;
    // Read after finish, so the peak covers the finishing step too.
    state.counters["peak_held_MiB"] = static_cast<double>(extractor.peakHeldBytes()) / (1 << 20);
    state.counters["goal_MiB"] = 40;
  }
}

void treeScoring(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  tbb::global_control cores(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  const auto ensemble = randomEnsemble(300, 8, 7);
  const FillerDetector detector(ensemble);
  // 3600 s of features: scoring only, the rows made once.
  std::mt19937 random(3);
  std::normal_distribution<float> value(0, 1);
  // Row after row, 61 values each: row r starts at r * 61.
  std::vector<float> rows(static_cast<std::size_t>(360000) * 61);
  for (auto& v : rows) v = value(random);
  std::vector<float> out(360000);
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t block = 0; block < 360000; block += 4096) {
      const std::size_t frames = std::min<std::size_t>(4096, 360000 - block);
      // Rounded up so a short block keeps its tail. A full block gives 32 items; the last has
      // 3,648 rows, giving 29 items, the final one with 64 rows.
      const std::size_t items = (frames + 127) / 128;
      // Each item writes its own range of out, so the threads need no lock.
      tbb::parallel_for(std::size_t{0}, items, [&](std::size_t item) {
        const std::size_t from = item * 128;
        detector.trees()->probabilitiesOfRows(rows.data() + (block + from) * 61, std::min<std::size_t>(128, frames - from),
                                              out.data() + block + from);
      });
    }
    benchmark::DoNotOptimize(out.data());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.SetIterationTime(seconds);
    state.counters["goal_seconds_on_8"] = 1;
  }
}

}  // namespace

BENCHMARK(fillerPass)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(featuresAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
// The argument is the thread cap that treeScoring reads from range(0).
BENCHMARK(treeScoring)->Arg(8)->Arg(1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
