// Writes the LuxTts model repository, deterministically (the same bytes on
// every run):
//
//   make_luxtts_models scripted <folder>  <folder>/hub/luxtts-coreml/ in the
//       hub's layout: "gpu/" and "ane/" text encoders and decoders,
//       "vocoder/Vocoder282" and "Vocoder555", "tokens.txt" and
//       "config.json". Hand-made graphs whose behaviour
//       LuxTtsScriptedModels.h states: embeddings carry the token ids, the
//       decoder's velocity lands every generated frame on its token's level
//       (with a silent gap planted when one noise value is high), and the
//       vocoder sounds 512 samples per column at that level, silent for the
//       pad and the pause marks.
//   make_luxtts_models broken <folder>    <folder>/<case>/<model> with the one
//       damaged model of each failure, to put in place of the scripted one:
//       each model without its output, with its output of rank 1, or with
//       an Int32 output.
//   make_luxtts_models --bench <folder>   <folder>/luxtts/, a "gpu" models
//       repository at widths of our choice (the real ones are unknown here),
//       with random weights, for the benchmarks: the text encoder embeds 64
//       ids in 256 values and runs 2 pre-norm transformer layers (4 heads,
//       feed-forward 1024) to 100 values; the decoder projects its three
//       100-value inputs to 256, adds the time and guidance, and runs 4 such
//       layers over the 1024 frames (masked by the padding) to the 100-value
//       velocity; each vocoder lifts a column to 256, runs 3 feed-forward
//       blocks of 1024 and writes 512 samples through a tanh. Made at
//       benchmark time into the build tree, never by CI.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/LuxTts/models/LuxTtsScriptedModels.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace ml = platform::ml;
namespace lm = dezerezizi::luxtts_models;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;

// Fixed sizes of the graphs: token slots, feature frames, bands per frame and audio samples per
// mel column. A 282-column vocoder thus writes 282 × 512 = 144384 samples.
constexpr std::int64_t kSlots = 256;
constexpr std::int64_t kFrames = 1024;
constexpr std::int64_t kDim = 100;
constexpr std::int64_t kSamplesPerColumn = 512;

// What the next graph's output gets wrong (broken profile).
enum class Damage { none, missing, rankOne, int32 };
// Read by finish while a graph is being built, so it must be set before the graph function is
// called and put back to none afterwards.
Damage damage = Damage::none;

// The graph's output `value` as `name` of `shape`, unless the damage
// leaves it out, flattens it or makes it Int32.
void finish(Builder& b, const std::string& value, const std::string& name, const std::vector<std::int64_t>& shape) {
  std::vector<Builder::DimEntry> dims(shape.begin(), shape.end());
  switch (damage) {
    case Damage::none:
      b.node("Identity", {value}, {name});
      b.output(name, DataType::float32, dims);
      return;
    case Damage::missing:
      // The value still leaves the graph, under another name, so the graph keeps an output while
      // `name` is absent.
      b.node("Identity", {value}, {name + "_unused"});
      b.output(name + "_unused", DataType::float32, dims);
      return;
    case Damage::rankOne: {
      // The element count stays the same and only the rank changes: {1, 256, 100} becomes {25600}.
      std::int64_t count = 1;
      for (const std::int64_t d : shape) count *= d;
      b.initializer(name + "_flat", Tensor::of<std::int64_t>({1}, {count}));
      b.node("Reshape", {value, name + "_flat"}, {name});
      b.output(name, DataType::float32, {count});
      return;
    }
    case Damage::int32:
      // 6 is INT32 in ONNX's element type numbering; 1 and 7, used by the casts further down, are
      // FLOAT and INT64.
      b.node("Cast", {value}, {name}, {{"to", std::int64_t{6}}});
      b.output(name, DataType::int32, dims);
      return;
  }
}

using dezerezizi::generators::ints;
// One element of rank 1, not rank 0; it broadcasts against tensors of higher rank without changing
// their shape.
Tensor scalar(float value) { return Tensor::of<float>({1}, {value}); }

