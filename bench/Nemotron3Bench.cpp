// The Nemotron 3 diarizer against its goals.
//
// Real-width random models made at benchmark time into
// build/bench-models/nemotron3 (offline, fast and c128-split):
//   - diarize of 10 minutes with `offline`, on 8 cores (goal at least 15×
//     real time) and on one (reported), with the profile's stages and the
//     share of the run outside the model calls (goal at most 2 %);
//   - each model call against its bare OpenBLAS products in the same run
//     (goal within 1.3×), and the c128 split pre-encode against a bare
//     cblas_sgemm of its shape (goal within 1.1×);
//   - streaming `fast` in 20 ms pieces on 8 cores: latency per chunk and
//     real-time factor (goal: at least real time).
// Scripted models (the build's): streaming `low` and `ultra` in 20 ms
// pieces on one core, latency per chunk and real-time factor. The state
// update with a compression of 564 × 8 rows (goal under 100 µs).
// --kernels=avx2 runs the models and the pre-encode on the AVX2 kernels
// where the processor has wider ones, as a processor without AVX-512 would.

#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Diarizer.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "bench/DiarizerBenchSupport.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/onnxrt/Kernels/Simd.h"

extern "C" void openblas_set_num_threads(int);

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::since;

fs::path benchRoot() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "nemotron3";
  if (!fs::exists(folder / "split" / "Nemotron3Diarizer_c128_split.mlmodelc")) {
    const std::string command =
        std::string(TIRLOW_BINARY_DIR) + "/Dezerezizi/make_nemotron3_models bench " + folder.string();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the bench models");
  }
  return folder;
}

fs::path scriptedRoot() { return fs::path(TIRLOW_BINARY_DIR) / "Dezerezizi/nemotron3-models/scripted/hub"; }

int threadsFor(std::int64_t arg) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return arg == 1 ? 1 : std::max(2, std::min(8, cores));
}

std::vector<float> floatFile(const fs::path& file) {
  const std::string bytes = platform::files::readWholeFile(file);
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// The model with the benchmark's thread count, and its weight files.
Nemotron3Models modelsAt(const fs::path& root, const Nemotron3Config& config, int threads) {
  const platform::ml::ModelConfiguration configuration{.intraOpThreads = threads};
  const fs::path path = root / config.modelSubdirectory() / config.modelFileName;
  std::optional<std::vector<float>> projection;
  if (config.splitGraph) projection = floatFile(root / "pre_encode_proj_t.bin");
  return Nemotron3Models(config, platform::ml::Model::load(path, configuration),
                         floatFile(root / "learnable_sil_emb.bin"), std::move(projection), 0);
}

std::vector<float> voices(double seconds, std::uint64_t seed) { return bench::harmonicVoices(seconds, seed); }

// The model's products: the fused graph pre-encodes its chunk (the last
// linear of the subsampling), the split graph takes packed frames.
std::vector<bench::Gemm> modelProducts(const Nemotron3Config& config) {
  const std::int64_t T = config.totalSequenceFrames();
  std::vector<bench::Gemm> out;
  if (!config.splitGraph) out.push_back({1, config.chunkFrames(), 512, 4096, false});
  const auto backbone = bench::backboneProducts(T);
  out.insert(out.end(), backbone.begin(), backbone.end());
  out.push_back({1, T, 8, 192, false});
  out.push_back({1, T, 64, 192, false});
  return out;
}

// A full-size run: full cache and FIFO, a whole chunk of mel frames.
struct FullRun {
  Nemotron3StreamingState state;
  std::vector<float> chunk;
  explicit FullRun(const Nemotron3Config& config) : state(config) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-16.0f, 2.0f);
    chunk.resize(static_cast<std::size_t>(config.chunkMelFrames() * config.melFeatures));
    for (auto& v : chunk) v = value(random);
    std::fill(state.spkcache.begin(), state.spkcache.end(), 0.3f);
    std::fill(state.fifo.begin(), state.fifo.end(), 0.3f);
    state.spkcacheLength = config.spkcacheLen;
    state.fifoLength = config.fifoLen;
  }
  Nemotron3Models::Output run(const Nemotron3Models& models, const Nemotron3Config& config) const {
    return config.splitGraph ? models.runSplit(chunk, config.chunkMelFrames(), state, config)
                             : models.run(chunk, config.chunkMelFrames(), state, config);
  }
};

