// The Kokoro building blocks on one core, each against its goal:
// - loading a binary voice pack, against a plain read of the same file in
//   the same run (<= 1.2x);
// - converting a JSON voice pack (130,560 numbers) to its values, against
//   the JSON reader's parse of the same bytes alone (<= 2x);
// - phonemizing 10 kB of English the generated lexicon covers, as a
//   real-time factor of speech at 150 words a minute (>= 20,000x).
// - checking a warm v3 asset folder with 200 MB of bench-sized packages,
//   against `sha256sum` over the same files in the same run (<= 1.2x), with
//   every hub request bound to fail.
// - the seven-stage pipeline on a 510-scalar chunk with two pauses on the
//   generated scripted stage models: the Kokoro code's own work (tensors,
//   conversions, durations, pauses, silencing) with the stage outputs
//   replayed, against the whole run with the predictions in the same run
//   (own share <= 5 %), its heap allocations per run, and the whole run as
//   a real-time factor;
// - a store load of the scripted stage folders, against loading the seven
//   folders directly in the same run (<= 1.1x).
// - the v3 native source and its spectrum for 200 acoustic frames (400 F0
//   values, 120,000 samples) and for the 4000-value maximum, as real-time
//   factors (>= 500x and >= 250x on one core);
// - the v3 static path (bucket models, native source, source generator)
//   against the v3 pipeline's legacy stages on the same utterances of 100
//   and 200 frames, in the same run (<= 1.2x);
// - constructing the v3 pipeline from compiled folders, against loading
//   the same folders and the native source directly (<= 1.1x).
// The last two run on the scripted v3 models and on the bench v3 models
// (the bench stage models' widths), made on first need into
// build/bench-models/kokoro-v3/.
// The seven-stage and store-load cases also run on the bench stage models (the family's widths,
// random weights), made on first need into build/bench-models/kokoro/ and
// never by the build; there the whole run's real-time factor is the
// pipeline's speed goal (>= 2x).
// The packs and the folder are made here, with seeded values, into the
// build tree.
#include <benchmark/benchmark.h>

#include <atomic>
#include <new>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneEnglishPhonemizer.h"
#include "Dezerezizi/Kokoro/KokoroAneModelStore.h"
#include "Dezerezizi/Kokoro/KokoroAneSynthesizer.h"
#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/Kokoro/KokoroAneVoicePack.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Assets.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3NativeSource.h"
#include "Dezerezizi/Kokoro/V3/KokoroAneV3Pipeline.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Logging/Log.h"
#include "BenchTiming.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::KokoroAneVoicePack;

constexpr const char* kParagraph =
    "The old lighthouse stood at the edge of the cliff, where the wind blew "
    "hard from the sea every "
    "night. For many years a quiet man named Thomas kept the lamp burning, and "
    "the sailors who passed "
    "the rocks were glad of its steady light. He climbed the narrow stairs "
    "each evening with a can of "
    "oil and a cloth, cleaned the great glass, and watched the ships move "
    "slowly across the dark water. "
    "In the morning he walked down to the village to buy bread, milk and a "
    "newspaper, and the children "
    "would run after him and ask about the storms. He told them about the "
    "winter when the waves reached "
    "the top of the tower, about the boat that lost its way in the fog, and "
    "about the strange bird that "
    "rested on the rail for three days before it flew away to the south. The "
    "people of the village "
    "trusted him, because he never missed a single night, even when he was "
    "sick or tired. One spring a "
    "letter came from the city. The government had decided to replace the lamp "
    "with a machine that could "
    "work without any help, and the keeper was no longer needed. Thomas read "
    "the letter twice, folded it "
    "carefully, and put it in his pocket. That evening he climbed the stairs "
    "as always, lit the lamp, "
    "and sat by the window until dawn. When the workers arrived with their "
    "boxes and tools, he showed "
    "them every room, explained how the old engine worked, and gave them the "
    "keys. Then he packed a "
    "small bag, said goodbye to his friends, and moved to a house near the "
    "harbor, where he could still "
    "see the light turning through the long nights. Years later the children "
    "of the village, now grown, "
    "still told their own sons and daughters the stories he had shared with "
    "them, and they always ended "
    "with the same words: the sea is patient, but the light must never sleep.";

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct BenchPacks {
  fs::path binary;
  std::string json;
};

