// The audio language model's front end on one core (pin the program, for
// example with taskset, before it starts): 30 s of log-mel frames whole
// (goal 30 ms) and in 10 ms pushes (goal: at most twice the whole signal,
// measured in the same run); the tokenizer over English prose with a warm
// and a cold piece cache (goal 5 MB/s warm); the plan, rotary tables and
// both masks of a 64-position call at span 4,160 (goal 50 us); and the
// warm-cache check of the pack's 12 files (goal 2 ms, no request).
//
// "ofGoal" is goal / measured time (above 1 meets the goal); the stream's
// "ofBatch" is its time over the whole signal's.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCallPlan.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioTokenizer.h"
#include "Dezerezizi/ModelRegistry/HubSession.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/tests/HubFiles.h"
#include "Dezerezizi/tests/support/LocalModelHub.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"
#include "bench/BenchSignals.h"

namespace {

using namespace dezerezizi;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

using tirlow::benchsignals::speechLike;

// Built once, on the first call, and shared by both log-mel cases. In LogMel30s that first call
// falls inside a timed iteration, but the case keeps its fastest iteration, so a later one hides
// the cost of building.
const LFM3AudioLogMel& mel() {
  static const LFM3AudioLogMel value;
  return value;
}

const std::vector<float>& thirtySeconds() {
  static const auto value = speechLike(30 * 16000);
  return value;
}

// Seconds of the fastest whole-signal run, handed from LogMel30s to LogMelStream10ms. It stays 0
// when a filter leaves LogMel30s out.
double batchSeconds = 0;

void LogMel30s(benchmark::State& state) {
  // Keeps OpenBLAS to one thread, so the figure is for one core even if the program was not
  // pinned.
  openblas_set_num_threads(1);
  const auto& x = thirtySeconds();
  // Starts above any real time, so the first iteration replaces it. The counters use the fastest
  // iteration, while the library's own time column is an average.
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto block = mel().compute(x);
    benchmark::DoNotOptimize(block.data.data());
    best = std::min(best, since(start));
  }
  batchSeconds = best;
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 0.030 / best;
}

void LogMelStream10ms(benchmark::State& state) {
  openblas_set_num_threads(1);
  const auto& x = thirtySeconds();
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Made anew in each iteration and inside the timing, because the closing push ends the stream;
    // the figure therefore includes its set-up.
    LFM3AudioMelStream stream(mel());
    std::int64_t frames = 0;
    // 160 samples are 10 ms at 16 kHz, so the 480,000 samples take 3,000 pushes. The min keeps the
    // last piece inside the signal if its length is ever not a multiple of 160.
    for (std::size_t at = 0; at < x.size(); at += 160) {
      frames += stream.push(std::span(x).subspan(at, std::min<std::size_t>(160, x.size() - at)), false).frames;
    }
    // The closing push brings no samples, only the final flag; the frames it returns belong to the
    // total.
    frames += stream.push({}, true).frames;
    benchmark::DoNotOptimize(frames);
    best = std::min(best, since(start));
  }
  state.counters["ms"] = best * 1e3;
  // Without a whole-signal time there is nothing to compare with, so both ratios are left out.
  // With 20 ms whole and 30 ms streamed, ofBatch is 1.5 and ofGoal is 2 * 20 / 30, about 1.33.
  if (batchSeconds > 0) {
    state.counters["ofBatch"] = best / batchSeconds;
    state.counters["ofGoal"] = 2.0 * batchSeconds / best;
  }
}

std::string englishProse() {
  std::string text;
  for (const char* name : {"README.md", "Tirlow/README.md"}) {
    std::ifstream in(fs::path(TIRLOW_SOURCE_DIR) / name);
    std::stringstream bytes;
    bytes << in.rdbuf();
    text += bytes.str();
  }
  // About 1 MB: the prose repeated, as long documents repeat their words.
  std::string out;
  while (out.size() < 1'000'000) out += text;
  return out;
}

fs::path tokenizerFile() { return fs::path(DEZEREZIZI_LFM3_MODELS_DIR) / "scripted" / "tokenizer.json"; }

void TokenizerWarm(benchmark::State& state) {
  const std::string text = englishProse();
  LFM3AudioTokenizer tokenizer(tokenizerFile());
  // An untimed pass over the same text fills the piece cache, so the loop measures warm lookups
  // only.
  tokenizer.encode(text);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(tokenizer.encode(text).size());
    best = std::min(best, since(start));
  }
  // This rate covers all iterations, whereas the MB/s counter below comes from the fastest one, so
  // the two can differ.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["MB/s"] = static_cast<double>(text.size()) / best / 1e6;
  state.counters["ofGoal"] = static_cast<double>(text.size()) / best / 5e6;
}

