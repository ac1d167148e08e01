// The diarizer's clustering against its goals, all on one core: the
// centroid-linkage core on 1,800, 5,400 and 16,200 unit vectors of 256
// (≤ 5 s at 5,400; three times the points within twelve times the time),
// VBx on 5,400 × 128 with 10 speakers (≤ 50 ms), k-means best of 10 on
// 5,400 × 256 with k 10 (≤ 2 s), the clustering stage on a synthetic hour
// (≤ 5 s) and the error rate of an hour at 0.01 s with 4 × 4 speakers
// (≤ 1 s). Each prints its time against the goal.

#include <benchmark/benchmark.h>

#include <cblas.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "Dezerezizi/Diarization/DiarizationDER.h"
#include "Dezerezizi/Diarization/Offline/KMeansClustering.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Diarization/Offline/VBxClustering.h"
#include "Dezerezizi/Diarization/Offline/ahc_centroid_linkage.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "bench/BenchTiming.h"

namespace dezerezizi {
namespace {

using Clock = std::chrono::steady_clock;
using tirlow::benchtiming::since;

// Unit vectors around `speakers` directions.
std::vector<std::vector<double>> speakerVectors(std::size_t n, std::size_t d, std::size_t speakers, std::uint64_t seed) {
  // A fixed seed makes the points the same on each run with the same standard library, so timings
  // from different runs compare the same work.
  std::mt19937_64 random(seed);
  std::normal_distribution<double> g(0, 1);
  std::vector<std::vector<double>> centres(speakers, std::vector<double>(d));
  for (auto& c : centres)
    for (auto& x : c) x = g(random);
  // Points are dealt to the speakers in turn, so with 10 speakers point 23 lies around centre 3.
  // Callers that need the true speaker of a point can recompute it as i % speakers.
  std::vector<std::vector<double>> out(n, std::vector<double>(d));
  for (std::size_t i = 0; i < n; ++i) {
    double s = 0;
    for (std::size_t j = 0; j < d; ++j) s += (out[i][j] = centres[i % speakers][j] + 0.6 * g(random)) * out[i][j];
    for (auto& x : out[i]) x /= std::sqrt(s);
  }
  return out;
}

// Mean seconds by point count, kept between the runs of BM_CentroidLinkageCore so that a larger
// size can be set against a smaller one.
std::map<std::int64_t, double> coreSeconds;

void BM_CentroidLinkageCore(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto vectors = speakerVectors(n, 256, 10, 1);
  // The core takes one contiguous row-major block, so the rows are joined here, outside the timed
  // part.
  std::vector<double> flat;
  for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
  // Joining n points into one cluster takes n - 1 merges, with four doubles for each: 5,400 points
  // need 21,596.
  std::vector<double> tree(4 * (n - 1));
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(ahc_centroid_linkage(flat.data(), n, 256, tree.data(), tree.size()));
    total += since(start);
    ++runs;
  }
  const double seconds = total / runs;
  coreSeconds[state.range(0)] = seconds;
  state.counters["seconds"] = seconds;
  // Per point: its centroid row, two single-precision rows and the bookkeeping.
  state.counters["bytesPerPoint"] = double(sizeof(double) * (256 + 12) + 2 * sizeof(float) * 256);
  if (n == 5400) state.counters["goal_s"] = 5.0;
  // The ratio appears only if the smaller size has already run, so a filter that picks 16,200
  // alone leaves it out. The goal is at most 12 for three times the points.
  if (n == 16200 && coreSeconds.count(5400)) state.counters["timeRatioTo5400"] = seconds / coreSeconds[5400];
  if (n == 5400 && coreSeconds.count(1800)) state.counters["timeRatioTo1800"] = seconds / coreSeconds[1800];
}
// The sizes must stay in ascending order, since each ratio reads the time stored by the size
// before it.
BENCHMARK(BM_CentroidLinkageCore)->Arg(1800)->Arg(5400)->Arg(16200)->Unit(benchmark::kSecond)->Iterations(1);

void BM_VBx(benchmark::State& state) {
  const auto features = speakerVectors(5400, 128, 10, 2);
  std::vector<std::vector<double>> scaled = features;
  // Stretches the unit vectors to length 20, which widens the distances between speakers while the
  // directions stay the same.
  for (auto& v : scaled)
    for (auto& x : v) x *= 20;
  std::vector<std::int64_t> labels(5400);
  // The same i % 10 that dealt the points out, so VBx starts from labels that already match the
  // generated speakers.
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int64_t>(i % 10);
  VBxClustering vbx;
  // One entry for each of the 128 feature dimensions; the two sizes must change together.
  vbx.pldaTransform.psi.assign(128, 1.0);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(vbx.cluster(scaled, labels));
    total += since(start);
    ++runs;
  }
  state.counters["ms"] = total / runs * 1000;
  state.counters["goal_ms"] = 50;
}
BENCHMARK(BM_VBx)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_KMeansBestOf10(benchmark::State& state) {
  const auto vectors = speakerVectors(5400, 256, 10, 3);
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(KMeansClustering::bestOf(vectors, 10, 100, 10, 0));
    total += since(start);
    ++runs;
  }
  state.counters["seconds"] = total / runs;
  state.counters["goal_s"] = 2.0;
}
BENCHMARK(BM_KMeansBestOf10)->Unit(benchmark::kSecond)->Iterations(1);

