// The FSMN detector, the CAM++ embedder and the option scorer against their
// goals. The FSMN and CAM++ pairs are bench models (real widths, random
// weights; made on first need into build/bench-models/<family>/, never by
// the build); the option scorer is the generated scripted model, whose
// prediction is next to free. "One core" is a child process of this program
// pinned to one core before the runtime starts.
//   - FSMN segmentSamples over an hour of audio on one core: the real-time
//     factor (goal: at least 300);
//   - CAM++ embed of 10 s on one core: ms per call (goal: at most 100) and
//     the embedder's own work (scaling, mean normalisation, copies and the
//     unit length) as a share of it (goal: at most 2 %), timed directly and
//     as the call less the two bare predictions;
//   - option score outside the prediction: the call less a bare prediction
//     of the same inputs, in alternating rounds (goal: at most 30 us).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/CuaS1Forms/CuaS1FormsManager.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/SpeakerEmbedding/CampPlusEmbedder.h"
#include "Dezerezizi/Vad/FsmnVadManager.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

fs::path benchPair(const std::string& family) {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / family;
  // The network is written last.
  const std::string last = family == "fsmn" ? "FsmnVad.mlmodelc" : "CamPlusPlus_v2.mlmodelc";
  if (!fs::exists(folder / last / "coremldata.bin")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Vad/models/make_voice_models.py' --bench-pair '" + folder.string() + "' " +
                                family + " >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
  }
  return folder;
}

fs::path scriptedForms() {
  return fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "voice-models" / "forms" / "scripted" /
         std::string(ModelNames::CuaS1Forms::modelFile);
}

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

// Quiet noise with louder stretches: the cost does not depend on it, but
// the segments are not all one.
std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  Lcg rng{seed};
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float level = (i / 80'000) % 3 == 0 ? 0.3f : 0.01f;
    samples[i] = level * (rng.unit() - 0.5f);
  }
  return samples;
}

// --- Children, pinned to one core ----------------------------------------------------

double fsmnHourRtf() {
  FsmnVadManager vad(FsmnVadModels::load(benchPair("fsmn")));
  // The pair keeps the detector's frame grid: one finite score per 160
  // samples, across a pass boundary too.
  const auto scores = vad.computeScores(noise(16000 * 40, 1));  // also plans the bucket sizes it meets
  if (scores.size() != 4000 || !std::all_of(scores.begin(), scores.end(), [](float s) { return std::isfinite(s); })) {
    return -1;
  }
  constexpr double seconds = 3600;
  const auto samples = noise(static_cast<std::size_t>(seconds * 16000), 2);
  const auto start = Clock::now();
  const auto segments = vad.segmentSamples(samples);
  benchmark::DoNotOptimize(segments.data());
  return seconds / since(start);
}

struct EmbedTimes {
  double embedMs = 0;
  double bareMs = 0;  // the two predictions alone
  double ownMs = 0;   // the embedder's own steps, timed alone
};

