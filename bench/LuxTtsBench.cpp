// The LuxTts front end on one core, each against its goal:
// - loading the shipped pronunciation bundle (<= 300 ms), and against a bare
//   inflate of the same lexicon file plus its split into lines and fields
//   in the same run (<= 3x);
// - phonemizeText of 10 kB of English with numbers, currency and
//   abbreviations (<= 20 ms). The text is made here, from a seeded
//   generator over the lexicon's own words.
// The LuxTts engine, against its goals:
// - its own work in a 555-frame pass (mel, noise, conditions, solver
//   arithmetic, then the pause analysis and crossfade of the output) at
//   most 5 % of the bench models' predictions for the same pass, timed in
//   the same run;
// - the mel of 5 s of prompt (<= 10 ms on one core);
// - speechRuns over 60 s at 48 kHz (<= 5 ms);
// - the real-time factor of that pass (reported).
// The bench models are made on first need into build/bench-models/luxtts/.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/LuxTts/LuxTtsContinuation.h"
#include "Dezerezizi/LuxTts/LuxTtsMelExtractor.h"
#include "Dezerezizi/LuxTts/LuxTtsModelStore.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesizer.h"
#include "platform/ml/testing/FunctionModel.h"
#include "Dezerezizi/LuxTts/LuxTtsG2p.h"
#include "platform/foundation/Files/WholeFile.h"
#include "BenchTiming.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::LuxTtsG2p;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

fs::path lexiconFile() {
  dezerezizi::PackageResources::setFolder(fs::path(DEZEREZIZI_LUXTTS_BUNDLE).parent_path());
  return fs::path(DEZEREZIZI_LUXTTS_BUNDLE) / "luxtts_en_us_lexicon.tsv.zz";
}

// Plain zlib into a growing buffer, then every line cut into its fields.
std::size_t bareInflateAndSplit(const fs::path& path) {
  const std::string compressed = platform::files::readWholeFile(path);
  z_stream stream{};
  inflateInit2(&stream, -15);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text(compressed.size() * 4, '\0');
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(text.data() + stream.total_out);
    stream.avail_out = static_cast<uInt>(text.size() - stream.total_out);
    const int code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK) break;
    text.resize(text.size() * 2);
  }
  text.resize(stream.total_out);
  inflateEnd(&stream);
  std::vector<std::string_view> fields;
  fields.reserve(400'000);
  const std::string_view view = text;
  for (std::size_t start = 0; start < view.size();) {
    std::size_t end = view.find('\n', start);
    if (end == std::string_view::npos) end = view.size();
    const std::string_view line = view.substr(start, end - start);
    for (std::size_t field = 0;;) {
      const std::size_t tab = line.find('\t', field);
      fields.push_back(line.substr(field, tab == std::string_view::npos ? std::string_view::npos : tab - field));
      if (tab == std::string_view::npos) break;
      field = tab + 1;
    }
    start = end + 1;
  }
  benchmark::DoNotOptimize(fields.data());
  return fields.size();
}

void BM_LoadBundle(benchmark::State& state) {
  const fs::path path = lexiconFile();
  double bare = 0, load = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    benchmark::DoNotOptimize(bareInflateAndSplit(path));
    bare += threadSeconds() - start;
    start = threadSeconds();
    const LuxTtsG2p g2p = LuxTtsG2p::loadBundled();
    load += threadSeconds() - start;
    // Freeing the value is not part of loading it.
    rows = g2p.entries().size();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["bare_inflate_split_ms"] = bare / n * 1e3;
  state.counters["load_ms_goal_300"] = load / n * 1e3;
  state.counters["ratio_goal_3"] = load / bare;
}
BENCHMARK(BM_LoadBundle)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// About 10 kB: lexicon words in sentences, with amounts, years, ordinals,
// fractions, percentages, abbreviations and capitals among them.
std::string englishText(const LuxTtsG2p& g2p) {
  std::vector<std::string> words;
  for (const auto& [word, row] : g2p.entries()) {
    if (word.size() >= 3 && word.size() <= 9 &&
        std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
      words.emplace_back(word);
    }
  }
  std::sort(words.begin(), words.end());
  static const char* const common[] = {"the", "a",   "of",   "to", "and",  "in",   "that", "they", "record", "read",
                                       "was", "for", "with", "at", "from", "have", "will", "not",  "he",     "she"};
  static const char* const extras[] = {"$12.50", "Dr.", "1999", "21st", "3/4", "50%",  "2.5",  "NASA",
                                       "Mr.",    "£5",  "2010", "3rd",  "FBI", "etc.", "1,234"};
  std::mt19937_64 random(104);
  std::string text;
  for (std::size_t i = 0; text.size() < 10'000; ++i) {
    if (i) text += i % 14 == 13 ? ". " : i % 6 == 5 ? ", " : " ";
    const auto pick = random() % 20;
    if (pick < 9) {
      text += common[random() % std::size(common)];
    } else if (pick < 19) {
      text += words[random() % words.size()];
    } else {
      text += extras[random() % std::size(extras)];
    }
  }
  return text + ".";
}

