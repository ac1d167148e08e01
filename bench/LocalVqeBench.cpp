// The LocalVQE enhancer on its bench models (real sizes, random weights;
// made on first need into build/bench-models/localvqe/, never by the
// build), against its goals. "One core" is a child process of this program
// pinned to one core before the runtime starts.
//   - v1.3 at 16 ms per call on one core: ms per call (goal: at most 2) and
//     the real-time factor (goal: at least 8); v1.2 reported beside it;
//   - everything in the stream except the prediction, on one core: the
//     stream's time per call less the bare prediction's, both measured in
//     the same run in alternating rounds (goal: at most 30 us), on the bench
//     model and on the scripted model (whose prediction is next to free);
//   - whole-signal enhance of 60 s with the 256 ms v1.3 model on one core
//     (goal: real-time factor at least 20);
//   - four concurrent enhancements, one intra-op thread each, against one
//     alone (goal on 8 cores: at least 3.5 times the throughput).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/LocalVqe/LocalVqeManager.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;

namespace {

using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

fs::path benchModel(LocalVqeVariant variant, LocalVqeChunk chunk) {
  const fs::path root = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "localvqe";
  const fs::path folder = root / ModelNames::LocalVQE::modelFileName(variant, chunk);
  if (!fs::exists(folder / "coremldata.bin")) {
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/Vad/models/make_voice_models.py' --bench '" + root.string() + "' " +
                                std::string(rawValue(variant)) + " " + std::string(rawValue(chunk));
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench model could not be made: " + command);
  }
  return folder;
}

fs::path scriptedModel() {
  return fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi" / "voice-models" / "localvqe" / "scripted" /
         ModelNames::LocalVQE::modelFileName(LocalVqeVariant::v13, LocalVqeChunk::realtime16ms);
}

struct Lcg {
  std::uint32_t state;
  std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

// Quiet noise: the models' cost does not depend on what they hear.
std::vector<float> noise(std::size_t count, std::uint32_t seed) {
  Lcg rng{seed};
  std::vector<float> samples(count);
  for (float& s : samples) s = 0.05f * (rng.unit() - 0.5f);
  return samples;
}

ModelConfiguration cpuOnly(std::optional<int> threads = std::nullopt) {
  ModelConfiguration configuration;
  configuration.computeUnits = platform::ml::ComputeUnits::cpuOnly;
  configuration.intraOpThreads = threads;
  return configuration;
}

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// --- Per call on one core -------------------------------------------------------------

struct PerCall {
  double streamUs = 0;  // one 256-sample process() call
  double bareUs = 0;    // one prediction with the states fed back by hand
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

PerCall perCall(const fs::path& folder, int rounds, int callsPerRound) {
  const Model model = Model::load(folder, cpuOnly());
  LocalVqeStream stream(model, 256);
  const auto mic = noise(256, 1), ref = noise(256, 2);

  // The bare prediction: the same inputs, states carried by hand.
  MultiArray micArray({1, 256}, platform::ml::MultiArrayDataType::float32);
  MultiArray refArray({1, 256}, platform::ml::MultiArrayDataType::float32);
  std::copy(mic.begin(), mic.end(), micArray.data<float>());
  std::copy(ref.begin(), ref.end(), refArray.data<float>());
  platform::ml::DictionaryFeatureProvider features({{"mic", micArray}, {"ref", refArray}});
  for (const auto& [name, input] : model.modelDescription().inputDescriptionsByName) {
    if (name.rfind("in_", 0) == 0) features.set(name, MultiArray(input.multiArrayConstraint.shape,
                                                                 platform::ml::MultiArrayDataType::float32));
  }
  const auto bare = [&] {
    const auto out = model.prediction(features);
    for (const auto& [name, value] : out.dictionary()) {
      if (name.rfind("out_", 0) == 0) features.set("in_" + name.substr(4), value);
    }
    benchmark::DoNotOptimize(out.multiArray("enhanced")->dataPointer());
  };

  // Warm both: the first runs plan the runtime's work.
  for (int i = 0; i < 20; ++i) {
    benchmark::DoNotOptimize(stream.process(mic, ref).data());
    bare();
  }
  std::vector<double> streamRounds, bareRounds;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < callsPerRound; ++i) benchmark::DoNotOptimize(stream.process(mic, ref).data());
    streamRounds.push_back(since(start) / callsPerRound);
    start = Clock::now();
    for (int i = 0; i < callsPerRound; ++i) bare();
    bareRounds.push_back(since(start) / callsPerRound);
  }
  return {median(streamRounds) * 1e6, median(bareRounds) * 1e6};
}

double wholeSignalRtf(double seconds) {
  const LocalVqeConfig config;  // v1.3, 256 ms
  const LocalVqeManager manager(config, Model::load(benchModel(config.variant, config.chunk), cpuOnly()));
  (void)manager.enhance(noise(16000, 3));  // plans the runtime's work
  const auto mic = noise(static_cast<std::size_t>(seconds * 16000), 4);
  const auto ref = noise(mic.size(), 5);
  const auto start = Clock::now();
  const auto out = manager.enhance(mic, ref);
  benchmark::DoNotOptimize(out.data());
  return seconds / since(start);
}

// Runs this program again as a child pinned to one core before any runtime
// thread exists; it prints one line that `format` reads.
std::string pinnedChild(const std::string& request) {
  const std::string command =
      "TIRLOW_LOCALVQE_BENCH_CHILD=" + request + " /proc/" + std::to_string(::getpid()) + "/exe";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::string(line) : std::string();
}

void BM_RealtimeCallOneCore(benchmark::State& state) {
  const LocalVqeVariant variant = state.range(0) == 0 ? LocalVqeVariant::v13 : LocalVqeVariant::v12;
  (void)benchModel(variant, LocalVqeChunk::realtime16ms);
  PerCall bench, scripted;
  for (auto _ : state) {
    const std::string line = pinnedChild("per-call:" + std::string(rawValue(variant)));
    if (std::sscanf(line.c_str(), "bench %lf %lf scripted %lf %lf", &bench.streamUs, &bench.bareUs,
                    &scripted.streamUs, &scripted.bareUs) != 4) {
      state.SkipWithError(("the pinned child failed: " + line).c_str());
      return;
    }
  }
  state.counters["ms_per_call"] = bench.streamUs / 1000;
  state.counters["rtf"] = 16000 / bench.streamUs;
  state.counters["bare_prediction_us"] = bench.bareUs;
  state.counters["outside_prediction_us"] = bench.streamUs - bench.bareUs;
  state.counters["scripted_call_us"] = scripted.streamUs;
  state.counters["scripted_bare_us"] = scripted.bareUs;
  state.counters["scripted_outside_prediction_us"] = scripted.streamUs - scripted.bareUs;
  state.SetLabel(variant == LocalVqeVariant::v13 ? "v1.3 bench, 16 ms per call, one core; goals: ms_per_call <= 2, "
                                                  "rtf >= 8, outside_prediction_us <= 30"
                                                : "v1.2 bench, 16 ms per call, one core; reported");
}
BENCHMARK(BM_RealtimeCallOneCore)->Arg(0)->Arg(1)->ArgNames({"v12"})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WholeSignalOneCore(benchmark::State& state) {
  (void)benchModel(LocalVqeVariant::v13, LocalVqeChunk::batch256ms);
  double rtf = 0;
  for (auto _ : state) {
    const std::string line = pinnedChild("whole");
    if (std::sscanf(line.c_str(), "rtf %lf", &rtf) != 1) {
      state.SkipWithError(("the pinned child failed: " + line).c_str());
      return;
    }
  }
  state.counters["rtf"] = rtf;
  state.SetLabel("60 s, v1.3 bench at 256 ms, one core; goal: rtf >= 20");
}
BENCHMARK(BM_WholeSignalOneCore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FourConcurrentEnhancements(benchmark::State& state) {
  const LocalVqeConfig config;
  const bool ownModels = state.range(0) != 0;
  std::vector<LocalVqeManager> managers;
  for (int i = 0; i < (ownModels ? 4 : 1); ++i) {
    managers.emplace_back(config, Model::load(benchModel(config.variant, config.chunk), cpuOnly(1)));
  }
  const LocalVqeManager& manager = managers.front();
  constexpr double seconds = 20;
  std::vector<std::vector<float>> mics, refs;
  for (std::uint32_t i = 0; i < 4; ++i) {
    mics.push_back(noise(static_cast<std::size_t>(seconds * 16000), 10 + i));
    refs.push_back(noise(mics.back().size(), 20 + i));
  }
  (void)manager.enhance(noise(16000, 3));
  double one = 0, four = 0, oneCpu = 0, fourCpu = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    benchmark::DoNotOptimize(manager.enhance(mics[0], refs[0]).data());
    oneCpu = threadCpuSeconds() - cpuStart;
    one = since(start);
    start = Clock::now();
    std::vector<std::future<double>> runs;
    for (std::size_t i = 0; i < 4; ++i) {
      const LocalVqeManager& own = managers[ownModels ? i : 0];
      runs.push_back(std::async(std::launch::async, [&, i] {
        const double cpu = threadCpuSeconds();
        benchmark::DoNotOptimize(own.enhance(mics[i], refs[i]).data());
        return threadCpuSeconds() - cpu;
      }));
    }
    fourCpu = 0;
    for (auto& run : runs) fourCpu += run.get();
    four = since(start);
  }
  state.counters["one_rtf"] = seconds / one;
  state.counters["four_rtf_total"] = 4 * seconds / four;
  state.counters["throughput_ratio"] = 4 * one / four;
  // Where the ratio falls short: the four threads' CPU time against four
  // times the single run's (above 1: work the threads add for each other),
  // and the cores they had on average (below 4: the machine was busy).
  state.counters["cpu_per_run_ratio"] = fourCpu / (4 * oneCpu);
  state.counters["cores_used"] = fourCpu / four;
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
  state.SetLabel(ownModels ? "as below, each enhancement on a model of its own; reference"
                           : "4 x 20 s, v1.3 bench at 256 ms, one intra-op thread each, one shared model; goal (8 cores): "
                             "throughput_ratio >= 3.5");
}
BENCHMARK(BM_FourConcurrentEnhancements)->Arg(0)->Arg(1)->ArgNames({"own_models"})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
  if (const char* child = std::getenv("TIRLOW_LOCALVQE_BENCH_CHILD")) {
    pinToOneCore();
    const std::string request(child);
    if (request.rfind("per-call:", 0) == 0) {
      const auto variant = localVqeVariantFromRawValue(request.substr(9)).value_or(LocalVqeVariant::v13);
      const PerCall bench = perCall(benchModel(variant, LocalVqeChunk::realtime16ms), 15, 100);
      const PerCall scripted = perCall(scriptedModel(), 15, 2000);
      std::printf("bench %f %f scripted %f %f\n", bench.streamUs, bench.bareUs, scripted.streamUs, scripted.bareUs);
    } else {
      std::printf("rtf %f\n", wholeSignalRtf(60));
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
