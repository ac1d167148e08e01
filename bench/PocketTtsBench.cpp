// PocketTts pack data on one core: a 24-layer voice of 250 positions (about
// 49 MB, made at start in a private temporary folder) loaded against a plain
// whole-file read of it in the same run (goal: at most 1.5 times), with the
// load's peak resident memory against the file's size (goal: at most twice).
//
// The stateful engine on the zero-compute 24-layer bundle (made on first
// need into build/bench-models/pockettts/): restore and snapshot of the
// whole cache (48 MiB) against a memcpy of the same bytes (goal: at most
// 1.2 times each); a 24-layer voice of 125 positions converted to halves
// against a scalar floatToHalf loop, both into buffers kept from the last
// call (goal: at least 4 times faster; the forms that allocate, and the
// conversions alone, are reported too);
// and
// one step's latent noise of 32 values (goal: at most 2 us, 40,000 times
// real time for an 80 ms frame). Ratios compare this thread's processor
// time, which a busy machine disturbs less than wall time.
//
// The model store on a cached 24-layer gpu pack (german_24l, made on first
// need into build/bench-models/pockettts/store24/: the key-discovery models
// with seeded weights of 50 million floats in all, real-sized constants):
// a fresh store's loadIfNeeded (cache checks, four loads, key discovery and
// constants) against loading the four folders directly (goal: at most 1.1
// times).
//
// The PocketTtsSmall engine on its zero-compute bench pack (made on first
// need into build/bench-models/pockettts/small/): restore and snapshot of
// the 6-layer cache (6 MiB) against a memcpy of the same bytes (goal: at
// most 1.2 times each), a 6-layer voice of 125 positions made into a
// snapshot against a scalar floatToHalf loop (goal: at least 4 times
// faster), and one fused step, in all and the engine's own host work
// without the prediction (goal: at least 100 times real time, at most
// 0.8 ms a frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsConstantsLoader.h"
#include "Dezerezizi/PocketTts/PocketTtsModelStore.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsPrediction.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"
#include "platform/ml/Model/ModelConfiguration.h"
#include "platform/ml/testing/FunctionModel.h"
#include <memory>
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallEngine.h"
#include "Dezerezizi/tests/support/PocketTtsModelWriter.h"
#include "Dezerezizi/tests/support/PocketTtsSmallPackWriter.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/onnxrt/Core/DataType.h"
#include "bench/BenchTiming.h"

using namespace dezerezizi;
namespace fs = std::filesystem;
namespace tw = dezerezizi::testing;
using Clock = std::chrono::steady_clock;

namespace {

using tirlow::benchtiming::since;

// This thread's processor time in seconds: steady on a shared core.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

const platform::PrivateTempFolder& scratch() {
  static const platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("pockettts-bench-");
  return folder;
}

// Random widths are enough: the loader never looks at the values.
const fs::path& voiceFile() {
  static const fs::path file = [] {
    const fs::path path = scratch().path() / "bench24.safetensors";
    tw::SafetensorsLayout layout;
    tw::SplitMix64 random(24);
    for (int i = 0; i < 24; ++i) {
      std::vector<float> values(2 * 250 * 16 * 64);
      for (auto& v : values) v = static_cast<float>(random.below(1000)) / 1000.0f;
      layout.tensors.push_back(
          tw::f32Tensor("transformer.layers." + std::to_string(i) + ".self_attn/cache", {2, 1, 250, 16, 64}, values));
      const std::int64_t offset[] = {250};
      layout.tensors.push_back(
          tw::i64Tensor("transformer.layers." + std::to_string(i) + ".self_attn/offset", {1}, offset));
    }
    tw::writeSafetensors(path, layout);
    return path;
  }();
  return file;
}

// Resident and peak resident memory in bytes; writing 5 to clear_refs makes
// the peak start again from now.
std::int64_t statusBytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_LoadVoice24(benchmark::State& state) {
  const fs::path& file = voiceFile();
  const auto fileBytes = static_cast<double>(fs::file_size(file));
  double best = 1e9, plain = 1e9, peakOverFile = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      const std::string bytes = platform::files::readWholeFile(file);
      benchmark::DoNotOptimize(bytes.data());
      plain = std::min(plain, since(start));
    }
    resetPeak();
    const std::int64_t before = statusBytes("VmRSS");
    start = Clock::now();
    const auto snapshot = PocketTtsConstantsLoader::loadVoiceCacheSnapshot(file, "bench24");
    best = std::min(best, since(start));
    benchmark::DoNotOptimize(snapshot.layers.data());
    peakOverFile = std::max(peakOverFile, static_cast<double>(statusBytes("VmHWM") - before) / fileBytes);
  }
  state.counters["MB"] = fileBytes / 1e6;
  state.counters["load_ms"] = best * 1e3;
  state.counters["plain_read_ms"] = plain * 1e3;
  state.counters["load_over_read"] = best / plain;
  state.counters["peak_rss_over_file"] = peakOverFile;
  state.SetLabel("goals: load_over_read <= 1.5, peak_rss_over_file <= 2");
}
BENCHMARK(BM_LoadVoice24)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

