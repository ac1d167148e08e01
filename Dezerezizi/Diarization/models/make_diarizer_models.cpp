// Writes the offline diarizer's four models and "plda-parameters.json",
// deterministically (the same bytes on every run), in one of these profiles:
//
//   make_diarizer_models scripted <folder>   hand-made weights that tell
//       speakers apart by pitch: fundamentals below ~150 Hz, 150–250 Hz and
//       above ~250 Hz are local speakers 0, 1 and 2, and embed one way each;
//       <folder>/windows-per-call holds the same set with an embedding
//       model that takes the masks of several windows per call
//   make_diarizer_models broken <folder>     one model folder per failure the
//       loader and the stages must report
//   make_diarizer_models voices <folder>     the shipped speaker pack: voice
//       statistics (cepstral means) learned from espeak-ng speech made here,
//       with the clustering settings they need in "clustering.json"
//   make_diarizer_models bench <folder>      real widths, random weights
//   make_diarizer_models bench-voice <folder>  the same for the streaming
//       diarizer's pair
//
// Each profile writes <folder>/<case>/{Segmentation,FBank,Embedding,
// PldaRho}.mlmodelc and plda-parameters.json. The streaming diarizer's
// pair, powerset_segmentation.mlmodelc and voice_embedding_v2.mlmodelc, is
// written to <folder>/voice (589 frames a window) and <folder>/voice-600 in
// the scripted profile, to <folder>/voice/<case> in the broken one.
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

#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/foundation/Json/Base64.h"
#include "platform/ml/Model/ModelDescription.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "Dezerezizi/Diarization/models/SpeakerBands.h"
#include "Dezerezizi/Diarization/models/VoiceStatistics.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::MultiArrayDataType;
using platform::ml::SizeRange;
using platform::onnxrt::DataType;
using platform::onnxrt::Tensor;
using Builder = platform::onnxrt::test::ModelBuilder;
using platform::ml::test::TestFunction;
using namespace dezerezizi::models;

constexpr std::int64_t kWindow = 160000;
constexpr std::int64_t kFrames = 589;
constexpr std::int64_t kFbankFrames = 998;
constexpr double kRate = 16000.0;
constexpr double kPi = 3.14159265358979323846;


// Hann-windowed sinc band-pass filters for the three pitch bands.
constexpr std::int64_t kTaps = 1536;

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
           std::map<std::string, platform::ml::MultiArrayConstraint> constraints = {}, bool reduced = false) {
  TestFunction f;
  f.onnx = std::move(onnx);
  f.inputConstraints = std::move(constraints);
  platform::ml::ModelMetadata metadata;
  if (reduced) metadata.creatorDefined[std::string(platform::ml::reducedPrecisionKey)] = "reduced";
  platform::ml::test::writeModelFolder(folder, name, {f}, metadata);
}

platform::ml::MultiArrayConstraint batchRange(std::vector<std::int64_t> rest) {
  std::vector<SizeRange> ranges{{1, 32}};
  for (auto r : rest) ranges.push_back({r, r});
  return platform::ml::test::rangeConstraint(MultiArrayDataType::float32, ranges);
}

// Segmentation frames (17 ms) over which speech is held (about 0.15 s)
// and over which each band's flag is a majority vote (about 1 s).
constexpr std::int64_t kHoldFrames = 9;
constexpr std::int64_t kVoteFrames = 59;

struct SegmentationOptions {
  std::string outputName = "segments";
  std::int64_t classes = 8;
  bool rank4 = false;
  // The streaming diarizer's models: one window per call, F frames.
  bool singleWindow = false;
  std::int64_t frames = kFrames;
  // Left open: the audio's length, and with it the frame count.
  bool openLength = false;
  bool rank2 = false;
  // A batch of none: fewer values than one window's frames.
  bool emptyBatch = false;
};

// Filter outputs (16 samples apart) averaged into segmentation frames:
// kernel, stride and padding for 589 or 600 frames per window.
struct FramePooling {
  std::int64_t kernel, stride, pad;
};
FramePooling framePooling(std::int64_t frames) {
  if (frames == 600) return {321, 16, 0};
  return {101, 17, 96};
}

