// The Supertonic-3 engine, each against its goal:
// - the engine's own work for one 70-character chunk (chunking, text
//   processing, the noise latent, padding, tensors and conversions, the
//   vocoder cut), measured as a synthesis on stages that hand back the bench
//   models' recorded outputs at once: at most 5 % of the bare predictions
//   of the bench models for the same chunk (one duration, one encoder,
//   eight estimator passes, one vocoder), both timed in turn in the same
//   run (wall and process CPU time), on one thread;
// - `chunkText` over 100 kB of seeded text: at most 20 ms;
// - a noise latent of 512 frames × 144 channels from the system's random
//   source: at most 2 ms (with the bare random bytes beside it);
// - the real-time factor of the manager on the bench models with the
//   runtime's own threads (reported; run it once without a pin).
// Run the one-thread figures pinned (taskset -c N). The bench models are
// made on first need into build/bench-models/supertonic3/.
#include <benchmark/benchmark.h>
#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/Supertonic3/Supertonic3Manager.h"
#include "Dezerezizi/Supertonic3/Supertonic3Synthesizer.h"
#include "Dezerezizi/Supertonic3/Supertonic3TextChunker.h"
#include "Dezerezizi/Supertonic3/Supertonic3VoiceStyle.h"
#include "platform/ml/testing/FunctionModel.h"
#include "BenchTiming.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using dezerezizi::Supertonic3Manager;
using dezerezizi::Supertonic3ModelStore;
using VE = dezerezizi::Supertonic3VectorEstimator;
using Q = dezerezizi::Supertonic3Quantization;

// 70 characters: one chunk.
constexpr const char* kChunk = "The harbour woke slowly, and small boats rocked in the grey light now.";

// The dynamic int8 family at our widths with random weights, made on
// first need (never by the build).
fs::path supertonicBenchModels() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "supertonic3";
  const fs::path done = folder / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(folder);
    const std::string command = "'" + std::string(MAKE_SUPERTONIC3_MODELS) + "' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
    std::ofstream(done.string()).put('\n');
  }
  return folder;
}

dezerezizi::Supertonic3VoiceStyle benchVoice() {
  return dezerezizi::Supertonic3VoiceStyle::load(supertonicBenchModels() / "supertonic-3/voice_styles/M1.json");
}

using tirlow::benchtiming::processSeconds;
using tirlow::benchtiming::Timed;


ml::MultiArray copiedArray(const ml::MultiArray& array) {
  if (!array.isContiguous()) throw std::runtime_error("a strided array in the recording");
  ml::MultiArray copy(array.shape(), array.dataType());
  std::memcpy(copy.dataPointer(), array.dataPointer(), array.byteLength());
  return copy;
}

ml::DictionaryFeatureProvider copiedFeatures(const ml::FeatureProvider& features) {
  ml::DictionaryFeatureProvider::Dictionary copy;
  for (const std::string& name : features.featureNames()) {
    copy.emplace(name, copiedArray(features.featureValue(name)->multiArrayValue()));
  }
  return ml::DictionaryFeatureProvider(std::move(copy));
}

// One synthesis on the real bench models, every prediction's inputs and
// outputs kept in call order.
struct Recording {
  struct Call {
    std::string stage;
    ml::DictionaryFeatureProvider inputs;
    ml::DictionaryFeatureProvider outputs;
  };
  std::map<std::string, ml::Model> models;
  std::vector<Call> calls;
};

std::shared_ptr<Recording> recordOneChunk() {
  auto recording = std::make_shared<Recording>();
  const Supertonic3ModelStore::Loader loader = [recording](const fs::path& folder,
                                                           const ml::ModelConfiguration& configuration) {
    ml::ModelConfiguration oneThread = configuration;
    oneThread.intraOpThreads = 1;
    const ml::Model real = ml::Model::load(folder, oneThread);
    const std::string stage = folder.stem().string();
    recording->models.insert_or_assign(stage, real);
    return ml::test::functionModel(
        {},
        [recording, real, stage](const ml::FeatureProvider& in, const ml::test::StateBuffers&) {
          ml::DictionaryFeatureProvider inputs = copiedFeatures(in);
          ml::DictionaryFeatureProvider outputs = real.prediction(inputs);
          recording->calls.push_back({stage, std::move(inputs), copiedFeatures(outputs)});
          return outputs;
        },
        configuration, folder);
  };
  Supertonic3Manager manager(supertonicBenchModels(), dezerezizi::ComputeUnits::cpuOnly, VE::dynamic(Q::int8), loader);
  manager.initialize();
  manager.synthesize(kChunk, "en", benchVoice());
  return recording;
}

// Stages that hand back the recorded outputs of their stage in turn.
Supertonic3ModelStore::Loader replayingLoader(std::shared_ptr<const Recording> recording) {
  return [recording](const fs::path& folder, const ml::ModelConfiguration& configuration) {
    const std::string stage = folder.stem().string();
    auto outputs = std::make_shared<std::vector<ml::DictionaryFeatureProvider>>();
    for (const auto& call : recording->calls) {
      if (call.stage == stage) outputs->push_back(call.outputs);
    }
    auto next = std::make_shared<std::size_t>(0);
    return ml::test::functionModel(
        {},
        [outputs, next](const ml::FeatureProvider&, const ml::test::StateBuffers&) {
          const auto& out = (*outputs)[(*next)++ % outputs->size()];
          return out;
        },
        configuration, folder);
  };
}

