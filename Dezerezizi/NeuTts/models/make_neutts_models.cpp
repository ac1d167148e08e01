// Writes the NeuTts engine's model repository, deterministically (the same
// bytes on every run):
//
//   make_neutts_models scripted <folder>  <folder>/hub/neutts-2e-coreml in the
//       hub's layout, with "code_script.json" beside the models:
//       - "tokenizer.json": byte-level BPE (1000 generated merges) with a
//         Split pre-tokenizer, the four framing tokens, the six emotion tags
//         and 65,536 consecutive "<|speech_N|>" added tokens;
//       - "samples/<label>.json" for the four speakers: a transcript and
//         60, 120, 200 and 300 seeded codes (and a member readers ignore);
//       - the prefill: "logits_last" peaks at the script's first code, and
//         every "kv_k"/"kv_v" value (28 × 1,048,576 float32) is the prompt
//         length P;
//       - the stateful decode: P read back from its states "kv_k_0" and
//         "kv_v_27" (the smaller), "logits" peak at the script's code
//         "cur_len" − P + 1, then at the stop token;
//       - the codec: 480 samples per code, a sine of 50 × (code mod 240) Hz,
//         so the codes can be read back from each 20 ms of audio.
//   make_neutts_models broken <folder>    <folder>/<case>/ with the one
//       damaged bundle of each case, to put in place of the scripted one:
//       each prefill output left out, a float16 "kv_k" (which the engine
//       takes), a short "kv_v", Int32 "logits_last", a decode without
//       "logits", a codec without "audio".
//   make_neutts_models --bench <folder>   <folder>/ with the decode model at
//       the language model's cache widths (28 layers, 4 key/value heads of
//       128 over 2048 positions) and widths of our own where the real ones
//       are unknown: width 512, 8 query heads of 128 (two per key/value
//       head), a SiLU feed-forward of 1536, and logits over 215,552 ids
//       (150,000 text, 16 special, 65,536 speech) through a head shared
//       with the input embedding; float16 weights, widened to float32
//       when loaded. Beside it a small codec of our own: a 64-wide code
//       table, one product to 480 samples and a tanh. No prefill: no
//       benchmark runs one. Made at benchmark time into the build tree,
//       never by CI.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/Core/DataType.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;
using namespace dezerezizi;

constexpr std::int64_t layers = 28;
constexpr std::int64_t perLayer = 1'048'576;
constexpr std::int64_t codebook = 65536;
constexpr int merges = 1000;

// The scripted language model's codes, in order: 52 of them, so the stop
// token after them is drawn once it is no longer barred (after 50 draws).
// Every code mod 240 is its own 50 Hz bin.
const std::vector<std::int64_t> codeScript = {12,  40,  75,  33,  101, 160, 22,  199, 57,  88,  230, 140, 7,
                                              64,  118, 177, 205, 91,  36,  150, 211, 3,   126, 69,  188, 47,
                                              239, 104, 15,  172, 82,  29,  223, 133, 58,  196, 111, 9,   167,
                                              74,  215, 51,  144, 96,  27,  181, 62,  228, 119, 5,   155, 86};

// The tokenizer's ids: bytes and merges, "<|endoftext|>", the framing
// tokens, the emotion tags, then the speech tokens.
constexpr std::int64_t endOfText = 256 + merges;
const std::vector<std::string> framingTokens = {"<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>",
                                                "<|SPEECH_GENERATION_START|>", "<|SPEECH_GENERATION_END|>"};
const std::vector<std::string> emotionTags = {"<|ANGRY|>", "<|DISGUSTED|>", "<|FEARFUL|>",
                                              "<|HAPPY|>", "<|SAD|>",       "<|SURPRISED|>"};
constexpr std::int64_t stopToken = endOfText + 4;  // "<|SPEECH_GENERATION_END|>"
constexpr std::int64_t firstSpeechToken = endOfText + 11;
constexpr std::int64_t vocabulary = firstSpeechToken + codebook;

struct Speaker {
  std::string label;
  std::string transcript;
  std::size_t codes;
};
const std::vector<Speaker> speakers = {
    {"amber", "I have been waiting for this moment all week.", 60},
    {"basil", "The river was quiet, and the boats slept in the fog.", 120},
    {"coral", "Honestly, I didn\u2019t think the tickets would sell out so fast!", 200},
    {"dune", "Fifty-two stones stood along the path to the old lighthouse.", 300},
};