void BM_Diarize10Minutes(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const int threads = threadsFor(state.range(0));
  const auto& config = Nemotron3Config::offline;
  const auto audio = voices(600, 21);
  Nemotron3Diarizer diarizer(config, modelsAt(benchRoot(), config, threads));
  for (auto _ : state) {
    openblas_set_num_threads(threads);
    const auto result = diarizer.diarize(audio);
    benchmark::DoNotOptimize(result.probabilities.data());
  }
  const auto& p = diarizer.lastProfile();
  state.counters["threads"] = threads;
  state.counters["realtime_factor"] = 600.0 / p.totalSeconds;
  state.counters["chunks"] = static_cast<double>(p.chunkCount);
  state.counters["mel_s"] = p.melSeconds;
  state.counters["chunk_slice_s"] = p.chunkSliceSeconds;
  state.counters["inference_s"] = p.inferenceSeconds;
  state.counters["input_prep_s"] = p.inputPrepSeconds;
  state.counters["predict_s"] = p.predictSeconds;
  state.counters["readback_s"] = p.readbackSeconds;
  state.counters["state_update_s"] = p.stateUpdateSeconds;
  state.counters["output_append_s"] = p.outputAppendSeconds;
  state.counters["total_s"] = p.totalSeconds;
  state.counters["outside_model_share"] = (p.totalSeconds - p.predictSeconds) / p.totalSeconds;
  state.SetLabel(threads > 1 ? "offline, goal: at least 15x real time; outside the model calls at most 2 %"
                             : "offline, one core (reported)");
}
BENCHMARK(BM_Diarize10Minutes)->Arg(8)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Each model call, best of three, against its bare products.
void BM_ModelCalls(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const Nemotron3Config configs[] = {Nemotron3Config::offline, Nemotron3Config::fast,
                                     *Nemotron3Config::forVariant("c128-split")};
  const auto& config = configs[state.range(0)];
  const int threads = threadsFor(state.range(1));
  const auto models = modelsAt(benchRoot(), config, threads);
  const FullRun run(config);
  bench::Products products(modelProducts(config));
  openblas_set_num_threads(threads);
  (void)run.run(models, config);
  for (auto _ : state) {
    double call = 1e9, bare = 1e9, prep = 1e9, sgemm = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto out = run.run(models, config);
      call = std::min(call, out.predictSeconds);
      prep = std::min(prep, out.inputPrepSeconds);
      bare = std::min(bare, products.run());
    }
    if (config.splitGraph) {
      // The pre-encode's shape alone: L × 1024 by 1024 × 512.
      const int L = static_cast<int>(config.chunkFrames());
      std::vector<float> a(static_cast<std::size_t>(L) * 1024, 0.01f), b(1024 * 512, 0.01f),
          c(static_cast<std::size_t>(L) * 512);
      for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, L, 512, 1024, 1.0f, a.data(), 1024, b.data(), 512, 0.0f,
                    c.data(), 512);
        sgemm = std::min(sgemm, since(start));
      }
      state.counters["pre_encode_us"] = prep * 1e6;
      state.counters["bare_sgemm_us"] = sgemm * 1e6;
      state.counters["pre_encode_over_sgemm"] = prep / sgemm;
    }
    state.counters["model_call_ms"] = call * 1e3;
    state.counters["products_ms"] = bare * 1e3;
    state.counters["call_over_products"] = call / bare;
  }
  openblas_set_num_threads(1);
  state.counters["threads"] = threads;
  const char* names[] = {"offline", "fast", "c128-split"};
  std::string label = std::string(names[state.range(0)]) + ", goal: call within 1.3x of its products";
  if (config.splitGraph) label += "; pre-encode within 1.1x of its sgemm";
  state.SetLabel(label);
}
BENCHMARK(BM_ModelCalls)->ArgsProduct({{0, 1, 2}, {8, 1}})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Streaming in 20 ms pieces: the latency of each call that completes a
// chunk, and audio seconds per busy second.
void streamingRun(benchmark::State& state, Nemotron3Diarizer& diarizer, double seconds) {
  const auto audio = voices(seconds, 23);
  for (auto _ : state) {
    diarizer.reset();
    double busy = 0, latency = 0, worst = 0;
    std::int64_t chunks = 0;
    for (std::size_t at = 0; at < audio.size(); at += 320) {
      const auto start = Clock::now();
      diarizer.addAudio(std::span<const float>(audio).subspan(at, std::min<std::size_t>(320, audio.size() - at)));
      const auto results = diarizer.process();
      const double s = since(start);
      busy += s;
      if (!results.empty()) {
        latency += s;
        worst = std::max(worst, s);
        chunks += static_cast<std::int64_t>(results.size());
      }
    }
    const auto start = Clock::now();
    benchmark::DoNotOptimize(diarizer.finish());
    busy += since(start);
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["latency_ms_per_chunk"] = chunks ? latency / static_cast<double>(chunks) * 1e3 : 0;
    state.counters["worst_latency_ms"] = worst * 1e3;
    state.counters["realtime_factor"] = seconds / busy;
  }
}

