// The StyleTTS2 helpers on one core, each against its goal:
// - the normalised log-mel of 10 s of 24 kHz audio, against the bare
//   2048-point transforms of the same 801 windowed frames in the same run
//   (<= 3x, thread CPU time);
// - one million Gaussians of the diffusion noise (<= 40 ms);
// - the pipeline's two alignment products for T = 256 tokens, F = 2,000
//   frames and 512 channels (text frames, and the prosody features
//   transposed), against the same products by plain triple loops in the
//   same run (>= 5x faster);
// - on the bench models (made on first need into build/bench-models/
//   styletts2/), a 128-token StyleTTS2 chunk from its 2 s reference audio,
//   the engine's own work (mel, noise, alignment, products, shifts, arrays)
//   against its eight predictions (<= 10%), and an Inflect micro and nano
//   utterance, its own work against its two predictions (<= 5%), each with
//   its real-time factor. Predictions are timed inside the models the
//   stores load, in process CPU time.
//
// --styletts2_cores=N (default 1) runs the models on N threads and leaves
// the process on every processor it may use; with 1 it keeps to one.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/StyleTTS2/StyleTTS2GlueOps.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2ModelStore.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Dezerezizi/Inflect/InflectConstants.h"
#include "Dezerezizi/Inflect/InflectModelStore.h"
#include "Dezerezizi/Inflect/InflectSynthesizer.h"
#include "platform/dsp/Fft/Fft.h"
#include "platform/ml/testing/FunctionModel.h"
#include "BenchTiming.h"

extern "C" void openblas_set_num_threads(int);

namespace {

namespace G = dezerezizi::StyleTTS2GlueOps;
namespace fs = std::filesystem;
namespace ml = platform::ml;

int cores = 1;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::vector<float> tenSeconds() {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(240000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2 * 3.14159265358979 * 220.0 * double(i) / 24000.0)) + noise(random);
  }
  return samples;
}

void BM_MelAgainstBareTransforms(benchmark::State& state) {
  const dezerezizi::StyleTTS2MelExtractor extractor;
  const auto samples = tenSeconds();
  const auto padded = dezerezizi::StyleTTS2MelExtractor::reflectPad(samples, 1024);
  const std::size_t frames = (padded.size() - 2048) / 300 + 1;
  platform::dsp::RealFft fft(2048);
  std::vector<float> frame(2048);
  std::vector<std::complex<float>> bins(1025);
  double mel = 0, bare = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    const auto result = extractor.extract(samples);
    benchmark::DoNotOptimize(result.mel.data());
    const double middle = threadSeconds();
    for (std::size_t j = 0; j < frames; ++j) {
      std::copy_n(padded.data() + j * 300, 2048, frame.data());
      fft.forward(frame, bins);
      benchmark::DoNotOptimize(bins.data());
    }
    const double end = threadSeconds();
    mel += middle - start;
    bare += end - middle;
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["mel_cpu_ms"] = 1000 * mel / calls;
  state.counters["transforms_cpu_ms"] = 1000 * bare / calls;
  state.counters["ratio"] = mel / bare;
  state.counters["goal_ratio"] = 3.0;
}
BENCHMARK(BM_MelAgainstBareTransforms)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_MillionGaussians(benchmark::State& state) {
  std::uint64_t seed = 1;
  double cpu = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    dezerezizi::StyleTTS2NoiseSource noise(seed++);
    const auto values = noise.gaussians(1'000'000);
    benchmark::DoNotOptimize(values.data());
    cpu += threadSeconds() - start;
  }
  state.counters["cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.counters["goal_ms"] = 40;
}
BENCHMARK(BM_MillionGaussians)->Unit(benchmark::kMillisecond);

// out[M x N] = a[M x K] b[K x N], the textbook loop order.
std::vector<float> plainProduct(const std::vector<float>& a, std::size_t m, std::size_t k, const std::vector<float>& b,
                                std::size_t n) {
  std::vector<float> out(m * n);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      float sum = 0.0f;
      for (std::size_t p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j];
      out[i * n + j] = sum;
    }
  }
  return out;
}

