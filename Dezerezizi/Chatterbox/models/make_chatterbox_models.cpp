// Writes the Chatterbox engines' model repositories, deterministically (the
// same bytes on every run):
//
//   make_chatterbox_models scripted <folder>  <folder>/hub/<repository> for
//       "chatterbox-multilingual-coreml" and "chatterbox-nano-coreml" (both
//       capacities) in the hub's layout, with "token_script.json" beside
//       the models. Hand-made graphs: the logits of prefill and decode pick
//       the script's token for the step ("cur_len" − L + 1, L read back from
//       the state the prefill cache filled), then the stop token; decode's
//       "align_attn" walks one text column a token, and the multilingual
//       script repeats until that walk lets the stop through (S − 3 tokens
//       for S text ids); the flow writes each token into its two mel
//       frames and the vocoder renders a frame of token t as a sine of
//       50 × (t mod 240) Hz, so the tokens can be read back from the audio.
//       Tables and voice are seeded; the grapheme tokenizer has one id per
//       scalar, the Nano tokenizer the 256 byte symbols.
//   make_chatterbox_models broken <folder>    <folder>/<case>/ with the one
//       damaged file of each failure, to put in place of the scripted one:
//       each stage without one of its outputs, a short "kv_k", float32
//       decode states, a short "align_attn", Nano logits longer than the
//       speech table, a truncated tables header.
//   make_chatterbox_models --bench <folder>   <folder>/multilingual/ and
//       <folder>/nano/: each engine's decode model at its real widths (30
//       layers of 1024 with 16 heads of 64; 12 layers of 768 with 12 heads;
//       feed-forward four times the width) with random weights, and its
//       tables. Made at benchmark time into the build tree, never by CI.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "Dezerezizi/tests/support/SafetensorsWriter.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;
using namespace dezerezizi;

// Speech tokens the scripted language models say, in order; every one is
// below 240, so each has its own 50 Hz bin.
const std::vector<std::int64_t> tokenScript = {12, 40, 75, 33, 101, 160, 22, 199, 57, 88, 230, 140};
constexpr int conditioningRows = 4;
const std::vector<std::int32_t> promptTokens = {10, 20, 30};

// What the next graph built leaves out or gets wrong (broken profile).
struct Damage {
  std::string missingOutput;  // an output left out
  bool shortCache = false;    // "kv_k" of 1000 values
  bool float32State = false;
  bool shortAttention = false;  // "align_attn" of 600 values
  std::int64_t logitCount = 0;  // logits per row instead of the vocabulary
};
Damage damage;

// An output unless the damage leaves it out.
void output(Builder& b, const std::string& name, DataType type, const std::vector<Builder::DimEntry>& shape) {
  if (damage.missingOutput == name) {
    b.node("Identity", {name}, {name + "_unused"});
    b.output(name + "_unused", type, shape);
    return;
  }
  b.output(name, type, shape);
}

DataType stateType() { return damage.float32State ? DataType::float32 : DataType::float16; }

struct Engine {
  std::int64_t batch, window, hidden, layers, perLayer, vocabulary, stop, heads;
  std::int64_t positions() const { return perLayer / (batch * hidden); }
};
constexpr Engine multilingual{2, 256, 1024, 30, 2'097'152, 8194, 6562, 16};
constexpr Engine nano{1, 512, 768, 12, 1'179'648, 6563, 6562, 12};

using dezerezizi::generators::ints;
using dezerezizi::generators::touch;

