// Writes the Supertonic-3 test models, deterministically (the same bytes on
// every run):
//
//   make_supertonic3_models scripted <folder>
//       <folder>/hub/supertonic-3-coreml/ in the hub's layout: the three
//       fixed models, the vector estimators of every family (the dynamic
//       int8, int6 and int4 files and the nine Neural Engine bucket files
//       in "VectorEstimatorVariants/", the float-16 "VectorEstimator_v2"),
//       "tts.json", "unicode_indexer.json" (ids of U+0000 to U+30FF) and the
//       ten voice styles with seeded values; and <folder>/hub-24k/
//       supertonic-3-coreml/tts.json, which says 24,000 Hz (put in place of
//       the first tree's). The graphs behave so that a synthesis is known:
//         - the duration predictor gives 0.05 s per text position in the mask;
//         - the text encoder's "text_emb" is every channel of the masked ids
//           × 0.0001;
//         - each estimator pass moves the latent a quarter of the way to the
//           target mean("text_emb") + mean("style_ttl"), and zeroes the
//           masked-out frames;
//         - the vocoder gives 3072 samples per latent frame: a sine of 64
//           samples a cycle whose amplitude is the frame's mean latent.
//   make_supertonic3_models broken <folder>
//       <folder>/<case>/<repository path>, the one damaged file of each
//       failure, to put in place of the scripted one: each model without
//       its output, a "denoised_latent" of 143 channels, a float16 one, a
//       "tts.json" without "ttl" and one with a string for an integer, and
//       voices with wrong dims, without "type" and with short "data".
//   make_supertonic3_models --bench <folder>
//       <folder>/supertonic-3/: the repository of the dynamic int8 family
//       with random weights at widths of our choosing (the real ones are
//       unknown here): a text encoder of a 256-wide embedding of 12,544
//       rows and four feed-forward blocks of 256 → 1024 → 256; a duration
//       predictor of a 64-wide embedding and two blocks of 64 → 256 → 64;
//       a vector estimator of 512 channels, four blocks of a width-3
//       convolution and a 512 → 1024 → 512 feed-forward, conditioned on the
//       mean text embedding and style; a vocoder of a width-3 convolution
//       144 → 512, two 512 → 512 ones and a 512 → 3072 projection per frame.
//       Made at benchmark time into the build tree, never by CI.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/SplitMix64.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
namespace mlt = platform::ml::test;
namespace json = platform::json;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;

constexpr int textLength = 128;
constexpr int channels = 144;
constexpr int frameSamples = 3072;
constexpr int indexerSize = 0x3100;
constexpr const char* header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";
const char* const voiceNames[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};

std::string n(std::int64_t value) { return std::to_string(value); }

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// `bundle` is the repository path without ".mlmodelc".
void writeModel(const fs::path& root, const std::string& bundle, const std::string& onnx) {
  const fs::path path = root / bundle;
  fs::create_directories(path.parent_path());
  mlt::writeModelFolder(path.parent_path(), path.filename().string(), onnx);
}

// What the next graph leaves out or gets wrong (broken profile).
struct Damage {
  std::string missingOutput;
  bool shortChannels = false;
  bool float16Output = false;
};
Damage damage;

// The output's name, or a name nobody asks for when it is left out.
std::string outputName(const std::string& name) { return damage.missingOutput == name ? name + "_unused" : name; }

std::string durationPredictor() {
  const std::string out = outputName("duration");
  return std::string(header) +
         "duration_predictor (int32[1, 128] text_ids, float[1, 1, 128] text_mask, float[1, 8, 16] style_dp) => "
         "(float[1] " +
         out + R"() {
  ids = Cast<to = 1>(text_ids)
  idSum = ReduceSum<keepdims = 0>(ids)
  styleSum = ReduceSum<keepdims = 0>(style_dp)
  touched = Add(idSum, styleSum)
  zero = Constant<value_float = 0.0>()
  none = Mul(touched, zero)
  positions = ReduceSum<keepdims = 0>(text_mask)
  perPosition = Constant<value_float = 0.05>()
  seconds = Mul(positions, perPosition)
  total = Add(seconds, none)
  shape = Constant<value = int64[1] {1}>()
  )" + out +
         R"( = Reshape(total, shape)
}
)";
}