// What the next graph built leaves out or gets wrong (broken profile).
struct Damage {
  std::string missingOutput;
  bool halfKeys = false;     // "kv_k" in float16
  bool shortValues = false;  // "kv_v" of 1000 values
  bool int32Logits = false;  // "logits_last" as Int32
};
Damage damage;

void output(Builder& b, const std::string& name, DataType type, const std::vector<Builder::DimEntry>& shape) {
  if (damage.missingOutput == name) {
    b.node("Identity", {name}, {name + "_unused"});
    b.output(name + "_unused", type, shape);
    return;
  }
  b.output(name, type, shape);
}

using dezerezizi::generators::ints;
using dezerezizi::generators::touch;

// [1, vocabulary] logits of 30 at `token` (int64 [1]) and 0 elsewhere, plus
// `zero`.
void oneHotLogits(Builder& b, const std::string& token, const std::string& zero, const std::string& name,
                  DataType type) {
  std::vector<std::int64_t> range(static_cast<std::size_t>(vocabulary));
  for (std::size_t i = 0; i < range.size(); ++i) range[i] = static_cast<std::int64_t>(i);
  b.initializer("vocabularyRange", ints(range));
  b.node("Equal", {"vocabularyRange", token}, {"isToken"});
  b.node("Cast", {"isToken"}, {"oneHot"}, {{"to", std::int64_t{1}}});
  b.initializer("peak", Tensor::of<float>({1}, {30.0f}));
  b.node("Mul", {"oneHot", "peak"}, {"scaled"});
  b.node("Add", {"scaled", zero}, {"row"});
  b.initializer("logitsShape", ints({1, vocabulary}));
  const std::string shaped = type == DataType::float32 ? name : "floatLogits";
  b.node("Reshape", {"row", "logitsShape"}, {shaped});
  if (type != DataType::float32) b.node("Cast", {shaped}, {name}, {{"to", std::int64_t{6}}});
  output(b, name, type, {1, vocabulary});
}

// The script's token at `index` (int64 [1]): a speech token, the stop
// token past the script's end (and before its start).
void scriptToken(Builder& b, const std::string& index) {
  std::vector<std::int64_t> tokens;
  for (const std::int64_t code : codeScript) tokens.push_back(firstSpeechToken + code);
  tokens.push_back(stopToken);
  b.initializer("script", ints(tokens));
  b.initializer("lastEntry", ints({static_cast<std::int64_t>(codeScript.size())}));
  b.initializer("firstEntry", ints({0}));
  b.node("Less", {index, "firstEntry"}, {"beforeScript"});
  b.node("Where", {"beforeScript", "lastEntry", index}, {"fromStart"});
  b.node("Min", {"fromStart", "lastEntry"}, {"entry"});
  b.node("Gather", {"script", "entry"}, {"token"});
}

std::string prefill() {
  Builder b;
  b.input("input_ids", DataType::int32, {1, 768});
  b.input("input_len", DataType::int32, {1});
  const std::string zero = touch(b, "input_ids", DataType::int32, 2);
  b.initializer("index0", ints({0}));
  scriptToken(b, "index0");
  oneHotLogits(b, "token", zero, "logits_last", damage.int32Logits ? DataType::int32 : DataType::float32);
  // Every cache value is P: the decode reads it back from its states.
  b.node("Cast", {"input_len"}, {"length"}, {{"to", std::int64_t{1}}});
  b.initializer("cacheShape", ints({layers, perLayer}));
  const std::string keys = damage.halfKeys ? "kv_k_float" : "kv_k";
  b.node("Expand", {"length", "cacheShape"}, {keys});
  if (damage.halfKeys) b.node("Cast", {keys}, {"kv_k"}, {{"to", std::int64_t{10}}});
  output(b, "kv_k", damage.halfKeys ? DataType::float16 : DataType::float32, {layers, perLayer});
  if (damage.shortValues) {
    b.initializer("shortShape", ints({1000}));
    b.node("Expand", {"length", "shortShape"}, {"kv_v"});
    output(b, "kv_v", DataType::float32, {1000});
  } else {
    b.node("Expand", {"length", "cacheShape"}, {"kv_v"});
    output(b, "kv_v", DataType::float32, {layers, perLayer});
  }
  return b.bytes();
}