// One-hot logits rows of `token` (int64 [1]) scaled to 30, plus `zero`.
void logitsOf(Builder& b, const Engine& e, const std::string& token, const std::string& zero) {
  const std::int64_t count = damage.logitCount ? damage.logitCount : e.vocabulary;
  b.initializer("vocabularyRange", ints([&] {
                  std::vector<std::int64_t> v(static_cast<std::size_t>(count));
                  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i);
                  return v;
                }()));
  b.node("Equal", {"vocabularyRange", token}, {"isToken"});
  b.node("Cast", {"isToken"}, {"oneHot"}, {{"to", std::int64_t{1}}});
  b.initializer("peak", Tensor::of<float>({1}, {30.0f}));
  b.node("Mul", {"oneHot", "peak"}, {"scaled"});
  b.node("Add", {"scaled", zero}, {"row"});
  b.initializer("logitsShape", ints({1, e.batch, count}));
  b.node("Expand", {"row", "logitsShape"}, {"logits"});
  output(b, "logits", DataType::float32, {1, e.batch, count});
}

// The script's token at `index` (int64 [1]), the stop token past its end.
void scriptToken(Builder& b, const Engine& e, const std::string& index) {
  std::vector<std::int64_t> script = tokenScript;
  script.push_back(e.stop);
  b.initializer("script", ints(script));
  b.initializer("lastEntry", ints({static_cast<std::int64_t>(tokenScript.size())}));
  b.initializer("firstEntry", ints({0}));
  b.node("Min", {index, "lastEntry"}, {"capped"});
  b.node("Max", {"capped", "firstEntry"}, {"entry"});
  b.node("Gather", {"script", "entry"}, {"token"});
}

// A row of 1024 cache positions with 1 at rows + column (int64 [1]).
void attentionRow(Builder& b, const std::string& column, const std::string& out) {
  b.initializer("positions", ints([] {
                  std::vector<std::int64_t> v(1024);
                  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int64_t>(i);
                  return v;
                }()));
  b.initializer("textStart", ints({conditioningRows}));
  b.node("Add", {column, "textStart"}, {"position"});
  b.node("Equal", {"positions", "position"}, {"atPosition"});
  b.node("Cast", {"atPosition"}, {out}, {{"to", std::int64_t{1}}});
}

std::string prefill(const Engine& e) {
  Builder b;
  b.input("inputs_embeds", DataType::float32, {e.batch, e.window, e.hidden});
  b.input("input_len", DataType::int32, {1});
  const std::string zero = touch(b, "inputs_embeds", DataType::float32, 3);
  b.initializer("index0", ints({0}));
  scriptToken(b, e, "index0");
  logitsOf(b, e, "token", zero);
  if (e.batch == 2) {
    b.initializer("column0", ints({0}));
    attentionRow(b, "column0", "attentionRow");
    if (damage.shortAttention) {
      b.initializer("attentionStart", ints({0}));
      b.initializer("attentionEnd", ints({200}));
      b.node("Slice", {"attentionRow", "attentionStart", "attentionEnd"}, {"shortRow"});
      b.initializer("attentionShape", ints({3, 200}));
      b.node("Expand", {"shortRow", "attentionShape"}, {"align_attn"});
      output(b, "align_attn", DataType::float32, {3, 200});
    } else {
      b.initializer("attentionShape", ints({3, 2, 1024}));
      b.node("Expand", {"attentionRow", "attentionShape"}, {"align_attn"});
      output(b, "align_attn", DataType::float32, {3, 2, 1024});
    }
  }
  // Every cache value is L: the decode reads it back from its state.
  b.node("Cast", {"input_len"}, {"lengthHalf"}, {{"to", std::int64_t{10}}});
  const std::int64_t cache = e.layers * e.perLayer;
  const std::int64_t kvK = damage.shortCache ? 1000 : cache;
  b.initializer("cacheShape", ints({cache}));
  b.initializer("kvKShape", ints({kvK}));
  b.node("Expand", {"lengthHalf", "kvKShape"}, {"kv_k"});
  b.node("Expand", {"lengthHalf", "cacheShape"}, {"kv_v"});
  output(b, "kv_k", DataType::float16, {kvK});
  output(b, "kv_v", DataType::float16, {cache});
  return b.bytes();
}

