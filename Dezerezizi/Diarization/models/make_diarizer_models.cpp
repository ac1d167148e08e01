// Writes the offline diarizer's four models and "plda-parameters.json",
// deterministically (the same bytes on every run), in one of three profiles:
//
//   make_diarizer_models scripted <folder>   hand-made weights that tell
//       speakers apart by pitch: fundamentals below ~150 Hz, 150–250 Hz and
//       above ~250 Hz are local speakers 0, 1 and 2, and embed one way each
//   make_diarizer_models broken <folder>     one model folder per failure the
//       loader and the stages must report
//   make_diarizer_models bench <folder>      real widths, random weights
//
// Each profile writes <folder>/<case>/{Segmentation,FBank,Embedding,
// PldaRho}.mlmodelc and plda-parameters.json.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <span>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/Json/Base64.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MultiArrayDataType;
using platform::ml::SizeRange;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;
using platform::ml::test::TestFunction;

constexpr std::int64_t kWindow = 160000;
constexpr std::int64_t kFrames = 589;
constexpr std::int64_t kFbankFrames = 998;
constexpr double kRate = 16000.0;
constexpr double kPi = 3.14159265358979323846;

Tensor floats(std::vector<std::int64_t> shape, const std::vector<float>& values) {
  return Tensor::of<float>(std::move(shape), std::span<const float>(values));
}
Tensor ints(std::vector<std::int64_t> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(values));
}

// Hann-windowed sinc band-pass filters for the three pitch bands.
constexpr std::int64_t kTaps = 1536;
const double kBandEdges[4] = {60.0, 150.0, 250.0, 420.0};

std::vector<float> bandFilters() {
  std::vector<float> w(3 * kTaps);
  for (int b = 0; b < 3; ++b) {
    const double lo = kBandEdges[b] / kRate, hi = kBandEdges[b + 1] / kRate;
    for (std::int64_t i = 0; i < kTaps; ++i) {
      const double t = static_cast<double>(i) - (kTaps - 1) / 2.0;
      const auto sinc = [&](double f) { return t == 0 ? 2 * f : std::sin(2 * kPi * f * t) / (kPi * t); };
      const double hann = 0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / (kTaps - 1));
      w[b * kTaps + i] = static_cast<float>((sinc(hi) - sinc(lo)) * hann);
    }
  }
  return w;
}

void write(const fs::path& folder, const std::string& name, std::string onnx,
           std::map<std::string, platform::ml::MultiArrayConstraint> constraints = {}) {
  TestFunction f;
  f.onnx = std::move(onnx);
  f.inputConstraints = std::move(constraints);
  platform::ml::test::writeModelFolder(folder, name, {f});
}

platform::ml::MultiArrayConstraint batchRange(std::vector<std::int64_t> rest) {
  std::vector<SizeRange> ranges{{1, 32}};
  for (auto r : rest) ranges.push_back({r, r});
  return platform::ml::test::rangeConstraint(MultiArrayDataType::float32, ranges);
}