EmbedTimes campPlusEmbed(int rounds) {
  const CampPlusModels models = CampPlusModels::load(benchPair("campplus"));
  CampPlusEmbedder embedder(models);
  const auto samples = noise(160'000, 3);
  for (int i = 0; i < 2; ++i) {
    const auto embedding = embedder.embed(samples);
    if (embedding.size() != 192 || std::fabs(CampPlusEmbedder::similarity(embedding, embedding) - 1) > 1e-4f) return {};
  }

  MultiArray waveform({1, 160'000}, MultiArrayDataType::float32);
  for (std::size_t i = 0; i < samples.size(); ++i) waveform.data<float>()[i] = samples[i] * 32768.0f;
  const DictionaryFeatureProvider waveformInput({{"waveform", waveform}});
  const MultiArray features = *models.preprocessor.prediction(waveformInput).multiArray("features");
  const DictionaryFeatureProvider featureInput({{"feats", features}});
  const auto bare = [&] {
    const auto f = models.preprocessor.prediction(waveformInput);
    benchmark::DoNotOptimize(f.multiArray("features")->dataPointer());
    const auto e = models.model.prediction(featureInput);
    benchmark::DoNotOptimize(e.multiArray("embedding")->dataPointer());
  };
  // What the embedder adds, step by step on copies of the same sizes.
  MultiArray scratch({1, 160'000}, MultiArrayDataType::float32);
  const auto own = [&] {
    float* scaled = scratch.data<float>();
    for (std::size_t i = 0; i < samples.size(); ++i) scaled[i] = samples[i] * 32768.0f;
    CampPlusEmbedder::normaliseMeans(features);
    std::vector<float> embedding(192);
    std::memcpy(embedding.data(), scaled, embedding.size() * sizeof(float));
    CampPlusEmbedder::normaliseLength(embedding);
    benchmark::DoNotOptimize(embedding.data());
  };
  std::vector<double> embedRounds, bareRounds, ownRounds;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(embedder.embed(samples).data());
    embedRounds.push_back(since(start));
    start = Clock::now();
    bare();
    bareRounds.push_back(since(start));
    start = Clock::now();
    for (int i = 0; i < 20; ++i) own();
    ownRounds.push_back(since(start) / 20);
  }
  return {median(embedRounds) * 1e3, median(bareRounds) * 1e3, median(ownRounds) * 1e3};
}

struct ScoreTimes {
  double scoreUs = 0;
  double bareUs = 0;
};

ScoreTimes formsScore(int rounds, int callsPerRound) {
  CuaS1FormsManager scorer(platform::ml::Model::load(scriptedForms()));
  const std::string context = "Shipping address, country: United Kingdom of Great Britain and Northern Ireland";
  std::vector<std::string> options;
  for (int i = 0; i < 32; ++i) options.push_back("Country number " + std::to_string(i) + " of the form's list");
  const auto encoding = CuaS1FormsManager::encode(context, options);
  const auto array = [](platform::ml::Shape shape, const std::vector<std::int32_t>& values) {
    MultiArray out(std::move(shape), MultiArrayDataType::int32);
    std::copy(values.begin(), values.end(), out.data<std::int32_t>());
    return out;
  };
  const DictionaryFeatureProvider inputs({{"context_ids", array({1, 224}, encoding.contextIds)},
                                          {"option_ids", array({1, 32, 96}, encoding.optionIds)},
                                          {"option_mask", array({1, 32}, encoding.optionMask)}});
  const auto bare = [&] {
    const auto out = scorer.model().prediction(inputs);
    benchmark::DoNotOptimize(out.multiArray("probabilities")->dataPointer());
  };
  for (int i = 0; i < 200; ++i) {
    benchmark::DoNotOptimize(scorer.score(context, options).selectedIndex);
    bare();
  }
  std::vector<double> scoreRounds, bareRounds;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < callsPerRound; ++i) benchmark::DoNotOptimize(scorer.score(context, options).selectedIndex);
    scoreRounds.push_back(since(start) / callsPerRound);
    start = Clock::now();
    for (int i = 0; i < callsPerRound; ++i) bare();
    bareRounds.push_back(since(start) / callsPerRound);
  }
  return {median(scoreRounds) * 1e6, median(bareRounds) * 1e6};
}

// Runs this program again as a child pinned to one core before any runtime
// thread exists; it prints one line.
std::string pinnedChild(const std::string& request) {
  const std::string command =
      "TIRLOW_VOICE_MODELS_BENCH_CHILD=" + request + " /proc/" + std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line) : std::string();
}

void BM_FsmnHourOneCore(benchmark::State& state) {
  (void)benchPair("fsmn");
  double rtf = 0;
  for (auto _ : state) {
    const std::string line = pinnedChild("fsmn");
    if (std::sscanf(line.c_str(), "rtf %lf", &rtf) != 1 || rtf <= 0) {
      state.SkipWithError(("the pinned child failed: " + line).c_str());
      return;
    }
  }
  state.counters["rtf"] = rtf;
  state.SetLabel("segmentSamples, 1 h, FSMN bench pair, one core; goal: rtf >= 300");
}
BENCHMARK(BM_FsmnHourOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CampPlusEmbedTenSecondsOneCore(benchmark::State& state) {
  (void)benchPair("campplus");
  EmbedTimes times;
  for (auto _ : state) {
    const std::string line = pinnedChild("campplus");
    if (std::sscanf(line.c_str(), "embed %lf bare %lf own %lf", &times.embedMs, &times.bareMs, &times.ownMs) != 3 ||
        times.embedMs <= 0) {
      state.SkipWithError(("the pinned child failed: " + line).c_str());
      return;
    }
  }
  state.counters["embed_ms"] = times.embedMs;
  state.counters["bare_predictions_ms"] = times.bareMs;
  state.counters["own_work_ms"] = times.ownMs;
  state.counters["own_work_percent"] = 100 * times.ownMs / times.embedMs;
  state.counters["embed_less_bare_percent"] = 100 * (times.embedMs - times.bareMs) / times.embedMs;
  state.SetLabel(
      "embed 10 s, CAM++ bench pair (7.2 M parameters), one core; goals: embed_ms <= 100, "
      "own_work_percent <= 2");
}
BENCHMARK(BM_CampPlusEmbedTenSecondsOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FormsScoreOutsidePrediction(benchmark::State& state) {
  ScoreTimes times;
  for (auto _ : state) {
    const std::string line = pinnedChild("forms");
    if (std::sscanf(line.c_str(), "score %lf bare %lf", &times.scoreUs, &times.bareUs) != 2) {
      state.SkipWithError(("the pinned child failed: " + line).c_str());
      return;
    }
  }
  state.counters["score_us"] = times.scoreUs;
  state.counters["bare_prediction_us"] = times.bareUs;
  state.counters["outside_prediction_us"] = times.scoreUs - times.bareUs;
  state.SetLabel("score, 32 options, scripted scorer, one core; goal: outside_prediction_us <= 30");
}
BENCHMARK(BM_FormsScoreOutsidePrediction)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void pinToOneCore() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  cpu_set_t pinned;
  CPU_ZERO(&pinned);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &pinned);
      break;
    }
  }
  sched_setaffinity(0, sizeof pinned, &pinned);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("TIRLOW_VOICE_MODELS_BENCH_CHILD")) {
    pinToOneCore();
    const std::string request(child);
    if (request == "fsmn") {
      std::printf("rtf %f\n", fsmnHourRtf());
    } else if (request == "campplus") {
      const EmbedTimes times = campPlusEmbed(21);
      std::printf("embed %f bare %f own %f\n", times.embedMs, times.bareMs, times.ownMs);
    } else {
      const ScoreTimes times = formsScore(15, 2000);
      std::printf("score %f bare %f\n", times.scoreUs, times.bareUs);
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