void BM_AlignmentProductsAgainstPlainLoops(benchmark::State& state) {
  constexpr std::size_t tokens = 256, channels = 512, frames = 2000;
  std::vector<std::int64_t> durations(tokens);
  for (std::size_t i = 0; i < tokens; ++i) durations[i] = static_cast<std::int64_t>(frames / tokens + (i < frames % tokens));
  const auto alignment = G::alignmentMatrix(durations);
  std::mt19937 random(5);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> text(channels * tokens), prosody(tokens * channels);
  for (auto& v : text) v = uniform(random);
  for (auto& v : prosody) v = uniform(random);
  double fast = 0, plain = 0;
  for (auto _ : state) {
    const double start = threadSeconds();
    const auto textFrames = G::matmul(text, channels, tokens, alignment.matrix, alignment.frames);
    const auto prosodyFrames =
        G::matmul(G::transpose(prosody, tokens, channels), channels, tokens, alignment.matrix, alignment.frames);
    benchmark::DoNotOptimize(textFrames.data());
    benchmark::DoNotOptimize(prosodyFrames.data());
    const double middle = threadSeconds();
    const auto plainText = plainProduct(text, channels, tokens, alignment.matrix, frames);
    std::vector<float> transposed(tokens * channels);
    for (std::size_t r = 0; r < tokens; ++r) {
      for (std::size_t c = 0; c < channels; ++c) transposed[c * tokens + r] = prosody[r * channels + c];
    }
    const auto plainProsody = plainProduct(transposed, channels, tokens, alignment.matrix, frames);
    benchmark::DoNotOptimize(plainText.data());
    benchmark::DoNotOptimize(plainProsody.data());
    const double end = threadSeconds();
    fast += middle - start;
    plain += end - middle;
  }
  const auto calls = static_cast<double>(state.iterations());
  state.counters["products_cpu_ms"] = 1000 * fast / calls;
  state.counters["plain_cpu_ms"] = 1000 * plain / calls;
  state.counters["speedup"] = plain / fast;
  state.counters["goal_speedup"] = 5.0;
}
BENCHMARK(BM_AlignmentProductsAgainstPlainLoops)->Unit(benchmark::kMillisecond)->Iterations(5);

using tirlow::benchtiming::processSeconds;

// The bench models, made on first need (about 230 MB, never by the build).
fs::path benchModels() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "styletts2";
  const fs::path done = folder / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(folder);
    const std::string command = "'" + std::string(MAKE_STYLETTS2_MODELS) + "' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
    std::ofstream(done) << "";
  }
  return folder;
}

// CPU and wall seconds spent inside the models' predictions.
struct PredictionClock {
  double cpu = 0, wall = 0;
  int calls = 0;
};

// Loads each bundle on `cores` threads and wraps it in a model that times
// its predictions.
dezerezizi::ModelLoader<ml::Model> timedLoader(std::shared_ptr<PredictionClock> clock) {
  return [clock](const fs::path& folder, const ml::ModelConfiguration& configuration) {
    ml::ModelConfiguration threaded = configuration;
    threaded.intraOpThreads = cores;
    const ml::Model model = ml::Model::load(folder, threaded);
    return ml::test::functionModel(
        model.modelDescription(),
        [model, clock](const ml::FeatureProvider& inputs, const ml::test::StateBuffers&) {
          const auto start = std::chrono::steady_clock::now();
          const double cpuStart = processSeconds();
          auto out = model.prediction(inputs);
          clock->cpu += processSeconds() - cpuStart;
          clock->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          ++clock->calls;
          return out;
        },
        model.configuration(), folder);
  };
}

// One engine call timed whole and inside its predictions.
struct EngineRun {
  double cpu = 0, wall = 0, predictionCpu = 0, predictionWall = 0, audioSeconds = 0;
  int predictions = 0;

  template <typename F>
  void add(PredictionClock& clock, F&& call) {
    clock = {};
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processSeconds();
    const std::size_t samples = call();
    cpu += processSeconds() - cpuStart;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    predictionCpu += clock.cpu;
    predictionWall += clock.wall;
    predictions += clock.calls;
    audioSeconds += static_cast<double>(samples) / 24000.0;
  }