// `input` × 0 added to `value`, so the graph reads every input it declares.
std::string touched(Builder& b, const std::string& value, const std::string& input) {
  // The product is reduced over all axes to a single 0 of rank 0, so the Add leaves the shape and
  // the numbers of `value` alone whatever the input's shape. This holds for finite input only,
  // since infinity × 0 is NaN.
  const std::string zero = b.fresh(input + "_zero");
  b.initializer(zero + "_k", scalar(0.0f));
  b.node("Mul", {input, zero + "_k"}, {zero});
  const std::string first = b.fresh(input + "_first");
  b.node("ReduceMax", {zero}, {first}, {{"keepdims", std::int64_t{0}}});
  const std::string out = b.fresh(value + "_touched");
  b.node("Add", {value, first}, {out});
  return out;
}

// Multiplies each slot's id by 0.1 and repeats the result over the 100 values of its row, so id 20
// gives a row of 2.0. The slots do not influence one another.
std::string scriptedEncoder() {
  Builder b;
  b.input("tokens", DataType::int32, {1, kSlots});
  b.input("padding_mask", DataType::float32, {1, kSlots});
  b.node("Cast", {"tokens"}, {"ids"}, {{"to", std::int64_t{1}}});
  b.initializer("perId", scalar(lm::embeddingPerId));
  b.node("Mul", {"ids", "perId"}, {"levels"});
  const std::string levels = touched(b, "levels", "padding_mask");
  // {1, 256} becomes {1, 256, 1}, which Expand can then stretch along the last axis.
  b.initializer("columnAxis", ints({2}));
  b.node("Unsqueeze", {levels, "columnAxis"}, {"column"});
  b.initializer("embedShape", ints({1, kSlots, kDim}));
  b.node("Expand", {"column", "embedShape"}, {"embeds"});
  finish(b, "embeds", "token_embeds", {1, kSlots, kDim});
  return b.bytes();
}

