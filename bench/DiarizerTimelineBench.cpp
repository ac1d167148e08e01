// The diarizer timeline against its goals, on one core: one chunk of the
// fast Sortformer geometry (6 finalized and 7 tentative frames, 4
// speakers) through addChunk (< 5 µs); an hour of 0.08 s frames (45,000)
// in such chunks with 1,000 frames retained, its rate and the peak
// resident memory after one and after four hours (flat but for the
// segments kept); snapshot() and restore() of an hour of segments.

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "Dezerezizi/Diarization/Timeline/DiarizerTimeline.h"
#include "Dezerezizi/Foundation/SystemInfo.h"
#include "bench/BenchTiming.h"

namespace dezerezizi {
namespace {

using Clock = std::chrono::steady_clock;
using tirlow::benchtiming::since;

constexpr std::int64_t kSpeakers = 4, kFinalized = 6, kTentative = 7;
constexpr std::int64_t kHourFrames = 45000;

// Per-speaker turns of a few seconds with noisy probabilities, frame-major.
std::vector<float> conversation(std::int64_t frames, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<float> noise(0.0f, 0.3f);
  std::uniform_int_distribution<int> turn(10, 80);
  std::vector<float> out(static_cast<std::size_t>(frames * kSpeakers));
  std::int64_t speaker = 0, left = turn(random);
  for (std::int64_t f = 0; f < frames; ++f) {
    if (--left <= 0) {
      speaker = (speaker + 1 + random() % 3) % kSpeakers;
      left = turn(random);
    }
    for (std::int64_t s = 0; s < kSpeakers; ++s) {
      const float base = s == speaker ? 0.7f : 0.0f;
      out[static_cast<std::size_t>(f * kSpeakers + s)] = base + noise(random);
    }
  }
  return out;
}

DiarizerTimelineConfig hourConfig() {
  DiarizerTimelineConfig config;  // 4 speakers, 0.08 s
  config.maxStoredFrames = 1000;
  return config;
}

// Feeds frames [from, to) of the stream as chunks, the look-ahead being the
// stream's next frames.
void feed(DiarizerTimeline& timeline, const std::vector<float>& stream, std::int64_t from, std::int64_t to) {
  const std::int64_t total = static_cast<std::int64_t>(stream.size()) / kSpeakers;
  for (std::int64_t at = from; at < to; at += kFinalized) {
    const std::int64_t end = std::min(at + kFinalized, to);
    const std::int64_t lookEnd = std::min(end + kTentative, total);
    benchmark::DoNotOptimize(timeline.addChunk(
        std::vector<float>(stream.begin() + at * kSpeakers, stream.begin() + end * kSpeakers),
        std::vector<float>(stream.begin() + end * kSpeakers, stream.begin() + lookEnd * kSpeakers)));
  }
}

void BM_Hour(benchmark::State& state) {
  const std::vector<float> stream = conversation(kHourFrames, 2);
  double firstHour = 0;
  double peakAfterOne = 0, peakAfterFour = 0, residentBefore = 0, residentAfterOne = 0, residentAfterFour = 0;
  std::int64_t segments = 0;
  for (auto _ : state) {
    residentBefore = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    DiarizerTimeline timeline(hourConfig());
    const auto start = Clock::now();
    feed(timeline, stream, 0, kHourFrames);
    firstHour = since(start);
    peakAfterOne = static_cast<double>(SystemInfo::peakResidentMemoryBytes().value_or(0));
    residentAfterOne = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    for (int hour = 1; hour < 4; ++hour) feed(timeline, stream, 0, kHourFrames);
    peakAfterFour = static_cast<double>(SystemInfo::peakResidentMemoryBytes().value_or(0));
    residentAfterFour = static_cast<double>(SystemInfo::residentMemoryBytes().value_or(0));
    timeline.finalize();
    segments = 0;
    for (const auto& [index, speaker] : timeline.speakers()) segments += speaker->finalizedSegmentCount();
  }
  state.counters["hour_seconds"] = firstHour;
  state.counters["realtime_factor"] = 3600.0 / firstHour;
  state.counters["frames_per_s"] = static_cast<double>(kHourFrames) / firstHour;
  state.counters["peak_rss_MB_after_1h"] = peakAfterOne / 1e6;
  state.counters["peak_rss_MB_after_4h"] = peakAfterFour / 1e6;
  state.counters["rss_MB_before"] = residentBefore / 1e6;
  state.counters["rss_MB_after_1h"] = residentAfterOne / 1e6;
  state.counters["rss_MB_after_4h"] = residentAfterFour / 1e6;
  state.counters["segments_4h"] = static_cast<double>(segments);
}
BENCHMARK(BM_Hour)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AddChunk(benchmark::State& state) {
  const std::vector<float> stream = conversation(kHourFrames, 1);
  DiarizerTimeline timeline(hourConfig());
  // The chunks' arrays are made beforehand, outside the timing; addChunk
  // takes them over.
  constexpr std::int64_t kBatch = 1000;
  std::vector<std::vector<float>> finalized(kBatch), tentative(kBatch);
  std::int64_t frame = 0;
  auto prepare = [&] {
    for (std::int64_t i = 0; i < kBatch; ++i) {
      if (frame + kFinalized + kTentative > kHourFrames) frame = 0;
      const auto at = stream.begin() + frame * kSpeakers;
      finalized[i].assign(at, at + kFinalized * kSpeakers);
      tentative[i].assign(at + kFinalized * kSpeakers, at + (kFinalized + kTentative) * kSpeakers);
      frame += kFinalized;
    }
  };
  std::int64_t next = kBatch;
  double seconds = 0;
  std::int64_t chunks = 0, segments = 0;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      prepare();
      next = 0;
      state.ResumeTiming();
    }
    const auto start = Clock::now();
    auto update = timeline.addChunk(std::move(finalized[next]), std::move(tentative[next]));
    seconds += since(start);
    segments += static_cast<std::int64_t>(update.finalizedSegments.size() + update.tentativeSegments.size());
    benchmark::DoNotOptimize(update);
    ++next;
    ++chunks;
  }
  state.counters["us_per_chunk"] = seconds / static_cast<double>(chunks) * 1e6;
  state.counters["goal_us"] = 5.0;
  state.counters["segments_per_chunk"] = static_cast<double>(segments) / static_cast<double>(chunks);
}
BENCHMARK(BM_AddChunk)->Iterations(200000);

void BM_SnapshotRestoreHour(benchmark::State& state) {
  DiarizerTimeline timeline(DiarizerTimelineConfig::standard, conversation(kHourFrames, 3), true);
  std::int64_t segments = 0;
  for (const auto& [index, speaker] : timeline.speakers()) segments += speaker->finalizedSegmentCount();
  double snapshotSeconds = 0, restoreSeconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const auto snapshot = timeline.snapshot();
    snapshotSeconds += since(start);
    start = Clock::now();
    timeline.restore(snapshot, false);
    restoreSeconds += since(start);
    ++runs;
  }
  state.counters["snapshot_ms"] = snapshotSeconds / static_cast<double>(runs) * 1e3;
  state.counters["restore_ms"] = restoreSeconds / static_cast<double>(runs) * 1e3;
  state.counters["segments"] = static_cast<double>(segments);
  state.counters["stored_frames"] = static_cast<double>(kHourFrames);
}
BENCHMARK(BM_SnapshotRestoreHour)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace dezerezizi

BENCHMARK_MAIN();