std::string textEncoder() {
  const std::string out = outputName("text_emb");
  return std::string(header) +
         "text_encoder (int32[1, 128] text_ids, float[1, 1, 128] text_mask, float[1, 50, 256] style_ttl) => (float[1, "
         "256, 128] " +
         out + R"() {
  ids = Cast<to = 1>(text_ids)
  rowShape = Constant<value = int64[3] {1, 1, 128}>()
  idRow = Reshape(ids, rowShape)
  masked = Mul(idRow, text_mask)
  scale = Constant<value_float = 0.0001>()
  scaled = Mul(masked, scale)
  styleSum = ReduceSum<keepdims = 0>(style_ttl)
  zero = Constant<value_float = 0.0>()
  none = Mul(styleSum, zero)
  row = Add(scaled, none)
  shape = Constant<value = int64[3] {1, 256, 128}>()
  )" + out +
         R"( = Expand(row, shape)
}
)";
}

// `frames` is a number for a bucket file, "N" for a dynamic one.
std::string vectorEstimator(const std::string& frames) {
  const std::string out = outputName("denoised_latent");
  const std::string outChannels = damage.shortChannels ? "143" : "144";
  const std::string outType = damage.float16Output ? "float16" : "float";
  std::string graph = std::string(header) + "vector_estimator (float[1, 144, " + frames +
                      "] noisy_latent, float[1, 256, 128] text_emb, float[1, 50, 256] style_ttl, float[1, 1, " +
                      frames +
                      "] latent_mask, float[1, 1, 128] text_mask, float[1] current_step, float[1] total_step) => (" +
                      outType + "[1, " + outChannels + ", " + frames + "] " + out + R"() {
  textLevel = ReduceMean<keepdims = 0>(text_emb)
  styleLevel = ReduceMean<keepdims = 0>(style_ttl)
  target = Add(textLevel, styleLevel)
  gap = Sub(target, noisy_latent)
  fraction = Constant<value_float = 0.25>()
  move = Mul(gap, fraction)
  moved = Add(noisy_latent, move)
  kept = Mul(moved, latent_mask)
  maskSum = ReduceSum<keepdims = 0>(text_mask)
  stepSum = Add(current_step, total_step)
  touched = Add(maskSum, stepSum)
  zero = Constant<value_float = 0.0>()
  none = Mul(touched, zero)
  result = Add(kept, none)
)";
  std::string last = "result";
  if (damage.shortChannels) {
    graph += R"(  starts = Constant<value = int64[1] {1}>()
  ends = Constant<value = int64[1] {144}>()
  axes = Constant<value = int64[1] {1}>()
  sliced = Slice(result, starts, ends, axes)
)";
    last = "sliced";
  }
  if (damage.float16Output) {
    graph += "  halves = Cast<to = 10>(" + last + ")\n";
    last = "halves";
  }
  return graph + "  " + out + " = Identity(" + last + ")\n}\n";
}

std::string vocoder() {
  const std::string out = outputName("wav");
  return std::string(header) + "vocoder (float[1, 144, N] latent) => (float[1, M] " + out + R"() {
  level = ReduceMean<axes = [1], keepdims = 1>(latent)
  frames = Transpose<perm = [0, 2, 1]>(level)
  wave = Mul(frames, sine)
  shape = Constant<value = int64[2] {1, -1}>()
  )" + out +
         R"( = Reshape(wave, shape)
}
)";
}

std::string vocoderBytes() {
  std::vector<float> sine(frameSamples);
  for (int i = 0; i < frameSamples; ++i) {
    sine[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * (i % 64) / 64.0));
  }
  return mlt::onnxFromText(vocoder(), {{"sine", Tensor::of<float>({frameSamples}, sine)}});
}

std::string ttsJson(std::int64_t sampleRate) {
  return "{\"ae\": {\"sample_rate\": " + n(sampleRate) +
         ", \"base_chunk_size\": 512, \"encoder\": \"conv\"},\n \"ttl\": {\"chunk_compress_factor\": 6, "
         "\"latent_dim\": 24},\n \"version\": \"3\"}\n";
}