// Works out where each frame should end (its target, or 0 inside a planted gap) and returns the
// constant velocity that gets it there in the time left. The graph has no memory between steps, so
// the gap decision is derived afresh from x, t and the conditions, and must come out the same on
// each step.
std::string scriptedDecoder() {
  Builder b;
  b.input("t", DataType::float32, {1});
  b.input("x", DataType::float32, {1, kFrames, kDim});
  b.input("text_condition", DataType::float32, {1, kFrames, kDim});
  b.input("speech_condition", DataType::float32, {1, kFrames, kDim});
  b.input("guidance_scale", DataType::float32, {1});
  b.input("padding_mask", DataType::float32, {1, kFrames});
  b.initializer("one", scalar(1.0f));
  b.node("Add", {"text_condition", "speech_condition"}, {"target"});
  // The time left, used as a divisor twice below, so t must stay below 1.
  b.node("Sub", {"one", "t"}, {"remaining"});
  // The noise of frame 0, band 0: x = (1 − t)·n + t·target on every step.
  b.initializer("origin", ints({0, 0, 0}));
  // Slice from 0 to 1 on all three axes keeps rank 3, so x00 and target00 are {1, 1, 1}.
  b.initializer("originEnd", ints({1, 1, 1}));
  b.node("Slice", {"x", "origin", "originEnd"}, {"x00"});
  b.node("Slice", {"target", "origin", "originEnd"}, {"target00"});
  // Solves the line above for n. With t = 0.5, target 2 and noise 1, x is 1.5, and (1.5 − 0.5 × 2)
  // / 0.5 gives back 1, which is above 0.8 and turns the gap on. It needs frame 0 to lie outside
  // the gap, because a silenced frame moves toward 0 and not toward its target.
  b.node("Mul", {"t", "target00"}, {"travelled"});
  b.node("Sub", {"x00", "travelled"}, {"noiseScaled"});
  b.node("Div", {"noiseScaled", "remaining"}, {"noise00"});
  b.initializer("threshold", scalar(lm::gapNoiseThreshold));
  b.node("Greater", {"noise00", "threshold"}, {"gapOn"});
  b.node("Cast", {"gapOn"}, {"gapFlag"}, {{"to", std::int64_t{1}}});
  b.initializer("flagShape", ints({1, 1}));
  // Brought from {1, 1, 1} down to {1, 1}, so that multiplying by the {1, 1024} gapRows keeps rank
  // 2.
  b.node("Reshape", {"gapFlag", "flagShape"}, {"gapFlag2"});
  // F: rows of the prompt's features; E: used frames; the gap sits around
  // F + floor((E − F) / 2).
  b.node("Abs", {"speech_condition"}, {"speechMagnitude"});
  // A row counts as prompt when any of its bands is nonzero; the Abs before it lets rows of
  // negative features count too. The axes are an attribute here but an input for ReduceSum below,
  // which fits only the ONNX opsets that define the two operators that way.
  b.node("ReduceMax", {"speechMagnitude"}, {"rowPeak"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});
  b.initializer("zeroLevel", scalar(0.0f));
  b.node("Greater", {"rowPeak", "zeroLevel"}, {"isPrompt"});
  b.node("Cast", {"isPrompt"}, {"promptRows"}, {{"to", std::int64_t{1}}});
  b.initializer("frameAxis", ints({1}));
  b.node("ReduceSum", {"promptRows", "frameAxis"}, {"F"}, {{"keepdims", std::int64_t{1}}});
  // The mask is 1 on unused frames, so its complement sums to the number of used ones.
  b.node("Sub", {"one", "padding_mask"}, {"used"});
  b.node("ReduceSum", {"used", "frameAxis"}, {"E"}, {{"keepdims", std::int64_t{1}}});
  b.node("Sub", {"E", "F"}, {"D"});
  b.initializer("half", scalar(0.5f));
  b.node("Mul", {"D", "half"}, {"halfD"});
  // Keeps the middle on a whole frame. With F = 100 and E = 301, D is 201, half of it 100.5,
  // rounded down 100, and the middle is frame 200.
  b.node("Floor", {"halfD"}, {"halfDown"});
  b.node("Add", {"F", "halfDown"}, {"middle"});
  // An integer division, so gapFrames has to be even for the gap to have exactly that length.
  b.initializer("halfGap", scalar(static_cast<float>(lm::gapFrames / 2)));
  b.node("Sub", {"middle", "halfGap"}, {"gapStart"});
  b.node("Add", {"middle", "halfGap"}, {"gapEnd"});
  std::vector<float> index(kFrames);
  for (std::int64_t f = 0; f < kFrames; ++f) index[static_cast<std::size_t>(f)] = static_cast<float>(f);
  b.initializer("frameIndex", Tensor::of<float>({1, kFrames}, index));
  // The start is included and the end is not: around middle 200 the gap is frames 194 to 205,
  // which makes 12.
  b.node("GreaterOrEqual", {"frameIndex", "gapStart"}, {"afterStart"});
  b.node("Less", {"frameIndex", "gapEnd"}, {"beforeEnd"});
  b.node("And", {"afterStart", "beforeEnd"}, {"inGap"});
  b.node("Cast", {"inGap"}, {"gapRows"}, {{"to", std::int64_t{1}}});
  // A product of two 0 or 1 flags, so a frame is silenced only when it lies in the gap and the
  // noise turned the gap on.
  b.node("Mul", {"gapRows", "gapFlag2"}, {"silenced"});
  b.node("Sub", {"one", "silenced"}, {"kept"});
  b.initializer("bandAxis", ints({2}));
  b.node("Unsqueeze", {"kept", "bandAxis"}, {"keptRows"});
  b.node("Mul", {"target", "keptRows"}, {"aim"});
  // Moving x by this velocity for the remaining 1 − t ends on the aim, whatever x was; a step of
  // just that length therefore removes errors left by earlier ones.
  b.node("Sub", {"aim", "x"}, {"toAim"});
  b.node("Div", {"toAim", "remaining"}, {"velocity"});
  finish(b, touched(b, "velocity", "guidance_scale"), "v", {1, kFrames, kDim});
  return b.bytes();
}