// Which pitch bands hold a speaker, from band energies along `axis` (the
// last one): the fundamental is the lowest band holding at least 8 % of
// the loudest band's energy (voices put more energy in the harmonics near
// their formants than in the fundamental); with `pairs`, a higher band
// counts as a second speaker when it and the fundamental both hold at
// least 70 % of the loudest.
std::string bandFlags(Builder& b, const std::string& energies, std::int64_t axis, const std::string& p, bool pairs) {
  const auto name = [&](const std::string& n) { return p + n; };
  b.node("ReduceMax", {energies}, {name("loudest")}, {{"axes", std::vector<std::int64_t>{axis}}, {"keepdims", std::int64_t{1}}});
  b.initializer(name("tiny"), floats({1}, {1e-20f}));
  b.node("Add", {name("loudest"), name("tiny")}, {name("scale")});
  b.node("Div", {energies, name("scale")}, {name("ratio")});
  b.initializer(name("present"), floats({1}, {0.08f}));
  b.initializer(name("strong"), floats({1}, {0.7f}));
  b.node("Greater", {name("ratio"), name("present")}, {name("aFlag")});
  b.node("Cast", {name("aFlag")}, {name("a")}, {{"to", std::int64_t{1}}});
  b.node("Greater", {name("ratio"), name("strong")}, {name("sFlag")});
  b.node("Cast", {name("sFlag")}, {name("s")}, {{"to", std::int64_t{1}}});
  const char* bands[3] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    std::vector<float> pick(3, 0.0f);
    pick[i] = 1.0f;
    b.initializer(name(std::string("pick") + bands[i]), floats({3, 1}, pick));
    b.node("MatMul", {name("a"), name(std::string("pick") + bands[i])}, {name(std::string("a") + bands[i])});
    b.node("MatMul", {name("s"), name(std::string("pick") + bands[i])}, {name(std::string("s") + bands[i])});
  }
  b.initializer(name("one"), floats({1}, {1.0f}));
  b.node("Sub", {name("one"), name("aA")}, {name("notA")});
  b.node("Sub", {name("one"), name("aB")}, {name("notB")});
  b.node("Identity", {name("aA")}, {name("fA")});
  b.node("Mul", {name("aB"), name("notA")}, {name("fB")});
  b.node("Mul", {name("aC"), name("notA")}, {name("fC1")});
  b.node("Mul", {name("fC1"), name("notB")}, {name("fC")});
  if (!pairs) {
    b.node("Concat", {name("fA"), name("fB"), name("fC")}, {name("flags")}, {{"axis", axis}});
    return name("flags");
  }
  b.node("Mul", {name("fA"), name("sA")}, {name("sfA")});
  b.node("Mul", {name("fB"), name("sB")}, {name("sfB")});
  b.node("Mul", {name("fC"), name("sC")}, {name("sfC")});
  b.node("Add", {name("sfA"), name("sfB")}, {name("sfAB")});
  b.node("Add", {name("sfAB"), name("sfC")}, {name("sf")});
  b.node("Mul", {name("sf"), name("sB")}, {name("secondB1")});
  b.node("Mul", {name("secondB1"), name("fA")}, {name("secondB")});
  b.node("Add", {name("fB"), name("secondB")}, {name("xB")});
  b.node("Add", {name("fA"), name("fB")}, {name("belowC")});
  b.node("Mul", {name("sf"), name("sC")}, {name("secondC1")});
  b.node("Mul", {name("secondC1"), name("belowC")}, {name("secondC")});
  b.node("Add", {name("fC"), name("secondC")}, {name("xC")});
  b.node("Concat", {name("fA"), name("xB"), name("xC")}, {name("flags")}, {{"axis", axis}});
  return name("flags");
}

struct SegmentationOptions {
  std::string outputName = "segments";
  std::int64_t classes = 8;
  bool rank4 = false;
};