// Id of scalar v: (7 v) mod 1000, so ids stay small and vary.
std::string unicodeIndexer() {
  std::string text = "[";
  for (int v = 0; v < indexerSize; ++v) text += (v ? "," : "") + n((7 * v) % 1000);
  return text + "]\n";
}

// Values 0.01 × (k + 1) ± 0.05, on a grid of 1e-4, from SplitMix64 seeded
// with the voice and component.
json::Value styleData(std::int64_t rows, std::int64_t width, int voice, std::uint64_t component,
                      std::int64_t keptRows) {
  dezerezizi::SplitMix64 rng(1000 * static_cast<std::uint64_t>(voice + 1) + component);
  json::Value plane = json::Value::array();
  for (std::int64_t r = 0; r < rows; ++r) {
    json::Value row = json::Value::array();
    for (std::int64_t c = 0; c < width; ++c) {
      const double offset = std::round((rng.nextUniform() * 2.0 - 1.0) * 500.0) / 1e4;
      row.push_back(std::round((0.01 * (voice + 1) + offset) * 1e4) / 1e4);
    }
    if (r < keptRows) plane.push_back(std::move(row));
  }
  return json::Value::array({std::move(plane)});
}

struct VoiceDamage {
  std::int64_t ttlWidth = 256;
  bool withoutType = false;
  std::int64_t ttlRows = 50;
};

std::string voiceJson(int voice, const VoiceDamage& d = {}) {
  json::Value ttl = json::Value::object();
  ttl["data"] = styleData(50, d.ttlWidth, voice, 1, d.ttlRows);
  ttl["dims"] = json::Value::array({1, 50, d.ttlWidth});
  ttl["type"] = "float32";
  json::Value dp = json::Value::object();
  dp["data"] = styleData(8, 16, voice, 2, 8);
  dp["dims"] = json::Value::array({1, 8, 16});
  if (!d.withoutType) dp["type"] = "float32";
  json::Value document = json::Value::object();
  document["style_ttl"] = std::move(ttl);
  document["style_dp"] = std::move(dp);
  return json::dump(document) + "\n";
}

void scripted(const fs::path& folder) {
  const fs::path root = folder / "hub" / "supertonic-3-coreml";
  writeModel(root, "DurationPredictor_v2", mlt::onnxFromText(durationPredictor()));
  writeModel(root, "TextEncoder_v2", mlt::onnxFromText(textEncoder()));
  writeModel(root, "Vocoder", vocoderBytes());
  writeModel(root, "VectorEstimator_v2", mlt::onnxFromText(vectorEstimator("N")));
  for (const char* q : {"int8", "int6", "int4"}) {
    writeModel(root, std::string("VectorEstimatorVariants/VectorEstimator_v2_") + q,
               mlt::onnxFromText(vectorEstimator("N")));
    for (const int bucket : {128, 256, 512}) {
      writeModel(root, "VectorEstimatorVariants/VectorEstimator_v2_L" + n(bucket) + "_" + q,
                 mlt::onnxFromText(vectorEstimator(n(bucket))));
    }
  }
  writeText(root / "tts.json", ttsJson(44100));
  writeText(root / "unicode_indexer.json", unicodeIndexer());
  for (int v = 0; v < 10; ++v) writeText(root / "voice_styles" / (std::string(voiceNames[v]) + ".json"), voiceJson(v));
  writeText(folder / "hub-24k" / "supertonic-3-coreml" / "tts.json", ttsJson(24000));
}