std::string decode() {
  Builder b;
  b.input("input_ids", DataType::int32, {1, 1});
  b.input("cur_len", DataType::int32, {1});
  for (std::int64_t i = 0; i < layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) b.input(kind + std::to_string(i), DataType::float16, {perLayer});
  }
  const std::string zero = touch(b, "input_ids", DataType::int32, 2);
  b.initializer("first", ints({0}));
  b.initializer("one", ints({1}));
  b.node("Slice", {"kv_k_0", "first", "one"}, {"keyLength"});
  b.node("Slice", {"kv_v_27", "first", "one"}, {"valueLength"});
  b.node("Min", {"keyLength", "valueLength"}, {"lengthHalf"});
  b.node("Cast", {"lengthHalf"}, {"length"}, {{"to", std::int64_t{7}}});
  b.node("Cast", {"cur_len"}, {"current"}, {{"to", std::int64_t{7}}});
  b.node("Sub", {"current", "length"}, {"offset"});
  b.node("Add", {"offset", "one"}, {"step"});
  scriptToken(b, "step");
  oneHotLogits(b, "token", zero, "logits", DataType::float32);
  for (std::int64_t i = 0; i < layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(i);
      b.node("Identity", {name}, {name + "_out"});
      b.output(name + "_out", DataType::float16, {perLayer});
    }
  }
  return b.bytes();
}

std::string codec() {
  Builder b;
  b.input("codes", DataType::int32, {1, "codes"});
  b.node("Cast", {"codes"}, {"value"}, {{"to", std::int64_t{1}}});
  // k = code mod 240, in whole cycles per 480-sample frame.
  b.initializer("bins", Tensor::of<float>({1}, {240.0f}));
  b.node("Div", {"value", "bins"}, {"turns"});
  b.node("Floor", {"turns"}, {"wholeTurns"});
  b.node("Mul", {"wholeTurns", "bins"}, {"wrapped"});
  b.node("Sub", {"value", "wrapped"}, {"cycles"});
  b.initializer("columnAxis", ints({2}));
  b.node("Unsqueeze", {"cycles", "columnAxis"}, {"cycleColumn"});  // [1, n, 1]
  std::vector<float> within(480);
  for (std::size_t i = 0; i < within.size(); ++i) within[i] = static_cast<float>(i);
  b.initializer("withinFrame", Tensor::of<float>({480}, within));
  b.node("Mul", {"cycleColumn", "withinFrame"}, {"progress"});  // [1, n, 480]
  b.initializer("radiansPerStep", Tensor::of<float>({1}, {static_cast<float>(2.0 * 3.14159265358979323846 / 480.0)}));
  b.node("Mul", {"progress", "radiansPerStep"}, {"angle"});
  b.node("Sin", {"angle"}, {"wave"});
  b.initializer("level", Tensor::of<float>({1}, {0.5f}));
  b.node("Mul", {"wave", "level"}, {"quiet"});
  b.initializer("audioShape", ints({1, -1}));
  b.node("Reshape", {"quiet", "audioShape"}, {"audio"});
  output(b, "audio", DataType::float32, {1, "samples"});
  return b.bytes();
}

void writeModel(const fs::path& repository, std::string_view bundle, std::string onnx,
                std::vector<ml::StateMetadata> states = {},
                std::map<std::string, ml::MultiArrayConstraint> constraints = {}) {
  ml::test::TestFunction f;
  f.onnx = std::move(onnx);
  f.states = std::move(states);
  f.inputConstraints = std::move(constraints);
  std::string name(bundle);
  name.resize(name.size() - std::string_view(".mlmodelc").size());
  ml::test::writeModelFolder(repository, name, {f});
}

std::vector<ml::StateMetadata> decodeStates() {
  std::vector<ml::StateMetadata> states;
  for (std::int64_t i = 0; i < layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(i);
      states.push_back(ml::test::stateOf(name, ml::MultiArrayDataType::float16, {perLayer}, name, name + "_out"));
    }
  }
  return states;
}

void writeDecode(const fs::path& to, std::string onnx) {
  writeModel(to, "LM-Decode-M2048-fp16-stateful.mlmodelc", std::move(onnx), decodeStates());
}