void BM_ChunkWorkAgainstPredictions(benchmark::State& state) {
  const std::shared_ptr<const Recording> recording = recordOneChunk();
  if (dezerezizi::Supertonic3TextChunker::chunkText(kChunk, 70).size() != 1) {
    throw std::runtime_error("the bench chunk is more than one chunk");
  }
  Supertonic3Manager engine(supertonicBenchModels(), dezerezizi::ComputeUnits::cpuOnly, VE::dynamic(Q::int8),
                            replayingLoader(recording));
  engine.initialize();
  const auto voice = benchVoice();
  // Warm both sides: the first predictions pack the weights.
  Supertonic3Manager::Result spoken = engine.synthesize(kChunk, "en", voice);
  for (const auto& call : recording->calls)
    benchmark::DoNotOptimize(recording->models.at(call.stage).prediction(call.inputs));

  Timed own, bare;
  int calls = 0;
  const auto ownWork = [&] { spoken = engine.synthesize(kChunk, "en", voice); };
  const auto predictions = [&] {
    for (const auto& call : recording->calls) {
      benchmark::DoNotOptimize(recording->models.at(call.stage).prediction(call.inputs));
    }
  };
  for (auto _ : state) {
    if (calls++ % 2 == 0) {
      own.add(ownWork);
      bare.add(predictions);
    } else {
      bare.add(predictions);
      own.add(ownWork);
    }
  }
  const auto count = static_cast<double>(state.iterations());
  state.counters["own_ms"] = 1000 * own.wall / count;
  state.counters["own_cpu_ms"] = 1000 * own.cpu / count;
  state.counters["predictions_ms"] = 1000 * bare.wall / count;
  state.counters["predictions_cpu_ms"] = 1000 * bare.cpu / count;
  state.counters["own_percent"] = 100 * own.wall / bare.wall;
  state.counters["own_cpu_percent"] = 100 * own.cpu / bare.cpu;
  state.counters["goal_percent"] = 5;
  state.counters["predictions"] = static_cast<double>(recording->calls.size());
  state.counters["audio_s"] = spoken.duration;
}
BENCHMARK(BM_ChunkWorkAgainstPredictions)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// 100 kB of paragraphs of sentences with abbreviations, commas and the odd
// long word.
std::string hundredKilobytes() {
  static const std::vector<std::string> words{
      "the",   "quiet", "harbour", "woke",   "slowly", "and",     "boats", "rocked", "in",     "grey",
      "light", "while", "gulls",   "called", "over",   "water",   "Dr.",   "Lee",    "Mrs.",   "Smith",
      "e.g.",  "ropes", "nets",    "salt",   "wind",   "morning", "tide",  "stone",  "market", "bread"};
  dezerezizi::SplitMix64 rng(2024);
  std::string text;
  while (text.size() < 100 * 1024) {
    const int sentences = 1 + static_cast<int>(rng.next() % 6);
    for (int s = 0; s < sentences; ++s) {
      const int count = 4 + static_cast<int>(rng.next() % 22);
      for (int w = 0; w < count; ++w) {
        if (w) text += rng.next() % 9 == 0 ? ", " : " ";
        if (rng.next() % 400 == 0) {
          text += std::string(90, 'o');  // longer than any chunk
        } else {
          text += words[rng.next() % words.size()];
        }
      }
      text += rng.next() % 5 == 0 ? "? " : ". ";
    }
    text += "\n\n";
  }
  return text;
}

void BM_ChunkText100kB(benchmark::State& state) {
  const std::string text = hundredKilobytes();
  std::size_t chunks = 0;
  for (auto _ : state) {
    const auto out = dezerezizi::Supertonic3TextChunker::chunkText(text, 70);
    chunks = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["goal_ms"] = 20;
}
BENCHMARK(BM_ChunkText100kB)->Unit(benchmark::kMillisecond);

// 512 frames: the longest duration whose latent is 512 frames at 44.1 kHz.
void BM_NoiseLatent512x144(benchmark::State& state) {
  const auto config = dezerezizi::Supertonic3Config::defaults();
  const std::vector<float> durations{512.0f * 3072.0f / 44100.0f - 0.001f};
  const auto random = dezerezizi::Supertonic3Noise::systemRandomSource();
  std::int64_t length = 0;
  for (auto _ : state) {
    auto latent = dezerezizi::Supertonic3Synthesizer::sampleInitialLatent(durations, config, random);
    length = latent.length;
    benchmark::DoNotOptimize(latent.values.data());
  }
  if (length != 512) throw std::runtime_error("the latent is not 512 frames");
  state.counters["goal_ms"] = 2;
}
BENCHMARK(BM_NoiseLatent512x144)->Unit(benchmark::kMillisecond);

// The random bytes of that latent alone (six a value), from the kernel.
void BM_NoiseLatentRandomBytesOnly(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(512 * 144 * 6);
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = getrandom(bytes.data() + done, bytes.size() - done, 0);
      if (got > 0) done += static_cast<std::size_t>(got);
    }
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_NoiseLatentRandomBytesOnly)->Unit(benchmark::kMillisecond);

// The manager on the bench models with the runtime's own threads: wall
// seconds per second of speech, for three chunks with their pauses.
void BM_RealTimeFactor(benchmark::State& state) {
  Supertonic3Manager manager(supertonicBenchModels(), dezerezizi::ComputeUnits::cpuOnly, VE::dynamic(Q::int8));
  manager.initialize();
  const auto voice = benchVoice();
  std::string text(kChunk);
  for (int i = 0; i < 2; ++i) text.append(" ").append(kChunk);
  benchmark::DoNotOptimize(manager.synthesize(kChunk, "en", voice));
  double audio = 0, wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = manager.synthesize(text, "en", voice);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio += result.duration;
  }
  state.counters["rtf"] = wall / audio;
  state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