void TokenizerCold(benchmark::State& state) {
  const std::string text = englishProse().substr(0, 200'000);
  double best = 1e9;
  for (auto _ : state) {
    // A new tokenizer in each iteration brings an empty cache. Reading its file happens while
    // timing is paused and before the clock starts, so neither figure includes it.
    state.PauseTiming();
    LFM3AudioTokenizer tokenizer(tokenizerFile());
    state.ResumeTiming();
    const auto start = Clock::now();
    benchmark::DoNotOptimize(tokenizer.encode(text).size());
    best = std::min(best, since(start));
  }
  state.counters["MB/s"] = static_cast<double>(text.size()) / best / 1e6;
}

void CallInputs64(benchmark::State& state) {
  constexpr std::int64_t q = 64, span = 4160, headDim = 64, fifoLen = 1024, window = 512;
  const std::int64_t buckets[] = {64, 16, 1};
  const LFM3AudioRope rope(32, headDim, 1'000'000.0);
  using platform::ml::MultiArray;
  using platform::ml::MultiArrayDataType;
  // The four arrays are allocated once and refilled in place, so allocating them is not measured.
  // Their row count is q, which the largest bucket equals, so a planned chunk fits.
  const MultiArray cos({1, q, headDim}, MultiArrayDataType::float16), sin({1, q, headDim}, MultiArrayDataType::float16);
  const MultiArray global({1, 1, q, span}, MultiArrayDataType::float16);
  const MultiArray sliding({1, 1, q, fifoLen + q}, MultiArrayDataType::float16);
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto chunks = LFM3AudioChunk::plan(q, buckets, false, 3000);
    const auto& c = chunks.front();
    // Padding shifts the first position back: with slotStart 3000 and 3 padding slots the fill
    // would start at 2997, which puts 3000 on the fourth row.
    rope.fill(c.slotStart - c.nPad, c.q, cos, sin);
    LFM3AudioMasks::fillGlobal(global, c.slotStart, c.q, c.nPad);
    LFM3AudioMasks::fillSliding(sliding, c.slotStart, c.q, c.nPad, fifoLen, window);
    // Makes the compiler treat the filled arrays as read, so it cannot drop the writes.
    benchmark::ClobberMemory();
    best = std::min(best, since(start));
  }
  state.counters["us"] = best * 1e6;
  state.counters["ofGoal"] = 50e-6 / best;
}

void WarmCacheCheck(benchmark::State& state) {
  // The check logs what it found at info level on every call.
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  testing::LocalModelHub hub;
  // The registry and the shared session both point at the local hub before the first check, so any
  // request would go there and be counted.
  ModelRegistry::setBaseURLOverride(hub.baseURL());
  ModelHub::testing::setSharedSessionConfiguration(hub.sessionConfiguration());
  auto temp = platform::PrivateTempFolder::create("lfm3-bench-");
  const fs::path root = temp.path() / "Models";
  const NameSet required = ModelNames::requiredModels(Repo::lfm3Audio, std::nullopt);
  // Puts every required name on disk beforehand: compiled models through their own helper, the
  // rest as small plain files. The check can then be answered from the cache.
  for (const auto& name : required) {
    const fs::path path = root / "lfm3-audio-2b" / name;
    if (name.ends_with(".mlmodelc")) {
      testing::writeCompiledModel(path);
    } else {
      testing::writeFile(path, "bytes");
    }
  }
  const auto check = [&] {
    return ModelHub::loadOrDownload(Repo::lfm3Audio, root, required, std::nullopt, DownloadConfig::defaults(), {},
                                    ModelHub::CacheCheck::repositoryAndCallerNames, [] { return 1; });
  };
  // One untimed check first, so that first-call work stays out of the loop.
  check();
  double best = 1e9;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(check());
    best = std::min(best, since(start));
  }
  state.counters["ms"] = best * 1e3;
  state.counters["ofGoal"] = 2e-3 / best;
  // Counts from the hub's start, so the untimed check is included; the goal is 0.
  state.counters["requests"] = static_cast<double>(hub.requests().size());
  ModelHub::testing::setSharedSessionConfiguration({});
}

// Must stay registered ahead of LogMelStream10ms: cases run in this order, and the stream's ratios
// need the time this one stores.
BENCHMARK(LogMel30s)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LogMelStream10ms)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(TokenizerWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The count is fixed because paused time does not count towards a minimum time, and building the
// tokenizer would stretch such a run.
BENCHMARK(TokenizerCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(CallInputs64)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(WarmCacheCheck)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