void writeCodec(const fs::path& to, std::string onnx) {
  writeModel(to, "NeuCodec-Decoder-fp16.mlmodelc", std::move(onnx), {},
             {{"codes", ml::test::rangeConstraint(ml::MultiArrayDataType::int32, {{1, 1}, {1, 2000}})}});
}

void writeTokenizer(const fs::path& file) {
  testing::TokenizerJsonLayout layout;
  const testing::GeneratedBpe bpe = testing::generatedByteLevelBpe(merges);
  for (const auto& [token, id] : bpe.vocab) layout.vocab.emplace_back(token, id);
  layout.merges = bpe.merges;
  for (const auto& [token, id] : bpe.addedTokens) layout.addedTokens.emplace_back(token, id);
  std::int64_t id = endOfText + 1;
  for (const std::string& token : framingTokens) layout.addedTokens.emplace_back(token, id++);
  for (const std::string& token : emotionTags) layout.addedTokens.emplace_back(token, id++);
  layout.preTokenizer = testing::TokenizerJsonLayout::PreTokenizer::split;
  layout.splitRegex = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";
  nlohmann::ordered_json json = testing::tokenizerJson(layout);
  // The speech tokens with their id and content only, which keeps the file
  // (and every test's parse of it) a third of the size.
  for (std::int64_t code = 0; code < codebook; ++code) {
    json["added_tokens"].push_back({{"id", id++}, {"content", "<|speech_" + std::to_string(code) + "|>"}});
  }
  testing::writeTextFile(file, json.dump());
}

void writeSpeakers(const fs::path& repository) {
  fs::create_directories(repository / "samples");
  std::uint64_t seed = 40;
  for (const Speaker& speaker : speakers) {
    SplitMix64 random(++seed);
    nlohmann::ordered_json codes = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < speaker.codes; ++i) codes.push_back(random.next() % codebook);
    const nlohmann::ordered_json file = {
        {"text", speaker.transcript}, {"codes", std::move(codes)}, {"sample_rate", 24000}};
    testing::writeTextFile(repository / ("samples/" + speaker.label + ".json"), file.dump(1));
  }
}

void scripted(const fs::path& folder) {
  const fs::path repository = folder / "hub" / "neutts-2e-coreml";
  fs::create_directories(repository);
  writeModel(repository, "LM-Prefill-T768-M2048-fp16.mlmodelc", prefill());
  writeDecode(repository, decode());
  writeCodec(repository, codec());
  writeTokenizer(repository / "tokenizer.json");
  writeSpeakers(repository);
  testing::writeTextFile(repository / "code_script.json",
                         nlohmann::ordered_json({{"codes", codeScript}}).dump() + "\n");
}

void broken(const fs::path& folder) {
  struct Case {
    std::string name;
    Damage damage;
    std::function<void(const fs::path&)> write;
  };
  const auto prefillM = [](const fs::path& to) { writeModel(to, "LM-Prefill-T768-M2048-fp16.mlmodelc", prefill()); };
  const std::vector<Case> cases = {
      {"prefill-without-logits_last", {.missingOutput = "logits_last"}, prefillM},
      {"prefill-without-kv_k", {.missingOutput = "kv_k"}, prefillM},
      {"prefill-without-kv_v", {.missingOutput = "kv_v"}, prefillM},
      {"float16-kv_k", {.halfKeys = true}, prefillM},
      {"short-kv_v", {.shortValues = true}, prefillM},
      {"int32-logits", {.int32Logits = true}, prefillM},
      {"decode-without-logits", {.missingOutput = "logits"}, [](const fs::path& to) { writeDecode(to, decode()); }},
      {"codec-without-audio", {.missingOutput = "audio"}, [](const fs::path& to) { writeCodec(to, codec()); }},
  };
  for (const Case& c : cases) {
    damage = c.damage;
    fs::create_directories(folder / c.name);
    c.write(folder / c.name);
  }
  damage = {};
}