  void report(benchmark::State& state, double goal) const {
    const auto count = static_cast<double>(state.iterations());
    state.counters["cores"] = cores;
    state.counters["predictions"] = predictions / count;
    state.counters["audio_s"] = audioSeconds / count;
    state.counters["own_cpu_ms"] = 1000 * (cpu - predictionCpu) / count;
    state.counters["predictions_cpu_ms"] = 1000 * predictionCpu / count;
    state.counters["own_ratio"] = (cpu - predictionCpu) / predictionCpu;
    state.counters["goal_own_ratio"] = goal;
    state.counters["wall_ms"] = 1000 * wall / count;
    state.counters["own_wall_ms"] = 1000 * (wall - predictionWall) / count;
    state.counters["rtf"] = wall / audioSeconds;
    state.counters["rtf_cpu"] = cpu / audioSeconds;
  }
};

// 2 s of a voiced vowel-like tone with noise, as the reference.
std::vector<float> referenceAudio() {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / 24000.0;
    samples[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 140.0 * t) +
                                    0.1 * std::sin(2 * 3.14159265358979 * 700.0 * t)) +
                 noise(random);
  }
  return samples;
}

// A 128-token chunk: the reference mel, then the eight stages on bucket 128.
void BM_StyleTTS2ChunkAgainstPredictions(benchmark::State& state) {
  auto clock = std::make_shared<PredictionClock>();
  auto store = std::make_shared<dezerezizi::StyleTTS2ModelStore>(benchModels(), ml::ComputeUnits::cpuOnly,
                                                                 timedLoader(clock));
  store->loadIfNeeded();
  const dezerezizi::StyleTTS2Synthesizer synthesizer(store);
  const dezerezizi::StyleTTS2MelExtractor extractor;
  const auto reference = referenceAudio();
  std::vector<std::int32_t> tokens{0};
  for (int i = 1; i < 128; ++i) tokens.push_back(1 + (i * 37) % 176);
  const auto call = [&] {
    const auto mel = extractor.extract(reference);
    const auto samples = synthesizer.synthesize(tokens, mel.mel, mel.frames, 7, 0.3f, 0.7f);
    benchmark::DoNotOptimize(samples.data());
    return samples.size();
  };
  // The first run loads bucket 128 and packs the weights; no side pays it.
  call();
  EngineRun run;
  for (auto _ : state) run.add(*clock, call);
  run.report(state, 0.10);
}
BENCHMARK(BM_StyleTTS2ChunkAgainstPredictions)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// An utterance of 240 phoneme ids with blanks between (481 ids), about
// three frames an id.
void inflectUtterance(benchmark::State& state, dezerezizi::InflectVariant variant) {
  auto clock = std::make_shared<PredictionClock>();
  auto store = std::make_shared<dezerezizi::InflectModelStore>(variant, benchModels(), ml::ComputeUnits::cpuOnly,
                                                               timedLoader(clock));
  store->loadIfNeeded();
  const dezerezizi::InflectSynthesizer synthesizer{store, variant};
  std::vector<std::int32_t> ids{0};
  for (int i = 0; i < 240; ++i) {
    ids.push_back(1 + (i * 37) % 177);
    ids.push_back(0);
  }
  const auto call = [&] {
    const auto samples = synthesizer.synthesize(ids, 7, 0.667f, 1.0f);
    benchmark::DoNotOptimize(samples.data());
    return samples.size();
  };
  call();
  EngineRun run;
  for (auto _ : state) run.add(*clock, call);
  run.report(state, 0.05);
}
void BM_InflectMicroAgainstPredictions(benchmark::State& state) {
  inflectUtterance(state, dezerezizi::InflectVariant::micro);
}
void BM_InflectNanoAgainstPredictions(benchmark::State& state) {
  inflectUtterance(state, dezerezizi::InflectVariant::nano);
}
BENCHMARK(BM_InflectMicroAgainstPredictions)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_InflectNanoAgainstPredictions)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // --styletts2_cores=N is ours; the rest goes to the benchmark library.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr const char* flag = "--styletts2_cores=";
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
      cores = std::max(1, std::atoi(argv[i] + std::strlen(flag)));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (cores == 1) {
    // One core: the first processor this process may use, and one BLAS thread.
    cpu_set_t allowed, one;
    sched_getaffinity(0, sizeof allowed, &allowed);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  openblas_set_num_threads(cores);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