void broken(const fs::path& folder) {
  struct Case {
    std::string name;
    Damage damage;
    std::function<void(const fs::path&)> write;
  };
  const auto estimator = [](const fs::path& to) {
    writeModel(to, "VectorEstimator_v2", mlt::onnxFromText(vectorEstimator("N")));
  };
  const std::vector<Case> cases = {
      {"duration-without-duration",
       {.missingOutput = "duration"},
       [](const fs::path& to) { writeModel(to, "DurationPredictor_v2", mlt::onnxFromText(durationPredictor())); }},
      {"text-encoder-without-text_emb",
       {.missingOutput = "text_emb"},
       [](const fs::path& to) { writeModel(to, "TextEncoder_v2", mlt::onnxFromText(textEncoder())); }},
      {"estimator-without-denoised_latent", {.missingOutput = "denoised_latent"}, estimator},
      {"vocoder-without-wav",
       {.missingOutput = "wav"},
       [](const fs::path& to) { writeModel(to, "Vocoder", vocoderBytes()); }},
      {"estimator-143-channels", {.shortChannels = true}, estimator},
      {"estimator-float16", {.float16Output = true}, estimator},
      {"tts-without-ttl",
       {},
       [](const fs::path& to) {
         writeText(to / "tts.json", "{\"ae\": {\"sample_rate\": 24000, \"base_chunk_size\": 512}}\n");
       }},
      {"tts-string-integer",
       {},
       [](const fs::path& to) {
         writeText(to / "tts.json",
                   "{\"ae\": {\"sample_rate\": 24000, \"base_chunk_size\": \"512\"}, \"ttl\": "
                   "{\"chunk_compress_factor\": 6, \"latent_dim\": 24}}\n");
       }},
      {"voice-wrong-dims",
       {},
       [](const fs::path& to) { writeText(to / "voice_styles/F1.json", voiceJson(0, {.ttlWidth = 128})); }},
      {"voice-without-type",
       {},
       [](const fs::path& to) { writeText(to / "voice_styles/F1.json", voiceJson(0, {.withoutType = true})); }},
      {"voice-short-data",
       {},
       [](const fs::path& to) { writeText(to / "voice_styles/F1.json", voiceJson(0, {.ttlRows = 49})); }},
  };
  for (const Case& c : cases) {
    damage = c.damage;
    fs::create_directories(folder / c.name);
    c.write(folder / c.name);
  }
  damage = {};
}

// ---- bench ------------------------------------------------------------------

using dezerezizi::generators::ints;

// Uniform weights in ±1/√fanIn from one SplitMix64 stream per tensor.
Tensor benchWeights(const std::vector<std::int64_t>& shape, std::int64_t fanIn, std::uint64_t seed) {
  dezerezizi::SplitMix64 rng(seed);
  std::int64_t count = 1;
  for (const std::int64_t extent : shape) count *= extent;
  const float scale = 1.0f / std::sqrt(static_cast<float>(fanIn));
  std::vector<float> values(static_cast<std::size_t>(count));
  for (float& v : values) v = (static_cast<float>(rng.next() >> 40) * 0x1.0p-23f - 1.0f) * scale;
  return Tensor::of<float>(shape, values);
}

struct BenchGraph {
  Builder b;
  std::uint64_t seed;
  explicit BenchGraph(std::uint64_t s) : seed(s) {}
  std::string weight(const std::string& name, const std::vector<std::int64_t>& shape, std::int64_t fanIn) {
    b.initializer(name, benchWeights(shape, fanIn, ++seed));
    return name;
  }
  // x [.., in] → [.., out].
  std::string linear(const std::string& x, std::int64_t in, std::int64_t out, const std::string& name) {
    const std::string y = b.fresh(name);
    b.node("MatMul", {x, weight(y + "_w", {in, out}, in)}, {y});
    return y;
  }
  // x + W2 relu(W1 norm(x)), x [.., width].
  std::string feedForward(const std::string& x, std::int64_t width, std::int64_t hidden, const std::string& name) {
    if (!hasNorm_.count(width)) {
      b.initializer("ones" + n(width),
                    Tensor::of<float>({width}, std::vector<float>(static_cast<std::size_t>(width), 1.0f)));
      b.initializer("zeros" + n(width),
                    Tensor::of<float>({width}, std::vector<float>(static_cast<std::size_t>(width), 0.0f)));
      hasNorm_.insert(width);
    }
    const std::string normed = b.fresh(name + "_norm");
    b.node("LayerNormalization", {x, "ones" + n(width), "zeros" + n(width)}, {normed}, {{"axis", std::int64_t{-1}}});
    const std::string up = linear(normed, width, hidden, name + "_up");
    const std::string act = b.fresh(name + "_act");
    b.node("Relu", {up}, {act});
    const std::string down = linear(act, hidden, width, name + "_down");
    const std::string out = b.fresh(name + "_out");
    b.node("Add", {x, down}, {out});
    return out;
  }
  // x [1, in, N] → [1, out, N], kernel 3, same length.
  std::string conv(const std::string& x, std::int64_t in, std::int64_t out, const std::string& name) {
    const std::string y = b.fresh(name);
    b.node("Conv", {x, weight(y + "_w", {out, in, 3}, in * 3)}, {y},
           {{"pads", std::vector<std::int64_t>{1, 1}}, {"kernel_shape", std::vector<std::int64_t>{3}}});
    return y;
  }
  std::set<std::int64_t> hasNorm_;
};

