// The Paradee front end on one core, each against its goal:
// - phonemizeText of 10,000 French words, 90 % of them lexicon words and
//   the rest through the scripted spell model, as a real-time factor of
//   speech at 150 words a minute (>= 10,000x);
// - loading a generated 5 MB "paradee_g2p.json", against nlohmann-json's
//   bare parse of the same bytes in the same run (<= 1.5x).
// The text and the data file are made here, from a seeded generator.
// Speaking, as real-time factors of the audio made:
// - gaussianNoise of 2,400,000 values, 100 s of audio (>= 2,500x);
// - rounding 512 durations to 4000 frames, expanding 224 and 512 channels
//   to them and the noise, together (>= 1,500x);
// - synthesizeChunk of 512 tokens to 4000 frames with the zero-compute
//   bench models at full widths (made on first need into
//   build/bench-models/paradee/) (>= 500x), with the share of the time
//   spent outside the two predictions;
// - the tone models end to end through the manager (no goal).
// The heap keeps its pages (KeptHeap.h): the speaking cases make fresh
// buffers of tens of megabytes every round.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/Paradee/ParadeeG2PData.h"
#include "Dezerezizi/Paradee/ParadeeManager.h"
#include "Dezerezizi/Paradee/ParadeeSynthesizer.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

#include "KeptHeap.h"

namespace {

namespace fs = std::filesystem;
using dezerezizi::ParadeeG2P;
using dezerezizi::ParadeeG2PData;

fs::path spellFolder() { return fs::path(PARADEE_MODELS_DIR) / "scripted" / "spell"; }

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string randomWord(std::mt19937_64& random, std::size_t minLength, std::size_t maxLength) {
  static const char* const letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i",      "j",      "l",      "m",
                                        "n", "o", "p", "r", "s", "t", "u", "v", "\u00E9", "\u00E8", "\u00E0", "\u00E7"};
  const std::size_t length = minLength + random() % (maxLength - minLength + 1);
  std::string word;
  for (std::size_t i = 0; i < length; ++i) word += letters[random() % std::size(letters)];
  return word;
}