// Float16 weights uniform in ±1/√fanIn from one SplitMix64 stream per tensor.
Tensor randomHalves(std::int64_t fanIn, std::int64_t fanOut, std::uint64_t seed) {
  SplitMix64 random(seed);
  const float scale = 1.0f / std::sqrt(static_cast<float>(fanIn));
  std::vector<std::uint16_t> bits(static_cast<std::size_t>(fanIn * fanOut));
  for (std::uint16_t& v : bits) {
    v = platform::onnxrt::floatToHalf((static_cast<float>(random.next() >> 40) * 0x1.0p-23f - 1.0f) * scale);
  }
  return Tensor::of<std::uint16_t>({fanIn, fanOut}, std::span<const std::uint16_t>(bits));
}

// A float16 initializer widened by a Cast, which the runtime folds at load:
// the graph computes in float32 while the file stays half the size.
std::string widenedWeight(Builder& b, const std::string& name, Tensor halves) {
  b.initializer(name + "Half", std::move(halves));
  b.node("Cast", {name + "Half"}, {name}, {{"to", std::int64_t{1}}});
  return name;
}

// The bench decode: a pre-norm transformer step over the state's cache, the
// new key and value scattered in at "cur_len", positions after it masked.
// Each key/value head serves two query heads.
std::string benchDecode() {
  constexpr std::int64_t W = 512, KV = 4, G = 2, D = 128, P = 2048, FF = 1536;
  constexpr std::int64_t V = 150'000 + 16 + codebook;
  Builder b;
  b.input("input_ids", DataType::int32, {1, 1});
  b.input("cur_len", DataType::int32, {1});
  for (std::int64_t i = 0; i < layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) b.input(kind + std::to_string(i), DataType::float16, {perLayer});
  }
  // The input embedding is the output head's column (tied weights).
  std::uint64_t stream = 100;
  widenedWeight(b, "head", randomHalves(W, V, stream));
  b.node("Cast", {"input_ids"}, {"ids"}, {{"to", std::int64_t{7}}});
  b.initializer("idRow", ints({1}));
  b.node("Reshape", {"ids", "idRow"}, {"id"});
  b.node("Gather", {"head", "id"}, {"column"}, {{"axis", std::int64_t{1}}});  // [W, 1]
  b.initializer("rowShape", ints({1, W}));
  b.node("Reshape", {"column", "rowShape"}, {"embedded"});
  b.initializer("ones", Tensor::of<float>({W}, std::vector<float>(static_cast<std::size_t>(W), 1.0f)));
  b.initializer("zeros", Tensor::of<float>({W}, std::vector<float>(static_cast<std::size_t>(W), 0.0f)));
  b.initializer("cacheShape", ints({KV, P, D}));
  b.initializer("stateShape", ints({perLayer}));
  b.initializer("newShape", ints({KV, 1, D}));
  b.initializer("queryShape", ints({KV, G, D}));
  b.initializer("queryAxes", Tensor::of<std::int64_t>({3}, {0, 2, 1}));
  b.initializer("headsShape", ints({1, KV * G * D}));
  b.initializer("scale", Tensor::of<float>({1}, {1.0f / std::sqrt(static_cast<float>(D))}));
  // ScatterND indices (head, cur_len) of the one new row of each head.
  std::vector<std::int64_t> base;
  for (std::int64_t h = 0; h < KV; ++h) base.insert(base.end(), {h, 0});
  b.initializer("indexBase", Tensor::of<std::int64_t>({KV, 1, 2}, base));
  b.initializer("positionAxis", ints({0, 1}));
  b.node("Cast", {"cur_len"}, {"current"}, {{"to", std::int64_t{7}}});
  b.node("Mul", {"current", "positionAxis"}, {"indexOffset"});
  b.node("Add", {"indexBase", "indexOffset"}, {"rowIndex"});
  std::vector<std::int64_t> positions(static_cast<std::size_t>(P));
  for (std::int64_t p = 0; p < P; ++p) positions[static_cast<std::size_t>(p)] = p;
  b.initializer("positions", Tensor::of<std::int64_t>({P, 1}, positions));
  b.node("LessOrEqual", {"positions", "current"}, {"visible"});
  b.initializer("open", Tensor::of<float>({1}, {0.0f}));
  b.initializer("closed", Tensor::of<float>({1}, {-1e9f}));
  b.node("Where", {"visible", "open", "closed"}, {"mask"});  // [P, 1]

  std::string x = "embedded";
  for (std::int64_t i = 0; i < layers; ++i) {
    const std::string l = "l" + std::to_string(i) + "_";
    const auto weight = [&](const std::string& name, std::int64_t in, std::int64_t out) {
      return widenedWeight(b, l + "w" + name, randomHalves(in, out, ++stream));
    };
    b.node("LayerNormalization", {x, "ones", "zeros"}, {l + "norm1"});
    b.node("MatMul", {l + "norm1", weight("q", W, KV * G * D)}, {l + "q"});
    b.node("Reshape", {l + "q", "queryShape"}, {l + "queryRows"});
    b.node("Transpose", {l + "queryRows"}, {l + "query"},
           {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [KV, D, G]
    for (const char* kind : {"k", "v"}) {
      const std::string state = std::string("kv_") + kind + "_" + std::to_string(i);
      b.node("MatMul", {l + "norm1", weight(kind, W, KV * D)}, {l + kind});
      b.node("Cast", {l + kind}, {l + kind + "Half"}, {{"to", std::int64_t{10}}});
      b.node("Reshape", {l + kind + "Half", "newShape"}, {l + kind + "Row"});
      b.node("Reshape", {state, "cacheShape"}, {l + kind + "Cache"});
      b.node("ScatterND", {l + kind + "Cache", "rowIndex", l + kind + "Row"}, {l + kind + "Updated"});
      b.node("Reshape", {l + kind + "Updated", "stateShape"}, {state + "_out"});
      b.output(state + "_out", DataType::float16, {perLayer});
      b.node("Cast", {l + kind + "Updated"}, {l + kind + "Float"}, {{"to", std::int64_t{1}}});
    }
    b.node("MatMul", {l + "kFloat", l + "query"}, {l + "scores"});  // [KV, P, G]
    b.node("Mul", {l + "scores", "scale"}, {l + "scaled"});
    b.node("Add", {l + "scaled", "mask"}, {l + "masked"});
    b.node("Softmax", {l + "masked"}, {l + "probs"}, {{"axis", std::int64_t{1}}});
    b.node("Transpose", {l + "probs"}, {l + "probRows"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [KV, G, P]
    b.node("MatMul", {l + "probRows", l + "vFloat"}, {l + "heads"});                                       // [KV, G, D]
    b.node("Reshape", {l + "heads", "headsShape"}, {l + "joined"});
    b.node("MatMul", {l + "joined", weight("o", KV * G * D, W)}, {l + "attended"});
    b.node("Add", {x, l + "attended"}, {l + "mid"});
    b.node("LayerNormalization", {l + "mid", "ones", "zeros"}, {l + "norm2"});
    b.node("MatMul", {l + "norm2", weight("up", W, FF)}, {l + "up"});
    b.node("Sigmoid", {l + "up"}, {l + "gate"});
    b.node("Mul", {l + "up", l + "gate"}, {l + "act"});
    b.node("MatMul", {l + "act", weight("down", FF, W)}, {l + "down"});
    b.node("Add", {l + "mid", l + "down"}, {l + "out"});
    x = l + "out";
  }
  b.node("LayerNormalization", {x, "ones", "zeros"}, {"finalNorm"});
  b.node("MatMul", {"finalNorm", "head"}, {"logits"});
  b.output("logits", DataType::float32, {1, V});
  return b.bytes();
}

std::string benchCodec() {
  Builder b;
  b.input("codes", DataType::int32, {1, "codes"});
  widenedWeight(b, "table", randomHalves(codebook, 64, 7));
  widenedWeight(b, "toSamples", randomHalves(64, 480, 8));
  b.node("Cast", {"codes"}, {"ids"}, {{"to", std::int64_t{7}}});
  b.node("Gather", {"table", "ids"}, {"rows"});  // [1, n, 64]
  b.node("MatMul", {"rows", "toSamples"}, {"frames"});
  b.node("Tanh", {"frames"}, {"bounded"});
  b.initializer("audioShape", ints({1, -1}));
  b.node("Reshape", {"bounded", "audioShape"}, {"audio"});
  b.output("audio", DataType::float32, {1, "samples"});
  return b.bytes();
}

void bench(const fs::path& folder) {
  fs::create_directories(folder);
  writeDecode(folder, benchDecode());
  writeCodec(folder, benchCodec());
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_neutts_models",
                                             {{"scripted", scripted}, {"broken", broken}, {"--bench", bench}});
}