// audio [k,1,160000] → band energies, smoothed → active bands → powerset
// scores [k,589,8].
std::string scriptedSegmentation(const SegmentationOptions& options = {}) {
  Builder b;
  if (options.openLength) {
    b.input("audio", DataType::float32, {1, 1, "samples"});
  } else if (options.singleWindow) {
    b.input("audio", DataType::float32, {1, 1, kWindow});
  } else {
    b.input("audio", DataType::float32, {"batch", 1, kWindow});
  }
  b.initializer("bands", floats({3, 1, kTaps}, bandFilters()));
  b.node("Conv", {"audio", "bands"}, {"filtered"}, {{"strides", std::vector<std::int64_t>{16}}});
  b.node("Mul", {"filtered", "filtered"}, {"power"});
  // 9905 conv frames → 589 frames of 17 ms, each averaging about 0.1 s.
  const FramePooling pooling = framePooling(options.frames);
  b.node("AveragePool", {"power"}, {"energy"},
         {{"kernel_shape", std::vector<std::int64_t>{pooling.kernel}},
          {"strides", std::vector<std::int64_t>{pooling.stride}},
          {"pads", std::vector<std::int64_t>{pooling.pad, pooling.pad}}});
  // Bridges the short dips of consonants; held no longer than that, so a
  // turn ends within a few frames of its last sound.
  b.node("MaxPool", {"energy"}, {"held"},
         {{"kernel_shape", std::vector<std::int64_t>{kHoldFrames}},
          {"strides", std::vector<std::int64_t>{1}},
          {"pads", std::vector<std::int64_t>{kHoldFrames / 2, kHoldFrames / 2}}});
  b.node("Transpose", {"held"}, {"bandsLast"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("ReduceMax", {"bandsLast"}, {"loudest"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.initializer("speechFloor", floats({1}, {2e-6f}));
  b.node("Greater", {"loudest", "speechFloor"}, {"speechFlag"});
  b.node("Cast", {"speechFlag"}, {"speech"}, {{"to", std::int64_t{1}}});
  const std::string flags = bandFlags(b, "bandsLast", 2, "seg_", true);
  // Each band's flag is then the majority of its flags over the speech
  // frames of about a second around: a voice's harmonics shift between the
  // bands from one sound to the next, its pitch band does not. A frame where
  // no band has a majority keeps the band with the most votes.
  const std::int64_t context = kVoteFrames;
  const auto vote = [&](const std::string& in, const std::string& out) {
    b.node("Transpose", {in}, {out + "_t"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    b.node("AveragePool", {out + "_t"}, {out + "_p"},
           {{"kernel_shape", std::vector<std::int64_t>{context}},
            {"strides", std::vector<std::int64_t>{1}},
            {"pads", std::vector<std::int64_t>{context / 2, context / 2}}});
    b.node("Transpose", {out + "_p"}, {out}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  };
  b.node("Mul", {flags, "speech"}, {"spokenFlags"});
  vote("spokenFlags", "flagVotes");
  vote("speech", "speechVotes");
  b.initializer("tinyVote", floats({1}, {1e-6f}));
  b.node("Add", {"speechVotes", "tinyVote"}, {"speechVotesSafe"});
  b.node("Div", {"flagVotes", "speechVotesSafe"}, {"shares"});
  b.initializer("majority", floats({1}, {0.5f}));
  b.node("Greater", {"shares", "majority"}, {"majorityFlag"});
  b.node("Cast", {"majorityFlag"}, {"majorityFlags"}, {{"to", std::int64_t{1}}});
  b.node("ReduceMax", {"shares"}, {"topShare"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.node("GreaterOrEqual", {"shares", "topShare"}, {"topFlag"});
  b.node("Cast", {"topFlag"}, {"topFlags"}, {{"to", std::int64_t{1}}});
  b.node("ReduceMax", {"majorityFlags"}, {"anyMajority"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.initializer("oneVote", floats({1}, {1.0f}));
  b.node("Sub", {"oneVote", "anyMajority"}, {"noMajority"});
  b.node("Mul", {"topFlags", "noMajority"}, {"fallback"});
  b.node("Add", {"majorityFlags", "fallback"}, {"steadyFlags"});
  b.node("Mul", {"steadyFlags", "speech"}, {"active"});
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
  if (options.singleWindow || options.openLength) {
    const std::int64_t F = options.frames;
    if (options.rank2) {
      b.node("Add", {"scores", "classBias"}, {"batched"});
      b.initializer("flatShape", ints({-1, C}));
      b.node("Reshape", {"batched", "flatShape"}, {options.outputName});
      b.output(options.outputName, DataType::float32, {F, C});
    } else if (options.emptyBatch) {
      b.node("Add", {"scores", "classBias"}, {"batched"});
      b.initializer("noneStart", ints({0}));
      b.initializer("noneEnd", ints({0}));
      b.initializer("noneAxis", ints({0}));
      b.node("Slice", {"batched", "noneStart", "noneEnd", "noneAxis"}, {options.outputName});
      b.output(options.outputName, DataType::float32, {0, F, C});
    } else if (options.openLength) {
      b.node("Add", {"scores", "classBias"}, {options.outputName});
      b.outputOfRank(options.outputName, DataType::float32, 3);
    } else {
      b.node("Add", {"scores", "classBias"}, {options.outputName});
      b.output(options.outputName, DataType::float32, {1, F, C});
    }
  } else if (options.rank4) {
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

// Linear resampling of 589 weights onto the 998 feature frames, as the
// voice statistics' pack does it.
std::vector<float> weightResampling() {
  static_assert(kFrames == voice::kFrames && kFbankFrames == voice::kCepFrames);
  return voice::weightsToCepFrames();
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

// The same embedding with the masks of several windows per call:
// fbank_features [w,1,3,998], weights [w,s,589] → embedding [w,s,256].
std::string scriptedWindowsEmbedding() {
  Builder b;
  b.input("fbank_features", DataType::float32, {"windows", 1, 3, kFbankFrames});
  b.input("weights", DataType::float32, {"windows", "speakers", kFrames});
  b.initializer("pattern", floats({1, 1, 3, kFbankFrames}, framePattern()));
  b.node("Mul", {"fbank_features", "pattern"}, {"energy4"});
  b.initializer("rowsShape", ints({0, 3, kFbankFrames}));
  b.node("Reshape", {"energy4", "rowsShape"}, {"energy"});                        // [w, 3, 998]
  b.initializer("resample", floats({kFrames, kFbankFrames}, weightResampling()));
  b.node("MatMul", {"weights", "resample"}, {"frameWeights"});                     // [w, s, 998]
  b.node("Transpose", {"frameWeights"}, {"columns"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("MatMul", {"energy", "columns"}, {"pooledColumns"});                      // [w, 3, s]
  b.node("Transpose", {"pooledColumns"}, {"pooled"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("Relu", {"pooled"}, {"positive"});
  const std::string flags = bandFlags(b, "positive", 2, "emb_", false);
  b.initializer("profileShare", floats({1}, {0.05f}));
  b.node("Mul", {"emb_ratio", "profileShare"}, {"profile"});
  b.node("Add", {flags, "profile"}, {"direction"});
  b.initializer("directions", floats({3, 256}, bandDirections()));
  b.node("MatMul", {"direction", "directions"}, {"embedding"});
  b.output("embedding", DataType::float32, {"windows", "speakers", 256});
  return b.bytes();
}

struct VoiceEmbeddingOptions {
  std::int64_t frames = kFrames;
  std::int64_t width = 256;
  std::string outputName = "embedding";
};

// The streaming diarizer's embedding: waveform [3,160000], mask [3,F] →
// embedding [1,256]. Row 0's band energies in the segmentation's frames,
// pooled with row 0's mask; the fundamental band's unit direction, with no
// profile: one voice is at distance 0 from itself and 1 from another,
// whatever its level.
std::string scriptedVoiceEmbedding(const VoiceEmbeddingOptions& options = {}) {
  Builder b;
  const std::int64_t F = options.frames;
  b.input("waveform", DataType::float32, {3, kWindow});
  b.input("mask", DataType::float32, {3, F});
  b.initializer("rowStart", ints({0}));
  b.initializer("rowEnd", ints({1}));
  b.initializer("rowAxis", ints({0}));
  b.node("Slice", {"waveform", "rowStart", "rowEnd", "rowAxis"}, {"firstRow"});
  b.initializer("audioShape", ints({1, 1, kWindow}));
  b.node("Reshape", {"firstRow", "audioShape"}, {"audio"});
  b.initializer("bands", floats({3, 1, kTaps}, bandFilters()));
  b.node("Conv", {"audio", "bands"}, {"filtered"}, {{"strides", std::vector<std::int64_t>{16}}});
  b.node("Mul", {"filtered", "filtered"}, {"power"});
  const FramePooling pooling = framePooling(F);
  b.node("AveragePool", {"power"}, {"energy3"},
         {{"kernel_shape", std::vector<std::int64_t>{pooling.kernel}},
          {"strides", std::vector<std::int64_t>{pooling.stride}},
          {"pads", std::vector<std::int64_t>{pooling.pad, pooling.pad}}});
  b.initializer("energyShape", ints({3, F}));
  b.node("Reshape", {"energy3", "energyShape"}, {"energy"});                  // [3, F]
  b.node("Slice", {"mask", "rowStart", "rowEnd", "rowAxis"}, {"firstMask"});  // [1, F]
  b.node("Transpose", {"firstMask"}, {"maskColumn"}, {{"perm", std::vector<std::int64_t>{1, 0}}});
  b.node("MatMul", {"energy", "maskColumn"}, {"pooledColumn"});               // [3, 1]
  b.node("Transpose", {"pooledColumn"}, {"pooled"}, {{"perm", std::vector<std::int64_t>{1, 0}}});
  b.node("Relu", {"pooled"}, {"positive"});
  const std::string flags = bandFlags(b, "positive", 1, "voice_", false);
  std::vector<float> directions = bandDirections();
  if (options.width != 256) {
    std::vector<float> narrow(static_cast<std::size_t>(3 * options.width), 0.0f);
    for (std::int64_t band = 0; band < 3; ++band)
      for (std::int64_t j = 0; j < options.width; ++j)
        narrow[static_cast<std::size_t>(band * options.width + j)] = directions[static_cast<std::size_t>(band * 256 + j)];
    directions = std::move(narrow);
  }
  b.initializer("directions", floats({3, options.width}, directions));
  b.node("MatMul", {flags, "directions"}, {options.outputName});
  b.output(options.outputName, DataType::float32, {1, options.width});
  return b.bytes();
}

struct VoiceModelSet {
  std::string segmentation = scriptedSegmentation({.classes = 7, .singleWindow = true});
  std::string embedding = scriptedVoiceEmbedding();
};

void writeVoiceSet(const fs::path& folder, const VoiceModelSet& set) {
  fs::create_directories(folder);
  write(folder, "powerset_segmentation", set.segmentation);
  write(folder, "voice_embedding_v2", set.embedding);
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

// "plda-parameters.json" with `raw` as the bytes of the psi tensor.
std::string psiParameters(const std::string& raw) {
  return R"({"tensors":{"psi":{"data_base64":")" + platform::base64Encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size())) + R"(","dtype":"float32"}}})";
}

// Unit variances over `bytes` bytes (the broken sets give sizes no whole
// number of floats fills).
std::string pldaParameters(std::size_t bytes) {
  std::string raw(bytes, '\0');
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    const float variance = 1.0f;
    std::memcpy(raw.data() + i, &variance, 4);
  }
  return psiParameters(raw);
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
  // An embedding model taking the masks of several windows per call.
  bool windowsPerCall = false;
  // Products on bfloat16 weights where the processor computes them (bench
  // models only).
  bool reducedEmbedding = false;
};

void writeSet(const fs::path& folder, const ModelSet& set) {
  fs::create_directories(folder);
  write(folder, "Segmentation", set.segmentation, {{"audio", batchRange({1, kWindow})}});
  write(folder, "FBank", set.fbank);
  if (set.windowsPerCall) {
    const std::int64_t bands = set.reducedEmbedding ? 80 : 3;
    write(folder, "Embedding", set.embedding,
          {{"fbank_features", batchRange({1, bands, kFbankFrames})},
           {"weights", platform::ml::test::rangeConstraint(MultiArrayDataType::float32, {{1, 32}, {1, 8}, {kFrames, kFrames}})}},
          set.reducedEmbedding);
  } else {
    write(folder, "Embedding", set.embedding);
  }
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
  // The streaming diarizer's failures, one voice set each.
  const auto voice = [](const std::function<void(VoiceModelSet&)>& change) {
    VoiceModelSet set;
    change(set);
    return set;
  };
  const fs::path voices = root / "voice";
  writeVoiceSet(voices / "segments-missing", voice([](auto& s) {
    s.segmentation = scriptedSegmentation({.outputName = "logits", .classes = 7, .singleWindow = true});
  }));
  writeVoiceSet(voices / "segments-rank2", voice([](auto& s) {
    s.segmentation = scriptedSegmentation({.classes = 7, .singleWindow = true, .rank2 = true});
  }));
  writeVoiceSet(voices / "segments-9-classes", voice([](auto& s) {
    s.segmentation = scriptedSegmentation({.classes = 9, .singleWindow = true});
  }));
  writeVoiceSet(voices / "segments-empty-batch", voice([](auto& s) {
    s.segmentation = scriptedSegmentation({.classes = 7, .singleWindow = true, .emptyBatch = true});
  }));
  writeVoiceSet(voices / "segments-shape-open", voice([](auto& s) {
    s.segmentation = scriptedSegmentation({.classes = 7, .openLength = true});
  }));
  writeVoiceSet(voices / "embedding-missing", voice([](auto& s) { s.embedding = scriptedVoiceEmbedding({.outputName = "vector"}); }));
  writeVoiceSet(voices / "embedding-128", voice([](auto& s) { s.embedding = scriptedVoiceEmbedding({.width = 128}); }));
  writeVoiceSet(voices / "damaged", VoiceModelSet{});
  for (const auto& entry : fs::directory_iterator(voices / "damaged" / "powerset_segmentation.mlmodelc" / "weights"))
    fs::resize_file(entry.path(), 100);
  // A damaged model: its graph bytes cut short.
  ModelSet damaged;
  writeSet(root / "damaged-segmentation", damaged);
  const auto graph = root / "damaged-segmentation" / "Segmentation.mlmodelc" / "weights";
  for (const auto& entry : fs::directory_iterator(graph)) fs::resize_file(entry.path(), 100);
}

// ---- bench: real widths, random weights (a fixed seed) ----

struct Random {
  std::mt19937 engine{20240521};
  std::vector<float> weights(std::size_t n, std::size_t fanIn) {
    std::normal_distribution<float> g(0.0f, 1.0f / std::sqrt(static_cast<float>(std::max<std::size_t>(fanIn, 1))));
    std::vector<float> w(n);
    for (auto& x : w) x = g(engine);
    return w;
  }
};

std::vector<std::int64_t> i64(std::initializer_list<std::int64_t> v) { return v; }

// 80 learned 251-tap filters at stride 10, two 60-channel 5-tap
// convolutions, each stage max-pooled by 3; four bidirectional LSTMs of
// 128; two linear layers of 128; 7 classes over 589 frames.
std::string benchSegmentation(Random& r) {
  Builder b;
  b.input("audio", DataType::float32, {"batch", 1, kWindow});
  b.initializer("sinc", floats({80, 1, 251}, r.weights(80 * 251, 251)));
  b.node("Conv", {"audio", "sinc"}, {"c1"}, {{"strides", i64({10})}});
  b.node("Abs", {"c1"}, {"a1"});
  b.node("MaxPool", {"a1"}, {"p1"}, {{"kernel_shape", i64({3})}, {"strides", i64({3})}});
  b.initializer("w2", floats({60, 80, 5}, r.weights(60 * 80 * 5, 400)));
  b.node("Conv", {"p1", "w2"}, {"c2"});
  b.node("MaxPool", {"c2"}, {"p2"}, {{"kernel_shape", i64({3})}, {"strides", i64({3})}});
  b.node("LeakyRelu", {"p2"}, {"a2"});
  b.initializer("w3", floats({60, 60, 5}, r.weights(60 * 60 * 5, 300)));
  b.node("Conv", {"a2", "w3"}, {"c3"});
  b.node("MaxPool", {"c3"}, {"p3"}, {{"kernel_shape", i64({3})}, {"strides", i64({3})}});
  b.node("LeakyRelu", {"p3"}, {"a3"});
  b.node("Transpose", {"a3"}, {"seq0"}, {{"perm", i64({2, 0, 1})}});  // [589, k, 60]
  std::string x = "seq0";
  std::int64_t width = 60;
  for (int l = 0; l < 4; ++l) {
    const std::string n = "lstm" + std::to_string(l);
    b.initializer(n + "_W", floats({2, 512, width}, r.weights(2 * 512 * width, width)));
    b.initializer(n + "_R", floats({2, 512, 128}, r.weights(2 * 512 * 128, 128)));
    b.initializer(n + "_B", floats({2, 1024}, std::vector<float>(2048, 0.0f)));
    b.node("LSTM", {x, n + "_W", n + "_R", n + "_B"}, {n + "_Y"},
           {{"hidden_size", std::int64_t{128}}, {"direction", std::string("bidirectional")}});
    b.node("Transpose", {n + "_Y"}, {n + "_T"}, {{"perm", i64({0, 2, 1, 3})}});  // [589, k, 2, 128]
    b.initializer(n + "_shape", ints({0, 0, 256}));
    b.node("Reshape", {n + "_T", n + "_shape"}, {n + "_out"});
    x = n + "_out";
    width = 256;
  }
  b.initializer("l1", floats({256, 128}, r.weights(256 * 128, 256)));
  b.node("MatMul", {x, "l1"}, {"h1"});
  b.node("LeakyRelu", {"h1"}, {"r1"});
  b.initializer("l2", floats({128, 128}, r.weights(128 * 128, 128)));
  b.node("MatMul", {"r1", "l2"}, {"h2"});
  b.node("LeakyRelu", {"h2"}, {"r2"});
  b.initializer("cls", floats({128, 7}, r.weights(128 * 7, 128)));
  b.node("MatMul", {"r2", "cls"}, {"logits"});
  b.node("LogSoftmax", {"logits"}, {"logp"}, {{"axis", std::int64_t{2}}});
  b.node("Transpose", {"logp"}, {"segments"}, {{"perm", i64({1, 0, 2})}});
  b.output("segments", DataType::float32, {"batch", kFrames, 7});
  return b.bytes();
}

// 80 bands over 25 ms windows every 10 ms, log energies.
std::string benchFbank(Random& r) {
  Builder b;
  b.input("audio", DataType::float32, {1, 1, kWindow});
  b.initializer("mel", floats({80, 1, 400}, r.weights(80 * 400, 400)));
  b.node("Conv", {"audio", "mel"}, {"bands"}, {{"strides", i64({160})}});
  b.node("Mul", {"bands", "bands"}, {"power"});
  b.initializer("floor", floats({1}, {1e-6f}));
  b.node("Add", {"power", "floor"}, {"lifted"});
  b.node("Log", {"lifted"}, {"logPower"});
  b.initializer("shape", ints({1, 1, 80, kFbankFrames}));
  b.node("Reshape", {"logPower", "shape"}, {"fbank_features"});
  b.output("fbank_features", DataType::float32, {1, 1, 80, kFbankFrames});
  return b.bytes();
}

// A 34-layer residual 2-D CNN (32, 64, 128, 256 channels in 3, 4, 6, 3
// blocks), pooled over time with the 589 frame weights, linear to 256.
// Several windows per call, each with several masks: the masks enter only
// at the pooling, so the network runs once per window for all of them.
// The residual trunk over [w, 1, 80, 998] features: [w, 256, 10, 125].
std::string residualTrunk(Builder& b, Random& r, const std::string& features) {
  int counter = 0;
  const auto conv = [&](const std::string& in, std::int64_t from, std::int64_t to, std::int64_t stride, std::int64_t k) {
    const std::string w = "w" + std::to_string(counter), out = "c" + std::to_string(counter++);
    b.initializer(w, floats({to, from, k, k}, r.weights(static_cast<std::size_t>(to * from * k * k), static_cast<std::size_t>(from * k * k))));
    b.node("Conv", {in, w}, {out},
           {{"strides", i64({stride, stride})}, {"pads", std::vector<std::int64_t>(4, k / 2)}});
    return out;
  };
  std::string x = conv(features, 1, 32, 1, 3);
  b.node("Relu", {x}, {"stem"});
  x = "stem";
  const std::int64_t channels[4] = {32, 64, 128, 256};
  const int blocks[4] = {3, 4, 6, 3};
  std::int64_t width = 32;
  for (int stage = 0; stage < 4; ++stage) {
    for (int block = 0; block < blocks[stage]; ++block) {
      const std::int64_t stride = (stage > 0 && block == 0) ? 2 : 1;
      const std::string first = conv(x, width, channels[stage], stride, 3);
      const std::string relu = first + "_r";
      b.node("Relu", {first}, {relu});
      const std::string second = conv(relu, channels[stage], channels[stage], 1, 3);
      std::string skip = x;
      if (stride != 1 || width != channels[stage]) skip = conv(x, width, channels[stage], stride, 1);
      const std::string sum = second + "_sum", out = second + "_out";
      b.node("Add", {second, skip}, {sum});
      b.node("Relu", {sum}, {out});
      x = out;
      width = channels[stage];
    }
  }
  return x;
}

std::string benchEmbedding(Random& r) {
  Builder b;
  b.input("fbank_features", DataType::float32, {"windows", 1, 80, kFbankFrames});
  b.input("weights", DataType::float32, {"windows", "speakers", kFrames});
  const std::string x = residualTrunk(b, r, "fbank_features");
  // [w, 256, 10, 125] → mean over frequency → weights resampled to 125.
  b.node("ReduceMean", {x}, {"overFrequency"}, {{"axes", i64({2})}, {"keepdims", std::int64_t{0}}});
  std::vector<float> resample(kFrames * 125, 0.0f);
  for (std::int64_t t = 0; t < 125; ++t) {
    const auto s = std::min<std::int64_t>(kFrames - 1, (t * kFrames) / 125);
    resample[s * 125 + t] = 1.0f;
  }
  b.initializer("toFrames", floats({kFrames, 125}, resample));
  b.node("MatMul", {"weights", "toFrames"}, {"frameWeights"});                         // [w, s, 125]
  b.node("Transpose", {"frameWeights"}, {"columns"}, {{"perm", i64({0, 2, 1})}});     // [w, 125, s]
  b.node("MatMul", {"overFrequency", "columns"}, {"pooled"});                         // [w, 256, s]
  b.node("Transpose", {"pooled"}, {"statistics"}, {{"perm", i64({0, 2, 1})}});        // [w, s, 256]
  b.initializer("project", floats({256, 256}, r.weights(256 * 256, 256)));
  b.node("MatMul", {"statistics", "project"}, {"embedding"});
  b.output("embedding", DataType::float32, {"windows", "speakers", 256});
  return b.bytes();
}

std::string benchPlda(Random& r) {
  Builder b;
  b.input("embeddings", DataType::float32, {"n", 256});
  b.initializer("projection", floats({256, 128}, r.weights(256 * 128, 256)));
  b.node("MatMul", {"embeddings", "projection"}, {"rho"});
  b.output("rho", DataType::float32, {"n", 128});
  return b.bytes();
}

// The streaming diarizer's embedding at real widths: waveform [3,160000]
// and mask [3,589] → 80 log band energies every 10 ms → the residual trunk
// → pooled over time with the mask → 256 per row.
std::string benchVoiceEmbedding(Random& r) {
  Builder b;
  b.input("waveform", DataType::float32, {3, kWindow});
  b.input("mask", DataType::float32, {3, kFrames});
  b.initializer("audioShape", ints({3, 1, kWindow}));
  b.node("Reshape", {"waveform", "audioShape"}, {"audio"});
  b.initializer("mel", floats({80, 1, 400}, r.weights(80 * 400, 400)));
  b.node("Conv", {"audio", "mel"}, {"bands"}, {{"strides", i64({160})}});
  b.node("Mul", {"bands", "bands"}, {"power"});
  b.initializer("floor", floats({1}, {1e-6f}));
  b.node("Add", {"power", "floor"}, {"lifted"});
  b.node("Log", {"lifted"}, {"logPower"});
  b.initializer("featureShape", ints({3, 1, 80, kFbankFrames}));
  b.node("Reshape", {"logPower", "featureShape"}, {"features"});
  const std::string x = residualTrunk(b, r, "features");
  b.node("ReduceMean", {x}, {"overFrequency"}, {{"axes", i64({2})}, {"keepdims", std::int64_t{0}}});  // [3, 256, 125]
  std::vector<float> resample(kFrames * 125, 0.0f);
  for (std::int64_t t = 0; t < 125; ++t) resample[std::min<std::int64_t>(kFrames - 1, (t * kFrames) / 125) * 125 + t] = 1.0f;
  b.initializer("maskShape", ints({3, 1, kFrames}));
  b.node("Reshape", {"mask", "maskShape"}, {"maskRows"});
  b.initializer("toFrames", floats({kFrames, 125}, resample));
  b.node("MatMul", {"maskRows", "toFrames"}, {"frameWeights"});                    // [3, 1, 125]
  b.node("Transpose", {"frameWeights"}, {"column"}, {{"perm", i64({0, 2, 1})}});  // [3, 125, 1]
  b.node("MatMul", {"overFrequency", "column"}, {"pooled"});                       // [3, 256, 1]
  b.initializer("rowsShape", ints({3, 256}));
  b.node("Reshape", {"pooled", "rowsShape"}, {"statistics"});
  b.initializer("project", floats({256, 256}, r.weights(256 * 256, 256)));
  b.node("MatMul", {"statistics", "project"}, {"embedding"});
  b.output("embedding", DataType::float32, {3, 256});
  return b.bytes();
}

// ---- voices: measured voice statistics ----

// Little-endian float32 bytes.
std::string floatBytes(const std::vector<float>& values) {
  std::string raw(values.size() * 4, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &values[i], 4);
    for (int k = 0; k < 4; ++k) raw[i * 4 + k] = static_cast<char>((bits >> (8 * k)) & 0xff);
  }
  return raw;
}

void writeVoices(const fs::path& folder) {
  const voice::VoiceSettings settings;
  const fs::path work = folder / ".speech";
  fs::create_directories(work);
  const voice::VoiceStatistics stats = voice::learnVoiceStatistics(settings, work);
  const voice::PitchMetric pitch = voice::learnPitchMetric(settings, stats, work);
  fs::remove_all(work);
  std::fprintf(stderr, "pitch metric: largest move of one voice %.2f, nearest two voices %.2f, merge below %.2f\n",
               pitch.largestMove, pitch.nearestVoices, pitch.mergeDistance);
  ModelSet set;
  set.segmentation = voice::segmentationGraph(settings, stats);
  set.fbank = voice::fbankGraph(settings);
  set.embedding = voice::embeddingGraph(settings, stats);
  set.plda = voice::pldaGraph();
  // Dimensions the projection leaves at zero get a negligible variance.
  std::vector<float> psi(voice::kRho, 1e-6f);
  std::copy(stats.psi.begin(), stats.psi.end(), psi.begin());
  set.parameters = psiParameters(floatBytes(psi));
  writeSet(folder, set);
  // One voice split over two slots of a window is still one speaker (no
  // constrained assignment), VBx weighs the voice evidence more than by
  // default, so that two voices close together stay two, and a voice heard
  // too briefly in a window to shape a cluster is still given one. Under a
  // room's noise the voices' means lie closer together: the distances are
  // stretched below 25 dB of speech over the noise floor, 1.15 times from
  // 16 dB down (more merges two women at 10 dB SNR, less splits them). In a
  // clear recording two clusters apart by no more than a change of pitch
  // moves one voice are joined, and so are two a whole-voice move apart
  // (pitch and formants by one ratio) of under 225 cents: midway between
  // two semitones, which one voice moves between turns, and 250 cents,
  // which is another voice. The move is the mean of what the clusters'
  // median pitches and long-term spectra measure, which must agree within
  // 75 cents (espeak-ng voices resampled by 100-400 cents: within 55; one
  // voice whose pitch alone moved, or two voices, far more). Moved onto
  // the other, one voice's two clusters come on average half as near each
  // other's centroid as their own speech or nearer, two voices a tenth: a
  // share of 0.3.
  std::string metric;
  for (double x : pitch.metric) {
    char number[32];
    std::snprintf(number, sizeof number, "%.9g", x);
    metric += (metric.empty() ? "" : ",") + std::string(number);
  }
  char distance[32];
  std::snprintf(distance, sizeof distance, "%.9g", pitch.mergeDistance);
  writeText(folder / "clustering.json",
            R"({"constrainedAssignment":false,"warmStartFa":0.3,"warmStartFb":3,"embedShortSpeakers":true,)"
            R"("noiseStretch":1.15,"noiseClearDb":25,"noiseFullDb":16,"pitchMetric":[)" + metric +
                R"(],"pitchMergeDistance":)" + distance + R"(,"shiftMergeCents":225,"shiftAgreementCents":75,"shiftMatchShare":0.3})" + "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const auto scripted = [](const fs::path& folder) {
    writeSet(folder, ModelSet{});
    ModelSet windows;
    windows.embedding = scriptedWindowsEmbedding();
    windows.windowsPerCall = true;
    writeSet(folder / "windows-per-call", windows);
    writeVoiceSet(folder / "voice", VoiceModelSet{});
    writeVoiceSet(folder / "voice-600", {scriptedSegmentation({.classes = 7, .singleWindow = true, .frames = 600}),
                                         scriptedVoiceEmbedding({.frames = 600})});
  };
  const auto bench = [](const fs::path& folder) {
    Random random;
    ModelSet set;
    set.segmentation = benchSegmentation(random);
    set.fbank = benchFbank(random);
    set.embedding = benchEmbedding(random);
    set.windowsPerCall = true;
    set.reducedEmbedding = true;
    set.plda = benchPlda(random);
    writeSet(folder, set);
  };
  const auto benchVoice = [](const fs::path& folder) {
    // The streaming diarizer's pair, a seed of its own.
    Random random;
    random.engine.seed(20240522);
    VoiceModelSet set;
    set.segmentation = benchSegmentation(random);
    set.embedding = benchVoiceEmbedding(random);
    writeVoiceSet(folder, set);
  };
  return dezerezizi::generators::runProfiles(argc, argv, "make_diarizer_models",
                                             {{"scripted", scripted},
                                              {"voices", writeVoices},
                                              {"broken", writeBroken},
                                              {"bench", bench},
                                              {"bench-voice", benchVoice}});
}