std::string decode(const Engine& e) {
  Builder b;
  b.input("inputs_embeds", DataType::float32, {e.batch, 1, e.hidden});
  b.input("cur_len", DataType::int32, {1});
  for (std::int64_t i = 0; i < e.layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) b.input(kind + std::to_string(i), stateType(), {e.perLayer});
  }
  const std::string zero = touch(b, "inputs_embeds", DataType::float32, 3);
  b.initializer("first", ints({0}));
  b.initializer("one", ints({1}));
  b.node("Slice", {"kv_k_0", "first", "one"}, {"lengthHalf"});  // float32 states hold 0
  b.node("Cast", {"lengthHalf"}, {"length"}, {{"to", std::int64_t{7}}});
  b.node("Cast", {"cur_len"}, {"current"}, {{"to", std::int64_t{7}}});
  b.node("Sub", {"current", "length"}, {"offset"});
  b.node("Add", {"offset", "one"}, {"step"});
  if (e.batch == 2) {
    // S = L − 2 − rows text columns. The script repeats until the walk of
    // one column a token reaches S − 3, the first column at which the
    // analyzer lets the stop token through; then the stop.
    b.initializer("fixedRows", ints({2 + conditioningRows}));
    b.node("Sub", {"length", "fixedRows"}, {"columns"});
    b.initializer("three", ints({3}));
    b.node("Sub", {"columns", "three"}, {"speechSteps"});
    b.initializer("scriptLength", ints({static_cast<std::int64_t>(tokenScript.size())}));
    b.node("Div", {"step", "scriptLength"}, {"rounds"});
    b.node("Mul", {"rounds", "scriptLength"}, {"roundStart"});
    b.node("Sub", {"step", "roundStart"}, {"cycled"});
    b.initializer("cycle", ints(tokenScript));
    b.node("Gather", {"cycle", "cycled"}, {"scripted"});
    b.node("Less", {"step", "speechSteps"}, {"speaking"});
    b.initializer("stopToken", ints({e.stop}));
    b.node("Where", {"speaking", "scripted", "stopToken"}, {"token"});
    logitsOf(b, e, "token", zero);
    b.node("Sub", {"columns", "one"}, {"lastColumn"});
    b.node("Min", {"step", "lastColumn"}, {"column"});
    attentionRow(b, "column", "attentionRow");
    b.initializer("attentionShape", ints({3, 1024}));
    b.node("Expand", {"attentionRow", "attentionShape"}, {"align_attn"});
    output(b, "align_attn", DataType::float32, {3, 1024});
  } else {
    scriptToken(b, e, "step");
    logitsOf(b, e, "token", zero);
  }
  for (std::int64_t i = 0; i < e.layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(i);
      b.node("Identity", {name}, {name + "_out"});
      b.output(name + "_out", stateType(), {e.perLayer});
    }
  }
  return b.bytes();
}

std::string flow(std::int64_t tokens, std::int64_t frames) {
  Builder b;
  b.input("tokens", DataType::int32, {1, tokens});
  b.input("token_len", DataType::int32, {1});
  b.input("prompt_len", DataType::int32, {1});
  b.input("prompt_feat", DataType::float32, {1, frames, 80});
  b.input("embedding", DataType::float32, {1, 192});
  b.input("z", DataType::float32, {1, 80, frames});
  const std::string zeros[] = {touch(b, "prompt_len", DataType::int32, 1),
                               touch(b, "prompt_feat", DataType::float32, 3),
                               touch(b, "embedding", DataType::float32, 2), touch(b, "z", DataType::float32, 3)};
  b.node("Add", {zeros[0], zeros[1]}, {"zeroA"});
  b.node("Add", {zeros[2], zeros[3]}, {"zeroB"});
  b.node("Add", {"zeroA", "zeroB"}, {"zero"});
  std::vector<std::int64_t> halfFrame(static_cast<std::size_t>(frames)), frame(static_cast<std::size_t>(frames));
  for (std::int64_t f = 0; f < frames; ++f) {
    halfFrame[static_cast<std::size_t>(f)] = f / 2;
    frame[static_cast<std::size_t>(f)] = f;
  }
  b.initializer("halfFrame", ints(halfFrame));
  b.initializer("frame", ints(frame));
  b.initializer("tokenRow", ints({tokens}));
  b.node("Reshape", {"tokens", "tokenRow"}, {"tokenList"});
  b.node("Gather", {"tokenList", "halfFrame"}, {"frameToken"});
  b.node("Cast", {"frameToken"}, {"frameValue"}, {{"to", std::int64_t{1}}});
  b.node("Cast", {"token_len"}, {"count"}, {{"to", std::int64_t{7}}});
  b.initializer("two", ints({2}));
  b.node("Mul", {"count", "two"}, {"used"});
  b.node("Less", {"frame", "used"}, {"inUse"});
  b.node("Cast", {"inUse"}, {"inUseValue"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"frameValue", "inUseValue"}, {"melRow"});
  b.node("Add", {"melRow", "zero"}, {"melRowTouched"});
  b.initializer("melShape", ints({1, 80, frames}));
  b.node("Expand", {"melRowTouched", "melShape"}, {"mel"});
  output(b, "mel", DataType::float32, {1, 80, frames});
  return b.bytes();
}

