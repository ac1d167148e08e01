// Writes the Nemotron 3 diarizer's models and weight files in the model
// hub's repository layout, deterministically (the same bytes on every
// run), in one of three profiles:
//
//   make_nemotron3_models scripted <folder>  hand-made weights, in
//       <folder>/hub: monolithic/v2/<fused model> for offline, low, ultra,
//       fast32 and fast128, split/<split model> for fast32-split and
//       c128-split, learnable_sil_emb.bin and pre_encode_proj_t.bin. The
//       projection copies, for each of an 80 ms frame's 8 mel frames, the
//       log-mel values of the bands inside the pitch bands into the frame's
//       embedding; the fused graphs pre-encode their chunk with the same
//       matrix, so a split graph agrees with the fused graph of its size.
//       Both graphs read every position's pitch bands from its embedding; a
//       position is speaker k when its band was the k-th to appear over the
//       valid cache, FIFO and chunk positions, and each 10 ms frame takes
//       the slot of its own mel frame's band (the majority over 73 mel frames
//       around it). The silence embedding holds
//       no band.
//   make_nemotron3_models broken <folder>    <folder>/<case>/ with a model
//       and its weight files side by side, one per failure
//   make_nemotron3_models bench <folder>     real widths, random weights
//       (float16 in the file): <folder>/monolithic/v2 for offline and fast,
//       <folder>/split for c128-split, with both weight files
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/models/ConformerBlockBuilder.h"
#include "Dezerezizi/Diarization/models/PitchSlots.h"
#include "Dezerezizi/Diarization/models/SpeakerBands.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/ml/Model/ModelDescription.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::ml::test::TestFunction;
using platform::onnxrt::DataType;
using namespace dezerezizi::models;
using Ints = std::vector<std::int64_t>;

constexpr std::int64_t kDims = 512;
constexpr std::int64_t kSpeakers = 8;
constexpr std::int64_t kSubsampling = 8;
constexpr std::int64_t kCache = 264;
constexpr std::int64_t kStacked = kSubsampling * kMels;  // 1024
// Mel frames over which a mel frame's broad band is the majority.
constexpr std::int64_t kVoteFrames = 73;
// Log-mel value of silence in the silence embedding: no speech energy.
constexpr float kSilentLogMel = -20.0f;

struct Size {
  std::string fileName;  // without ".mlmodelc"
  std::int64_t chunkLen, right, fifo;
  bool split = false;
  std::int64_t frames() const { return chunkLen + right; }
  std::int64_t melFrames() const { return frames() * kSubsampling; }
  std::int64_t positions() const { return kCache + fifo + frames(); }
};

const Size kOffline{"Nemotron3Diarizer_offline", 340, 40, 40};
const Size kLow{"Nemotron3Diarizer_low", 9, 4, 264};
const Size kUltra{"Nemotron3Diarizer_ultra", 3, 1, 264};
const Size kFast{"Nemotron3Diarizer_fast", 9, 4, 40};
const Size kFast32{"Nemotron3Diarizer_fast32", 32, 4, 40};
const Size kFast128{"Nemotron3Diarizer_fast128", 128, 4, 40};
const Size kSplit32{"Nemotron3Diarizer_s32_split", 32, 4, 40, true};
const Size kSplit128{"Nemotron3Diarizer_c128_split", 128, 4, 40, true};

// The mel bands the pitch estimate reads, in order, their three-band
// selector rows (speech is where a pitch band is loud) and the estimate's
// gained energies.
struct PitchBins {
  std::vector<std::int64_t> bins;
  std::vector<float> selector;  // [bins, 3]
  std::vector<float> gain;      // [bins, bins], diagonal
  LowBins low;
};

PitchBins pitchBins() {
  const auto full = pitchSelector();
  PitchBins out;
  out.low = lowBins();
  out.bins = out.low.mels;
  const auto Q = out.low.size();
  out.gain.assign(static_cast<std::size_t>(Q * Q), 0.0f);
  for (std::int64_t i = 0; i < Q; ++i) {
    const float* row = full.data() + out.bins[static_cast<std::size_t>(i)] * 3;
    out.selector.insert(out.selector.end(), row, row + 3);
    out.gain[static_cast<std::size_t>(i * Q + i)] = out.low.gain[static_cast<std::size_t>(i)];
  }
  return out;
}

