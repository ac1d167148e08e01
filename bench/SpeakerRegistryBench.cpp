// The speaker registry against its goals: assignSpeaker with 1,000 known
// speakers (≤ 200 µs, and within 1.5× of a plain loop of 1,000 dot products
// of 256 floats), mergeable pairs over 200 speakers (reported), clean
// embeddings from 500 chunk embeddings of one speaker (≤ 20 ms), and JSON
// write and read of 100 speakers with full histories (≤ 0.3 s each way).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "Dezerezizi/Diarization/Speakers/SpeakerManager.h"
#include "Dezerezizi/Diarization/Speakers/SpeakerUtilities.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

// Builds each benchmark's input from a fixed seed before the timed loop, so that runs see the same
// data and the loop holds only the work being measured. The data are random 256-float vectors
// scaled to length 1, which serve as embeddings for the registry, the chunk list and the speaker
// histories. The assignment benchmark and the plain dot-product loop both start from seed 1, so
// they work over the same 1,000 vectors and their times can be set side by side. The goal counters
// are constants printed beside the results; nothing compares them or fails a run.
std::vector<float> randomUnit(std::mt19937& random) {
  std::normal_distribution<float> g(0, 1);
  std::vector<float> v(256);
  float sum = 0;
  for (float& x : v) {
    x = g(random);
    sum += x * x;
  }
  for (float& x : v) x /= std::sqrt(sum);
  return v;
}

SpeakerManager registryOf(std::size_t count, std::mt19937& random) {
  SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
  for (std::size_t i = 0; i < count; ++i) {
    // Ids are the texts 1 to count, so looking up speaker 500 needs a count of at least 500.
    manager.upsertSpeaker(std::to_string(i + 1), std::nullopt, randomUnit(random), 5, {}, 1, std::nullopt,
                          std::nullopt, false);
  }
  return manager;
}

void quiet() { AppLogger::setMinimumLevel(AppLogger::Level::warning); }

void BM_AssignSpeakerAmong1000(benchmark::State& state) {
  quiet();
  std::mt19937 random(1);
  SpeakerManager manager = registryOf(1000, random);
  // auto takes a copy, so the probe stays fixed whatever assignSpeaker does to the stored speaker.
  // One manager serves all iterations, and any change a call makes to it carries over to the next.
  const auto probe = manager.getSpeaker("500")->currentEmbedding;
  for (auto _ : state) benchmark::DoNotOptimize(manager.assignSpeaker(probe, 0.5f));
  state.counters["goal_us"] = 200;
}
BENCHMARK(BM_AssignSpeakerAmong1000)->Unit(benchmark::kMicrosecond);

void BM_ThousandDotProductsOf256(benchmark::State& state) {
  std::mt19937 random(1);
  std::vector<std::vector<float>> vectors;
  for (int i = 0; i < 1000; ++i) vectors.push_back(randomUnit(random));
  const auto probe = randomUnit(random);
  for (auto _ : state) {
    // Two unit vectors have a dot product of at least -1, so the first vector replaces this start
    // value.
    float best = -2;
    for (const auto& v : vectors) {
      float dot = 0;
      for (std::size_t i = 0; i < 256; ++i) dot += v[i] * probe[i];
      best = std::max(best, dot);
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_ThousandDotProductsOf256)->Unit(benchmark::kMicrosecond);

void BM_MergeablePairsOf200(benchmark::State& state) {
  quiet();
  std::mt19937 random(2);
  const SpeakerManager manager = registryOf(200, random);
  // 200 speakers form 200 × 199 / 2 = 19,900 unordered pairs.
  for (auto _ : state) benchmark::DoNotOptimize(manager.findMergeablePairs(std::nullopt, true));
}
BENCHMARK(BM_MergeablePairsOf200)->Unit(benchmark::kMillisecond);

void BM_CleanEmbeddings500Chunks(benchmark::State& state) {
  quiet();
  std::mt19937 random(3);
  const auto centre = randomUnit(random);
  DiarizationResult result;
  result.segments.emplace_back("A", std::vector<float>{}, 0.0f, 2500.0f, 1.0f);
  std::vector<ChunkEmbedding> chunks;
  for (int i = 0; i < 500; ++i) {
    ChunkEmbedding c;
    c.speakerId = "A";
    // Chunks last 10 s and start every 5 s, so neighbours overlap by half. The last one runs from
    // 2495 s to 2505 s, 5 s past the end of the segment.
    c.startTimeSeconds = 5.0 * i;
    c.endTimeSeconds = 5.0 * i + 10;
    c.embedding256 = randomUnit(random);
    // Noise of length 0.2 on a centre of length 1 keeps each chunk's cosine to the centre at about
    // 0.98 or more. The sum is not scaled back to length 1.
    for (std::size_t k = 0; k < 256; ++k) c.embedding256[k] = 0.2f * c.embedding256[k] + centre[k];
    chunks.push_back(std::move(c));
  }
  result.chunkEmbeddings = std::move(chunks);
  for (auto _ : state) benchmark::DoNotOptimize(SpeakerUtilities::cleanEmbeddingsBySpeaker(result, 3, 0.5, 1, 0.5f, 0.5));
  state.counters["goal_ms"] = 20;
}
BENCHMARK(BM_CleanEmbeddings500Chunks)->Unit(benchmark::kMillisecond);

std::vector<Speaker> fullSpeakers() {
  std::mt19937 random(4);
  std::vector<Speaker> speakers;
  for (int i = 0; i < 100; ++i) {
    Speaker s(std::to_string(i + 1), std::nullopt, randomUnit(random), 5);
    // 50 entries for each of 100 speakers give 5,000 vectors, or 1.28 million floats, which
    // dominate the JSON work.
    for (int j = 0; j < 50; ++j) s.rawEmbeddings.emplace_back(std::to_string(j), randomUnit(random), platform::Date{j * 1.5});
    speakers.push_back(std::move(s));
  }
  return speakers;
}

void BM_JsonWrite100Speakers(benchmark::State& state) {
  const auto speakers = fullSpeakers();
  for (auto _ : state) benchmark::DoNotOptimize(platform::json::dump(platform::json::encode(speakers)));
  state.counters["goal_ms"] = 300;
}
BENCHMARK(BM_JsonWrite100Speakers)->Unit(benchmark::kMillisecond);

void BM_JsonRead100Speakers(benchmark::State& state) {
  // The text is made once, outside the loop, so the loop times parsing and decoding without the
  // writing.
  const std::string text = platform::json::dump(platform::json::encode(fullSpeakers()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::json::Decoder(platform::json::parse(text)).decode<std::vector<Speaker>>());
  }
  state.counters["goal_ms"] = 300;
}
BENCHMARK(BM_JsonRead100Speakers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dezerezizi

BENCHMARK_MAIN();
