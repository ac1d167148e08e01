// The offline diarizer end to end on real-width models with random weights
// (made at benchmark time into build/bench-models/): 10 minutes of two
// voices on every core and 2 minutes pinned to one core. Prints the
// real-time factor (audio seconds per processing second; goal ≥ 1.5 on 8
// cores), the factor per core, and the share of the run spent outside the
// four models' predictions (goal ≤ 10 %).

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Logging/Log.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

OfflineDiarizerModels& benchModels() {
  static OfflineDiarizerModels models = [] {
    const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "diarizer";
    if (!fs::exists(folder / "plda-parameters.json")) {
      const std::string command = std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_diarizer_models bench " + folder.string();
      if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
    }
    using platform::ml::Model;
    return OfflineDiarizerModels{Model::load(folder / "Segmentation.mlmodelc"), Model::load(folder / "FBank.mlmodelc"),
                                 Model::load(folder / "Embedding.mlmodelc"), Model::load(folder / "PldaRho.mlmodelc"),
                                 OfflineDiarizerModels::loadPLDAPsi(folder), 0};
  }();
  return models;
}

// Two alternating voices: harmonic tones with a wandering pitch and
// syllable-like bursts over a noise floor.
std::vector<float> twoVoices(double seconds) {
  const auto n = static_cast<std::size_t>(seconds * 16000);
  std::vector<float> out(n);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.001f);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000;
    const bool second = static_cast<int>(t / 4.0) % 2 == 1;
    const double f0 = (second ? 220 : 110) * (1 + 0.05 * std::sin(2 * M_PI * 0.7 * t));
    phase += 2 * M_PI * f0 / 16000;
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    out[i] = static_cast<float>(0.2 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase))) +
             noise(random);
  }
  return out;
}

double number(const std::string& text, const std::string& key) {
  const std::regex pattern(key + "=([0-9.]+)ms");
  double total = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) total += std::stod((*it)[1]);
  return total / 1000.0;
}

void run(benchmark::State& state, double seconds, int cores) {
  auto& models = benchModels();
  OfflineDiarizerManager manager;
  manager.initialize(models);
  const auto audio = twoVoices(seconds);
  double wall = 0, outside = 0;
  for (auto _ : state) {
    testing::FdCapture err(STDERR_FILENO);
    const auto start = std::chrono::steady_clock::now();
    const auto result = manager.process(audio);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto printed = err.finish();
    const auto& t = *result.timings;
    const double predictions = number(printed, "predictionTotal") + number(printed, "fbankTotal") +
                               number(printed, "embeddingTotal") + number(printed, "pldaTotal");
    const double work = t.segmentationSeconds + t.embeddingExtractionSeconds + t.speakerClusteringSeconds +
                        t.postProcessingSeconds;
    outside = work > 0 ? 1.0 - predictions / work : 0;
  }
  state.counters["realTimeFactor"] = seconds / wall;
  state.counters["realTimeFactorPerCore"] = seconds / wall / cores;
  state.counters["outsideModelsShare"] = outside;
  state.counters["goalRealTimeFactor8Cores"] = 1.5;
  state.counters["goalOutsideShare"] = 0.10;
}

void BM_TenMinutesTwoVoicesAllCores(benchmark::State& state) {
  run(state, 600, static_cast<int>(std::thread::hardware_concurrency()));
}
BENCHMARK(BM_TenMinutesTwoVoicesAllCores)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_TwoMinutesOneCore(benchmark::State& state) {
  cpu_set_t saved, one;
  sched_getaffinity(0, sizeof saved, &saved);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &saved)) {
      CPU_SET(c, &one);
      break;
    }
  sched_setaffinity(0, sizeof one, &one);
  run(state, 120, 1);
  sched_setaffinity(0, sizeof saved, &saved);
}
BENCHMARK(BM_TwoMinutesOneCore)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace dezerezizi

int main(int argc, char** argv) {
  platform::log::setSinks({});
  dezerezizi::AppLogger::setMinimumLevel(dezerezizi::AppLogger::Level::error);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