// audio [k,1,160000] → band energies, smoothed → active bands → powerset
// scores [k,589,8].
std::string scriptedSegmentation(const SegmentationOptions& options = {}) {
  Builder b;
  b.input("audio", DataType::float32, {"batch", 1, kWindow});
  b.initializer("bands", floats({3, 1, kTaps}, bandFilters()));
  b.node("Conv", {"audio", "bands"}, {"filtered"}, {{"strides", std::vector<std::int64_t>{16}}});
  b.node("Mul", {"filtered", "filtered"}, {"power"});
  // 9905 conv frames → 589 frames of 17 ms, each averaging about 0.1 s.
  b.node("AveragePool", {"power"}, {"energy"},
         {{"kernel_shape", std::vector<std::int64_t>{101}},
          {"strides", std::vector<std::int64_t>{17}},
          {"pads", std::vector<std::int64_t>{96, 96}}});
  // Bridges the short dips of consonants and word gaps.
  b.node("MaxPool", {"energy"}, {"held"},
         {{"kernel_shape", std::vector<std::int64_t>{13}},
          {"strides", std::vector<std::int64_t>{1}},
          {"pads", std::vector<std::int64_t>{6, 6}}});
  b.node("Transpose", {"held"}, {"bandsLast"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("ReduceMax", {"bandsLast"}, {"loudest"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.initializer("speechFloor", floats({1}, {2e-6f}));
  b.node("Greater", {"loudest", "speechFloor"}, {"speechFlag"});
  b.node("Cast", {"speechFlag"}, {"speech"}, {{"to", std::int64_t{1}}});
  const std::string flags = bandFlags(b, "bandsLast", 2, "seg_", true);
  b.node("Mul", {flags, "speech"}, {"active"});
  // Score of class S: Σ_{i∈S} x_i + Σ_{i∉S} (1 − x_i), highest at S = active set.
  const std::vector<std::vector<int>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  const std::int64_t C = options.classes;
  std::vector<float> a(3 * C, -10.0f), bias(C, 0.0f);
  for (std::int64_t s = 0; s < C; ++s) {
    const auto& set = powerset[static_cast<std::size_t>(std::min<std::int64_t>(s, 7))];
    for (int i = 0; i < 3; ++i) {
      const bool in = std::find(set.begin(), set.end(), i) != set.end();
      a[i * C + s] = in ? 10.0f : -10.0f;
      if (!in) bias[s] += 10.0f;
    }
    if (s >= 8) bias[s] -= 100.0f;  // extra classes never win
  }
  b.initializer("classWeights", floats({3, C}, a));
  b.initializer("classBias", floats({C}, bias));
  b.node("MatMul", {"active", "classWeights"}, {"scores"});
  if (options.rank4) {
    b.node("Add", {"scores", "classBias"}, {"flat"});
    b.node("Unsqueeze", {"flat", "axis"}, {options.outputName});
    b.initializer("axis", ints({1}));
    b.output(options.outputName, DataType::float32, {"batch", 1, kFrames, C});
  } else {
    b.node("Add", {"scores", "classBias"}, {options.outputName});
    b.output(options.outputName, DataType::float32, {"batch", kFrames, C});
  }
  return b.bytes();
}

// The fixed ±1 frame pattern that FBank applies and the embedding undoes.
std::vector<float> framePattern() {
  std::vector<float> p(3 * kFbankFrames);
  for (std::int64_t row = 0; row < 3; ++row)
    for (std::int64_t t = 0; t < kFbankFrames; ++t) p[row * kFbankFrames + t] = (t % 2 == 0) ? 1.0f : -1.0f;
  return p;
}

struct FbankOptions {
  std::string inputName = "audio";
  std::string outputName = "fbank_features";
};

// audio [1,1,160000] → band energies at 10 ms ×(±1) → [1,1,3,998].
std::string scriptedFbank(const FbankOptions& options = {}) {
  Builder b;
  b.input(options.inputName, DataType::float32, {1, 1, kWindow});
  b.initializer("bands", floats({3, 1, kTaps}, bandFilters()));
  // 9995 filter outputs 1 ms apart, their power averaged over 25 ms every
  // 10 ms: 998 frames. (Power sampled without the average would alias.)
  const std::int64_t pad = 720;
  b.node("Conv", {options.inputName, "bands"}, {"filtered"},
         {{"strides", std::vector<std::int64_t>{16}}, {"pads", std::vector<std::int64_t>{pad, pad}}});
  b.node("Mul", {"filtered", "filtered"}, {"instant"});
  b.node("AveragePool", {"instant"}, {"power"},
         {{"kernel_shape", std::vector<std::int64_t>{25}}, {"strides", std::vector<std::int64_t>{10}}});
  b.initializer("pattern", floats({1, 3, kFbankFrames}, framePattern()));
  b.node("Mul", {"power", "pattern"}, {"signed"});
  b.initializer("featureShape", ints({1, 1, 3, kFbankFrames}));
  b.node("Reshape", {"signed", "featureShape"}, {options.outputName});
  b.output(options.outputName, DataType::float32, {1, 1, 3, kFbankFrames});
  return b.bytes();
}

// Linear resampling of 589 weights onto the 998 feature frames.
std::vector<float> weightResampling() {
  std::vector<float> r(kFrames * kFbankFrames, 0.0f);
  for (std::int64_t t = 0; t < kFbankFrames; ++t) {
    double x = (t + 0.5) * kFrames / kFbankFrames - 0.5;
    x = std::clamp(x, 0.0, double(kFrames - 1));
    const auto lo = static_cast<std::int64_t>(std::floor(x));
    const auto hi = std::min(lo + 1, kFrames - 1);
    const double f = x - lo;
    r[lo * kFbankFrames + t] += static_cast<float>(1 - f);
    r[hi * kFbankFrames + t] += static_cast<float>(f);
  }
  return r;
}

// Unit directions, one per band, on disjoint coordinates.
std::vector<float> bandDirections() {
  std::vector<float> m(3 * 256, 0.0f);
  const int starts[4] = {0, 85, 170, 256};
  for (int b = 0; b < 3; ++b) {
    const float v = 1.0f / std::sqrt(float(starts[b + 1] - starts[b]));
    for (int j = starts[b]; j < starts[b + 1]; ++j) m[b * 256 + j] = v;
  }
  return m;
}

struct EmbeddingOptions {
  bool withFeatures = true;
  bool withWeights = true;
  std::string outputName = "embedding";
};

// fbank_features [1,1,3,998], weights [1,589] → embedding [1,256].
std::string scriptedEmbedding(const EmbeddingOptions& options = {}) {
  Builder b;
  const std::string features = options.withFeatures ? "fbank_features" : "features";
  const std::string weights = options.withWeights ? "weights" : "mask";
  b.input(features, DataType::float32, {1, 1, 3, kFbankFrames});
  b.input(weights, DataType::float32, {1, kFrames});
  b.initializer("pattern", floats({1, 1, 3, kFbankFrames}, framePattern()));
  b.node("Mul", {features, "pattern"}, {"energy4"});
  b.initializer("rowsShape", ints({3, kFbankFrames}));
  b.node("Reshape", {"energy4", "rowsShape"}, {"energy"});
  b.initializer("resample", floats({kFrames, kFbankFrames}, weightResampling()));
  b.node("MatMul", {weights, "resample"}, {"frameWeights"});
  b.node("Transpose", {"frameWeights"}, {"column"}, {{"perm", std::vector<std::int64_t>{1, 0}}});
  b.node("MatMul", {"energy", "column"}, {"pooledColumn"});
  b.node("Transpose", {"pooledColumn"}, {"pooled"}, {{"perm", std::vector<std::int64_t>{1, 0}}});
  b.node("Relu", {"pooled"}, {"positive"});
  // One direction per fundamental band, with a little of the band profile
  // so that embeddings of one speaker are close, not identical.
  const std::string flags = bandFlags(b, "positive", 1, "emb_", false);
  b.initializer("profileShare", floats({1}, {0.05f}));
  b.node("Mul", {"emb_ratio", "profileShare"}, {"profile"});
  b.node("Add", {flags, "profile"}, {"direction"});
  b.initializer("directions", floats({3, 256}, bandDirections()));
  b.node("MatMul", {"direction", "directions"}, {options.outputName});
  b.output(options.outputName, DataType::float32, {1, 256});
  return b.bytes();
}

struct PldaOptions {
  std::string outputName = "rho";
  std::int64_t width = 128;
  bool float16 = false;
};

std::vector<float> pldaWeights(std::int64_t width) {
  std::vector<float> w(256 * width, 0.0f);
  const int rows[4] = {0, 85, 170, 256};
  for (std::int64_t c = 0; c < width; ++c) {
    const int block = static_cast<int>(c * 3 / std::max<std::int64_t>(width, 1));
    // Large projections: the evidence of a speaker with only a few
    // embeddings then outweighs what VBx charges for one more speaker.
    for (int j = rows[block]; j < rows[block + 1]; ++j) w[j * width + c] = 1.0f;
  }
  return w;
}

std::string scriptedPlda(const PldaOptions& options = {}) {
  Builder b;
  b.input("embeddings", DataType::float32, {"n", 256});
  b.initializer("projection", floats({256, options.width}, pldaWeights(options.width)));
  if (options.float16) {
    b.node("MatMul", {"embeddings", "projection"}, {"wide"});
    b.node("Cast", {"wide"}, {options.outputName}, {{"to", std::int64_t{10}}});
    b.output(options.outputName, DataType::float16, {"n", options.width});
  } else {
    b.node("MatMul", {"embeddings", "projection"}, {options.outputName});
    b.output(options.outputName, DataType::float32, {"n", options.width});
  }
  return b.bytes();
}

std::string pldaParameters(std::size_t bytes, const std::string& psiOverride = {}) {
  if (!psiOverride.empty()) return psiOverride;
  std::string raw(bytes, '\0');
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    const float variance = 1.0f;
    std::memcpy(raw.data() + i, &variance, 4);
  }
  return R"({"tensors":{"psi":{"data_base64":")" + platform::base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())) + R"(","dtype":"float32"}}})";
}

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct ModelSet {
  std::string segmentation = scriptedSegmentation();
  std::string fbank = scriptedFbank();
  std::string embedding = scriptedEmbedding();
  std::string plda = scriptedPlda();
  std::string parameters = pldaParameters(512);
};

void writeSet(const fs::path& folder, const ModelSet& set) {
  fs::create_directories(folder);
  write(folder, "Segmentation", set.segmentation, {{"audio", batchRange({1, kWindow})}});
  write(folder, "FBank", set.fbank);
  write(folder, "Embedding", set.embedding);
  write(folder, "PldaRho", set.plda, {{"embeddings", batchRange({256})}});
  writeText(folder / "plda-parameters.json", set.parameters);
}

void writeBroken(const fs::path& root) {
  const auto with = [](const std::function<void(ModelSet&)>& change) {
    ModelSet set;
    change(set);
    return set;
  };
  writeSet(root / "segmentation-rank4", with([](auto& s) { s.segmentation = scriptedSegmentation({.rank4 = true}); }));
  writeSet(root / "segmentation-9-classes", with([](auto& s) { s.segmentation = scriptedSegmentation({.classes = 9}); }));
  writeSet(root / "fbank-without-audio", with([](auto& s) { s.fbank = scriptedFbank({.inputName = "samples"}); }));
  writeSet(root / "fbank-without-features", with([](auto& s) { s.fbank = scriptedFbank({.outputName = "filterbank"}); }));
  writeSet(root / "embedding-without-features", with([](auto& s) { s.embedding = scriptedEmbedding({.withFeatures = false}); }));
  writeSet(root / "embedding-without-weights", with([](auto& s) { s.embedding = scriptedEmbedding({.withWeights = false}); }));
  writeSet(root / "embedding-without-output", with([](auto& s) { s.embedding = scriptedEmbedding({.outputName = "vector"}); }));
  writeSet(root / "plda-without-rho", with([](auto& s) { s.plda = scriptedPlda({.outputName = "projection_out"}); }));
  writeSet(root / "plda-short-rho", with([](auto& s) { s.plda = scriptedPlda({.width = 64}); }));
  writeSet(root / "plda-float16-rho", with([](auto& s) { s.plda = scriptedPlda({.float16 = true}); }));
  writeSet(root / "psi-3-bytes", with([](auto& s) { s.parameters = pldaParameters(3); }));
  writeSet(root / "psi-514-bytes", with([](auto& s) { s.parameters = pldaParameters(514); }));
  writeSet(root / "psi-not-object", with([](auto& s) { s.parameters = R"({"tensors":{"psi":"AAAA"}})"; }));
  writeSet(root / "psi-not-json", with([](auto& s) { s.parameters = "{not json"; }));
  // A damaged model: its graph bytes cut short.
  ModelSet damaged;
  writeSet(root / "damaged-segmentation", damaged);
  const auto graph = root / "damaged-segmentation" / "Segmentation.mlmodelc" / "weights";
  for (const auto& entry : fs::directory_iterator(graph)) fs::resize_file(entry.path(), 100);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_diarizer_models scripted|broken|bench <folder>\n";
    return 2;
  }
  const std::string profile = argv[1];
  const fs::path folder = argv[2];
  try {
    if (profile == "scripted") {
      writeSet(folder, ModelSet{});
    } else if (profile == "broken") {
      writeBroken(folder);
    } else {
      std::cerr << "unknown profile " << profile << "\n";
      return 2;
    }
  } catch (const std::exception& error) {
    std::cerr << "make_diarizer_models: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