void BM_PhonemizeFrenchText(benchmark::State& state) {
  const auto data = std::make_shared<const ParadeeG2PData>(ParadeeG2PData::load(spellFolder() / "paradee_g2p.json"));
  std::size_t predictions = 0;
  const ParadeeG2P g2p(
      data,
      platform::ml::Model::load(spellFolder() / "ParadeeG2P.mlmodelc",
                                {.computeUnits = platform::ml::ComputeUnits::cpuOnly, .intraOpThreads = 1}),
      [&](const platform::ml::FeatureProvider&) { ++predictions; });
  std::vector<std::string> lexiconWords;
  for (const auto& [word, phonemes] : data->lexicon.at("fr").words) lexiconWords.push_back(word);
  std::sort(lexiconWords.begin(), lexiconWords.end());
  std::mt19937_64 random(95);
  std::string text;
  constexpr std::size_t kWords = 10'000;
  std::size_t unresolved = 0;
  for (std::size_t i = 0; i < kWords; ++i) {
    if (i) text += i % 12 == 11 ? ". " : i % 5 == 4 ? ", " : " ";
    if (i % 10 == 9) {
      text += "zq" + randomWord(random, 2, 8);  // never a lexicon word
      ++unresolved;
    } else {
      text += lexiconWords[random() % lexiconWords.size()];
    }
  }
  const double speech = static_cast<double>(kWords) / 150.0 * 60.0;
  for (auto _ : state) {
    std::string phonemes = g2p.phonemizeText(text, dezerezizi::ParadeeLanguage::french);
    benchmark::DoNotOptimize(phonemes.data());
  }
  state.counters["words"] = static_cast<double>(kWords);
  state.counters["unresolved_words"] = static_cast<double>(unresolved);
  state.counters["predictions_per_text"] = static_cast<double>(predictions) / static_cast<double>(state.iterations());
  state.counters["speech_s"] = speech;
  // Speech seconds per second of work; the goal is 10,000.
  state.counters["realtime_factor"] = benchmark::Counter(speech, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PhonemizeFrenchText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The scripted data file with lexicons grown to about 5 MB: seeded words
// with in-context entries for every language, English in mixed case.
const std::string& benchFile() {
  static const std::string bytes = [] {
    nlohmann::json file = nlohmann::json::parse(platform::files::readWholeFile(spellFolder() / "paradee_g2p.json"));
    std::mt19937_64 random(2026);
    std::size_t size = file.dump().size();
    for (std::size_t round = 0; size < 5'500'000; ++round) {
      static const char* const codes[] = {"en-us", "en-gb", "hi", "fr", "es"};
      const std::string code = codes[round % 5];
      std::string word = randomWord(random, 3, 10);
      if (code.starts_with("en") && round % 3 == 0) word[0] = static_cast<char>(word[0] - 32 * (word[0] >= 'a'));
      const std::string phonemes = randomWord(random, 3, 9);
      auto& lexicon = file["lexicon"][code];
      lexicon["w"][word] = phonemes;
      size += word.size() + phonemes.size() + 6;
      if (round % 4 == 0) {
        lexicon["c"][word + "\t#\t" + randomWord(random, 1, 1)] = phonemes;
        size += 2 * word.size() + phonemes.size() + 14;
      }
    }
    return file.dump();
  }();
  return bytes;
}

void BM_LoadDataFile(benchmark::State& state) {
  const std::string& bytes = benchFile();
  double bare = 0, tree = 0, load = 0;
  for (auto _ : state) {
    double start = threadSeconds();
    auto document = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(&document);
    bare += threadSeconds() - start;
    start = threadSeconds();
    auto coded = platform::json::parse(bytes);
    benchmark::DoNotOptimize(&coded);
    tree += threadSeconds() - start;
    start = threadSeconds();
    auto data = ParadeeG2PData::parse(bytes, "paradee_g2p.json");
    benchmark::DoNotOptimize(&data);
    load += threadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["file_bytes"] = static_cast<double>(bytes.size());
  state.counters["bare_parse_ms"] = bare / n * 1e3;
  state.counters["coding_layer_parse_ms"] = tree / n * 1e3;
  state.counters["load_ms"] = load / n * 1e3;
  state.counters["ratio_goal_1.5"] = load / bare;
}
BENCHMARK(BM_LoadDataFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace S = dezerezizi::ParadeeSynthesizer;

constexpr double kFullSeconds = 100.0;  // 4000 frames of 600 samples at 24 kHz

// 512 token durations, 8 or 7 frames each, summing to 4000: ids 0 and 1
// are 8 frames in the bench text model, id 2 is 7.
std::vector<std::int32_t> benchIds() {
  std::vector<std::int32_t> ids(512, 1);
  ids.front() = 0;
  ids.back() = 0;
  for (std::size_t i = 1; i <= 96; ++i) ids[i * 5] = 2;
  return ids;
}
std::vector<float> benchDurations() {
  std::vector<float> durations;
  for (const std::int32_t id : benchIds()) durations.push_back(id == 2 ? 7.0f : 8.0f);
  return durations;
}

fs::path benchModels() {
  const fs::path folder = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "paradee";
  if (!fs::exists(folder / "vocab.json")) {
    const std::string command = "'" + std::string(MAKE_PARADEE_MODELS) + "' bench '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("the bench models could not be made: " + command);
  }
  return folder;
}

platform::ml::Model oneCoreModel(const fs::path& folder, const std::string& name) {
  return platform::ml::Model::load(folder / (name + ".mlmodelc"),
                                   {.computeUnits = platform::ml::ComputeUnits::cpuOnly, .intraOpThreads = 1});
}

void BM_GaussianNoise(benchmark::State& state) {
  std::uint64_t seed = 1;
  for (auto _ : state) {
    std::vector<float> noise = S::gaussianNoise(2'400'000, seed++);
    benchmark::DoNotOptimize(noise.data());
  }
  // The goal is 2,500.
  state.counters["realtime_factor"] = benchmark::Counter(kFullSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GaussianNoise)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DurationsExpansionAndNoise(benchmark::State& state) {
  const std::vector<float> durations = benchDurations();
  std::mt19937 random(103);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> d(224 * 512);
  std::vector<float> asr(512 * 512);
  for (float& x : d) x = value(random);
  for (float& x : asr) x = value(random);
  for (auto _ : state) {
    const std::vector<std::int64_t> frames = S::frameDurations(durations, 1.0f);
    const std::int64_t total = S::totalFrames(frames);
    std::vector<float> en = S::expandByDurations(d, 224, frames);
    std::vector<float> expandedAsr = S::expandByDurations(asr, 512, frames);
    std::vector<float> noise = S::gaussianNoise(static_cast<std::size_t>(total) * 600, 9);
    benchmark::DoNotOptimize(en.data());
    benchmark::DoNotOptimize(expandedAsr.data());
    benchmark::DoNotOptimize(noise.data());
  }
  // The goal is 1,500.
  state.counters["realtime_factor"] = benchmark::Counter(kFullSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DurationsExpansionAndNoise)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SynthesizeChunk(benchmark::State& state) {
  const fs::path folder = benchModels();
  const platform::ml::Model text = oneCoreModel(folder, "ParadeeText");
  const platform::ml::Model acoustic = oneCoreModel(folder, "ParadeeAcoustic");
  const std::vector<std::int32_t> ids = benchIds();
  // The two predictions alone, on the inputs synthesizeChunk gives them.
  S::Inputs textInputs;
  textInputs.insert_or_assign("input_ids", platform::ml::MultiArray({1, 512}, platform::ml::MultiArrayDataType::int32));
  textInputs.insert_or_assign("voice", platform::ml::MultiArray({1}, platform::ml::MultiArrayDataType::int32));
  std::memcpy(textInputs.at("input_ids").dataPointer(), ids.data(), ids.size() * sizeof(std::int32_t));
  S::Inputs acousticInputs;
  acousticInputs.insert_or_assign("en",
                                  platform::ml::MultiArray({1, 224, 4000}, platform::ml::MultiArrayDataType::float32));
  acousticInputs.insert_or_assign("asr",
                                  platform::ml::MultiArray({1, 512, 4000}, platform::ml::MultiArrayDataType::float32));
  acousticInputs.insert_or_assign(
      "noise", platform::ml::MultiArray({1, 1, 2'400'000}, platform::ml::MultiArrayDataType::float32));
  acousticInputs.insert_or_assign("voice", platform::ml::MultiArray({1}, platform::ml::MultiArrayDataType::int32));
  double total = 0;
  double predictions = 0;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    const double start = threadSeconds();
    std::vector<float> audio = S::synthesizeChunk(ids, 2, seed++, text, acoustic, 1.0f);
    benchmark::DoNotOptimize(audio.data());
    if (audio.size() != 2'400'000) state.SkipWithError("not 4000 frames");
    const double middle = threadSeconds();
    state.PauseTiming();
    const double predictStart = threadSeconds();
    benchmark::DoNotOptimize(S::predict(text, textInputs));
    benchmark::DoNotOptimize(S::predict(acoustic, acousticInputs));
    predictions += threadSeconds() - predictStart;
    state.ResumeTiming();
    total += middle - start;
  }
  // The goal is 500.
  state.counters["realtime_factor"] = benchmark::Counter(kFullSeconds, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["share_outside_predictions"] = total > 0 ? 1.0 - predictions / total : 0.0;
}
BENCHMARK(BM_SynthesizeChunk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ToneModelsEndToEnd(benchmark::State& state) {
  const auto temp = platform::PrivateTempFolder::create("paradee-bench-");
  fs::copy(fs::path(PARADEE_MODELS_DIR) / "hub", temp.path() / "paradee-8m-coreml", fs::copy_options::recursive);
  dezerezizi::ParadeeManager manager(dezerezizi::ParadeeVersion::v13, dezerezizi::ParadeeVariant::fp32, temp.path(),
                                     platform::ml::ComputeUnits::cpuOnly);
  manager.initialize(std::vector<dezerezizi::ParadeeVoice>{});
  std::string phonemes;
  for (int word = 0; word < 60; ++word) phonemes += "bɔ̃ʒuʁ lə mɔ̃d, ";
  std::size_t samples = 0;
  std::uint64_t seed = 1;
  for (auto _ : state) {
    std::vector<float> audio = manager.synthesizePhonemes(phonemes, dezerezizi::ParadeeVoice::ffSiwis, 1.0f, seed++);
    samples = audio.size();
    benchmark::DoNotOptimize(audio.data());
  }
  const double seconds = static_cast<double>(samples) / dezerezizi::ParadeeManager::sampleRate;
  state.counters["audio_s"] = seconds;
  state.counters["realtime_factor"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ToneModelsEndToEnd)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) { return tirlow::bench::runKeepingHeapPages(argc, argv); }