const fs::path& stateBundle() {
  static const fs::path folder = [] {
    const fs::path parent = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "pockettts" / "state24";
    const fs::path bundle = parent / "pocket_state.mlmodelc";
    if (!fs::exists(bundle)) {
      fs::create_directories(parent);
      tw::writePocketTtsStateBundle(parent, "pocket_state", {.layers = 24, .zeroCompute = true});
    }
    return bundle;
  }();
  return folder;
}

PocketTtsStateEngine& engine24() {
  static PocketTtsStateEngine engine(PocketTtsStateModels::load(stateBundle()), 24);
  return engine;
}

PocketTtsStateEngine::Fp16Snapshot fullSnapshot() {
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  tw::SplitMix64 random(7);
  for (int i = 0; i < 24; ++i) {
    for (auto* list : {&snapshot.kBuffers, &snapshot.vBuffers}) {
      auto& buffer = list->emplace_back(static_cast<std::size_t>(PocketTtsStateEngine::bufferElements));
      for (auto& v : buffer) v = static_cast<std::uint16_t>(random.below(0x7BFF));
    }
  }
  snapshot.position = 300;
  return snapshot;
}

// The same bytes moved by memcpy, buffer by buffer, into buffers of the
// same size.
double memcpyTime(const PocketTtsStateEngine::Fp16Snapshot& from, PocketTtsStateEngine::Fp16Snapshot& to) {
  const double start = threadSeconds();
  for (std::size_t i = 0; i < from.kBuffers.size(); ++i) {
    std::memcpy(to.kBuffers[i].data(), from.kBuffers[i].data(), from.kBuffers[i].size() * 2);
    std::memcpy(to.vBuffers[i].data(), from.vBuffers[i].data(), from.vBuffers[i].size() * 2);
  }
  benchmark::DoNotOptimize(to.kBuffers.back().data());
  return threadSeconds() - start;
}