std::string vocoder(std::int64_t frames) {
  Builder b;
  const std::int64_t samples = 480 * frames;
  b.input("mel", DataType::float32, {1, 80, frames});
  b.input("phase_vec", DataType::float32, {1, 9, 1});
  b.input("noise", DataType::float32, {1, 9, samples});
  b.node("Add", {touch(b, "phase_vec", DataType::float32, 3), touch(b, "noise", DataType::float32, 3)}, {"zero"});
  b.initializer("melStart", ints({0, 0, 0}));
  b.initializer("melEnd", ints({1, 1, frames}));
  b.node("Slice", {"mel", "melStart", "melEnd"}, {"binZero"});
  b.initializer("frameRow", ints({frames}));
  b.node("Reshape", {"binZero", "frameRow"}, {"frameValues"});
  std::vector<std::int64_t> sampleFrame(static_cast<std::size_t>(samples));
  std::vector<float> withinFrame(static_cast<std::size_t>(samples));
  for (std::int64_t i = 0; i < samples; ++i) {
    sampleFrame[static_cast<std::size_t>(i)] = i / 480;
    withinFrame[static_cast<std::size_t>(i)] = static_cast<float>(i % 480);
  }
  b.initializer("sampleFrame", ints(sampleFrame));
  b.initializer("withinFrame", Tensor::of<float>({samples}, withinFrame));
  b.node("Gather", {"frameValues", "sampleFrame"}, {"value"});
  // k = value mod 240, in whole cycles per 480-sample frame.
  b.initializer("bins", Tensor::of<float>({1}, {240.0f}));
  b.node("Div", {"value", "bins"}, {"turns"});
  b.node("Floor", {"turns"}, {"wholeTurns"});
  b.node("Mul", {"wholeTurns", "bins"}, {"wrapped"});
  b.node("Sub", {"value", "wrapped"}, {"cycles"});
  b.node("Mul", {"cycles", "withinFrame"}, {"progress"});
  b.initializer("radiansPerStep", Tensor::of<float>({1}, {static_cast<float>(2.0 * 3.14159265358979323846 / 480.0)}));
  b.node("Mul", {"progress", "radiansPerStep"}, {"angle"});
  b.node("Sin", {"angle"}, {"wave"});
  b.initializer("level", Tensor::of<float>({1}, {0.5f}));
  b.node("Mul", {"wave", "level"}, {"quiet"});
  b.node("Add", {"quiet", "zero"}, {"audioRow"});
  b.initializer("audioShape", ints({1, samples}));
  b.node("Reshape", {"audioRow", "audioShape"}, {"audio"});
  output(b, "audio", DataType::float32, {1, samples});
  return b.bytes();
}