// An hour of two-second steps: 1,800 windows of 589 frames, three local
// speakers each, four global speakers, with scripted models present only
// because the stage asks for them (it runs no model without re-embedding).
void BM_ClusterPreparedHour(benchmark::State& state) {
  // Declared before the model and the manager, so it is destroyed after them.
  auto temp = platform::PrivateTempFolder::create("cluster-bench-");
  namespace t = platform::ml::test;
  const auto folder = [&](const char* name) {
    return platform::ml::Model::load(t::writeModelFolder(temp.path(), name, t::onnxFromText(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[1, 256] embeddings) => (float[1, 256] rho) { rho = Identity(embeddings) }
    )")));
  };
  const auto model = folder("Stand-in");
  // One identity model fills all four model slots; the vector holds 128 ones, matching the width
  // of rho128 below.
  OfflineDiarizerModels models{model, model, model, model, std::vector<double>(128, 1.0), 0};
  OfflineDiarizerManager manager;
  manager.initialize(models);
  PreparedDiarization prepared;
  prepared.audioSource = std::make_shared<ArrayAudioSampleSource>(std::vector<float>(16000));
  const std::int64_t chunks = 1800, frames = 589;
  auto& seg = prepared.segmentation;
  seg.numChunks = chunks;
  seg.numFrames = frames;
  seg.numSpeakers = 3;
  // Ten seconds over 589 frames, about 17 ms a frame. With a step of 2 s, neighbouring windows
  // share 8 s.
  seg.frameDuration = 10.0 / frames;
  // As many vectors as speakers, so each global speaker gets exactly one direction, here and in
  // the 128-wide set.
  const auto dirs = speakerVectors(4, 256, 4, 4);
  const auto rhoDirs = speakerVectors(4, 128, 4, 5);
  std::mt19937_64 random(6);
  std::normal_distribution<float> g(0, 0.05f);
  for (std::int64_t c = 0; c < chunks; ++c) {
    seg.chunkOffsets.push_back(2.0 * c);
    std::vector<std::vector<float>> weights(frames, std::vector<float>(3, 0));
    // Frames 0 to 299 belong to local speaker 0 and the other 289 to speaker 1. Speaker 2 stays
    // silent, which is why the loop below makes two embeddings a window, 3,600 in all.
    for (std::int64_t f = 0; f < frames; ++f) weights[f][f < 300 ? 0 : 1] = 1;
    seg.speakerWeights.push_back(weights);
    seg.logProbs.push_back({});
    for (int s = 0; s < 2; ++s) {
      TimedEmbedding e;
      e.chunkIndex = c;
      e.speakerIndex = s;
      // Integer division holds a pair of speakers for 15 windows, or 30 s, then moves on by one:
      // windows 0 to 14 have speakers 0 and 1, windows 15 to 29 have 1 and 2, and windows 45 to 59
      // wrap round to 3 and 0.
      const auto speaker = static_cast<std::size_t>((c / 15 + s) % 4);
      // Noise of 0.05 in each of 256 dimensions has a length near 0.8, close to that of the unit
      // direction itself. The rho vectors are 20 long, so the same noise barely moves them.
      for (double x : dirs[speaker]) e.embedding256.push_back(static_cast<float>(x) + g(random));
      for (double x : rhoDirs[speaker]) e.rho128.push_back(20 * x + g(random));
      e.startTime = 2.0 * c;
      e.endTime = e.startTime + 5;
      prepared.timedEmbeddings.push_back(std::move(e));
    }
  }
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(manager.cluster(prepared));
    total += since(start);
    ++runs;
  }
  state.counters["seconds"] = total / runs;
  state.counters["goal_s"] = 5.0;
  state.counters["embeddings"] = double(prepared.timedEmbeddings.size());
}
BENCHMARK(BM_ClusterPreparedHour)->Unit(benchmark::kSecond)->Iterations(1);

void BM_DERHour(benchmark::State& state) {
  std::vector<DERSpeakerSegment> reference, hypothesis;
  const char* names[4] = {"a", "b", "c", "d"};
  const char* hypNames[4] = {"S1", "S2", "S3", "S4"};
  // 720 turns of 5 s fill the hour, 180 for each speaker.
  for (int i = 0; i < 3600 / 5; ++i) {
    reference.push_back({names[i % 4], i * 5.0, i * 5.0 + 4.6});
    // Names are rotated by one, so a pairs with S2 and d with S1, and the scorer can't match
    // speakers by position. Each turn starts 0.1 s late and ends 0.2 s late, which leaves small
    // errors at both edges.
    hypothesis.push_back({hypNames[(i + 1) % 4], i * 5.0 + 0.1, i * 5.0 + 4.8});
  }
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(DiarizationDER::compute(reference, hypothesis, 0.01, 0.25));
    total += since(start);
    ++runs;
  }
  state.counters["seconds"] = total / runs;
  state.counters["goal_s"] = 1.0;
}
// The time column is in milliseconds, while the counters stay in seconds.
BENCHMARK(BM_DERHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace dezerezizi

int main(int argc, char** argv) {
  // Set before any benchmark runs, because the goals are for one core.
  openblas_set_num_threads(1);
  platform::log::setSinks({});
  dezerezizi::AppLogger::setMinimumLevel(dezerezizi::AppLogger::Level::error);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
