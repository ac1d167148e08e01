// The multilingual Nemotron recogniser's chunk decoding, with the bench
// variant (real widths, random weights; made on first need into
// build/bench-models/), 1120 ms chunks:
//   - time per chunk on one core, fed a chunk at a time (goal: at most 0.5
//     of the chunk's 1.12 s);
//   - a 60 s recording that per-frame B1 finds about 70 % blank, decoded
//     on the speculative route against per-frame B1 on the same networks in
//     one run: both must give the same tokens; decode time and model calls
//     (goal: at most 0.5 of per-frame B1's) and their ratios;
//   - the next-chunk prefetch on against off, fed the whole recording (the
//     prefetch's thread on a second core; goal: on never slower), with the
//     overlap it won;
//   - one symbol step of per-frame decoding on the scripted B1 pack, the
//     work between two step predictions (goal: at most 2 µs and no heap
//     allocation with the token buffers reused), against fresh token
//     arrays at every step;
//   - streams on one shared model set in parallel, each with one thread,
//     as a real-time factor per stream (goal: at least 6 streams in real
//     time on 8 cores; reported per core for the cores given).
// Run pinned: nice -n -15 taskset -c 5 build/bench/NemotronMultilingualBench
// (the prefetch and stream cases want more cores: taskset -c 4,5 or 0-5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Nemotron/SharedNemotronMultilingualModels.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "bench/NemotronMultilingualBenchSupport.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using Manager = StreamingNemotronMultilingualAsrManager;

// Every heap allocation of the process, counted.
#include "platform/foundation/tests/support/CountedAllocations.h"
using platform::counting::countedAllocations;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t chunkSamples = 17920;
constexpr double chunkSeconds = 1.12;

using tirlow::benchtiming::since;

fs::path benchVariant() { return bench::nemotronMultilingualVariant(); }

// The variant with B1 as its only fused step network beside the bare pair
// and the batched joint: the speculative route drains on B1, and per-frame
// decoding is B1 throughout.
fs::path b1Variant() {
  const fs::path source = benchVariant();
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "nemotron-multilingual-1120ms-b1";
  if (!fs::exists(folder / "metadata.json")) {
    fs::create_directories(folder);
    for (const char* name : {"encoder.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc",
                             "joint_noencproj_batched.mlmodelc", "tokenizer.json", "metadata.json"})
      fs::create_symlink(source / name, folder / name);
  }
  return folder;
}

platform::ml::ModelConfiguration oneThread() { return bench::nemotronOneThread(); }

// Speech-like bursts over quiet: a few harmonics with a slow envelope, 40 %
// of each second loud.
std::vector<float> recording(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const double phase = std::fmod(t, 1.0);
    const double envelope = phase < 0.4 ? std::sin(M_PI * phase / 0.4) : 0.0;
    const double f = 180 + 40 * std::sin(2 * M_PI * 0.3 * t);
    out[i] = static_cast<float>(
        envelope * 0.2 *
        (std::sin(2 * M_PI * f * t) + 0.5 * std::sin(4 * M_PI * f * t) + 0.25 * std::sin(6 * M_PI * f * t)));
  }
  return out;
}

void quiet() { AppLogger::setMinimumLevel(AppLogger::Level::error); }

