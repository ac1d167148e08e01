// The synthesis front end's pronunciation and token paths on one core
// (the whole program is pinned to its first allowed core), each against its
// goal:
// - loading a 130,000-entry lexicon cache (about 6 MB) against nlohmann's
//   bare parse of the same bytes, timed in turn in each iteration
//   (ratio <= 1.5);
// - a 10-letter word through the English bench pack (<= 25 ms) and its time
//   beyond bare encoder and decoder predictions of the same shapes, timed in
//   turn (<= 10 %);
// - the same through the byte-level bench pack (<= 50 ms, <= 10 %);
// - encoding 10,000 characters with a generated 32,000-piece unigram model
//   (<= 10 ms), and reading that model (<= 20 ms);
// - the high-pass (>= 10,000 x real time at 24 kHz) and the whole chain
//   (>= 3,000 x).
// The bench packs (seeded random weights) are made on the first run into
// build/bench-models/g2p/ by make_g2p_models.py --bench.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dezerezizi/TtsFrontEnd/AudioPostProcessor.h"
#include "Dezerezizi/TtsFrontEnd/G2PModel.h"
#include "Dezerezizi/TtsFrontEnd/LexiconAssetCache.h"
#include "Dezerezizi/TtsFrontEnd/MultilingualG2PModel.h"
#include "Dezerezizi/TtsFrontEnd/UnigramModelProto.h"
#include "Dezerezizi/TtsFrontEnd/UnigramTokenizer.h"
#include "Dezerezizi/tests/support/LexiconWriter.h"
#include "Dezerezizi/tests/support/UnigramModelWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/ml/Model/Model.h"
#include "bench/BenchTiming.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using Clock = std::chrono::steady_clock;

using tirlow::benchtiming::since;

// The marker file .made is written last, once the script has exited with zero, so a pack cut short
// by a failure or an interruption is never taken for a finished one. A finished pack is reused by
// later runs and by both word benchmarks; a change to the script takes effect only after the
// marker or the folder is deleted.
fs::path benchModels() {
  const fs::path root = fs::path(TIRLOW_BINARY_DIR) / "bench-models" / "g2p";
  if (!fs::exists(root / ".made")) {
    // Clears what an unfinished earlier run may have left, so old and new model files never mix.
    fs::remove_all(root);
    const std::string command = "/usr/bin/python3 '" + std::string(TIRLOW_SOURCE_DIR) +
                                "/Dezerezizi/TtsFrontEnd/models/make_g2p_models.py' --bench '" + root.string() + "'";
    // Nothing here catches this exception, so a pack that cannot be made ends the whole program
    // and not just the benchmark that asked for it.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    std::ofstream(root / ".made") << "1";
  }
  return root;
}

// ---- Lexicon ------------------------------------------------------------------

std::vector<std::string> lexiconSymbols() {
  std::vector<std::string> symbols;
  // A symbol is not the same as a character: the last five entries are diphthongs of two code
  // points each, held as one symbol.
  for (const char* s : {"a", "b", "d", "e", "f", "h", "i", "j", "k", "l", "m", "n", "o", "p", "s", "t", "u", "v", "w",
                        "z", "\u00e6", "\u0251", "\u0254", "\u0259", "\u025b", "\u025c", "\u026a", "\u028a", "\u028c",
                        "\u0261", "\u0279", "\u0283", "\u0292", "\u03b8", "\u00f0", "\u014b", "\u02a4", "\u02a7",
                        "\u02c8", "\u02cc", "a\u026a", "a\u028a", "e\u026a", "o\u028a", "\u0254\u026a"}) {
    symbols.emplace_back(s);
  }
  return symbols;
}

// The generated lexicon file and the symbol set it is filtered by. It is built before the timed
// loop, so neither generating nor writing the file counts towards the load.
struct LexiconInput {
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("tts-g2p-bench-");
  std::unordered_set<std::string> allowed;
  std::size_t bytes = 0;
  std::size_t entries = 0;