void BM_StreamingFast(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const int threads = threadsFor(state.range(0));
  openblas_set_num_threads(threads);
  Nemotron3Diarizer diarizer(Nemotron3Config::fast, modelsAt(benchRoot(), Nemotron3Config::fast, threads));
  streamingRun(state, diarizer, 30);
  openblas_set_num_threads(1);
  state.counters["threads"] = threads;
  state.SetLabel("fast, real widths, goal: at least real time on 8 cores");
}
BENCHMARK(BM_StreamingFast)->Arg(8)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_StreamingScripted(benchmark::State& state) {
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  const auto& config = state.range(0) == 0 ? Nemotron3Config::low : Nemotron3Config::ultra;
  Nemotron3Diarizer diarizer(config, modelsAt(scriptedRoot(), config, 1));
  streamingRun(state, diarizer, 120);
  state.SetLabel(state.range(0) == 0 ? "low, scripted, one core" : "ultra, scripted, one core");
}
BENCHMARK(BM_StreamingScripted)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A full cache and an empty FIFO take an offline chunk: 264 cached rows
// and 300 popped ones are compressed back to 264. Probabilities as a model
// gives them (one of four speakers active at a time, the rest near 0), and
// uniform ones (half of all entries speech: every choice a coin toss).
void BM_UpdateWithCompression(benchmark::State& state) {
  const auto& config = Nemotron3Config::offline;
  const bool uniform = state.range(0) == 1;
  std::mt19937 random(5);
  std::uniform_real_distribution<float> p(0.0f, 1.0f);
  const auto probabilities = [&](std::vector<float>& out) {
    int speaker = 0;
    for (std::size_t row = 0; row < out.size() / 8; ++row) {
      if (p(random) < 0.05f) speaker = static_cast<int>(p(random) * 4) % 4;
      for (int k = 0; k < 8; ++k) {
        const float active = 0.6f + 0.39f * p(random), quiet = 0.2f * p(random);
        out[row * 8 + k] = uniform ? p(random) : (k == speaker ? active : quiet);
      }
    }
  };
  const Nemotron3StateUpdater updater(config, std::vector<float>(512, -1.0f));
  Nemotron3StreamingState full(config);
  for (auto& v : full.spkcache) v = p(random);
  probabilities(full.spkcachePreds);
  full.spkcacheLength = 264;
  full.spkcacheCompressed = true;
  const std::int64_t T = config.totalSequenceFrames();
  std::vector<float> embeddings(static_cast<std::size_t>(config.chunkFrames() * 512)), predictions(T * 8),
      hires(T * 64);
  for (auto& v : embeddings) v = p(random);
  probabilities(predictions);
  probabilities(hires);
  double total = 0, best = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    Nemotron3StreamingState copy = full;
    state.ResumeTiming();
    const auto start = Clock::now();
    const auto result = updater.streamingUpdate(copy, embeddings, 380, predictions, hires, 0, 40);
    const double seconds = since(start);
    benchmark::DoNotOptimize(result.probabilities.data());
    total += seconds;
    best = std::min(best, seconds);
  }
  state.counters["us_per_update"] = total / static_cast<double>(state.iterations()) * 1e6;
  state.counters["best_us"] = best * 1e6;
  state.counters["goal_us"] = 100;
  state.SetLabel(uniform ? "uniform probabilities (worst case)" : "model-like probabilities");
}
BENCHMARK(BM_UpdateWithCompression)->Arg(0)->Arg(1)->Iterations(2000);

}  // namespace
}  // namespace dezerezizi

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--kernels=", 0) == 0) {
      if (arg != "--kernels=avx2") {
        std::cerr << "--kernels takes avx2\n";
        return 2;
      }
      platform::onnxrt::simd::setLevel(platform::onnxrt::simd::Level::avx2);
      benchmark::AddCustomContext("kernels", "avx2");
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