// ids [1, 128] → embeddings [1, 128, width]; an id of −1 reads the last row.
std::string benchEmbedding(BenchGraph& g, std::int64_t width) {
  g.b.node("Cast", {"text_ids"}, {"ids64"}, {{"to", std::int64_t{7}}});
  g.b.node("Gather", {g.weight("embedding", {indexerSize, width}, 1), "ids64"}, {"embedded"});
  return "embedded";
}

// A style row [1, 1, 256]: the mean of style_ttl's 50 tokens.
std::string benchStyle(BenchGraph& g) {
  g.b.node("ReduceMean", {"style_ttl"}, {"styleRow"},
           {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});
  return "styleRow";
}

std::string benchTextEncoder() {
  BenchGraph g(100);
  g.b.input("text_ids", DataType::int32, {1, textLength});
  g.b.input("text_mask", DataType::float32, {1, 1, textLength});
  g.b.input("style_ttl", DataType::float32, {1, 50, 256});
  std::string x = benchEmbedding(g, 256);
  g.b.node("Add", {x, benchStyle(g)}, {"styled"});
  x = "styled";
  for (int i = 0; i < 4; ++i) x = g.feedForward(x, 256, 1024, "te" + n(i));
  g.b.node("Transpose", {x}, {"channelsFirst"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  g.b.node("Mul", {"channelsFirst", "text_mask"}, {"text_emb"});
  g.b.output("text_emb", DataType::float32, {1, 256, textLength});
  return g.b.bytes();
}

std::string benchDurationPredictor() {
  BenchGraph g(200);
  g.b.input("text_ids", DataType::int32, {1, textLength});
  g.b.input("text_mask", DataType::float32, {1, 1, textLength});
  g.b.input("style_dp", DataType::float32, {1, 8, 16});
  std::string x = benchEmbedding(g, 64);
  for (int i = 0; i < 2; ++i) x = g.feedForward(x, 64, 256, "dp" + n(i));
  const std::string score = g.linear(x, 64, 1, "score");  // [1, 128, 1]
  g.b.initializer("scoreShape", ints({1, 1, textLength}));
  g.b.node("Reshape", {score, "scoreShape"}, {"scoreRow"});
  g.b.node("Sigmoid", {"scoreRow"}, {"share"});
  g.b.initializer("spread", Tensor::of<float>({1}, {0.03f}));
  g.b.initializer("floor", Tensor::of<float>({1}, {0.05f}));
  g.b.node("Mul", {"share", "spread"}, {"extra"});
  g.b.node("Add", {"extra", "floor"}, {"perPosition"});
  g.b.node("Mul", {"perPosition", "text_mask"}, {"seconds"});
  g.b.node("ReduceSum", {"seconds"}, {"total"}, {{"keepdims", std::int64_t{0}}});
  g.b.node("ReduceSum", {"style_dp"}, {"dpSum"}, {{"keepdims", std::int64_t{0}}});
  g.b.initializer("zero", Tensor::of<float>({1}, {0.0f}));
  g.b.node("Mul", {"dpSum", "zero"}, {"none"});
  g.b.node("Add", {"total", "none"}, {"duration"});
  g.b.output("duration", DataType::float32, {1});
  return g.b.bytes();
}

std::string benchVectorEstimator() {
  BenchGraph g(300);
  g.b.input("noisy_latent", DataType::float32, {1, channels, "N"});
  g.b.input("text_emb", DataType::float32, {1, 256, textLength});
  g.b.input("style_ttl", DataType::float32, {1, 50, 256});
  g.b.input("latent_mask", DataType::float32, {1, 1, "N"});
  g.b.input("text_mask", DataType::float32, {1, 1, textLength});
  g.b.input("current_step", DataType::float32, {1});
  g.b.input("total_step", DataType::float32, {1});
  // The condition: mean text embedding and style, [1, 1, 512], as a column.
  g.b.node("ReduceMean", {"text_emb"}, {"textMean"},
           {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  g.b.node("ReduceSum", {"text_mask"}, {"maskSum"}, {{"keepdims", std::int64_t{0}}});
  g.b.initializer("zero", Tensor::of<float>({1}, {0.0f}));
  g.b.node("Mul", {"maskSum", "zero"}, {"maskNone"});
  g.b.node("Transpose", {"textMean"}, {"textRow"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  g.b.node("Add", {"textRow", benchStyle(g)}, {"conditionRow"});
  const std::string condition = g.linear("conditionRow", 256, 512, "condition");
  g.b.node("Div", {"current_step", "total_step"}, {"time"});
  g.b.node("Add", {condition, "time"}, {"timed"});
  g.b.node("Transpose", {"timed"}, {"conditionColumn"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  std::string x = g.conv("noisy_latent", channels, 512, "in");
  g.b.node("Add", {x, "conditionColumn"}, {"conditioned"});
  x = "conditioned";
  for (int i = 0; i < 4; ++i) {
    const std::string c = g.conv(x, 512, 512, "block" + n(i));
    const std::string r = g.b.fresh("block" + n(i) + "_relu");
    g.b.node("Relu", {c}, {r});
    const std::string mixed = g.b.fresh("block" + n(i) + "_mixed");
    g.b.node("Add", {x, r}, {mixed});
    const std::string rows = g.b.fresh("block" + n(i) + "_rows");
    g.b.node("Transpose", {mixed}, {rows}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    const std::string ff = g.feedForward(rows, 512, 1024, "ff" + n(i));
    x = g.b.fresh("block" + n(i) + "_out");
    g.b.node("Transpose", {ff}, {x}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  }
  const std::string velocity = g.conv(x, 512, channels, "out");
  g.b.node("Tanh", {velocity}, {"bounded"});
  g.b.initializer("stepSize", Tensor::of<float>({1}, {0.125f}));
  g.b.node("Mul", {"bounded", "stepSize"}, {"move"});
  g.b.node("Add", {"noisy_latent", "move"}, {"moved"});
  g.b.node("Mul", {"moved", "latent_mask"}, {"masked"});
  g.b.node("Add", {"masked", "maskNone"}, {"denoised_latent"});
  g.b.output("denoised_latent", DataType::float32, {1, channels, "N"});
  return g.b.bytes();
}

std::string benchVocoder() {
  BenchGraph g(400);
  g.b.input("latent", DataType::float32, {1, channels, "N"});
  std::string x = g.conv("latent", channels, 512, "in");
  for (int i = 0; i < 2; ++i) {
    const std::string c = g.conv(x, 512, 512, "voc" + n(i));
    const std::string r = g.b.fresh("voc" + n(i) + "_relu");
    g.b.node("Relu", {c}, {r});
    const std::string sum = g.b.fresh("voc" + n(i) + "_sum");
    g.b.node("Add", {x, r}, {sum});
    x = sum;
  }
  g.b.node("Transpose", {x}, {"frames"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  const std::string samples = g.linear("frames", 512, frameSamples, "upsample");
  g.b.node("Tanh", {samples}, {"bounded"});
  g.b.initializer("wavShape", ints({1, -1}));
  g.b.node("Reshape", {"bounded", "wavShape"}, {"wav"});
  g.b.output("wav", DataType::float32, {1, "M"});
  return g.b.bytes();
}

void bench(const fs::path& folder) {
  const fs::path root = folder / "supertonic-3";
  writeModel(root, "TextEncoder_v2", benchTextEncoder());
  writeModel(root, "DurationPredictor_v2", benchDurationPredictor());
  writeModel(root, "VectorEstimatorVariants/VectorEstimator_v2_int8", benchVectorEstimator());
  writeModel(root, "Vocoder", benchVocoder());
  writeText(root / "tts.json", ttsJson(44100));
  writeText(root / "unicode_indexer.json", unicodeIndexer());
  writeText(root / "voice_styles/M1.json", voiceJson(5));
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_supertonic3_models",
                                             {{"scripted", scripted}, {"broken", broken}, {"--bench", bench}});
}