void BM_StateRestore24(benchmark::State& state) {
  auto& engine = engine24();
  const auto snapshot = fullSnapshot();
  auto target = snapshot;
  double best = 1e9, plain = 1e9;
  for (auto _ : state) {
    plain = std::min(plain, memcpyTime(snapshot, target));
    const double start = threadSeconds();
    engine.restore(snapshot);
    best = std::min(best, threadSeconds() - start);
  }
  state.counters["MiB"] = 48;
  state.counters["restore_ms"] = best * 1e3;
  state.counters["memcpy_ms"] = plain * 1e3;
  state.counters["restore_over_memcpy"] = best / plain;
  state.SetLabel("goal: restore_over_memcpy <= 1.2");
}
BENCHMARK(BM_StateRestore24)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StateSnapshot24(benchmark::State& state) {
  auto& engine = engine24();
  const auto source = fullSnapshot();
  engine.restore(source);
  double best = 1e9, plain = 1e9;
  for (auto _ : state) {
    // Fresh buffers, as the snapshot allocates its own.
    const double start = threadSeconds();
    PocketTtsStateEngine::Fp16Snapshot copy;
    for (std::size_t i = 0; i < source.kBuffers.size(); ++i) {
      copy.kBuffers.emplace_back(source.kBuffers[i]);
      copy.vBuffers.emplace_back(source.vBuffers[i]);
    }
    benchmark::DoNotOptimize(copy.kBuffers.back().data());
    plain = std::min(plain, threadSeconds() - start);
    const double taken = threadSeconds();
    const auto snapshot = engine.snapshot();
    best = std::min(best, threadSeconds() - taken);
    benchmark::DoNotOptimize(snapshot.vBuffers.back().data());
  }
  state.counters["snapshot_ms"] = best * 1e3;
  state.counters["memcpy_ms"] = plain * 1e3;
  state.counters["snapshot_over_memcpy"] = best / plain;
  state.SetLabel("goal: snapshot_over_memcpy <= 1.2");
}
BENCHMARK(BM_StateSnapshot24)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The goal's figure times the steady path: makeVoiceSnapshot into a
// snapshot kept from the last call (after a first warm call), against the
// scalar loop writing the same bytes (the conversions and the zeros past
// the voice) into buffers that already exist; neither touches fresh
// memory. The forms that make new buffers each call are reported beside
// it (fresh_*): their time is mostly the first touch of 48 MiB of pages.
void BM_MakeVoiceSnapshot24(benchmark::State& state) {
  std::vector<PocketTtsVoiceCacheSnapshot::LayerCache> layers(24);
  tw::SplitMix64 random(11);
  for (auto& layer : layers) {
    layer.cache.resize(125 * 2048);
    for (auto& v : layer.cache) v = static_cast<float>(random.below(20001)) / 1000.0f - 10.0f;
    layer.offset = 125;
  }
  constexpr std::size_t voiceValues = 125 * 1024;
  const auto bufferSize = static_cast<std::size_t>(PocketTtsStateEngine::bufferElements);
  PocketTtsStateEngine::Fp16Snapshot kept, scalarKept;
  PocketTtsStateEngine::makeVoiceSnapshot(layers, 125, 24, kept);
  scalarKept = kept;
  double best = 1e9, scalar = 1e9, freshBest = 1e9, freshScalar = 1e9, scalarOnly = 1e9, bulkOnly = 1e9;
  for (auto _ : state) {
    double start = threadSeconds();
    PocketTtsStateEngine::Fp16Snapshot reference;
    for (const auto& layer : layers) {
      auto& k = reference.kBuffers.emplace_back(bufferSize, 0);
      auto& v = reference.vBuffers.emplace_back(bufferSize, 0);
      for (std::size_t i = 0; i < voiceValues; ++i) {
        k[i] = platform::onnxrt::floatToHalf(layer.cache[i]);
        v[i] = platform::onnxrt::floatToHalf(layer.cache[voiceValues + i]);
      }
    }
    reference.position = 125;
    benchmark::DoNotOptimize(reference.vBuffers.back().data());
    freshScalar = std::min(freshScalar, threadSeconds() - start);
    start = threadSeconds();
    const auto snapshot = PocketTtsStateEngine::makeVoiceSnapshot(layers, 125, 24);
    freshBest = std::min(freshBest, threadSeconds() - start);
    if (!(snapshot == reference)) state.SkipWithError("the conversion differs from floatToHalf");

    // The steady path, and the scalar loop over kept buffers.
    start = threadSeconds();
    for (std::size_t l = 0; l < layers.size(); ++l) {
      auto& k = scalarKept.kBuffers[l];
      auto& v = scalarKept.vBuffers[l];
      for (std::size_t i = 0; i < voiceValues; ++i) {
        k[i] = platform::onnxrt::floatToHalf(layers[l].cache[i]);
        v[i] = platform::onnxrt::floatToHalf(layers[l].cache[voiceValues + i]);
      }
      std::fill(k.begin() + voiceValues, k.end(), std::uint16_t{0});
      std::fill(v.begin() + voiceValues, v.end(), std::uint16_t{0});
    }
    benchmark::DoNotOptimize(scalarKept.vBuffers.back().data());
    scalar = std::min(scalar, threadSeconds() - start);
    start = threadSeconds();
    PocketTtsStateEngine::makeVoiceSnapshot(layers, 125, 24, kept);
    best = std::min(best, threadSeconds() - start);
    if (!(kept == reference) || !(scalarKept == reference)) state.SkipWithError("a kept snapshot differs");

    // The conversions alone, into buffers that already exist.
    start = threadSeconds();
    for (std::size_t l = 0; l < layers.size(); ++l) {
      for (std::size_t i = 0; i < voiceValues; ++i) {
        reference.kBuffers[l][i] = platform::onnxrt::floatToHalf(layers[l].cache[i]);
        reference.vBuffers[l][i] = platform::onnxrt::floatToHalf(layers[l].cache[voiceValues + i]);
      }
    }
    benchmark::DoNotOptimize(reference.vBuffers.back().data());
    scalarOnly = std::min(scalarOnly, threadSeconds() - start);
    start = threadSeconds();
    for (std::size_t l = 0; l < layers.size(); ++l) {
      platform::onnxrt::floatsToHalves(layers[l].cache.data(), reference.kBuffers[l].data(), voiceValues);
      platform::onnxrt::floatsToHalves(layers[l].cache.data() + voiceValues, reference.vBuffers[l].data(), voiceValues);
    }
    benchmark::DoNotOptimize(reference.vBuffers.back().data());
    bulkOnly = std::min(bulkOnly, threadSeconds() - start);
  }
  state.counters["convert_ms"] = best * 1e3;
  state.counters["scalar_ms"] = scalar * 1e3;
  state.counters["speedup"] = scalar / best;
  state.counters["fresh_convert_ms"] = freshBest * 1e3;
  state.counters["fresh_scalar_ms"] = freshScalar * 1e3;
  state.counters["fresh_speedup"] = freshScalar / freshBest;
  state.counters["conversion_only_speedup"] = scalarOnly / bulkOnly;
  state.SetLabel("goal: speedup >= 4 (steady path, both into kept buffers)");
}
BENCHMARK(BM_MakeVoiceSnapshot24)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LatentNoise32(benchmark::State& state) {
  SeededRNG rng(1);
  std::vector<float> noise(32);
  for (auto _ : state) {
    rng.fillLatentNoise(noise, 0.7f);
    benchmark::DoNotOptimize(noise.data());
  }
  state.SetLabel("goal: <= 2 us per call, real-time factor >= 40000");
  state.counters["real_time_factor"] =
      benchmark::Counter(0.08, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LatentNoise32)->Unit(benchmark::kNanosecond);

void writeBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The models root of a complete german_24l gpu cache, nothing left to fetch.
const fs::path& storeRoot() {
  static const fs::path root = [] {
    const fs::path directory = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "pockettts" / "store24";
    const fs::path repository = directory / "Models" / "pocket-tts";
    const fs::path pack = repository / "v2.1" / "german_24l";
    if (!fs::exists(directory / "complete")) {
      fs::remove_all(directory);
      tw::writePocketTtsStepModel(pack, "cond_prefill", {.layers = 24, .weightFloats = 16'000'000});
      tw::writePocketTtsStepModel(pack, "flowlm_step", {.layers = 24, .weightFloats = 24'000'000});
      tw::writePocketTtsMimiDecoder(pack, "flow_decoder_fused", {.weightFloats = 6'000'000});
      tw::writePocketTtsMimiDecoder(pack, "mimi_decoder", {.weightFloats = 4'000'000});
      const fs::path constants = pack / "constants_bin";
      writeBytes(constants / "bos_emb.bin", tw::pocketTtsFloatBytes(32, 1));
      writeBytes(constants / "text_embed_table.bin", tw::pocketTtsFloatBytes(4001 * 1024, 2));
      writeBytes(constants / "bos_before_voice.bin", tw::pocketTtsFloatBytes(1024, 3));
      writeBytes(constants / "speaker_proj_weight.bin", tw::pocketTtsFloatBytes(32768, 4));
      writeBytes(repository / "encoder_recover_pinv.bin", tw::pocketTtsFloatBytes(32768, 5));
      tw::UnigramModelContent tokenizer;
      tokenizer.pieces = {{"<unk>", 0.0f, tw::unigram_wire::unknown},
                          {"\xe2\x96\x81", -2.0f, tw::unigram_wire::normal}};
      for (int i = 0; i < 4000; ++i) {
        tokenizer.pieces.push_back(
            {"p" + std::to_string(i), -3.0f - static_cast<float>(i) / 1000.0f, tw::unigram_wire::normal});
      }
      writeBytes(constants / "tokenizer.model", tw::unigramModelBytes(tokenizer));
      writeBytes(directory / "complete", "");
    }
    return directory;
  }();
  return root;
}

void BM_StoreLoad24(benchmark::State& state) {
  const fs::path& directory = storeRoot();
  const fs::path pack = directory / "Models" / "pocket-tts" / "v2.1" / "german_24l";
  AppLogger::setMinimumLevel(AppLogger::Level::warning);
  double best = 1e9, plain = 1e9;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      std::vector<platform::ml::Model> models;
      for (const char* name : {"cond_prefill", "flowlm_step", "flow_decoder_fused", "mimi_decoder"}) {
        models.push_back(platform::ml::Model::load(pack / (std::string(name) + ".mlmodelc")));
      }
      benchmark::DoNotOptimize(models.data());
      plain = std::min(plain, since(start));
    }
    start = Clock::now();
    {
      PocketTtsModelStore store(PocketTtsLanguage::german24L, directory, PocketTtsPrecision::fp16,
                                PocketTtsModelPlacement::gpu);
      store.loadIfNeeded();
      benchmark::DoNotOptimize(store.hasCondPrefill());
      best = std::min(best, since(start));
    }
  }
  state.counters["store_ms"] = best * 1e3;
  state.counters["direct_ms"] = plain * 1e3;
  state.counters["store_over_direct"] = best / plain;
  state.SetLabel("goal: store_over_direct <= 1.1");
}
BENCHMARK(BM_StoreLoad24)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The small engine on its zero-compute bench pack (6 layers, 8 KV heads of
// 64, 512 positions, d_model 512, ldim 32), made on first need into
// build/bench-models/pockettts/small/.
const fs::path& smallPack() {
  static const fs::path folder = [] {
    const fs::path pack = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "pockettts" / "small";
    if (!fs::exists(pack / "mimi_decoder.mlmodelc")) {
      fs::remove_all(pack);
      tw::writePocketTtsSmallPack(pack, tw::pocketTtsSmallBenchOptions());
    }
    return pack;
  }();
  return folder;
}

PocketTtsSmallEngine& smallEngine() {
  static PocketTtsSmallEngine engine(
      PocketTtsSmallModels::load(smallPack(), platform::ml::ComputeUnits::all, PocketTtsSmallMimiPrecision::fp16Fused),
      PocketTtsSmallConstants::load(smallPack()));
  return engine;
}

PocketTtsStateEngine::Fp16Snapshot smallFullSnapshot() {
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  tw::SplitMix64 random(13);
  for (int i = 0; i < 6; ++i) {
    for (auto* list : {&snapshot.kBuffers, &snapshot.vBuffers}) {
      auto& buffer = list->emplace_back(512 * 8 * 64);
      for (auto& v : buffer) v = static_cast<std::uint16_t>(random.below(0x7BFF));
    }
  }
  snapshot.position = 300;
  return snapshot;
}

void BM_SmallRestore(benchmark::State& state) {
  auto& engine = smallEngine();
  const auto snapshot = smallFullSnapshot();
  auto target = snapshot;
  double best = 1e9, plain = 1e9;
  for (auto _ : state) {
    // Each side goes first every other round, so neither always finds the
    // source warm from the other.
    const bool copyFirst = (state.iterations() % 2) == 0;
    if (copyFirst) plain = std::min(plain, memcpyTime(snapshot, target));
    const double start = threadSeconds();
    engine.restore(snapshot);
    best = std::min(best, threadSeconds() - start);
    if (!copyFirst) plain = std::min(plain, memcpyTime(snapshot, target));
  }
  state.counters["MiB"] = 6;
  state.counters["restore_ms"] = best * 1e3;
  state.counters["memcpy_ms"] = plain * 1e3;
  state.counters["restore_over_memcpy"] = best / plain;
  state.SetLabel("goal: restore_over_memcpy <= 1.2");
}
BENCHMARK(BM_SmallRestore)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallSnapshot(benchmark::State& state) {
  auto& engine = smallEngine();
  const auto source = smallFullSnapshot();
  engine.restore(source);
  double best = 1e9, plain = 1e9;
  for (auto _ : state) {
    // Fresh buffers, as the snapshot allocates its own.
    const double start = threadSeconds();
    PocketTtsStateEngine::Fp16Snapshot copy;
    for (std::size_t i = 0; i < source.kBuffers.size(); ++i) {
      copy.kBuffers.emplace_back(source.kBuffers[i]);
      copy.vBuffers.emplace_back(source.vBuffers[i]);
    }
    benchmark::DoNotOptimize(copy.kBuffers.back().data());
    plain = std::min(plain, threadSeconds() - start);
    const double taken = threadSeconds();
    const auto snapshot = engine.snapshot();
    best = std::min(best, threadSeconds() - taken);
    if (!(snapshot.kBuffers == source.kBuffers)) state.SkipWithError("the snapshot differs from what was restored");
  }
  state.counters["snapshot_ms"] = best * 1e3;
  state.counters["memcpy_ms"] = plain * 1e3;
  state.counters["snapshot_over_memcpy"] = best / plain;
  state.SetLabel("goal: snapshot_over_memcpy <= 1.2");
}
BENCHMARK(BM_SmallSnapshot)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallMakeVoiceSnapshot(benchmark::State& state) {
  auto& engine = smallEngine();
  constexpr std::size_t positions = 125, row = 8 * 64, whole = 512 * row;
  PocketTtsSmallVoice voice{"bench", {}, {}, static_cast<std::int64_t>(positions)};
  tw::SplitMix64 random(17);
  for (int l = 0; l < 6; ++l) {
    for (auto* list : {&voice.kLayers, &voice.vLayers}) {
      auto& layer = list->emplace_back(positions * row);
      for (auto& v : layer) v = static_cast<float>(random.below(20001)) / 1000.0f - 10.0f;
    }
  }
  double best = 1e9, scalar = 1e9, scalarOnly = 1e9, bulkOnly = 1e9;
  for (auto _ : state) {
    double start = threadSeconds();
    PocketTtsStateEngine::Fp16Snapshot reference;
    for (int l = 0; l < 6; ++l) {
      auto& k = reference.kBuffers.emplace_back(whole, 0);
      auto& v = reference.vBuffers.emplace_back(whole, 0);
      for (std::size_t i = 0; i < positions * row; ++i) {
        k[i] = platform::onnxrt::floatToHalf(voice.kLayers[l][i]);
        v[i] = platform::onnxrt::floatToHalf(voice.vLayers[l][i]);
      }
    }
    reference.position = static_cast<float>(positions);
    benchmark::DoNotOptimize(reference.vBuffers.back().data());
    scalar = std::min(scalar, threadSeconds() - start);
    start = threadSeconds();
    const auto snapshot = engine.makeVoiceSnapshot(voice);
    best = std::min(best, threadSeconds() - start);
    if (!(snapshot == reference)) state.SkipWithError("the conversion differs from floatToHalf");
    // The conversions alone, into buffers that already exist: the fresh
    // buffers' page faults above depend on what the allocator kept.
    start = threadSeconds();
    for (int l = 0; l < 6; ++l) {
      for (std::size_t i = 0; i < positions * row; ++i) {
        reference.kBuffers[l][i] = platform::onnxrt::floatToHalf(voice.kLayers[l][i]);
        reference.vBuffers[l][i] = platform::onnxrt::floatToHalf(voice.vLayers[l][i]);
      }
    }
    benchmark::DoNotOptimize(reference.vBuffers.back().data());
    scalarOnly = std::min(scalarOnly, threadSeconds() - start);
    start = threadSeconds();
    for (int l = 0; l < 6; ++l) {
      platform::onnxrt::floatsToHalves(voice.kLayers[l].data(), reference.kBuffers[l].data(), positions * row);
      platform::onnxrt::floatsToHalves(voice.vLayers[l].data(), reference.vBuffers[l].data(), positions * row);
    }
    benchmark::DoNotOptimize(reference.vBuffers.back().data());
    bulkOnly = std::min(bulkOnly, threadSeconds() - start);
  }
  state.counters["convert_ms"] = best * 1e3;
  state.counters["scalar_ms"] = scalar * 1e3;
  state.counters["speedup"] = scalar / best;
  state.counters["conversion_only_speedup"] = scalarOnly / bulkOnly;
  state.SetLabel("goal: speedup >= 4");
}
BENCHMARK(BM_SmallMakeVoiceSnapshot)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// One fused step: in all, and the engine's own host work (inputs, outputs
// and the 20 convolution states carried on) without the prediction, which
// on this runtime moves the 7 MB of half-precision state in and out of
// float. 80 ms of audio a frame.
void BM_SmallGenerateFused(benchmark::State& state) {
  auto& engine = smallEngine();
  engine.reset();
  engine.resetMimi();
  const auto start = engine.snapshot();
  const std::vector<float> latent(32, 0.25f), noise(32, 0.5f);
  double predicting = 0;
  const auto previous = setPocketTtsPredictHookForTesting(
      [&predicting](const platform::ml::Model& model, const platform::ml::FeatureProvider& input,
                    const platform::ml::State* modelState) {
        const double begin = threadSeconds();
        auto output = modelState ? model.prediction(input, *modelState) : model.prediction(input);
        predicting += threadSeconds() - begin;
        return output;
      });
  double total = 0;
  std::int64_t steps = 0;
  for (auto _ : state) {
    if (engine.position() >= 511.0f) {
      state.PauseTiming();
      engine.restore(start);
      state.ResumeTiming();
    }
    const double begin = threadSeconds();
    const auto frame = engine.generate(latent, noise);
    total += threadSeconds() - begin;
    ++steps;
    benchmark::DoNotOptimize(frame.audio.data());
  }
  setPocketTtsPredictHookForTesting(previous);
  const double perStep = total / static_cast<double>(steps);
  const double ownPerStep = (total - predicting) / static_cast<double>(steps);
  state.counters["step_ms"] = perStep * 1e3;
  state.counters["step_real_time_factor"] = 0.08 / perStep;
  state.counters["engine_ms"] = ownPerStep * 1e3;
  state.counters["engine_real_time_factor"] = 0.08 / ownPerStep;
  state.SetLabel("goal: engine_real_time_factor >= 100 (engine_ms <= 0.8)");
}
BENCHMARK(BM_SmallGenerateFused)->Iterations(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// ---- Generation: host work per frame, cache copies and chunk planning ----

namespace {

using dezerezizi::PocketTtsSynthesizer;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

platform::ml::Model seamOnlyModel(const std::string& name) {
  platform::ml::ModelConfiguration configuration;
  configuration.functionName = name;
  return platform::ml::test::functionModel(
      {}, [](const platform::ml::FeatureProvider&, const platform::ml::test::StateBuffers&) {
        return DictionaryFeatureProvider{};
      },
      configuration);
}

// The three per-frame calls with every model answered at once from ready
// arrays, so only the host side is timed.
void BM_FrameHostWork(benchmark::State& state) {
  const auto layers = static_cast<std::size_t>(state.range(0));
  auto record = PocketTtsSynthesizer::emptyKVCacheState(layers, false);
  dezerezizi::PocketTtsLayerKeys keys;
  for (std::size_t i = 0; i < layers; ++i) {
    keys.cacheKeys.push_back("new_cache" + std::to_string(i));
    keys.positionKeys.push_back("new_position" + std::to_string(i));
  }
  keys.transformerOut = "transformer_out";
  keys.eosLogit = "is_eos";
  DictionaryFeatureProvider::Dictionary flowOut;
  for (std::size_t i = 0; i < layers; ++i) {
    flowOut.emplace(keys.cacheKeys[i], record.caches[i]);
    flowOut.emplace(keys.positionKeys[i], record.positions[i]);
  }
  flowOut.emplace("transformer_out", MultiArray({1, 1, 1024}, MultiArrayDataType::float32));
  flowOut.emplace("is_eos", MultiArray({1, 1, 1}, MultiArrayDataType::float32));
  const DictionaryFeatureProvider flowAnswer(flowOut);
  const DictionaryFeatureProvider decoderAnswer({{"latent_final", MultiArray({1, 32}, MultiArrayDataType::float32)}});
  dezerezizi::PocketTtsMimiKeys mimiKeys;
  mimiKeys.audioOutput = "audio";
  DictionaryFeatureProvider::Dictionary mimiOut{{"audio", MultiArray({1, 1, 1920}, MultiArrayDataType::float32)}};
  PocketTtsSynthesizer::MimiState mimiState;
  for (const auto& name : dezerezizi::PocketTtsMimiKeys::stateInputNames()) {
    mimiKeys.stateMapping.emplace_back(name, name + "_out");
    MultiArray tensor({1, 512, 4}, MultiArrayDataType::float32);
    mimiState.tensors.emplace(name, tensor);
    mimiOut.emplace(name + "_out", tensor);
  }
  const DictionaryFeatureProvider mimiAnswer(mimiOut);
  const auto flow = seamOnlyModel("flowlm_step"), decoder = seamOnlyModel("flow_decoder_fused"),
             mimi = seamOnlyModel("mimi_decoder");
  const auto previous = dezerezizi::setPocketTtsPredictHookForTesting(
      [&](const platform::ml::Model& model, const platform::ml::FeatureProvider&, const platform::ml::State*) {
        if (model.isSameModel(flow)) return flowAnswer;
        if (model.isSameModel(decoder)) return decoderAnswer;
        return mimiAnswer;
      });
  dezerezizi::SeededRNG rng(1);
  auto sequence = PocketTtsSynthesizer::makeNaNSequence();
  const auto bos = PocketTtsSynthesizer::makeBosEmbedding(std::vector<float>(32, 0.5f));
  for (auto _ : state) {
    auto step = PocketTtsSynthesizer::flowLMStep(sequence, bos, record, flow, keys);
    const auto latent = PocketTtsSynthesizer::flowDecode(step.transformerOut, decoder, rng, 0.7f);
    auto samples = PocketTtsSynthesizer::mimiDecodeStep(latent, mimiState, mimi, mimiKeys.audioOutput,
                                                        mimiKeys.stateMapping);
    benchmark::DoNotOptimize(samples.data());
    sequence = PocketTtsSynthesizer::makeSequence(latent);
  }
  dezerezizi::setPocketTtsPredictHookForTesting(previous);
  state.SetLabel("goal: median <= 50 us per frame");
}
BENCHMARK(BM_FrameHostWork)->Arg(6)->Arg(24)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// A deep copy of a 24-layer record (96 MiB) against one memcpy of the same
// bytes into a buffer already touched; goal: at most 1.2x. The memcpy
// allocates nothing, so the copy is timed on its steady path: into the
// record the last copy made (after a first warm call), as a session's
// chunks reuse theirs. The form that returns a new record is reported
// beside it.
void BM_CopyKVCacheState24(benchmark::State& state) {
  const auto record = PocketTtsSynthesizer::emptyKVCacheState(24, false);
  auto copy = PocketTtsSynthesizer::copyKVCacheState(record);
  const std::size_t bytes = 24u * 2 * 512 * 1024 * sizeof(float);
  std::vector<char> source(bytes, 1), target(bytes, 0);
  double best = 1e9, plain = 1e9;
  for (auto _ : state) {
    double start = threadSeconds();
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    plain = std::min(plain, threadSeconds() - start);
    start = threadSeconds();
    PocketTtsSynthesizer::copyKVCacheState(record, copy);
    benchmark::DoNotOptimize(copy.caches.back().dataPointer());
    best = std::min(best, threadSeconds() - start);
  }
  state.counters["copy_ms"] = best * 1e3;
  state.counters["memcpy_ms"] = plain * 1e3;
  state.counters["copy_over_memcpy"] = best / plain;
  state.SetLabel("goal: copy_over_memcpy <= 1.2");
}
BENCHMARK(BM_CopyKVCacheState24)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy that makes a new record each call: mostly the first touch of
// 96 MiB of fresh pages. Reported, no goal.
void BM_CopyKVCacheStateFresh24(benchmark::State& state) {
  const auto record = PocketTtsSynthesizer::emptyKVCacheState(24, false);
  for (auto _ : state) {
    auto copy = PocketTtsSynthesizer::copyKVCacheState(record);
    benchmark::DoNotOptimize(copy.caches.back().dataPointer());
  }
  state.SetLabel("reported, no goal");
}
BENCHMARK(BM_CopyKVCacheStateFresh24)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_MemcpyKVCache24(benchmark::State& state) {
  const std::size_t bytes = 24u * 2 * 512 * 1024 * sizeof(float);
  std::vector<char> source(bytes, 1), target(bytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
}
BENCHMARK(BM_MemcpyKVCache24)->Iterations(20)->Unit(benchmark::kMillisecond);

// 20,000 characters without punctuation: the word splitter does all the work.
void BM_ChunkText20000(benchmark::State& state) {
  const dezerezizi::UnigramTokenizer tokenizer(dezerezizi::testing::generatedUnigramModelBytes(4000, 7));
  std::string text;
  std::uint64_t x = 12345;
  while (text.size() < 20000) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    const int length = 2 + static_cast<int>((x >> 33) % 8);
    for (int i = 0; i < length; ++i) text += static_cast<char>('a' + (x >> (8 + i * 3)) % 26);
    text += ' ';
  }
  text.resize(20000);
  for (auto _ : state) {
    auto chunks = PocketTtsSynthesizer::chunkText(text, tokenizer, 50, 50, 0, dezerezizi::PocketTtsLanguage::english,
                                                  512);
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetLabel("goal: <= 150 ms");
}
BENCHMARK(BM_ChunkText20000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