const BenchPacks& benchPacks() {
  static const BenchPacks packs = [] {
    const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-kokoro";
    fs::create_directories(folder);
    std::mt19937_64 random(1105);
    std::vector<float> values(KokoroAneVoicePack::valueCount);
    for (auto& value : values) value = static_cast<float>(static_cast<double>(random() >> 11) * 0x1p-53 * 2 - 1);
    BenchPacks out{folder / "bench_voice.bin", "{"};
    std::ofstream(out.binary, std::ios::binary | std::ios::trunc) << KokoroAneVoicePack::binaryData(values);
    for (std::size_t k = 1; k <= 510; ++k) {
      if (k > 1) out.json += ",";
      out.json += "\"" + std::to_string(k) + "\":[";
      for (std::size_t j = 0; j < 256; ++j) {
        if (j) out.json += ",";
        out.json += platform::json::shortestText(values[(k - 1) * 256 + j]);
      }
      out.json += "]";
    }
    out.json += "}";
    return out;
  }();
  return packs;
}

void BM_LoadBinaryPack(benchmark::State& state) {
  const fs::path path = benchPacks().binary;
  double plain = 0, load = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    std::string bytes = platform::files::readWholeFile(path);
    benchmark::DoNotOptimize(bytes.data());
    plain += threadSeconds() - start;
    start = threadSeconds();
    KokoroAneVoicePack pack = KokoroAneVoicePack::load(path);
    benchmark::DoNotOptimize(pack.storage().data());
    load += threadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["plain_read_us"] = plain / n * 1e6;
  state.counters["load_us"] = load / n * 1e6;
  state.counters["ratio_goal_1.2"] = load / plain;
}
BENCHMARK(BM_LoadBinaryPack)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_ConvertJsonPack(benchmark::State& state) {
  const std::string& json = benchPacks().json;
  double parse = 0, convert = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    auto document = platform::json::parse(json);
    benchmark::DoNotOptimize(&document);
    parse += threadSeconds() - start;
    start = threadSeconds();
    auto values = KokoroAneVoicePack::decodeJSON(json);
    benchmark::DoNotOptimize(values.data());
    convert += threadSeconds() - start;
  }
  state.counters["json_bytes"] = static_cast<double>(json.size());
  state.counters["parse_ms"] = parse / static_cast<double>(state.iterations()) * 1e3;
  state.counters["convert_ms"] = convert / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio_goal_2"] = convert / parse;
}
BENCHMARK(BM_ConvertJsonPack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PhonemizeLexiconEnglish(benchmark::State& state) {
  const auto vocab = dezerezizi::KokoroAneVocab::load(fs::path(KOKORO_MODELS_DIR) / "scripted" / "vocab.json");
  std::unordered_set<std::string> tokens;
  for (const auto& [key, id] : vocab.map()) tokens.insert(key);
  dezerezizi::LexiconAssetCache cache;
  cache.load(KOKORO_LEXICON_DIR, tokens, "us_lexicon_cache.json");
  auto lexicon = cache.snapshot();
  dezerezizi::KokoroAneEnglishPhonemizer phonemizer;
  phonemizer.wordToPhonemes = std::move(lexicon.wordToPhonemes);
  phonemizer.caseSensitiveWordToPhonemes = std::move(lexicon.caseSensitiveWordToPhonemes);
  for (const auto& symbol : vocab.punctuation()) phonemizer.allowedPunctuation.insert(symbol);
  std::string text;
  while (text.size() < 10 * 1024) text += std::string(kParagraph) + " ";
  std::istringstream in(text);
  std::size_t words = 0;
  for (std::string word; in >> word;) ++words;
  const double speech = static_cast<double>(words) / 150.0 * 60.0;
  int neuralCalls = 0;
  const dezerezizi::KokoroAneEnglishPhonemizer::NeuralG2P none = [&](std::string_view) {
    ++neuralCalls;
    return std::optional<std::vector<std::string>>{};
  };
  for (auto _ : state) {
    std::string phonemes = phonemizer.phonemize(text, none);
    benchmark::DoNotOptimize(phonemes.data());
  }
  if (neuralCalls != 0) state.SkipWithError("the lexicon missed a word");
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["speech_s"] = speech;
  // Speech seconds per second of work; the goal is 20,000.
  state.counters["realtime_factor"] = benchmark::Counter(speech, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PhonemizeLexiconEnglish)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

// A warm English v3 folder: five v3 packages and seven base models with
// graphs of ~14 MB each, their listing, the vocabulary, the default voice
// and the manifest, under pins made for it.
struct WarmV3Folder {
  fs::path root;
  std::vector<fs::path> files;
};

std::string seededBytes(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(out.data() + i, &state, 8);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  dezerezizi::ModelHub::HashState state(dezerezizi::ModelHub::HashState::Algorithm::sha256);
  state.update(bytes);
  return state.finishHex();
}

const WarmV3Folder& warmV3Folder() {
  static const WarmV3Folder folder = [] {
    namespace V3 = dezerezizi::KokoroAneV3Assets;
    WarmV3Folder out{fs::path(TIRLOW_BINARY_DIR) / "bench-kokoro-v3", {}};
    fs::remove_all(out.root);
    constexpr std::size_t graph = 200u * 1024 * 1024 / 12;
    V3::Pins pins{std::string(40, 'a'), std::string(40, 'b'), "", "", "", "", 1416};
    V3::testing::setPins(pins);
    const fs::path dir = V3::assetDirectory(dezerezizi::KokoroAneVariant::english, out.root);
    std::uint64_t seed = 1;
    const auto put = [&](const std::string& relative, const std::string& bytes) {
      const fs::path path = dir / relative;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      out.files.push_back(path);
    };
    V3::Manifest manifest{1, "en", {std::string(V3::repositoryId), pins.baseRevision, "ANE",
                                    {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroProsody",
                                     "KokoroNoise_v2", "KokoroVocoder", "KokoroTail"}}, {}};
    const std::string vocab = std::string("{") + std::string(1414, ' ') + "}";
    const auto listed = [&](const std::string& path, const std::string& bytes) {
      manifest.files.push_back({path, static_cast<std::int64_t>(bytes.size()), sha256(bytes)});
      put(path, bytes);
    };
    for (const std::string name : {"fast/KokoroAlbert_32", "fast/KokoroAlbert_64", "fast/KokoroSourceGenerator",
                                   "decoder/KokoroDecoderPre_120", "decoder/KokoroDecoderPre_200"}) {
      listed(name + ".mlpackage/Manifest.json", "{}");
      listed(name + ".mlpackage/Data/main.onnx", seededBytes(seed++, graph));
    }
    listed("fast/native-source.json", "{}");
    listed("vocab.json", vocab);
    std::vector<V3::TreeFile> tree;
    const auto base = [&](const std::string& member, const std::string& bytes) {
      tree.push_back({"file", "ANE/" + member, static_cast<std::int64_t>(bytes.size()), std::nullopt,
                      V3::TreeFile::LFS{sha256(bytes)}});
      put("base/" + member, bytes);
    };
    for (const std::string name : {"KokoroAlbert", "KokoroPostAlbert", "KokoroAlignment", "KokoroNoise_v2",
                                   "KokoroVocoder"}) {
      base(name + ".mlpackage/Manifest.json", "{}");
      base(name + ".mlpackage/Data/main.onnx", seededBytes(seed++, graph));
    }
    for (const std::string name : {"KokoroProsody_v2", "KokoroTail_v2"}) {
      base(name + ".mlmodelc/coremldata.bin", "{}");
      base(name + ".mlmodelc/model.mil", "program(1.0)\n{\n}\n");
      base(name + ".mlmodelc/weights/main.onnx", seededBytes(seed++, graph));
    }
    std::ofstream(dir / "base-index-v3.json", std::ios::binary | std::ios::trunc) << V3::TreeFile::encodeList(tree);
    std::vector<float> voice(KokoroAneVoicePack::valueCount, 0.25f);
    put("voices/af_heart.bin", KokoroAneVoicePack::binaryData(voice));
    const std::string manifestBytes = manifest.encode();
    std::ofstream(dir / "manifest.json", std::ios::binary | std::ios::trunc) << manifestBytes;
    pins.englishManifestDigest = sha256(manifestBytes);
    pins.englishVocabDigest = sha256(vocab);
    V3::testing::setPins(pins);
    // Nothing answers here: a request would fail the check.
    dezerezizi::ModelRegistry::setBaseURLOverride("https://127.0.0.1:9");
    return out;
  }();
  return folder;
}

double sha256sumSeconds(const std::vector<fs::path>& files) {
  std::string command = "sha256sum";
  for (const auto& file : files) command += " '" + file.string() + "'";
  command += " > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("sha256sum failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CheckWarmV3Folder(benchmark::State& state) {
  namespace V3 = dezerezizi::KokoroAneV3Assets;
  const auto& folder = warmV3Folder();
  double ours = 0, reference = 0;
  std::uint64_t hashed = 0;
  for (auto _ : state) {
    const auto before = V3::testing::digestCount();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(V3::prepareAssets(dezerezizi::KokoroAneVariant::english, folder.root, true));
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    hashed += V3::testing::digestCount() - before;
    reference += sha256sumSeconds(folder.files);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["check_ms"] = ours / n * 1e3;
  state.counters["sha256sum_ms"] = reference / n * 1e3;
  state.counters["ratio_goal_1.2"] = ours / reference;
  state.counters["digests_per_check"] = static_cast<double>(hashed) / n;
}
BENCHMARK(BM_CheckWarmV3Folder)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every heap allocation of the process, so that a case can show its work
// allocates per array, not per element.
#include "platform/foundation/tests/support/CountedAllocations.h"
using platform::counting::countedAllocations;

// A models root holding the scripted stage models as the English folder.
const std::filesystem::path& scriptedStageRoot() {
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    const fs::path scripted = fs::path(KOKORO_MODELS_DIR) / "scripted";
    const fs::path out = fs::path(KOKORO_MODELS_DIR) / "bench-stage-root";
    const fs::path folder = out / "kokoro-82m-coreml" / "ANE";
    fs::remove_all(out);
    fs::create_directories(folder);
    fs::copy(scripted / "stages", folder, fs::copy_options::recursive);
    fs::copy_file(scripted / "vocab.json", folder / "vocab.json");
    fs::copy_file(scripted / "voices" / "af_heart.bin", folder / "af_heart.bin");
    return out;
  }();
  return root;
}

// A models root holding the bench stage models as the English folder.
const std::filesystem::path& benchStageRoot() {
  static const std::filesystem::path root = [] {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "kokoro";
    const fs::path done = folder / "complete";
    if (!fs::exists(done)) {
      fs::remove_all(folder);
      const std::string command =
          "'" + std::string(MAKE_KOKORO_MODELS) + "' bench '" + folder.string() + "' >/dev/null";
      if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
      std::ofstream(done.string()).put('\n');
    }
    return folder;
  }();
  return root;
}

const std::filesystem::path& stageRoot(bool bench) { return bench ? benchStageRoot() : scriptedStageRoot(); }

struct ChunkInput {
  std::vector<std::int32_t> ids;
  std::vector<dezerezizi::KokoroAnePauses::Span> spans;
  std::vector<float> styleS = std::vector<float>(128, 0.1f);
  std::vector<float> styleTimbre = std::vector<float>(128, -0.1f);
};

// 510 scalars of words with a comma pause every twelfth scalar.
ChunkInput chunkInput(const dezerezizi::KokoroAneModelStore& store) {
  std::string phonemes;
  while (phonemes.size() < 510) phonemes += "abcdefghij, ";
  phonemes.resize(510);
  ChunkInput input;
  const auto vocab = store.vocabulary();
  input.ids = vocab->encode(phonemes);
  input.spans = dezerezizi::KokoroAnePauses::spans(phonemes, *vocab, nullptr, {{",", 8}});
  return input;
}

using tirlow::benchtiming::processSeconds;

// Wall seconds of the work; its process CPU seconds are added to `cpu`.
double secondsOf(const std::function<void()>& work, double* cpu = nullptr) {
  const double cpuStart = processSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu) *cpu += processSeconds() - cpuStart;
  return wall;
}

void BM_SevenStagesOwnShare(benchmark::State& state, bool bench) {
  namespace S = dezerezizi::KokoroAneSynthesizer;
  using dezerezizi::KokoroAneStage;
  platform::log::setSinks({});
  dezerezizi::KokoroAneModelStore store(stageRoot(bench), dezerezizi::KokoroAneComputeUnits::cpuOnly(),
                                        dezerezizi::KokoroAneVariant::english);
  store.loadIfNeeded();
  const ChunkInput input = chunkInput(store);
  // The outputs of one real run, replayed without predicting.
  std::map<KokoroAneStage, platform::ml::DictionaryFeatureProvider> recorded;
  store.setPredictor([&](const platform::ml::Model& model, KokoroAneStage stage,
                         const platform::ml::DictionaryFeatureProvider& in) {
    auto out = model.prediction(in);
    recorded[stage] = out;
    return out;
  });
  const auto reference = S::synthesize(input.ids, input.styleS, input.styleTimbre, input.spans, store, 1.0f);
  const auto replay = [&](const platform::ml::Model&, KokoroAneStage stage,
                          const platform::ml::DictionaryFeatureProvider&) { return recorded.at(stage); };
  double own = 0, whole = 0, ownCpu = 0, wholeCpu = 0;
  long ownAllocations = 0;
  for (auto _ : state) {
    store.setPredictor(replay);
    const long allocationsBefore = countedAllocations.load();
    own += secondsOf(
        [&] {
          benchmark::DoNotOptimize(
              S::synthesize(input.ids, input.styleS, input.styleTimbre, input.spans, store, 1.0f));
        },
        &ownCpu);
    ownAllocations += countedAllocations.load() - allocationsBefore;
    store.setPredictor(nullptr);
    whole += secondsOf(
        [&] {
          benchmark::DoNotOptimize(
              S::synthesize(input.ids, input.styleS, input.styleTimbre, input.spans, store, 1.0f));
        },
        &wholeCpu);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["own_ms"] = own / runs * 1000;
  // Against 600 samples a frame and 510 ids: a per-element allocation
  // would show as about a million.
  state.counters["own_allocations"] = static_cast<double>(ownAllocations) / runs;
  state.counters["whole_ms"] = whole / runs * 1000;
  state.counters["own_share_pct"] = whole > own ? own / (whole - own) * 100 : 0;
  state.counters["realtime_x"] = reference.duration() / (whole / runs);
  state.counters["own_share_cpu_pct"] = wholeCpu > ownCpu ? ownCpu / (wholeCpu - ownCpu) * 100 : 0;
  state.counters["realtime_cpu_x"] = reference.duration() / (wholeCpu / runs);
  state.counters["frames"] = reference.acousticFrames;
  state.counters["albert_ms"] = reference.timings.albert;
  state.counters["prosody_ms"] = reference.timings.prosody;
  state.counters["vocoder_ms"] = reference.timings.vocoder;
}
BENCHMARK_CAPTURE(BM_SevenStagesOwnShare, scripted, false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_SevenStagesOwnShare, bench, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

void BM_StoreLoadAgainstDirectLoads(benchmark::State& state, bool bench) {
  namespace fs = std::filesystem;
  platform::log::setSinks({});
  const fs::path folder = stageRoot(bench) / "kokoro-82m-coreml" / "ANE";
  double store = 0, direct = 0, storeCpu = 0, directCpu = 0;
  // Both keep all seven models until they end; the order alternates, since
  // whichever runs second meets the memory the first just released.
  const auto loadStore = [&] {
    store += secondsOf(
        [&] {
          dezerezizi::KokoroAneModelStore loaded(stageRoot(bench), dezerezizi::KokoroAneComputeUnits::cpuOnly(),
                                                 dezerezizi::KokoroAneVariant::english);
          loaded.loadIfNeeded();
        },
        &storeCpu);
  };
  const auto loadDirectly = [&] {
    direct += secondsOf(
        [&] {
          std::vector<platform::ml::Model> models;
          for (const auto stage : dezerezizi::allKokoroAneStages) {
            models.push_back(platform::ml::Model::load(folder / std::string(dezerezizi::modelFileName(stage))));
          }
          benchmark::DoNotOptimize(models.data());
        },
        &directCpu);
  };
  bool storeFirst = false;
  for (auto _ : state) {
    if (storeFirst) {
      loadStore();
      loadDirectly();
    } else {
      loadDirectly();
      loadStore();
    }
    storeFirst = !storeFirst;
  }
  state.counters["store_over_direct"] = store / direct;
  state.counters["store_over_direct_cpu"] = storeCpu / directCpu;
}
BENCHMARK_CAPTURE(BM_StoreLoadAgainstDirectLoads, scripted, false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_StoreLoadAgainstDirectLoads, bench, true)->Unit(benchmark::kMillisecond)->Iterations(6);

// A copy of the scripted v3 folders, or the bench v3 folders made on first
// need into build/bench-models/kokoro-v3/; every package compiled once.
const std::filesystem::path& v3Root(bool bench) {
  namespace fs = std::filesystem;
  const auto compiled = [](const fs::path& out) {
    dezerezizi::KokoroAneV3Pipeline(out / "base", out / "fast", out / "decoder",
                                    dezerezizi::KokoroAneComputeUnits::aneTailGpu());
    return out;
  };
  if (bench) {
    static const fs::path root = [&] {
      const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "kokoro-v3";
      const fs::path done = folder / "complete";
      if (!fs::exists(done)) {
        fs::remove_all(folder);
        const std::string command =
            "'" + std::string(MAKE_KOKORO_MODELS) + "' bench-v3 '" + folder.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench v3 models could not be made");
        compiled(folder);
        std::ofstream(done.string()).put('\n');
      }
      return folder;
    }();
    return root;
  }
  static const fs::path root = [&] {
    const fs::path out = fs::path(KOKORO_MODELS_DIR) / "bench-v3-root";
    fs::remove_all(out);
    fs::create_directories(out);
    for (const char* part : {"base", "fast", "decoder"}) {
      fs::copy(fs::path(KOKORO_MODELS_DIR) / "scripted" / "v3" / part, out / part, fs::copy_options::recursive);
    }
    return compiled(out);
  }();
  return root;
}

void BM_V3NativeSource(benchmark::State& state) {
  const auto source = dezerezizi::KokoroAneV3NativeSource::load(std::filesystem::path(KOKORO_MODELS_DIR) / "scripted" /
                                                                 "v3" / "fast" / "native-source.json");
  std::vector<float> f0(static_cast<std::size_t>(state.range(0)));
  for (std::size_t j = 0; j < f0.size(); ++j) {
    // Voiced stretches of a gliding pitch between short unvoiced gaps.
    f0[j] = j % 40 < 4 ? 0.0f : 120.0f + 60.0f * std::sin(static_cast<float>(j) * 0.05f);
  }
  tirlow::benchtiming::Timed timed;
  for (auto _ : state) {
    timed.add([&] {
      const auto waveform = source.harmonicSource(f0);
      const auto spectrum = source.harmonicSpectrum(waveform);
      benchmark::DoNotOptimize(spectrum.data());
    });
  }
  const double audio = static_cast<double>(f0.size()) * 300 / 24000 * static_cast<double>(state.iterations());
  state.counters["real_time_factor"] = audio / timed.wall;
  state.counters["real_time_factor_cpu"] = audio / timed.cpu;
}
BENCHMARK(BM_V3NativeSource)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_V3StaticAgainstLegacy(benchmark::State& state, bool bench) {
  namespace fs = std::filesystem;
  using dezerezizi::KokoroAneV3Pipeline;
  platform::log::setSinks({});
  const fs::path root = v3Root(bench);
  const KokoroAneV3Pipeline fast(root / "base", root / "fast", root / "decoder",
                                 dezerezizi::KokoroAneComputeUnits::aneTailGpu());
  const KokoroAneV3Pipeline legacy(fast.models(), fast.albertBuckets(), {}, std::nullopt);
  // Token 20 lasts 4 frames in the scripted models.
  const std::vector<std::int32_t> ids(static_cast<std::size_t>(state.range(0) / 4), 20);
  const std::vector<float> style(256, 0.05f);
  tirlow::benchtiming::Timed staticTime, legacyTime;
  bool staticFirst = true;
  for (auto _ : state) {
    const auto runStatic = [&] {
      staticTime.add([&] {
        const auto out = fast.synthesize(ids, style, {}, 1.0f);
        if (!out.usedSourceGenerator) throw std::runtime_error("the static path did not run");
      });
    };
    const auto runLegacy = [&] {
      legacyTime.add([&] { benchmark::DoNotOptimize(legacy.synthesize(ids, style, {}, 1.0f).samples.data()); });
    };
    if (staticFirst) {
      runStatic();
      runLegacy();
    } else {
      runLegacy();
      runStatic();
    }
    staticFirst = !staticFirst;
  }
  state.counters["static_over_legacy"] = staticTime.wall / legacyTime.wall;
  state.counters["static_over_legacy_cpu"] = staticTime.cpu / legacyTime.cpu;
}
BENCHMARK_CAPTURE(BM_V3StaticAgainstLegacy, scripted, false)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);
BENCHMARK_CAPTURE(BM_V3StaticAgainstLegacy, bench, true)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->MeasureProcessCPUTime();

void BM_V3ConstructAgainstDirectLoads(benchmark::State& state, bool bench) {
  namespace fs = std::filesystem;
  using dezerezizi::KokoroAneV3Pipeline;
  platform::log::setSinks({});
  const fs::path root = v3Root(bench);
  std::vector<fs::path> folders;
  for (const char* part : {"base", "fast", "decoder"}) {
    for (const auto& entry : fs::directory_iterator(root / part)) {
      if (entry.path().extension() == ".mlmodelc") folders.push_back(entry.path());
    }
  }
  tirlow::benchtiming::Timed constructed, direct;
  bool constructFirst = true;
  for (auto _ : state) {
    const auto construct = [&] {
      constructed.add([&] {
        const KokoroAneV3Pipeline pipeline(root / "base", root / "fast", root / "decoder",
                                           dezerezizi::KokoroAneComputeUnits::aneTailGpu());
        benchmark::DoNotOptimize(&pipeline);
      });
    };
    const auto loadDirectly = [&] {
      direct.add([&] {
        std::vector<platform::ml::Model> models;
        for (const auto& folder : folders) models.push_back(platform::ml::Model::load(folder));
        const auto source = dezerezizi::KokoroAneV3NativeSource::load(root / "fast" / "native-source.json");
        benchmark::DoNotOptimize(models.data());
        benchmark::DoNotOptimize(&source);
      });
    };
    if (constructFirst) {
      construct();
      loadDirectly();
    } else {
      loadDirectly();
      construct();
    }
    constructFirst = !constructFirst;
  }
  state.counters["models"] = static_cast<double>(folders.size());
  state.counters["construct_over_direct"] = constructed.wall / direct.wall;
  state.counters["construct_over_direct_cpu"] = constructed.cpu / direct.cpu;
}
BENCHMARK_CAPTURE(BM_V3ConstructAgainstDirectLoads, scripted, false)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_CAPTURE(BM_V3ConstructAgainstDirectLoads, bench, true)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