void writeModel(const fs::path& repository, std::string_view bundle, std::string onnx,
                std::vector<ml::StateMetadata> states = {}) {
  ml::test::TestFunction f;
  f.onnx = std::move(onnx);
  f.states = std::move(states);
  std::string name(bundle);
  name.resize(name.size() - std::string_view(".mlmodelc").size());
  ml::test::writeModelFolder(repository, name, {f});
}

std::vector<ml::StateMetadata> decodeStates(const Engine& e) {
  std::vector<ml::StateMetadata> states;
  for (std::int64_t i = 0; i < e.layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) {
      const std::string name = kind + std::to_string(i);
      states.push_back(ml::test::stateOf(
          name, damage.float32State ? ml::MultiArrayDataType::float32 : ml::MultiArrayDataType::float16, {e.perLayer},
          name, name + "_out"));
    }
  }
  return states;
}

void writeVoice(const fs::path& file, std::int64_t width) {
  testing::SafetensorsLayout layout;
  std::vector<float> features(promptTokens.size() * 2 * 80);
  for (std::size_t i = 0; i < features.size(); ++i) features[i] = static_cast<float>(i % 80) / 80.0f;
  layout.tensors.push_back(testing::patternedF16Tensor("t3_cond_emb", {1, conditioningRows, width}, 11));
  layout.tensors.push_back(
      testing::f32Tensor("prompt_feat", {1, static_cast<std::int64_t>(promptTokens.size() * 2), 80}, features));
  layout.tensors.push_back(
      testing::i32Tensor("prompt_token", {1, static_cast<std::int64_t>(promptTokens.size())}, promptTokens));
  layout.tensors.push_back(testing::f32Tensor("embedding", {1, 192}, std::vector<float>(192, 0.125f)));
  testing::writeSafetensors(file, layout);
}

void writeScript(const fs::path& repository) {
  std::string json = "{\"tokens\": [";
  for (std::size_t i = 0; i < tokenScript.size(); ++i) json += (i ? ", " : "") + std::to_string(tokenScript[i]);
  testing::writeTextFile(repository / "token_script.json", json + "]}\n");
}

// The seeded tables of each engine.
void writeTables(const fs::path& file) {
  testing::SafetensorsLayout tables;
  tables.tensors.push_back(testing::patternedF16Tensor("text_emb", {2454, 1024}, 1));
  tables.tensors.push_back(testing::patternedF16Tensor("speech_emb", {8194, 1024}, 2));
  tables.tensors.push_back(testing::patternedF16Tensor("text_pos_emb", {1, 256, 1024}, 3));
  tables.tensors.push_back(testing::patternedF16Tensor("speech_pos_emb", {1, 1024, 1024}, 4));
  testing::writeSafetensors(file, tables);
}

void writeNanoTables(const fs::path& file) {
  testing::SafetensorsLayout tables;
  tables.tensors.push_back(testing::patternedF16Tensor("text_emb", {50276, 768}, 5));
  tables.tensors.push_back(testing::patternedF16Tensor("speech_emb", {6563, 768}, 6));
  testing::writeSafetensors(file, tables);
}