void BM_PhonemizeText10kB(benchmark::State& state) {
  lexiconFile();
  const LuxTtsG2p g2p = LuxTtsG2p::loadBundled();
  const std::string text = englishText(g2p);
  std::size_t out = 0;
  for (auto _ : state) {
    std::string phonemes = g2p.phonemizeText(text);
    out = phonemes.size();
    benchmark::DoNotOptimize(phonemes.data());
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["phoneme_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_PhonemizeText10kB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- The engine

namespace ml = platform::ml;
using dezerezizi::LuxTtsContinuation;
using dezerezizi::LuxTtsModelStore;
using dezerezizi::LuxTtsSynthesizer;

// Speech-like 24 kHz audio: two drifting partials under a syllable
// envelope, with a little seeded noise.
std::vector<float> promptAudio(std::size_t count) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const float t = static_cast<float>(i) / 24000.0f;
    const float envelope = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 4.0f * t);
    samples[i] = envelope * (0.2f * std::sin(2.0f * 3.14159265f * (140.0f + 20.0f * std::sin(t)) * t) +
                             0.05f * std::sin(2.0f * 3.14159265f * 1800.0f * t)) +
                 noise(rng);
  }
  return samples;
}

// The "gpu" repository at our widths with random weights, made on first
// need (never by the build).
fs::path luxBenchModels() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "luxtts";
  const fs::path done = folder / "complete";
  if (!fs::exists(done)) {
    fs::remove_all(folder);
    const std::string command = "'" + std::string(MAKE_LUXTTS_MODELS) + "' --bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
    std::ofstream(done.string()).put('\n');
  }
  return folder;
}

std::shared_ptr<LuxTtsModelStore> benchStore() {
  auto store = std::make_shared<LuxTtsModelStore>(luxBenchModels(), "gpu", std::nullopt);
  store->loadIfNeeded();
  store->vocoder(555);
  return store;
}

using tirlow::benchtiming::processSeconds;

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ml::MultiArray zeros(const ml::Shape& shape, ml::MultiArrayDataType type = ml::MultiArrayDataType::float32) {
  return LuxTtsSynthesizer::makeArray(shape, type);
}

// The same six names answered at once from prepared outputs, so a pass on
// them is the engine's own work alone.
std::shared_ptr<LuxTtsModelStore> instantStore() {
  auto embeds = zeros({1, 256, 100});
  auto velocity = zeros({1, 1024, 100});
  auto audio = zeros({1, 555 * 512});
  // Speech-like output, so the pause analysis has runs to find.
  const std::vector<float> sound = promptAudio(555 * 512);
  std::copy(sound.begin(), sound.end(), audio.data<float>());
  const auto loader = [=](const fs::path& folder, const dezerezizi::ModelConfiguration& configuration) {
    const std::string name = folder.filename().string();
    const char* output = name.rfind("TextEncoder", 0) == 0 ? "token_embeds" : name.rfind("FmDecoder", 0) == 0 ? "v" : "audio";
    const ml::MultiArray value = name.rfind("TextEncoder", 0) == 0 ? embeds : name.rfind("FmDecoder", 0) == 0 ? velocity : audio;
    return ml::test::functionModel(
        {}, [output, value](const ml::FeatureProvider&, const ml::test::StateBuffers&) {
          return ml::DictionaryFeatureProvider({{output, value}});
        },
        configuration, folder);
  };
  auto store = std::make_shared<LuxTtsModelStore>(luxBenchModels(), "gpu", std::nullopt, loader);
  store->loadIfNeeded();
  store->vocoder(555);
  return store;
}

// 1.0 from slot `used` on.
ml::MultiArray mask(std::int64_t length, std::int64_t used) {
  auto array = zeros({1, length});
  std::fill(array.data<float>() + used, array.data<float>() + length, 1.0f);
  return array;
}

ml::MultiArray filled(const ml::Shape& shape, std::uint64_t seed) {
  auto array = zeros(shape);
  const auto values = LuxTtsSynthesizer::noise(seed, static_cast<std::size_t>(array.count()));
  std::copy(values.begin(), values.end(), array.data<float>());
  return array;
}