// Reads only band 0 of each column, rounds it to an id and writes that id's constant level for 512
// samples. Id 14, "a", sounds at 0.14, while id 7, the comma, gives 0.
std::string scriptedVocoder(std::int64_t bucket) {
  Builder b;
  b.input("mel", DataType::float32, {1, kDim, bucket});
  b.initializer("bandStart", ints({0, 0, 0}));
  // Bands are axis 1 and columns axis 2 here, the other way round from the decoder's output, so
  // this cuts one band across all columns.
  b.initializer("bandEnd", ints({1, 1, bucket}));
  b.node("Slice", {"mel", "bandStart", "bandEnd"}, {"band0"});
  b.initializer("columnShape", ints({bucket}));
  b.node("Reshape", {"band0", "columnShape"}, {"level"});
  // Takes up small float errors from the steps before: a level of 19.98 still counts as id 20.
  b.node("Round", {"level"}, {"rounded"});
  // Voiced by id: entry 0 for levels below 0, entry V + 1 for those past
  // the vocabulary, entry k + 1 for id k.
  const auto& symbols = lm::vocabulary();
  const auto V = static_cast<std::int64_t>(symbols.size());
  // The extra entry at each end stays 0, so levels outside the vocabulary are silent without a
  // separate test in the graph.
  std::vector<float> voiced(static_cast<std::size_t>(V) + 2, 0.0f);
  for (std::int64_t id = 0; id < V; ++id) {
    bool silent = false;
    for (const std::string_view s : lm::silentSymbols) silent = silent || symbols[static_cast<std::size_t>(id)] == s;
    voiced[static_cast<std::size_t>(id) + 1] = silent ? 0.0f : 1.0f;
  }
  b.initializer("voicedTable", Tensor::of<float>({V + 2}, voiced));
  b.initializer("lowest", scalar(-1.0f));
  b.initializer("highest", scalar(static_cast<float>(V)));
  // With 61 symbols the level is held to −1 … 61, which becomes entry 0 … 62 of the 63 after
  // adding one. Level 70 lands on entry 62 and is silent. Without the limits, Gather could be
  // given an index outside the table.
  b.node("Max", {"rounded", "lowest"}, {"aboveLowest"});
  b.node("Min", {"aboveLowest", "highest"}, {"clamped"});
  b.initializer("one", scalar(1.0f));
  b.node("Add", {"clamped", "one"}, {"entryValue"});
  // Gather takes integer indices only.
  b.node("Cast", {"entryValue"}, {"entry"}, {{"to", std::int64_t{7}}});
  b.node("Gather", {"voicedTable", "entry"}, {"isVoiced"});
  b.initializer("perLevel", scalar(lm::samplePerLevel));
  // Uses the rounded level from before the limits; for levels outside the vocabulary the factor
  // isVoiced is 0, so the result is 0 anyway.
  b.node("Mul", {"rounded", "perLevel"}, {"sound"});
  b.node("Mul", {"sound", "isVoiced"}, {"value"});
  b.initializer("sampleAxis", ints({1}));
  b.node("Unsqueeze", {"value", "sampleAxis"}, {"valueColumn"});
  b.initializer("blockShape", ints({bucket, kSamplesPerColumn}));
  // One row of 512 equal samples per column. The Reshape that follows reads row by row, which puts
  // the columns one after another in time.
  b.node("Expand", {"valueColumn", "blockShape"}, {"block"});
  b.initializer("audioShape", ints({1, bucket * kSamplesPerColumn}));
  b.node("Reshape", {"block", "audioShape"}, {"samples"});
  finish(b, "samples", "audio", {1, bucket * kSamplesPerColumn});
  return b.bytes();
}