void scripted(const fs::path& folder) {
  const fs::path hub = folder / "hub";
  const fs::path m = hub / "chatterbox-multilingual-coreml";
  fs::create_directories(m / "tables");
  writeModel(m, "T3-Prefill-T256-M1024-fp16.mlmodelc", prefill(multilingual));
  writeModel(m, "T3-Decode-M1024-fp16-stateful.mlmodelc", decode(multilingual), decodeStates(multilingual));
  writeModel(m, "Flow-N500-fp16.mlmodelc", flow(500, 1000));
  writeModel(m, "HiFT-T1000-fp16.mlmodelc", vocoder(1000));
  writeTables(m / "tables/tables.safetensors");
  writeVoice(m / "tables/voice-default.safetensors", 1024);
  fs::create_directories(m / "tokenizer");
  testing::writeTextFile(m / "tokenizer/grapheme_mtl_merged_expanded_v1.json",
                         testing::tokenizerJson(testing::scalarGraphemeTokenizer()).dump());
  writeScript(m);

  const fs::path n = hub / "chatterbox-nano-coreml";
  fs::create_directories(n / "tables");
  writeModel(n, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", prefill(nano));
  writeModel(n, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", decode(nano), decodeStates(nano));
  writeModel(n, "FlowMean-N500-fp16.mlmodelc", flow(500, 1000));
  writeModel(n, "HiFT-T1000-fp16.mlmodelc", vocoder(1000));
  writeModel(n, "FlowMean-N1000-fp16.mlmodelc", flow(1000, 2000));
  writeModel(n, "HiFT-T2000-fp16.mlmodelc", vocoder(2000));
  writeNanoTables(n / "tables/tables.safetensors");
  writeVoice(n / "tables/voice-default.safetensors", 768);
  fs::create_directories(n / "tokenizer");
  testing::writeNanoTokenizerFiles(testing::generatedByteLevelBpe(0), n / "tokenizer");
  writeScript(n);
}

void broken(const fs::path& folder) {
  struct Case {
    std::string name;
    Damage damage;
    std::function<void(const fs::path&)> write;
  };
  const auto m = [](std::string_view bundle, auto graph, bool states = false) {
    return [=](const fs::path& to) {
      writeModel(to, bundle, graph(), states ? decodeStates(multilingual) : std::vector<ml::StateMetadata>{});
    };
  };
  const auto prefillM = m("T3-Prefill-T256-M1024-fp16.mlmodelc", [] { return prefill(multilingual); });
  const auto decodeM = m(
      "T3-Decode-M1024-fp16-stateful.mlmodelc", [] { return decode(multilingual); }, true);
  const std::vector<Case> cases = {
      {"prefill-without-logits", {.missingOutput = "logits"}, prefillM},
      {"prefill-without-align_attn", {.missingOutput = "align_attn"}, prefillM},
      {"prefill-without-kv_k", {.missingOutput = "kv_k"}, prefillM},
      {"prefill-without-kv_v", {.missingOutput = "kv_v"}, prefillM},
      {"decode-without-logits", {.missingOutput = "logits"}, decodeM},
      {"decode-without-align_attn", {.missingOutput = "align_attn"}, decodeM},
      {"flow-without-mel", {.missingOutput = "mel"}, m("Flow-N500-fp16.mlmodelc", [] { return flow(500, 1000); })},
      {"vocoder-without-audio",
       {.missingOutput = "audio"},
       m("HiFT-T1000-fp16.mlmodelc", [] { return vocoder(1000); })},
      {"short-kv_k", {.shortCache = true}, prefillM},
      {"float32-state", {.float32State = true}, decodeM},
      {"short-align_attn", {.shortAttention = true}, prefillM},
      {"nano-long-logits",
       {.logitCount = 7000},
       [](const fs::path& to) { writeModel(to, "T3Nano-Prefill-T512-M1536-fp16.mlmodelc", prefill(nano)); }},
      {"truncated-tables-header",
       {},
       [](const fs::path& to) {
         fs::create_directories(to / "tables");
         testing::writeTextFile(to / "tables/tables.safetensors", std::string("\x10\0\0", 3));
       }},
  };
  for (const Case& c : cases) {
    damage = c.damage;
    fs::create_directories(folder / c.name);
    c.write(folder / c.name);
  }
  damage = {};
}

// Uniform weights in ±1/√fanIn from one SplitMix64 stream per tensor.
Tensor randomWeights(std::int64_t fanIn, std::int64_t fanOut, std::uint64_t seed) {
  SplitMix64 rng(seed);
  const float scale = 1.0f / std::sqrt(static_cast<float>(fanIn));
  std::vector<float> values(static_cast<std::size_t>(fanIn * fanOut));
  for (float& v : values) v = (static_cast<float>(rng.next() >> 40) * 0x1.0p-23f - 1.0f) * scale;
  return Tensor::of<float>({fanIn, fanOut}, values);
}

// A pre-norm transformer decode step at the engine's real widths: per layer
// attention over the state's cache (the new key and value scattered in at
// "cur_len"), then a feed-forward of four times the width. Weights are
// float32 so the CPU runs plain sgemv; the caches stay float16 as the
// engines require.
std::string benchDecode(const Engine& e, std::uint64_t seed) {
  Builder b;
  const std::int64_t B = e.batch, W = e.hidden, H = e.heads, D = W / H, P = e.positions();
  b.input("inputs_embeds", DataType::float32, {B, 1, W});
  b.input("cur_len", DataType::int32, {1});
  for (std::int64_t i = 0; i < e.layers; ++i) {
    for (const char* kind : {"kv_k_", "kv_v_"}) b.input(kind + std::to_string(i), DataType::float16, {e.perLayer});
  }
  b.initializer("ones", Tensor::of<float>({W}, std::vector<float>(static_cast<std::size_t>(W), 1.0f)));
  b.initializer("zeros", Tensor::of<float>({W}, std::vector<float>(static_cast<std::size_t>(W), 0.0f)));
  b.initializer("cacheShape", ints({B, H, P, D}));
  b.initializer("stateShape", ints({e.perLayer}));
  b.initializer("newShape", ints({B, H, 1, D}));
  b.initializer("queryShape", ints({B, H, D, 1}));
  b.initializer("rowShape", ints({B, H, 1, P}));
  b.initializer("hiddenShape", ints({B, 1, W}));
  b.initializer("scale", Tensor::of<float>({1}, {1.0f / std::sqrt(static_cast<float>(D))}));
  // ScatterND indices (b, h, cur_len) for the one new row of each head.
  std::vector<std::int64_t> base;
  for (std::int64_t bb = 0; bb < B; ++bb) {
    for (std::int64_t h = 0; h < H; ++h) base.insert(base.end(), {bb, h, 0});
  }
  b.initializer("indexBase", Tensor::of<std::int64_t>({B, H, 1, 3}, base));
  b.initializer("positionAxis", ints({0, 0, 1}));
  b.node("Cast", {"cur_len"}, {"current"}, {{"to", std::int64_t{7}}});
  b.node("Mul", {"current", "positionAxis"}, {"indexOffset"});
  b.node("Add", {"indexBase", "indexOffset"}, {"rowIndex"});
  // Positions after cur_len are masked out.
  std::vector<std::int64_t> positions(static_cast<std::size_t>(P));
  for (std::int64_t p = 0; p < P; ++p) positions[static_cast<std::size_t>(p)] = p;
  b.initializer("positions", ints(positions));
  b.node("LessOrEqual", {"positions", "current"}, {"visible"});
  b.initializer("open", Tensor::of<float>({1}, {0.0f}));
  b.initializer("closed", Tensor::of<float>({1}, {-1e9f}));
  b.node("Where", {"visible", "open", "closed"}, {"mask"});

  std::uint64_t stream = seed;
  std::string x = "inputs_embeds";
  for (std::int64_t i = 0; i < e.layers; ++i) {
    const std::string l = "l" + std::to_string(i) + "_";
    const auto weight = [&](const std::string& name, std::int64_t in, std::int64_t out) {
      b.initializer(l + "w" + name, randomWeights(in, out, ++stream));
      return l + "w" + name;
    };
    b.node("LayerNormalization", {x, "ones", "zeros"}, {l + "norm1"});
    for (const char* part : {"q", "k", "v"}) b.node("MatMul", {l + "norm1", weight(part, W, W)}, {l + part});
    b.node("Reshape", {l + "q", "queryShape"}, {l + "query"});
    for (const char* kind : {"k", "v"}) {
      const std::string state = std::string("kv_") + kind + "_" + std::to_string(i);
      b.node("Cast", {l + kind}, {l + kind + "Half"}, {{"to", std::int64_t{10}}});
      b.node("Reshape", {l + kind + "Half", "newShape"}, {l + kind + "Row"});
      b.node("Reshape", {state, "cacheShape"}, {l + kind + "Cache"});
      b.node("ScatterND", {l + kind + "Cache", "rowIndex", l + kind + "Row"}, {l + kind + "Updated"});
      b.node("Reshape", {l + kind + "Updated", "stateShape"}, {state + "_out"});
      b.output(state + "_out", DataType::float16, {e.perLayer});
      b.node("Cast", {l + kind + "Updated"}, {l + kind + "Float"}, {{"to", std::int64_t{1}}});
    }
    b.node("MatMul", {l + "kFloat", l + "query"}, {l + "scores"});  // [B, H, P, 1]
    b.node("Reshape", {l + "scores", "rowShape"}, {l + "scoreRow"});
    b.node("Mul", {l + "scoreRow", "scale"}, {l + "scaled"});
    b.node("Add", {l + "scaled", "mask"}, {l + "masked"});
    b.node("Softmax", {l + "masked"}, {l + "probs"});
    b.node("MatMul", {l + "probs", l + "vFloat"}, {l + "heads"});  // [B, H, 1, D]
    b.node("Reshape", {l + "heads", "hiddenShape"}, {l + "joined"});
    b.node("MatMul", {l + "joined", weight("o", W, W)}, {l + "attended"});
    b.node("Add", {x, l + "attended"}, {l + "mid"});
    b.node("LayerNormalization", {l + "mid", "ones", "zeros"}, {l + "norm2"});
    b.node("MatMul", {l + "norm2", weight("up", W, 4 * W)}, {l + "up"});
    b.node("Sigmoid", {l + "up"}, {l + "gate"});
    b.node("Mul", {l + "up", l + "gate"}, {l + "act"});
    b.node("MatMul", {l + "act", weight("down", 4 * W, W)}, {l + "down"});
    b.node("Add", {l + "mid", l + "down"}, {l + "out"});
    if (B == 2 && i == e.layers / 3) {
      // The alignment heads: the conditional row's first three.
      b.initializer("alignStart", ints({0, 0, 0, 0}));
      b.initializer("alignEnd", ints({1, 3, 1, P}));
      b.node("Slice", {l + "probs", "alignStart", "alignEnd"}, {"alignHeads"});
      b.initializer("alignShape", ints({3, P}));
      b.node("Reshape", {"alignHeads", "alignShape"}, {"align_attn"});
      b.output("align_attn", DataType::float32, {3, P});
    }
    x = l + "out";
  }
  b.node("LayerNormalization", {x, "ones", "zeros"}, {"finalNorm"});
  b.initializer("head", randomWeights(W, e.vocabulary, ++stream));
  b.node("MatMul", {"finalNorm", "head"}, {"headOut"});
  b.initializer("logitsShape", ints({1, B, e.vocabulary}));
  b.node("Reshape", {"headOut", "logitsShape"}, {"logits"});
  b.output("logits", DataType::float32, {1, B, e.vocabulary});
  return b.bytes();
}

// The decode models at real width with random weights, and the tables the
// step embeddings read, for the decode-step benchmarks. The flow and vocoder
// are left out: their real widths are unknown here and no benchmark runs
// them at size.
void bench(const fs::path& folder) {
  const fs::path m = folder / "multilingual";
  fs::create_directories(m / "tables");
  writeTables(m / "tables/tables.safetensors");
  writeModel(m, "T3-Decode-M1024-fp16-stateful.mlmodelc", benchDecode(multilingual, 100), decodeStates(multilingual));

  const fs::path n = folder / "nano";
  fs::create_directories(n / "tables");
  writeNanoTables(n / "tables/tables.safetensors");
  writeModel(n, "T3Nano-Decode-M1536-fp16-stateful.mlmodelc", benchDecode(nano, 200), decodeStates(nano));
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_chatterbox_models",
                                             {{"scripted", scripted}, {"broken", broken}, {"--bench", bench}});
}