void BM_ChunkOnOneCore(benchmark::State& state) {
  quiet();
  Manager manager(oneThread());
  manager.loadModels(benchVariant());
  const auto audio = recording(chunkSeconds * 20);
  std::size_t at = 0;
  double total = 0;
  long chunks = 0;
  for (auto _ : state) {
    if (at + chunkSamples > audio.size()) {
      manager.reset();
      at = 0;
    }
    const auto start = Clock::now();
    manager.processSamples(std::span<const float>(audio).subspan(at, chunkSamples));
    const double seconds = since(start);
    state.SetIterationTime(seconds);
    total += seconds;
    ++chunks;
    at += chunkSamples;
  }
  state.counters["of_chunk"] = total / static_cast<double>(chunks) / chunkSeconds;
  state.counters["goal_of_chunk"] = 0.5;
  // Where the time goes: features, encoder, decode, per chunk.
  const auto perChunk = [&](std::uint64_t nanos) {
    return static_cast<double>(nanos) * 1e-6 / static_cast<double>(std::max<std::int64_t>(1, manager.chunkCount()));
  };
  state.counters["prep_ms"] = perChunk(manager.prepNanos());
  state.counters["encoder_ms"] = perChunk(manager.encNanos());
  state.counters["decode_ms"] = perChunk(manager.decNanos());
}
BENCHMARK(BM_ChunkOnOneCore)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The decode networks' predictions (not the encoder's): how many, and the
// wall and CPU time inside them. The networks run on the calling thread
// (one intra-op thread), so its CPU clock holds their work even when other
// processes share the core.
struct DecodeCalls {
  long count = 0;
  double wall = 0;
  double cpu = 0;
  // Per network: calls and CPU time.
  std::map<std::string, std::pair<long, double>, std::less<>> byNetwork;
  Clock::time_point wallStart;
  double cpuStart = 0;
  static bool decodes(std::string_view network) { return network != "encoder" && network != "prefetch_encoder"; }
  Manager::Hooks hooks() {
    return {[this](std::string_view network) {
              if (!decodes(network)) return;
              count += 1;
              wallStart = Clock::now();
              cpuStart = threadCpuSeconds();
            },
            [this](std::string_view network) {
              if (!decodes(network)) return;
              const double spent = threadCpuSeconds() - cpuStart;
              cpu += spent;
              wall += since(wallStart);
              auto& entry = byNetwork[std::string(network)];
              entry.first += 1;
              entry.second += spent;
            }};
  }
  // Mean CPU milliseconds of one call of the network (0 when never called).
  double cpuMsPerCall(std::string_view network) const {
    const auto found = byNetwork.find(network);
    return found == byNetwork.end() ? 0.0 : found->second.second * 1e3 / static_cast<double>(found->second.first);
  }
  long callsOf(std::string_view network) const {
    const auto found = byNetwork.find(network);
    return found == byNetwork.end() ? 0 : found->second.first;
  }
};

struct RouteRun {
  double decodeSeconds = 0;  // the manager's own decode time (wall)
  DecodeCalls calls;
  std::vector<std::int64_t> tokenIds;
  std::vector<TokenTiming> timings;
  std::int64_t frames = 0;
  std::int64_t windowsAllBlank = 0;
  std::int64_t windowsHit = 0;
  std::int64_t rescueSpans = 0;
};

// One stream of the recording on one route, from a fresh stream state.
RouteRun decodeRoute(Manager& manager, const std::vector<float>& audio, bool speculative) {
  ::setenv("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", speculative ? "1" : "0", 1);
  manager.reset();
  RouteRun run;
  manager.setHooks(run.calls.hooks());
  const auto decodeBefore = manager.decNanos();
  const auto chunksBefore = manager.chunkCount();
  const auto allBlankBefore = manager.specWindowsAllBlank();
  const auto hitBefore = manager.specWindowsHitNonBlank();
  const auto spansBefore = manager.detectedBlankSpanCount();
  manager.processSamples(audio);
  manager.setHooks({});
  run.decodeSeconds = static_cast<double>(manager.decNanos() - decodeBefore) * 1e-9;
  run.tokenIds = manager.accumulatedTokenIds();
  run.timings = manager.tokenTimings();
  run.frames = (manager.chunkCount() - chunksBefore) * (manager.chunkSamples() / Manager::samplesPerEncoderFrame);
  run.windowsAllBlank = manager.specWindowsAllBlank() - allBlankBefore;
  run.windowsHit = manager.specWindowsHitNonBlank() - hitBefore;
  run.rescueSpans = manager.detectedBlankSpanCount() - spansBefore;
  ::unsetenv("DEZEREZIZI_ENABLE_SMART_SPECULATIVE");
  return run;
}

bool sameTokens(const RouteRun& a, const RouteRun& b) {
  if (a.tokenIds != b.tokenIds || a.timings.size() != b.timings.size()) return false;
  for (std::size_t i = 0; i < a.timings.size(); ++i) {
    if (a.timings[i].tokenId != b.timings[i].tokenId || a.timings[i].startTime != b.timings[i].startTime) return false;
  }
  return true;
}

// Frames with at least one timed token.
std::int64_t framesWithTokens(const std::vector<TokenTiming>& timings) {
  std::set<long long> frames;
  for (const auto& timing : timings) frames.insert(std::llround(timing.startTime / Manager::secondsPerEncoderFrame));
  return static_cast<std::int64_t>(frames.size());
}