// Row-major [1024, 512]: stacked mel value (frame j, band bins[i]) goes to
// embedding coordinate j × bins + i.
std::vector<float> projection(const PitchBins& p) {
  const auto Q = static_cast<std::int64_t>(p.bins.size());
  std::vector<float> w(static_cast<std::size_t>(kStacked * kDims), 0.0f);
  for (std::int64_t j = 0; j < kSubsampling; ++j)
    for (std::int64_t i = 0; i < Q; ++i) w[static_cast<std::size_t>((j * kMels + p.bins[i]) * kDims + j * Q + i)] = 1;
  return w;
}

std::vector<float> silenceEmbedding(const PitchBins& p) {
  std::vector<float> e(kDims, 0.0f);
  const auto used = static_cast<std::size_t>(kSubsampling) * p.bins.size();
  std::fill(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(used), kSilentLogMel);
  return e;
}

// Speaker probabilities from packed embeddings "E" [1, N, 512] and the
// valid positions "validPos" [1, N, 1]: "speaker_preds" [1, N, 8] and
// "speaker_preds_10ms" [1, 8N, 8] (with `hiresPad`, one more 80 ms row of
// zeros than the model declares elsewhere).
void speakerHeads(Builder& b, std::int64_t N, const PitchBins& p, bool hiresPad = false) {
  const auto Q = static_cast<std::int64_t>(p.bins.size());
  b.initializer("embStart", ints({0}));
  b.initializer("embEnd", ints({kSubsampling * Q}));
  b.initializer("embAxis", ints({2}));
  b.node("Slice", {"E", "embStart", "embEnd", "embAxis"}, {"melPart"});
  b.initializer("melShape", ints({1, N, kSubsampling, Q}));
  b.node("Reshape", {"melPart", "melShape"}, {"melValues"});  // [1, N, 8, Q]
  b.node("Exp", {"melValues"}, {"melEnergy"});
  b.initializer("pitchSelector", floats({Q, 3}, p.selector));
  b.node("MatMul", {"melEnergy", "pitchSelector"}, {"pitchEnergy"});  // [1, N, 8, 3]
  const std::string flags = bandFlags(b, "pitchEnergy", 3, "mel_", false);
  b.initializer("speechFloor", floats({1}, {1e-3f}));
  b.node("Greater", {"mel_loudest", "speechFloor"}, {"speechFlag"});
  b.node("Cast", {"speechFlag"}, {"speech"}, {{"to", std::int64_t{1}}});
  // A mel frame that is all zeros is no frame (padding).
  b.node("Abs", {"melValues"}, {"melMagnitude"});
  b.node("ReduceSum", {"melMagnitude", "lastAxis"}, {"melWeight"}, {{"keepdims", std::int64_t{1}}});
  b.initializer("lastAxis", ints({3}));
  b.initializer("zeroF", floats({1}, {0.0f}));
  b.node("Greater", {"melWeight", "zeroF"}, {"melPresentFlag"});
  b.node("Cast", {"melPresentFlag"}, {"melPresent"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {flags, "speech"}, {"spoken"});
  b.node("Mul", {"spoken", "melPresent"}, {"melBands"});  // [1, N, 8, 3]
  // Each mel frame's broad band is the one most of the mel frames around it
  // hold (a voice's harmonics shift between bands from one sound to the
  // next, its pitch band does not); along the packed sequence, whose FIFO
  // ends where the chunk begins.
  b.initializer("melSequenceShape", ints({1, N * kSubsampling, 3}));
  b.node("Reshape", {"melBands", "melSequenceShape"}, {"melSequence"});
  b.node("Transpose", {"melSequence"}, {"melByBand"}, {{"perm", Ints{0, 2, 1}}});
  b.node("AveragePool", {"melByBand"}, {"votesByBand"},
         {{"kernel_shape", Ints{kVoteFrames}}, {"strides", Ints{1}}, {"pads", Ints{kVoteFrames / 2, kVoteFrames / 2}}});
  b.node("Transpose", {"votesByBand"}, {"votes"}, {{"perm", Ints{0, 2, 1}}});
  const std::string voted = bandOf(b, "votes", "vote_");
  b.initializer("votedShape", ints({1, N, kSubsampling, 3}));
  b.node("Reshape", {voted, "votedShape"}, {"votedBands"});  // [1, N, 8, 3]
  b.node("ReduceMean", {"votedBands"}, {"shares"}, {{"axes", Ints{2}}, {"keepdims", std::int64_t{0}}});
  const std::string broadBands = bandOf(b, "shares", "broad_");
  b.node("Mul", {broadBands, "validPos"}, {"broad"});  // [1, N, 3]
  // Each mel frame's pitch estimate; a steady position takes its narrow band.
  b.node("Mul", {"speech", "melPresent"}, {"melVoiced"});  // [1, N, 8, 1]
  b.initializer("pitchGain", floats({Q, Q}, p.gain));
  b.node("MatMul", {"melEnergy", "pitchGain"}, {"lowEnergy"});
  const std::string melPitchName = melPitch(b, "lowEnergy", 3, p.low, "pitch_");
  framePitch(b, melPitchName, "melVoiced", "pitch_loudest", kSubsampling, "frame_");
  b.node("Mul", {"frame_steady", "validPos"}, {"steadyValid"});
  const std::string narrow = pitchBands(b, "frame_framePitch", "steadyValid", "position_");  // [1, N, K]
  const std::string broadUsed = broadWithoutNarrow(b, narrow, "broad", "frame_enough", 2, "unit_");
  b.initializer("allRows", floats({1, N, 1}, positions(N)));
  slotsByPitchRun(b, narrow, broadUsed, "allRows", kSpeakers);
  b.node("Mul", {"probabilities", "validPos"}, {"speaker_preds"});
  b.output("speaker_preds", DataType::float32, {1, N, kSpeakers});
  // Each mel frame through the same slots: in a steady position its own
  // narrow band or a neighbour's (a held voice's frames sit in one band or
  // at its edge), else its voted broad band.
  const std::string melNarrow = pitchBands(b, melPitchName, "melVoiced", "melBand_");  // [1, N, 8, K]
  std::vector<float> near(static_cast<std::size_t>(kPitchBands * kPitchBands), 0.0f);
  for (std::int64_t i = 0; i < kPitchBands; ++i)
    for (std::int64_t j = std::max<std::int64_t>(0, i - 1); j <= std::min(kPitchBands - 1, i + 1); ++j)
      near[static_cast<std::size_t>(i * kPitchBands + j)] = 1.0f;
  b.initializer("nearBands", floats({kPitchBands, kPitchBands}, near));
  b.node("MatMul", {melNarrow, "nearBands"}, {"melNear"});
  b.initializer("positionShape", ints({1, N, 1, 1}));
  b.node("Reshape", {"unit_hasNarrow", "positionShape"}, {"positionNarrow"});
  b.node("Mul", {"melNear", "positionNarrow"}, {"melNarrowUsed"});
  b.node("Sub", {"unit_oneF", "positionNarrow"}, {"positionBroad"});
  b.node("Mul", {"votedBands", "positionBroad"}, {"melBroadUsed"});
  b.node("MatMul", {"melNarrowUsed", "slotOfBand"}, {"melNarrowSlots"});
  b.node("MatMul", {"melBroadUsed", "slotOfBroad"}, {"melBroadSlots"});
  b.node("Add", {"melNarrowSlots", "melBroadSlots"}, {"melSlotsAny"});  // [1, N, 8, 8]
  b.initializer("oneSlot", floats({1}, {1.0f}));
  b.node("Min", {"melSlotsAny", "oneSlot"}, {"melSlots"});
  b.node("Mul", {"melSlots", "active"}, {"melScaled"});
  b.node("Add", {"melScaled", "floor"}, {"melProbabilities"});
  b.initializer("validShape", ints({1, N, 1, 1}));
  b.node("Reshape", {"validPos", "validShape"}, {"validPos4"});
  b.node("Mul", {"melProbabilities", "validPos4"}, {"melMasked"});
  b.initializer("hiresShape", ints({1, N * kSubsampling, kSpeakers}));
  if (!hiresPad) {
    b.node("Reshape", {"melMasked", "hiresShape"}, {"speaker_preds_10ms"});
    b.output("speaker_preds_10ms", DataType::float32, {1, N * kSubsampling, kSpeakers});
    return;
  }
  b.node("Reshape", {"melMasked", "hiresShape"}, {"hiresRows"});
  b.initializer("hiresPadRows", floats({1, kSubsampling, kSpeakers}, std::vector<float>(kSubsampling * kSpeakers, 0)));
  b.node("Concat", {"hiresRows", "hiresPadRows"}, {"speaker_preds_10ms"}, {{"axis", std::int64_t{1}}});
  b.output("speaker_preds_10ms", DataType::float32, {1, (N + 1) * kSubsampling, kSpeakers});
}

// The fused graph's six inputs.
void fusedInputs(Builder& b, const Size& size) {
  b.input("chunk", DataType::float32, {1, size.melFrames(), kMels});
  b.input("chunk_lengths", DataType::int32, {1});
  b.input("spkcache", DataType::float32, {1, kCache, kDims});
  b.input("spkcache_lengths", DataType::int32, {1});
  b.input("fifo", DataType::float32, {1, size.fifo, kDims});
  b.input("fifo_lengths", DataType::int32, {1});
}

struct FusedOptions {
  std::string embeddings = "chunk_pre_encode_embs";
  bool hiresPad = false;
};

std::string fusedModel(const Size& size, const PitchBins& p, const FusedOptions& o = {}) {
  Builder b;
  const std::int64_t M = size.melFrames(), L = size.frames(), F = size.fifo, T = size.positions();
  fusedInputs(b, size);

  // Pre-encode: the valid mel frames, 8 at a time, through the projection.
  b.node("Cast", {"chunk_lengths"}, {"melLength"}, {{"to", std::int64_t{1}}});
  b.initializer("melRows", floats({1, M, 1}, positions(M)));
  b.node("Less", {"melRows", "melLength"}, {"melValidFlag"});
  b.node("Cast", {"melValidFlag"}, {"melValid"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"chunk", "melValid"}, {"validChunk"});
  b.initializer("stackedShape", ints({1, L, kStacked}));
  b.node("Reshape", {"validChunk", "stackedShape"}, {"stacked"});
  b.initializer("projection", floats({kStacked, kDims}, projection(p)));
  b.node("MatMul", {"stacked", "projection"}, {"chunkEmbeddings"});  // [1, L, 512]
  b.node("Identity", {"chunkEmbeddings"}, {o.embeddings});
  b.output(o.embeddings, DataType::float32, {1, L, kDims});

  // Packed: the valid cache rows, the valid FIFO rows, the chunk's valid
  // frames, then zeros.
  b.initializer("subsampling", floats({1}, {static_cast<float>(kSubsampling)}));
  b.node("Div", {"melLength", "subsampling"}, {"framesExact"});
  b.node("Ceil", {"framesExact"}, {"chunkFrames"});
  b.initializer("zeroRow", floats({1, 1, kDims}, std::vector<float>(kDims, 0.0f)));
  b.node("Concat", {"spkcache", "fifo", "chunkEmbeddings", "zeroRow"}, {"rowsWithPad"}, {{"axis", std::int64_t{1}}});
  b.initializer("outRows", floats({T}, positions(T)));
  b.node("Cast", {"spkcache_lengths"}, {"cacheLength"}, {{"to", std::int64_t{1}}});
  b.node("Cast", {"fifo_lengths"}, {"fifoLength"}, {{"to", std::int64_t{1}}});
  b.node("Add", {"cacheLength", "fifoLength"}, {"memoryLength"});
  b.node("Add", {"memoryLength", "chunkFrames"}, {"validLength"});
  b.node("Less", {"outRows", "cacheLength"}, {"inCache"});
  b.node("Less", {"outRows", "memoryLength"}, {"inFifo"});
  b.node("Less", {"outRows", "validLength"}, {"inChunk"});
  b.initializer("fifoStart", floats({1}, {static_cast<float>(kCache)}));
  b.initializer("chunkStart", floats({1}, {static_cast<float>(kCache + F)}));
  b.initializer("padIndex", floats({1}, {static_cast<float>(kCache + F + L)}));
  b.node("Sub", {"outRows", "cacheLength"}, {"fifoOffset"});
  b.node("Add", {"fifoOffset", "fifoStart"}, {"fifoIndex"});
  b.node("Sub", {"outRows", "memoryLength"}, {"chunkOffset"});
  b.node("Add", {"chunkOffset", "chunkStart"}, {"chunkIndex"});
  b.node("Where", {"inChunk", "chunkIndex", "padIndex"}, {"orPad"});
  b.node("Where", {"inFifo", "fifoIndex", "orPad"}, {"orChunk"});
  b.node("Where", {"inCache", "outRows", "orChunk"}, {"sourceRowF"});
  b.node("Cast", {"sourceRowF"}, {"sourceRow"}, {{"to", std::int64_t{7}}});
  b.node("Gather", {"rowsWithPad", "sourceRow"}, {"E"}, {{"axis", std::int64_t{1}}});
  b.node("Cast", {"inChunk"}, {"validRow"}, {{"to", std::int64_t{1}}});
  b.initializer("validPosShape", ints({1, T, 1}));
  b.node("Reshape", {"validRow", "validPosShape"}, {"validPos"});
  speakerHeads(b, T, p, o.hiresPad);
  return b.bytes();
}

std::string splitModel(const Size& size, const PitchBins& p) {
  Builder b;
  const std::int64_t T = size.positions();
  b.input("packed", DataType::float32, {1, T, kDims});
  b.input("attn_bias", DataType::float32, {1, 1, 1, T});
  b.input("output_mask", DataType::float32, {1, T, 1});
  b.node("Identity", {"packed"}, {"E"});
  // A position counts where the mask keeps it and the bias lets it attend.
  b.initializer("biasShape", ints({1, T, 1}));
  b.node("Reshape", {"attn_bias", "biasShape"}, {"bias"});
  b.initializer("attendFloor", floats({1}, {-1.0f}));
  b.node("Greater", {"bias", "attendFloor"}, {"attendFlag"});
  b.node("Cast", {"attendFlag"}, {"attend"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"output_mask", "attend"}, {"validPos"});
  speakerHeads(b, T, p);
  return b.bytes();
}

void writeFloats(const fs::path& file, const std::vector<float>& values, std::size_t bytes = 0) {
  fs::create_directories(file.parent_path());
  std::string data(values.size() * sizeof(float), '\0');
  if (!values.empty()) std::memcpy(data.data(), values.data(), data.size());
  if (bytes > 0) data.resize(bytes, '\0');
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void write(const fs::path& folder, const std::string& name, std::string onnx, bool reduced = false) {
  fs::create_directories(folder);
  TestFunction f;
  f.onnx = std::move(onnx);
  platform::ml::ModelMetadata metadata;
  if (reduced) metadata.creatorDefined[std::string(platform::ml::reducedPrecisionKey)] = "reduced";
  platform::ml::test::writeModelFolder(folder, name, {f}, metadata);
}

void writeScripted(const fs::path& root) {
  const PitchBins p = pitchBins();
  const fs::path hub = root / "hub";
  for (const Size* size : {&kOffline, &kLow, &kUltra, &kFast32, &kFast128})
    write(hub / "monolithic" / "v2", size->fileName, fusedModel(*size, p));
  for (const Size* size : {&kSplit32, &kSplit128}) write(hub / "split", size->fileName, splitModel(*size, p));
  writeFloats(hub / "learnable_sil_emb.bin", silenceEmbedding(p));
  writeFloats(hub / "pre_encode_proj_t.bin", projection(p));
}

void writeBroken(const fs::path& root) {
  const PitchBins p = pitchBins();
  const auto weights = [&](const fs::path& folder, bool withProjection) {
    writeFloats(folder / "learnable_sil_emb.bin", silenceEmbedding(p));
    if (withProjection) writeFloats(folder / "pre_encode_proj_t.bin", projection(p));
  };
  write(root / "embeddings-missing", kFast32.fileName, fusedModel(kFast32, p, {.embeddings = "chunk_embs"}));
  weights(root / "embeddings-missing", false);
  write(root / "backings-unfit", kFast32.fileName, fusedModel(kFast32, p, {.hiresPad = true}));
  weights(root / "backings-unfit", false);
  // 513 floats; and 2050 bytes, which reads as 512.
  write(root / "silence-513", kFast32.fileName, fusedModel(kFast32, p));
  auto longer = silenceEmbedding(p);
  longer.push_back(0.0f);
  writeFloats(root / "silence-513" / "learnable_sil_emb.bin", longer);
  write(root / "silence-2050", kFast32.fileName, fusedModel(kFast32, p));
  writeFloats(root / "silence-2050" / "learnable_sil_emb.bin", silenceEmbedding(p), 2050);
  write(root / "projection-short", kSplit32.fileName, splitModel(kSplit32, p));
  weights(root / "projection-short", false);
  auto shortProjection = projection(p);
  shortProjection.resize(shortProjection.size() - 1);
  writeFloats(root / "projection-short" / "pre_encode_proj_t.bin", shortProjection);
  // Only the package, which the loader compiles first.
  TestFunction f;
  f.onnx = fusedModel(kFast32, p);
  fs::create_directories(root / "package-only");
  platform::ml::test::writeModelPackage(root / "package-only", kFast32.fileName, {f});
  weights(root / "package-only", false);
}

// ---- bench: real widths, random weights (fixed seeds) ----

// 17 conformer layers of 512 over the T positions, 18 transformer layers
// of 192, 8 sigmoids per 80 ms frame and an 8x upsampling head to 10 ms.
void benchHeads(ConformerBlockBuilder& layers, Builder& b, const std::string& sequence, std::int64_t T) {
  std::string h = sequence;
  for (int l = 0; l < 17; ++l) h = layers.block(h);
  h = layers.linear(h, kDims, 192);
  layers.setWidths({T, 192, 8, 768, 9});
  for (int l = 0; l < 18; ++l) h = layers.feedForward(layers.attention(h));
  const auto shapeOf = [&](Ints dims) {
    const auto n = static_cast<std::int64_t>(dims.size());
    return layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(dims)));
  };
  const std::string preds = layers.op("Sigmoid", {layers.linear(h, 192, kSpeakers)});  // [T, 8]
  b.node("Reshape", {preds, shapeOf({1, T, kSpeakers})}, {"speaker_preds"});
  b.output("speaker_preds", DataType::float32, {1, T, kSpeakers});
  const std::string up = layers.op("Sigmoid", {layers.linear(h, 192, kSubsampling * kSpeakers)});  // [T, 64]
  b.node("Reshape", {up, shapeOf({1, T * kSubsampling, kSpeakers})}, {"speaker_preds_10ms"});
  b.output("speaker_preds_10ms", DataType::float32, {1, T * kSubsampling, kSpeakers});
}