// "<parent>/<relative>.mlmodelc" from the graph.
void writeModel(const fs::path& parent, const std::string& relative, std::string onnx) {
  // `relative` must end in ".mlmodelc": those nine characters are cut off the file name
  // unconditionally, because writeModelFolder is given the bare name.
  ml::test::TestFunction f;
  f.onnx = std::move(onnx);
  const fs::path path = parent / relative;
  fs::create_directories(path.parent_path());
  std::string name = path.filename().string();
  name.resize(name.size() - std::string_view(".mlmodelc").size());
  ml::test::writeModelFolder(path.parent_path(), name, {f});
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Binary mode keeps "\n" as it is on platforms that would write "\r\n"; the tokenizer refuses an
  // id followed by "\r".
  std::ofstream out(file, std::ios::binary);
  out << text;
  // Also catches a file that could not be opened, since the stream is then already in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeSideFiles(const fs::path& repository) {
  writeText(repository / "tokens.txt", lm::tokensText());
  writeText(repository / "config.json",
            "{\"feat_dim\": 100, \"sampling_rate\": 24000, \"vocoder_sampling_rate\": 48000, \"hop_length\": 256}\n");
}

// Both variants get the same graphs, so a pass gives the same behaviour whichever one is loaded.
void scripted(const fs::path& folder) {
  const fs::path repository = folder / "hub" / "luxtts-coreml";
  for (const char* variant : {"gpu", "ane"}) {
    writeModel(repository, std::string(variant) + "/TextEncoder.mlmodelc", scriptedEncoder());
    writeModel(repository, std::string(variant) + "/FmDecoder.mlmodelc", scriptedDecoder());
  }
  writeModel(repository, "vocoder/Vocoder282.mlmodelc", scriptedVocoder(282));
  writeModel(repository, "vocoder/Vocoder555.mlmodelc", scriptedVocoder(555));
  writeSideFiles(repository);
}

// Builds each of the three graphs with each of the three damages, nine folders in all, each
// holding a single model. Only the 282-column vocoder has damaged forms.
void broken(const fs::path& folder) {
  struct Model {
    const char* stem;
    const char* output;
    // A plain function pointer, so that the graph is built when called and not when the table is
    // made. The vocoder's lambda converts to it because it captures nothing.
    std::string (*graph)();
  };
  const Model models[] = {
      {"TextEncoder", "token_embeds", scriptedEncoder},
      {"FmDecoder", "v", scriptedDecoder},
      {"Vocoder282", "audio", [] { return scriptedVocoder(282); }},
  };
  struct Kind {
    const char* name;
    Damage damage;
  };
  const Kind kinds[] = {{"without", Damage::missing}, {"rank1", Damage::rankOne}, {"int32", Damage::int32}};
  for (const Model& model : models) {
    for (const Kind& kind : kinds) {
      // Must come before model.graph(), which reads it through finish.
      damage = kind.damage;
      // "TextEncoder-without-token_embeds", "FmDecoder-rank1-v", ...
      const std::string name = std::string(model.stem) + "-" + kind.name + "-" + model.output;
      writeModel(folder / name, std::string(model.stem) + ".mlmodelc", model.graph());
    }
  }
  // Graphs built later in the same process are whole again.
  damage = Damage::none;
}

// ---- The bench profile

constexpr std::int64_t kBenchWidth = 256;
// Must divide the width: 256 / 4 gives heads of 64 values.
constexpr std::int64_t kBenchHeads = 4;
constexpr std::int64_t kBenchFeedForward = 1024;