// A 60 s recording on both routes in one run, on the networks of the B1
// set: per-frame B1, then the speculative route (windows on the batched
// joint, hits drained on B1). The variant's joint makes frames blank where
// the recording is quiet or soft (the pauses and the bursts' edges) and
// emits where it is loud (make_nemotron_bench.py, variant_joint): per-frame
// B1 finds about 70 % of the frames blank. The next-chunk prefetch is off:
// on one core the next encoder would run inside the decode's wall time.
void BM_SixtySecondsDecode(benchmark::State& state) {
  quiet();
  ::setenv("DEZEREZIZI_DISABLE_TRIPLE_STAGE", "1", 1);
  Manager manager(oneThread());
  manager.loadModels(b1Variant());
  const auto audio = recording(60);
  RouteRun perFrame;
  RouteRun speculative;
  for (auto _ : state) {
    perFrame = decodeRoute(manager, audio, false);
    speculative = decodeRoute(manager, audio, true);
    state.SetIterationTime(speculative.decodeSeconds);
  }
  ::unsetenv("DEZEREZIZI_DISABLE_TRIPLE_STAGE");
  const auto ratio = [](double part, double whole) { return whole > 0 ? part / whole : 0.0; };
  const auto perFrameCalls = static_cast<double>(perFrame.calls.count);
  const auto speculativeCalls = static_cast<double>(speculative.calls.count);
  auto& c = state.counters;
  c["frames"] = static_cast<double>(perFrame.frames);
  c["blank_frame_share"] =
      1.0 - ratio(static_cast<double>(framesWithTokens(perFrame.timings)), static_cast<double>(perFrame.frames));
  c["tokens"] = static_cast<double>(perFrame.tokenIds.size());
  c["speculative_tokens"] = static_cast<double>(speculative.tokenIds.size());
  c["tokens_agree"] = sameTokens(perFrame, speculative) ? 1 : 0;
  c["b1_decode_s"] = perFrame.decodeSeconds;
  c["speculative_decode_s"] = speculative.decodeSeconds;
  c["decode_ratio"] = ratio(speculative.decodeSeconds, perFrame.decodeSeconds);
  c["b1_calls"] = perFrameCalls;
  c["speculative_calls"] = speculativeCalls;
  c["calls_ratio"] = ratio(speculativeCalls, perFrameCalls);
  // Inside the model calls alone, wall and CPU: the CPU ratio holds on a
  // loaded machine, and the wall time beside decode_s is the host's share.
  c["b1_calls_s"] = perFrame.calls.wall;
  c["speculative_calls_s"] = speculative.calls.wall;
  c["b1_calls_cpu_s"] = perFrame.calls.cpu;
  c["speculative_calls_cpu_s"] = speculative.calls.cpu;
  c["calls_cpu_ratio"] = ratio(speculative.calls.cpu, perFrame.calls.cpu);
  // Where the time goes: one call of each network, and the speculative
  // route's calls by network (windows: decoder and batched joint; drains:
  // decoder_joint).
  c["b1_step_cpu_ms"] = perFrame.calls.cpuMsPerCall("decoder_joint");
  c["decoder_cpu_ms"] = speculative.calls.cpuMsPerCall("decoder");
  c["batched_joint_cpu_ms"] = speculative.calls.cpuMsPerCall("joint_noencproj_batched");
  c["drain_step_cpu_ms"] = speculative.calls.cpuMsPerCall("decoder_joint");
  c["drain_steps"] = static_cast<double>(speculative.calls.callsOf("decoder_joint"));
  c["windows_all_blank"] = static_cast<double>(speculative.windowsAllBlank);
  c["windows_hit"] = static_cast<double>(speculative.windowsHit);
  c["rescue_spans"] = static_cast<double>(perFrame.rescueSpans);
  c["goal_ratio"] = 0.5;
}
BENCHMARK(BM_SixtySecondsDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole recording fed at once: every chunk but the last has its
// follower, so with the prefetch on the next encoder runs beside the decode.
void BM_PrefetchOnOff(benchmark::State& state) {
  quiet();
  const bool prefetch = state.range(0) == 1;
  if (prefetch) {
    ::unsetenv("DEZEREZIZI_DISABLE_TRIPLE_STAGE");
  } else {
    ::setenv("DEZEREZIZI_DISABLE_TRIPLE_STAGE", "1", 1);
  }
  Manager manager(oneThread());
  manager.loadModels(benchVariant());
  const auto audio = recording(chunkSeconds * 12);
  double wall = 0;
  for (auto _ : state) {
    manager.reset();
    const auto start = Clock::now();
    manager.processSamples(audio);
    wall = since(start);
    state.SetIterationTime(wall);
  }
  ::unsetenv("DEZEREZIZI_DISABLE_TRIPLE_STAGE");
  state.counters["per_chunk_ms"] = wall / 12 * 1000;
  state.counters["encoder_ms_per_chunk"] = static_cast<double>(manager.encNanos()) * 1e-6 /
                                           static_cast<double>(std::max<std::int64_t>(1, manager.chunkCount()));
}
BENCHMARK(BM_PrefetchOnOff)
    ->ArgName("prefetch")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The work between one step prediction's return and the next step's start:
// token input, frame copies, the token's choice and its bookkeeping.
void BM_SymbolStep(benchmark::State& state) {
  quiet();
  const bool reuse = state.range(0) == 1;
  ::setenv("DEZEREZIZI_ENABLE_SMART_SPECULATIVE", "0", 1);
  if (reuse) {
    ::unsetenv("DEZEREZIZI_DISABLE_TOKEN_PREALLOC");
  } else {
    ::setenv("DEZEREZIZI_DISABLE_TOKEN_PREALLOC", "1", 1);
  }
  Manager manager;
  manager.loadModels(fs::path(DEZEREZIZI_NEMOTRON_MODELS_DIR) / "multilingual" / "sets" / "b1");
  // Silence: one blank step per frame, so every gap is one whole step.
  const std::vector<float> chunk(chunkSamples, 0.0f);
  double gapSeconds = 0;
  long gapAllocations = 0;
  long gaps = 0;
  std::optional<Clock::time_point> lastReturn;
  long allocationsAtReturn = 0;
  Manager::Hooks hooks;
  hooks.beforePrediction = [&](std::string_view network) {
    if (network != "decoder_joint") {
      lastReturn.reset();
      return;
    }
    if (lastReturn) {
      gapSeconds += since(*lastReturn);
      gapAllocations += countedAllocations.load(std::memory_order_relaxed) - allocationsAtReturn;
      gaps += 1;
    }
  };
  hooks.afterPrediction = [&](std::string_view network) {
    if (network != "decoder_joint") return;
    allocationsAtReturn = countedAllocations.load(std::memory_order_relaxed);
    lastReturn = Clock::now();
  };
  manager.setHooks(hooks);
  for (auto _ : state) {
    const double before = gapSeconds;
    manager.processSamples(chunk);
    state.SetIterationTime(gapSeconds - before);
  }
  ::unsetenv("DEZEREZIZI_ENABLE_SMART_SPECULATIVE");
  ::unsetenv("DEZEREZIZI_DISABLE_TOKEN_PREALLOC");
  state.counters["step_us"] = gapSeconds / static_cast<double>(std::max(1L, gaps)) * 1e6;
  state.counters["allocations_per_step"] =
      static_cast<double>(gapAllocations) / static_cast<double>(std::max(1L, gaps));
  state.counters["goal_step_us"] = 2;
}
BENCHMARK(BM_SymbolStep)
    ->ArgName("reuse")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

// N streams at once on one shared set, one thread each: the slowest
// stream's real-time factor (below 1 keeps real time).
void BM_SharedStreams(benchmark::State& state) {
  quiet();
  static const SharedNemotronMultilingualModels shared =
      SharedNemotronMultilingualModels::preload(benchVariant(), oneThread());
  const auto streams = static_cast<int>(state.range(0));
  const auto audio = recording(chunkSeconds * 6);
  double slowest = 0;
  for (auto _ : state) {
    std::vector<double> rtf(static_cast<std::size_t>(streams));
    std::vector<std::thread> threads;
    for (int i = 0; i < streams; ++i) {
      threads.emplace_back([&, i] {
        Manager manager(oneThread());
        manager.loadSharedModels(shared);
        const auto start = Clock::now();
        for (std::size_t at = 0; at + chunkSamples <= audio.size(); at += chunkSamples)
          manager.processSamples(std::span<const float>(audio).subspan(at, chunkSamples));
        rtf[static_cast<std::size_t>(i)] = since(start) / (chunkSeconds * 6);
      });
    }
    for (auto& thread : threads) thread.join();
    slowest = *std::max_element(rtf.begin(), rtf.end());
    state.SetIterationTime(slowest * chunkSeconds * 6);
  }
  state.counters["slowest_rtf"] = slowest;
  state.counters["real_time"] = slowest <= 1 ? 1 : 0;
}
BENCHMARK(BM_SharedStreams)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(6)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