// chunk [1, M, 128] → three stride-2 convolutions of 256 channels → 512 per
// model frame, joined behind the cache and FIFO.
std::string benchFused(const Size& size) {
  Builder b;
  const std::int64_t L = size.frames(), F = size.fifo, T = size.positions();
  fusedInputs(b, size);
  ConformerBlockBuilder layers(b, {T, kDims, 8, 2048, 9}, 20261217, true);
  using Attributes = platform::onnxrt::Attributes;
  const auto conv = [&](const std::string& x, std::int64_t from, std::int64_t to, std::int64_t k, std::int64_t group,
                        std::int64_t stride) { return benchConv(layers, x, from, to, k, group, stride); };
  std::string x =
      layers.op("Unsqueeze", {"chunk", layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({1}, {1}))});
  x = layers.op("Relu", {conv(x, 1, 256, 3, 1, 2)});
  for (int stage = 0; stage < 2; ++stage)
    x = layers.op("Relu", {conv(conv(x, 256, 256, 3, 256, 2), 256, 256, 1, 1, 1)});
  x = layers.op("Transpose", {x}, Attributes{{"perm", Ints{0, 2, 1, 3}}});
  x = layers.op("Reshape", {x, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({2}, {L, 256 * 16}))});
  const std::string embs = layers.linear(x, 256 * 16, kDims);  // [L, 512]
  b.node("Unsqueeze", {embs, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({1}, {0}))},
         {"chunk_pre_encode_embs"});
  b.output("chunk_pre_encode_embs", DataType::float32, {1, L, kDims});
  const auto rows = [&](const std::string& in, std::int64_t n) {
    return layers.op("Reshape", {in, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({2}, {n, kDims}))});
  };
  const std::string h =
      layers.op("Concat", {rows("spkcache", kCache), rows("fifo", F), embs}, Attributes{{"axis", std::int64_t{0}}});
  benchHeads(layers, b, h, T);
  return b.bytes();
}