  LexiconInput() {
    // Two symbols the model lacks, so filtering has work to do.
    auto written = lexiconSymbols();
    written.insert(written.end(), {"\u0294", "\u027e"});
    const auto file = dezerezizi::testing::generatedLexicon(130000, written, 130000);
    dezerezizi::testing::writeLexicon(folder.path() / "us_lexicon_cache.json", file);
    bytes = fs::file_size(folder.path() / "us_lexicon_cache.json");
    // The entries of both maps together, counted from what was generated and not taken from the
    // 130,000 asked for.
    entries = file.lower->size() + file.caseSensitive->size();
    // Taken afresh and not from `written`, which by now holds the two extra symbols; using that
    // list would leave nothing to filter.
    const auto symbols = lexiconSymbols();
    allowed.insert(symbols.begin(), symbols.end());
  }
};

// Both sides run in every iteration, so a slow spell of the machine falls on both and the ratio
// stays steady. The time the framework prints per iteration is therefore the sum of the two; the
// counters hold the separate figures.
void BM_LexiconLoadAgainstBareParse(benchmark::State& state) {
  const LexiconInput input;
  const fs::path path = input.folder.path() / "us_lexicon_cache.json";
  double load = 0, parse = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    {
      // A new cache each time, so no iteration finds entries loaded by an earlier one. The clock
      // is read before the closing brace, which keeps the cache's destruction out of the figure;
      // the document below is treated alike.
      dezerezizi::LexiconAssetCache cache;
      cache.load(input.folder.path(), input.allowed, "us_lexicon_cache.json");
      benchmark::DoNotOptimize(cache.entryCount());
      load += since(start);
    }
    start = Clock::now();
    {
      // Reading the file is part of this side too, because the load starts from the file as well.
      const auto document = nlohmann::json::parse(platform::files::readWholeFile(path));
      benchmark::DoNotOptimize(document.size());
      parse += since(start);
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["fileMegabytes"] = static_cast<double>(input.bytes) / 1e6;
  state.counters["entries"] = static_cast<double>(input.entries);
  state.counters["loadMs"] = 1e3 * load / n;
  state.counters["bareParseMs"] = 1e3 * parse / n;
  // Both sums cover the same iterations, so they divide directly. With 0.9 s of loads and 0.75 s
  // of parses over 10 iterations, loadMs is 90, bareParseMs is 75 and the ratio is 1.2.
  state.counters["loadOverBareParse"] = load / parse;
  state.SetLabel("goal: loadOverBareParse <= 1.5 (bare parse: read the file and nlohmann::json::parse)");
}
BENCHMARK(BM_LexiconLoadAgainstBareParse)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// ---- Neural models ----------------------------------------------------------------

ml::MultiArray intRow(const std::vector<std::int32_t>& values) { return dezerezizi::g2p_detail::rowOfIds(values); }

// A row of n ones in the shape {1, n}, used as an attention mask that leaves no id out.
ml::MultiArray ones(std::int64_t n) {
  ml::MultiArray array({1, n}, ml::MultiArrayDataType::int32);
  for (std::int64_t i = 0; i < n; ++i) array.data<std::int32_t>()[i] = 1;
  return array;
}

constexpr const char* englishWord = "chromosome";  // ten letters
constexpr const char* frenchWord = "grenouille";   // ten letters

// Compares phonemize with the model predictions it cannot do without. The inputs of the bare side
// are all built before the loop, so what remains in the difference is the work phonemize does
// around its predictions.
void BM_EnglishWord(benchmark::State& state) {
  const fs::path models = benchModels();
  dezerezizi::G2PModel model(models);
  model.loadIfNeeded();
  ml::ModelConfiguration configuration;
  configuration.computeUnits = ml::ComputeUnits::cpuOnly;
  const auto encoder = ml::Model::load(models / "kokoro" / "G2PEncoder.mlmodelc", configuration);
  const auto decoder = ml::Model::load(models / "kokoro" / "G2PDecoder.mlmodelc", configuration);
  // This untimed call gives the number of decoder steps, and also keeps first-call costs of the
  // model out of the loop.
  const auto tokens = model.phonemize(englishWord);
  // One step more than there are tokens, for the step that ends the word: 12 tokens make 13 steps.
  // Without a result it falls back to a single step, and the comparison then says little.
  const std::size_t steps = (tokens ? tokens->size() : 0) + 1;
  // The result is dereferenced unchecked, so englishWord has to be a word the model can turn into
  // ids.
  const auto ids = *model.inputIds(englishWord);
  // The bare predictions: the encoder once, the decoder over prefixes of 1 to `steps` ids.
  const ml::DictionaryFeatureProvider encoderInput({{"input_ids", intRow(ids)}});
  const auto hidden = *encoder.prediction(encoderInput).multiArray("encoder_hidden_states");
  std::vector<ml::DictionaryFeatureProvider> decoderInputs;
  // The decoder gets the whole prefix again at each step, so the work grows with the square of the
  // length: 13 steps process 1 + 2 + ... + 13 = 91 positions.
  for (std::size_t m = 1; m <= steps; ++m) {
    const auto length = static_cast<std::int64_t>(m);
    ml::MultiArray positions({1, length}, ml::MultiArrayDataType::int32);
    ml::MultiArray mask({1, length, length}, ml::MultiArrayDataType::float32);
    for (std::int64_t i = 0; i < length; ++i) {
      // Positions count from 2, so a prefix of three ids has positions 2, 3 and 4.
      positions.data<std::int32_t>()[i] = static_cast<std::int32_t>(i + 2);
      // Only entries right of the diagonal are written, which stops a position from looking ahead.
      // For length 3, row 0 is masked at columns 1 and 2, row 1 at column 2 and row 2 nowhere.
      for (std::int64_t j = i + 1; j < length; ++j) mask.data<float>()[i * length + j] = -10000.0f;
    }
    // The prefix is filled with one fixed id, since the comparison needs the shapes of a real run
    // and not its tokens.
    decoderInputs.emplace_back(ml::DictionaryFeatureProvider::Dictionary{
        {"decoder_input_ids", intRow(std::vector<std::int32_t>(m, 7))},
        {"encoder_hidden_states", hidden},
        {"position_ids", positions},
        {"causal_mask", mask}});
  }
  double whole = 0, bare = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(model.phonemize(englishWord));
    whole += since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(encoder.prediction(encoderInput));
    for (const auto& input : decoderInputs) benchmark::DoNotOptimize(decoder.prediction(input));
    bare += since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["decoderSteps"] = static_cast<double>(steps);
  state.counters["wordMs"] = 1e3 * whole / n;
  state.counters["barePredictionsMs"] = 1e3 * bare / n;
  // Time beyond the bare predictions as a share of them: 2.2 s against 2.0 s gives 10. Noise can
  // make it slightly negative when the overhead is very small.
  state.counters["beyondBarePercent"] = 100 * (whole - bare) / bare;
  state.SetLabel("goals: wordMs <= 25, beyondBarePercent <= 10");
}
BENCHMARK(BM_EnglishWord)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The same comparison as BM_EnglishWord for the byte-level pack. Its decoder takes no positions or
// causal mask, but it does need the encoder's attention mask.
void BM_ByteLevelWord(benchmark::State& state) {
  const fs::path models = benchModels();
  dezerezizi::MultilingualG2PModel model(models);
  model.load();
  ml::ModelConfiguration configuration;
  configuration.computeUnits = ml::ComputeUnits::cpuOnly;
  const auto encoder = ml::Model::load(models / "kokoro" / "MultilingualG2PEncoder.mlmodelc", configuration);
  const auto decoder = ml::Model::load(models / "kokoro" / "MultilingualG2PDecoder.mlmodelc", configuration);
  const auto french = dezerezizi::MultilingualG2PLanguage::Case::french;
  // The result is dropped; the call only moves first-use costs out of the timed loop.
  benchmark::DoNotOptimize(model.phonemize(frenchWord, french));
  const auto ids = dezerezizi::MultilingualG2PModel::inputIds(frenchWord, french);
  // One mask serves both models, so its length has to match the ids given to the encoder.
  const auto mask = ones(static_cast<std::int64_t>(ids.size()));
  const ml::DictionaryFeatureProvider encoderInput({{"input_ids", intRow(ids)}, {"attention_mask", mask}});
  const auto hidden = *encoder.prediction(encoderInput).multiArray("last_hidden_state");
  // The bench decoder ends a word at its 13th step.
  constexpr std::size_t steps = 13;
  std::vector<ml::DictionaryFeatureProvider> decoderInputs;
  for (std::size_t m = 1; m <= steps; ++m) {
    decoderInputs.emplace_back(ml::DictionaryFeatureProvider::Dictionary{
        {"decoder_input_ids", intRow(std::vector<std::int32_t>(m, 100))},
        {"encoder_hidden_states", hidden},
        {"encoder_attention_mask", mask}});
  }
  double whole = 0, bare = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(model.phonemize(frenchWord, french));
    whole += since(start);
    start = Clock::now();
    benchmark::DoNotOptimize(encoder.prediction(encoderInput));
    for (const auto& input : decoderInputs) benchmark::DoNotOptimize(decoder.prediction(input));
    bare += since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["inputBytes"] = static_cast<double>(ids.size());
  state.counters["decoderSteps"] = static_cast<double>(steps);
  state.counters["wordMs"] = 1e3 * whole / n;
  state.counters["barePredictionsMs"] = 1e3 * bare / n;
  state.counters["beyondBarePercent"] = 100 * (whole - bare) / bare;
  state.SetLabel("goals: wordMs <= 50, beyondBarePercent <= 10");
}
BENCHMARK(BM_ByteLevelWord)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// ---- Unigram tokenizer ------------------------------------------------------------

const std::string& unigramModelBytes() {
  // Generated on the first call and kept until the program ends. The tokenizer benchmarks each
  // call this before their loops, so generation is never timed.
  static const std::string bytes = dezerezizi::testing::generatedUnigramModelBytes(32000, 32000);
  return bytes;
}

// About 10,000 characters of English-like text: words of the model's
// letters, some capitalised (no piece covers capitals: byte fallback), with
// punctuation, digits and a few accented and non-Latin words.
std::string tenThousandCharacters() {
  // A fixed seed repeats the text from run to run. The standard leaves the algorithm of
  // geometric_distribution open, so another standard library may still produce a different text.
  std::mt19937_64 random(10000);
  static constexpr std::string_view letters = "etaoinshrdlcumwfgypbvkjxqz";
  // Favours the front of `letters`: index 0 comes up with probability 0.18 and each next index
  // 0.82 times as often, so 'e' has 18 % and 't' about 14.8 %.
  std::geometric_distribution<int> rank(0.18);
  std::string text;
  std::size_t characters = 0;
  // `count` is in characters, not bytes, and the caller supplies it: the accented word with its
  // space is 5 characters in 6 bytes, the Chinese one 3 characters in 7 bytes.
  const auto add = [&](std::string_view piece, std::size_t count) {
    text += piece;
    characters += count;
  };
  // The last piece is not cut, so the text can run over. The longest piece is 9 letters with a
  // full stop and a space, which makes at most 10,010 characters.
  while (characters < 10000) {
    // One draw decides everything about a piece. Of 100 values, 3 give the accented word, 1 the
    // Chinese one, 2 the digits and the other 94 a made-up word.
    const auto pick = random() % 100;
    if (pick < 3) {
      add("caf\u00e9 ", 5);
    } else if (pick < 4) {
      add("\u4e2d\u6587 ", 3);
    } else if (pick < 6) {
      add("1984, ", 6);
    } else {
      std::string word;
      const int length = 1 + static_cast<int>(random() % 9);
      // Ranks have no upper bound, so those past 25 are clamped to the last letter, 'z'.
      for (int i = 0; i < length; ++i) word += letters[static_cast<std::size_t>(std::min(rank(random), 25))];
      // Values 6 to 11 capitalise and values 6 to 19 add a full stop, so each capitalised word
      // also ends with one. The length is at least 1, so word[0] exists.
      if (pick < 12) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      word += pick < 20 ? ". " : " ";
      add(word, word.size());
    }
  }
  return text;
}

// The tokenizer is built before the loop; only encoding the whole text in one call is timed.
void BM_UnigramEncodeTenThousandCharacters(benchmark::State& state) {
  const dezerezizi::UnigramTokenizer tokenizer(unigramModelBytes());
  const std::string text = tenThousandCharacters();
  std::size_t ids = 0;
  for (auto _ : state) {
    const auto encoded = tokenizer.encode(text);
    ids = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["pieces"] = static_cast<double>(tokenizer.scores().size());
  state.counters["maxPieceLength"] = static_cast<double>(tokenizer.maxPieceLength());
  state.counters["ids"] = static_cast<double>(ids);
  state.SetLabel("goal: <= 10 ms");
}
BENCHMARK(BM_UnigramEncodeTenThousandCharacters)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnigramReadModel(benchmark::State& state) {
  const std::string& bytes = unigramModelBytes();
  for (auto _ : state) benchmark::DoNotOptimize(dezerezizi::UnigramModelProto::parseModel(bytes).pieces.size());
  state.counters["modelKilobytes"] = static_cast<double>(bytes.size()) / 1e3;
  state.SetLabel("the wire format alone; goal: <= 20 ms");
}
BENCHMARK(BM_UnigramReadModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Does the parsing of BM_UnigramReadModel and then builds the table, so the difference between the
// two results is roughly the cost of building.
void BM_UnigramBuildTokenizer(benchmark::State& state) {
  const std::string& bytes = unigramModelBytes();
  for (auto _ : state) {
    const dezerezizi::UnigramTokenizer tokenizer(bytes);
    benchmark::DoNotOptimize(tokenizer.pieceCount());
  }
  state.SetLabel("reading and building the piece table; goal for the reading: <= 20 ms");
}
BENCHMARK(BM_UnigramBuildTokenizer)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Filters ----------------------------------------------------------------------

std::vector<float> tenSecondsOfNoise() {
  std::mt19937 random(24000);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  // 240,000 samples are 10 s at the 24 kHz passed to the filters; the factor 10.0 in the realTime
  // counters depends on this length.
  std::vector<float> samples(240000);
  for (float& s : samples) s = noise(random);
  return samples;
}

void BM_HighPassTenSeconds(benchmark::State& state) {
  const auto input = tenSecondsOfNoise();
  auto samples = input;
  for (auto _ : state) {
    // The filter works in place and the samples are not restored, so each iteration filters the
    // output of the one before, and no copying is timed.
    dezerezizi::AudioPostProcessor::highPassFilter(samples, 24000, 80);
    benchmark::DoNotOptimize(samples.data());
  }
  // A rate counter is divided by the elapsed time, here wall time because of UseRealTime. 1,000
  // iterations in 0.5 s give 10 * 1000 / 0.5 = 20,000; the goal of 10,000 allows 1 ms per pass.
  state.counters["realTime"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("realTime: audio seconds per second; goal >= 10000");
}
BENCHMARK(BM_HighPassTenSeconds)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ChainTenSeconds(benchmark::State& state) {
  auto samples = tenSecondsOfNoise();
  for (auto _ : state) {
    // Also in place, on its own earlier output. The goal of 3,000 allows about 3.3 ms per pass
    // over the 10 s.
    dezerezizi::AudioPostProcessor::process(samples, true, 24000, -6);
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["realTime"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetLabel("high-pass, shelf cut and low-pass; goal: realTime >= 3000");
}
BENCHMARK(BM_ChainTenSeconds)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Limits the calling thread to one core. Threads started later inherit the limit, so this has to
// run before others are started.
void pinToOneCore() {
  cpu_set_t allowed, one;
  sched_getaffinity(0, sizeof allowed, &allowed);
  CPU_ZERO(&one);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    // Takes the first core the process may use and not simply core 0, which a container or taskset
    // may have excluded: with cores 4 to 7 allowed, it picks 4.
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &one);
      break;
    }
  }
  sched_setaffinity(0, sizeof one, &one);
  // OpenBLAS keeps its own thread count and may have set it when it was loaded, before the
  // pinning. Several of its threads sharing one core would distort the times.
  openblas_set_num_threads(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any model loads: the runtime sizes its pool by the cores allowed.
  pinToOneCore();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so anything left is a mistyped option, and the
  // program stops before the long runs begin.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