// The pass's six predictions alone, on inputs like the pass's (B = 180
// slots, E = 999 frames).
void predictionsOnly(LuxTtsModelStore& store) {
  auto tokens = zeros({1, 256}, ml::MultiArrayDataType::int32);
  for (int i = 0; i < 180; ++i) tokens.data<std::int32_t>()[i] = 14 + i % 47;
  benchmark::DoNotOptimize(store.textEncoder().prediction(
      ml::DictionaryFeatureProvider({{"tokens", tokens}, {"padding_mask", mask(256, 180)}})));
  const auto decoder = store.fmDecoder();
  auto guidance = zeros({1});
  guidance.data<float>()[0] = 3.0f;
  const ml::DictionaryFeatureProvider inputs({{"t", zeros({1})},
                                              {"x", filled({1, 1024, 100}, 1)},
                                              {"text_condition", filled({1, 1024, 100}, 2)},
                                              {"speech_condition", filled({1, 1024, 100}, 3)},
                                              {"guidance_scale", guidance},
                                              {"padding_mask", mask(1024, 999)}});
  for (int k = 0; k < 4; ++k) benchmark::DoNotOptimize(decoder.prediction(inputs));
  benchmark::DoNotOptimize(
      store.vocoder(555).prediction(ml::DictionaryFeatureProvider({{"mel", filled({1, 100, 555}, 4)}})));
}

// 444 prompt frames for 80 tokens and 100 target tokens: 555 generated
// frames, 999 in all. The engine's own work is the pass on instant models
// plus the pause analysis and a crossfade of its output; the predictions
// are the bench models' for the same shapes; the real-time factor is the
// whole pass on the bench models.
void BM_Pass555Frames(benchmark::State& state) {
  const auto store = benchStore();
  const LuxTtsSynthesizer synthesizer(store);
  const LuxTtsSynthesizer instant(instantStore());
  const std::vector<float> prompt = promptAudio(444 * 256 - 128);
  std::vector<std::int64_t> promptTokens(80), textTokens(100);
  for (std::size_t i = 0; i < promptTokens.size(); ++i) promptTokens[i] = 14 + static_cast<std::int64_t>(i % 47);
  for (std::size_t i = 0; i < textTokens.size(); ++i) textTokens[i] = 14 + static_cast<std::int64_t>((i * 7) % 47);
  double passCpu = 0, passWall = 0, predictCpu = 0, ownCpu = 0;
  std::size_t samples = 0;
  for (auto _ : state) {
    double cpu = processSeconds(), wall = wallSeconds();
    const auto result = synthesizer.synthesize(promptTokens, textTokens, prompt, 42, 1.0f);
    passCpu += processSeconds() - cpu;
    passWall += wallSeconds() - wall;
    if (result.generatedFrames != 555) state.SkipWithError("the pass did not generate 555 frames");
    samples = result.samples.size();

    cpu = processSeconds();
    const auto own = instant.synthesize(promptTokens, textTokens, prompt, 42, 1.0f);
    const auto runs = LuxTtsContinuation::speechRuns(own.samples, own.sampleRate);
    benchmark::DoNotOptimize(LuxTtsContinuation::pauseCount(runs, own.sampleRate));
    std::vector<float> joined(own.samples.begin(), own.samples.begin() + 48000);
    LuxTtsContinuation::appendCrossfaded(own.samples, joined, 1440);
    benchmark::DoNotOptimize(joined.data());
    ownCpu += processSeconds() - cpu;

    cpu = processSeconds();
    predictionsOnly(*store);
    predictCpu += processSeconds() - cpu;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["pass_cpu_ms"] = passCpu / n * 1e3;
  state.counters["predictions_cpu_ms"] = predictCpu / n * 1e3;
  state.counters["own_work_cpu_ms"] = ownCpu / n * 1e3;
  state.counters["own_share_goal_0.05"] = ownCpu / predictCpu;
  state.counters["rtf_cpu"] = passCpu / n / (static_cast<double>(samples) / 48000.0);
  state.counters["rtf_wall"] = passWall / n / (static_cast<double>(samples) / 48000.0);
}
BENCHMARK(BM_Pass555Frames)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Mel5Seconds(benchmark::State& state) {
  const std::vector<float> prompt = promptAudio(120000);
  dezerezizi::LuxTtsMelExtractor extractor;
  for (auto _ : state) benchmark::DoNotOptimize(extractor.extract(prompt));
  state.counters["goal_ms"] = 10;
}
BENCHMARK(BM_Mel5Seconds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SpeechRuns60Seconds(benchmark::State& state) {
  // 60 s at 48 kHz: speech with a 200 ms pause every 1.2 s.
  std::vector<float> samples = promptAudio(60 * 48000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i % 57600 < 9600) samples[i] *= 1e-4f;
  }
  int pauses = 0;
  for (auto _ : state) {
    const auto runs = LuxTtsContinuation::speechRuns(samples, 48000);
    pauses = LuxTtsContinuation::pauseCount(runs, 48000);
    benchmark::DoNotOptimize(pauses);
  }
  state.counters["pauses"] = pauses;
  state.counters["goal_ms"] = 5;
}
BENCHMARK(BM_SpeechRuns60Seconds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