std::string benchSplit(const Size& size) {
  Builder b;
  const std::int64_t T = size.positions();
  b.input("packed", DataType::float32, {1, T, kDims});
  b.input("attn_bias", DataType::float32, {1, 1, 1, T});
  b.input("output_mask", DataType::float32, {1, T, 1});
  ConformerBlockBuilder layers(b, {T, kDims, 8, 2048, 9}, 20261218, true);
  const std::string h =
      layers.op("Reshape", {"packed", layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({2}, {T, kDims}))});
  benchHeads(layers, b, h, T);
  return b.bytes();
}

void writeBench(const fs::path& root) {
  for (const Size* size : {&kOffline, &kFast})
    write(root / "monolithic" / "v2", size->fileName, benchFused(*size), true);
  write(root / "split", kSplit128.fileName, benchSplit(kSplit128), true);
  std::mt19937 random(20261219);
  std::normal_distribution<float> normal(0.0f, 1.0f / 32.0f);
  std::vector<float> proj(static_cast<std::size_t>(kStacked * kDims));
  for (auto& v : proj) v = normal(random);
  writeFloats(root / "pre_encode_proj_t.bin", proj);
  std::vector<float> silence(kDims);
  for (auto& v : silence) v = normal(random);
  writeFloats(root / "learnable_sil_emb.bin", silence);
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_nemotron3_models",
                                             {{"scripted", writeScripted}, {"broken", writeBroken}, {"bench", writeBench}});
}