// Uniform weights in ±1/√fanIn from one SplitMix64 stream per tensor.
Tensor benchWeights(std::int64_t fanIn, std::int64_t fanOut, std::uint64_t seed) {
  // The shift leaves 24 random bits, which a float holds exactly. Times 2^-23 they cover 0 up to
  // but not including 2, and less 1 they cover −1 up to 1. For a fan-in of 256 the scale is 1/16,
  // so weights lie within ±0.0625.
  dezerezizi::SplitMix64 rng(seed);
  const float scale = 1.0f / std::sqrt(static_cast<float>(fanIn));
  std::vector<float> values(static_cast<std::size_t>(fanIn * fanOut));
  for (float& v : values) v = (static_cast<float>(rng.next() >> 40) * 0x1.0p-23f - 1.0f) * scale;
  return Tensor::of<float>({fanIn, fanOut}, values);
}

// Layers of the bench graphs, written into one builder. Each method appends nodes and returns the
// name of its result, which the caller passes to the next. Names are built from the given prefix,
// so a prefix may be used only once per graph. The methods also share the seed counter, so adding
// or moving a linear call changes the weights of the ones after it.
struct BenchGraph {
  Builder b;
  std::uint64_t stream;
  explicit BenchGraph(std::uint64_t seed) : stream(seed) {
    // Serve all the norms of the graph as scale and bias, so normalization has no weights of its
    // own.
    b.initializer("ones", Tensor::of<float>({kBenchWidth}, std::vector<float>(kBenchWidth, 1.0f)));
    b.initializer("zeros", Tensor::of<float>({kBenchWidth}, std::vector<float>(kBenchWidth, 0.0f)));
  }
  std::string linear(const std::string& x, std::int64_t in, std::int64_t out, const std::string& name) {
    // The counter is raised first, so the first tensor uses the seed after the constructor's. A
    // graph's own tables use seeds below that start and so share no stream with its layers.
    b.initializer(name + "_w", benchWeights(in, out, ++stream));
    b.node("MatMul", {x, name + "_w"}, {name});
    return name;
  }
  std::string norm(const std::string& x, const std::string& name) {
    b.node("LayerNormalization", {x, "ones", "zeros"}, {name}, {{"axis", std::int64_t{-1}}});
    return name;
  }
  // x += FFN(norm(x)), a sigmoid-gated feed-forward.
  std::string feedForward(const std::string& x, const std::string& p) {
    const std::string up = linear(norm(x, p + "n2"), kBenchWidth, kBenchFeedForward, p + "up");
    // The gate comes from the same values it multiplies, so the activation is x × sigmoid(x).
    b.node("Sigmoid", {up}, {p + "gate"});
    b.node("Mul", {up, p + "gate"}, {p + "act"});
    const std::string down = linear(p + "act", kBenchFeedForward, kBenchWidth, p + "down");
    // Adds to the x from before the norm, which keeps the residual path free of normalization.
    b.node("Add", {x, down}, {p + "out"});
    return p + "out";
  }
  // x += attention(norm(x)) over `length` positions, `bias` [1, 1, 1, length]
  // added to the scores.
  std::string attention(const std::string& x, std::int64_t length, const std::string& bias, const std::string& p) {
    const std::int64_t headWidth = kBenchWidth / kBenchHeads;
    const std::string n = norm(x, p + "n1");
    const std::string split = p + "splitShape";
    b.initializer(split, ints({1, length, kBenchHeads, headWidth}));
    std::string heads[3];
    const char* parts[] = {"q", "k", "v"};
    for (int i = 0; i < 3; ++i) {
      const std::string projected = linear(n, kBenchWidth, kBenchWidth, p + parts[i]);
      b.node("Reshape", {projected, split}, {projected + "4"});
      // The keys are turned to {1, 4, 64, length} while queries and values become {1, 4, length,
      // 64}. Queries times keys then give {1, 4, length, length} scores without another transpose.
      const std::vector<std::int64_t> perm = i == 1 ? std::vector<std::int64_t>{0, 2, 3, 1}
                                                    : std::vector<std::int64_t>{0, 2, 1, 3};
      b.node("Transpose", {projected + "4"}, {projected + "h"}, {{"perm", perm}});
      heads[i] = projected + "h";
    }
    b.node("MatMul", {heads[0], heads[1]}, {p + "scores"});
    // One over the root of the head width, for 64 values 0.125.
    b.initializer(p + "scale", scalar(1.0f / std::sqrt(static_cast<float>(headWidth))));
    b.node("Mul", {p + "scores", p + "scale"}, {p + "scaled"});
    // Goes in before the softmax, so that unused positions get a weight of practically 0 and the
    // rest still sum to 1. The bias broadcasts over heads and queries, masking keys only.
    b.node("Add", {p + "scaled", bias}, {p + "masked"});
    b.node("Softmax", {p + "masked"}, {p + "probs"}, {{"axis", std::int64_t{-1}}});
    b.node("MatMul", {p + "probs", heads[2]}, {p + "mixed"});
    // Brings the heads back next to their position before they are joined; reshaping straight away
    // would mix values of different positions.
    b.node("Transpose", {p + "mixed"}, {p + "mixedT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1, 3}}});
    b.initializer(p + "joinShape", ints({1, length, kBenchWidth}));
    b.node("Reshape", {p + "mixedT", p + "joinShape"}, {p + "joined"});
    const std::string out = linear(p + "joined", kBenchWidth, kBenchWidth, p + "o");
    b.node("Add", {x, out}, {p + "res"});
    return p + "res";
  }
  // [1, length] padding mask (1 = unused) to a [1, 1, 1, length] score bias.
  std::string maskBias(const std::string& mask, std::int64_t length) {
    // These names carry no prefix, so a graph may call this once and then share the result among
    // its layers.
    b.initializer("maskPenalty", scalar(-1e9f));
    b.node("Mul", {mask, "maskPenalty"}, {"maskScaled"});
    b.initializer("biasShape", ints({1, 1, 1, length}));
    b.node("Reshape", {"maskScaled", "biasShape"}, {"scoreBias"});
    return "scoreBias";
  }
};

// Looks up a 256-value row per token, runs the two layers over all 256 slots and projects to 100
// values. It declares its output directly and not through finish, as the other bench graphs do, so
// `damage` has no effect on it.
std::string benchEncoder() {
  BenchGraph g(1000);
  Builder& b = g.b;
  b.input("tokens", DataType::int32, {1, kSlots});
  b.input("padding_mask", DataType::float32, {1, kSlots});
  b.initializer("table", benchWeights(64, kBenchWidth, 999));
  b.node("Cast", {"tokens"}, {"ids"}, {{"to", std::int64_t{7}}});
  // Larger ids use row 63, the last of the 64-row table. The 61 ids that writeSideFiles writes all
  // fit below it.
  b.initializer("idLimit", Tensor::of<std::int64_t>({1}, {63}));
  b.node("Min", {"ids", "idLimit"}, {"safeIds"});
  b.node("Gather", {"table", "safeIds"}, {"embedded"});
  const std::string bias = g.maskBias("padding_mask", kSlots);
  std::string x = "embedded";
  for (int layer = 0; layer < 2; ++layer) {
    const std::string p = "l" + std::to_string(layer) + "_";
    // Attention is the inner call and so comes first; both can share prefix p because their
    // suffixes differ.
    x = g.feedForward(g.attention(x, kSlots, bias, p), p);
  }
  const std::string out = g.linear(g.norm(x, "final"), kBenchWidth, kDim, "head");
  b.node("Identity", {out}, {"token_embeds"});
  b.output("token_embeds", DataType::float32, {1, kSlots, kDim});
  return b.bytes();
}

std::string benchDecoder() {
  BenchGraph g(2000);
  Builder& b = g.b;
  b.input("t", DataType::float32, {1});
  b.input("x", DataType::float32, {1, kFrames, kDim});
  b.input("text_condition", DataType::float32, {1, kFrames, kDim});
  b.input("speech_condition", DataType::float32, {1, kFrames, kDim});
  b.input("guidance_scale", DataType::float32, {1});
  b.input("padding_mask", DataType::float32, {1, kFrames});
  // Joined along the last axis to {1, 1024, 300}, which is why the projection takes 3 × kDim
  // inputs.
  b.node("Concat", {"x", "text_condition", "speech_condition"}, {"joinedInputs"}, {{"axis", std::int64_t{-1}}});
  const std::string lifted = g.linear("joinedInputs", 3 * kDim, kBenchWidth, "lift");
  // A fan-in of 1 makes a single {1, 256} row. Multiplied by the one-element t it broadcasts over
  // the frames, so the same offset is added to each of them.
  b.initializer("timeEmbedding", benchWeights(1, kBenchWidth, 1999));
  b.initializer("guidanceEmbedding", benchWeights(1, kBenchWidth, 1998));
  b.node("Mul", {"t", "timeEmbedding"}, {"timeRow"});
  b.node("Mul", {"guidance_scale", "guidanceEmbedding"}, {"guidanceRow"});
  b.node("Add", {lifted, "timeRow"}, {"withTime"});
  b.node("Add", {"withTime", "guidanceRow"}, {"conditioned"});
  const std::string bias = g.maskBias("padding_mask", kFrames);
  std::string x = "conditioned";
  for (int layer = 0; layer < 4; ++layer) {
    const std::string p = "l" + std::to_string(layer) + "_";
    x = g.feedForward(g.attention(x, kFrames, bias, p), p);
  }
  const std::string out = g.linear(g.norm(x, "final"), kBenchWidth, kDim, "head");
  b.node("Identity", {out}, {"v"});
  b.output("v", DataType::float32, {1, kFrames, kDim});
  return b.bytes();
}

// Has no attention, so each column is computed from its own 100 bands alone and the work grows in
// step with the bucket. The bucket is part of the seed, which gives the two vocoders different
// weights.
std::string benchVocoder(std::int64_t bucket) {
  BenchGraph g(3000 + static_cast<std::uint64_t>(bucket));
  Builder& b = g.b;
  b.input("mel", DataType::float32, {1, kDim, bucket});
  // Bands have to be the last axis, the one that MatMul projects.
  b.node("Transpose", {"mel"}, {"columns"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  std::string x = g.linear("columns", kDim, kBenchWidth, "lift");
  for (int block = 0; block < 3; ++block) x = g.feedForward(x, "b" + std::to_string(block) + "_");
  const std::string out = g.linear(g.norm(x, "final"), kBenchWidth, kSamplesPerColumn, "head");
  b.node("Tanh", {out}, {"bounded"});
  b.initializer("audioShape", ints({1, bucket * kSamplesPerColumn}));
  // From {1, bucket, 512} in row order, so each column's samples stay together and follow those of
  // the column before.
  b.node("Reshape", {"bounded", "audioShape"}, {"audio"});
  b.output("audio", DataType::float32, {1, bucket * kSamplesPerColumn});
  return b.bytes();
}

// Writes no "ane" folder, so only the "gpu" variant can be loaded from this repository.
void bench(const fs::path& folder) {
  const fs::path repository = folder / "luxtts";
  writeModel(repository, "gpu/TextEncoder.mlmodelc", benchEncoder());
  writeModel(repository, "gpu/FmDecoder.mlmodelc", benchDecoder());
  writeModel(repository, "vocoder/Vocoder282.mlmodelc", benchVocoder(282));
  writeModel(repository, "vocoder/Vocoder555.mlmodelc", benchVocoder(555));
  writeSideFiles(repository);
}

}  // namespace

// Each profile is a function that takes the target folder; a new one needs that signature and an
// entry in this list.
int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_luxtts_models",
                                             {{"scripted", scripted}, {"broken", broken}, {"--bench", bench}});
}
