// Writes the streaming Sortformer diarizer's model bundles,
// deterministically (the same bytes on every run), in one of three
// profiles:
//
//   make_sortformer_models scripted <folder>  hand-made weights: each 80 ms
//       frame embeds the share of its mel frames per pitch band, and a
//       position is speaker k when its band was the k-th to appear over the
//       valid cache, FIFO and chunk positions (a chunk position's band is
//       the majority over 9 frames around it). Writes
//       <folder>/hub/v3/{fp16,palettized}/<model>.mlmodelc for the fast,
//       efficient and high-context sizes (the layout the model hub serves),
//       and <folder>/variants/<case>/Sortformer_v2.1.mlmodelc with other
//       output names and metadata (and variants/package/Sortformer_v2.1.mlpackage)
//   make_sortformer_models broken <folder>    <folder>/<case>/Sortformer_v2.1.mlmodelc,
//       one per failure the model reader must report
//   make_sortformer_models bench <folder>     real widths, random weights:
//       <folder>/v3/fp16/<model>.mlmodelc for the three sizes
//
// Each profile also writes the whole-recording model SortformerOffline_v2.1
// (one 384-frame window, no cache or FIFO): scripted into hub/v3/fp16 and
// hub/v3/palettized, its failures into <folder>/offline/<case>/, and the
// real-width one beside the bench sizes.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/models/ConformerBlockBuilder.h"
#include "Dezerezizi/Diarization/models/PitchSlots.h"
#include "Dezerezizi/Diarization/models/SpeakerBands.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/ml/Model/ModelDescription.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::onnxrt::DataType;
using platform::ml::test::TestFunction;
using namespace dezerezizi::models;

constexpr std::int64_t kDims = 512;
constexpr std::int64_t kSpeakers = 4;
constexpr std::int64_t kSubsampling = 8;
constexpr std::int64_t kCache = 188;

struct Size {
  std::string modelName;
  std::int64_t chunkLen, left, right, fifo;
  std::int64_t melFrames() const { return (chunkLen + left + right) * kSubsampling; }
  std::int64_t frames() const { return chunkLen + left + right; }
};

const Size kFast{"Sortformer_v2.1", 6, 1, 7, 40};
const Size kEfficient{"SortformerEfficient_v2.1", 25, 1, 7, 40};
const Size kHighContext{"SortformerReveroHigh_v2.1", 340, 1, 40, 40};

// ---- scripted ----

// Units of the first `length` rows of embeddings [1, rows, 512], which
// carry a frame's band shares, log pitch, steadiness and whether it takes
// its broad band on their first six coordinates.
std::pair<std::string, std::string> memoryUnits(Builder& b, const std::string& embeddings, const std::string& length,
                                                std::int64_t rows, const std::string& p) {
  const auto name = [&](const std::string& n) { return p + n; };
  const auto reader = [&](const std::string& n, std::vector<std::int64_t> coordinates) {
    std::vector<float> read(static_cast<std::size_t>(kDims) * coordinates.size(), 0.0f);
    for (std::size_t i = 0; i < coordinates.size(); ++i)
      read[static_cast<std::size_t>(coordinates[i]) * coordinates.size() + i] = 1.0f;
    b.initializer(name(n), floats({kDims, static_cast<std::int64_t>(coordinates.size())}, read));
  };
  reader("readShares", {0, 1, 2});
  reader("readPitch", {3});
  reader("readSteady", {4});
  reader("readBroad", {5});
  b.node("MatMul", {embeddings, name("readShares")}, {name("shares")});
  b.node("MatMul", {embeddings, name("readPitch")}, {name("pitch")});
  b.node("MatMul", {embeddings, name("readSteady")}, {name("steady")});
  b.node("MatMul", {embeddings, name("readBroad")}, {name("broadFlag")});
  const std::string broad = bandOf(b, name("shares"), name("band_"));
  b.initializer(name("rows"), floats({1, rows, 1}, positions(rows)));
  b.node("Cast", {length}, {name("lengthF")}, {{"to", std::int64_t{1}}});
  b.node("Less", {name("rows"), name("lengthF")}, {name("validFlag")});
  b.node("Cast", {name("validFlag")}, {name("valid")}, {{"to", std::int64_t{1}}});
  b.node("Mul", {name("steady"), name("valid")}, {name("steadyValid")});
  b.node("Mul", {name("broadFlag"), name("valid")}, {name("broadFlagValid")});
  b.node("Mul", {broad, name("broadFlagValid")}, {name("broadUsed")});
  const std::string narrow = pitchBands(b, name("pitch"), name("steadyValid"), name("narrow_"));
  return {narrow, name("broadUsed")};
}

// Per 80 ms frame [1, T, …] from frame-major mel values [1, M, 128]: the
// shares of each broad pitch band ("shares", the bands of every valid mel
// frame with speech, averaged over the frame's 8 mel frames), the log
// pitch ("frame_framePitch") and steadiness ("frame_steady").
void framePitches(Builder& b, const std::string& mel, const std::string& lengths, std::int64_t M, std::int64_t T) {
  b.node("Exp", {mel}, {"melEnergy"});
  b.initializer("pitchSelector", floats({kMels, 3}, pitchSelector()));
  b.node("MatMul", {"melEnergy", "pitchSelector"}, {"pitchEnergy"});  // [1, M, 3]
  const std::string flags = bandFlags(b, "pitchEnergy", 2, "mel_", false);
  b.initializer("speechFloor", floats({1}, {1e-3f}));
  b.node("Greater", {"mel_loudest", "speechFloor"}, {"speechFlag"});
  b.node("Cast", {"speechFlag"}, {"speech"}, {{"to", std::int64_t{1}}});
  b.initializer("melRows", floats({1, M, 1}, positions(M)));
  b.node("Cast", {lengths}, {"melLength"}, {{"to", std::int64_t{1}}});
  b.node("Less", {"melRows", "melLength"}, {"melValidFlag"});
  b.node("Cast", {"melValidFlag"}, {"melValid"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {flags, "speech"}, {"spoken"});
  b.node("Mul", {"spoken", "melValid"}, {"melBands"});
  b.initializer("framesShape", ints({1, T, kSubsampling, 3}));
  b.node("Reshape", {"melBands", "framesShape"}, {"perFrame"});
  b.node("ReduceMean", {"perFrame"}, {"shares"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});
  b.node("Mul", {"speech", "melValid"}, {"melVoiced"});
  const LowBins low = lowBins();
  b.initializer("lowSelector", floats({kMels, low.size()}, lowBinSelector(low)));
  b.node("MatMul", {"melEnergy", "lowSelector"}, {"lowEnergy"});  // [1, M, bins]
  const std::string pitch = melPitch(b, "lowEnergy", 2, low, "pitch_");
  b.initializer("pitchFramesShape", ints({1, T, kSubsampling, 1}));
  b.node("Reshape", {pitch, "pitchFramesShape"}, {"melPitchPerFrame"});
  b.node("Reshape", {"melVoiced", "pitchFramesShape"}, {"melVoicedPerFrame"});
  b.node("Reshape", {"pitch_loudest", "pitchFramesShape"}, {"melLoudnessPerFrame"});
  framePitch(b, "melPitchPerFrame", "melVoicedPerFrame", "melLoudnessPerFrame", kSubsampling, "frame_");
}

// The shares averaged over `voteFrames` frames around each ("votes"; a
// voice's harmonics shift between bands from one sound to the next, its
// pitch band does not), or "shares" itself for one frame.
std::string votedShares(Builder& b, std::int64_t voteFrames) {
  if (voteFrames <= 1) return "shares";
  b.node("Transpose", {"shares"}, {"sharesByBand"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("AveragePool", {"sharesByBand"}, {"votesByBand"},
         {{"kernel_shape", std::vector<std::int64_t>{voteFrames}},
          {"strides", std::vector<std::int64_t>{1}},
          {"pads", std::vector<std::int64_t>{voteFrames / 2, voteFrames / 2}}});
  b.node("Transpose", {"votesByBand"}, {"votes"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  return "votes";
}

// The narrow and broad bands of each 80 ms frame: its narrow band when
// steady, else the broad band most of the 9 frames around it hold.
std::pair<std::string, std::string> chunkUnits(Builder& b, const std::string& p) {
  const std::string broad = bandOf(b, votedShares(b, 9), p + "broad_");
  const std::string narrow = pitchBands(b, "frame_framePitch", "frame_steady", p + "narrow_");
  return {narrow, broadWithoutNarrow(b, narrow, broad, "frame_enough", 2, p + "unit_")};
}

struct ScriptedOptions {
  std::string predictions = "speaker_preds_out";
  std::string lengths = "chunk_pre_encoder_lengths_out";
  std::string embeddings = "chunk_pre_encoder_embs_out";
  bool float16Embeddings = false;
  // chunk_pre_encoder_lengths_out empty, chunk_pre_encoder_lengths filled.
  bool emptyLengthsOut = false;
  // Predictions one value short of the right context's end.
  bool shortPredictions = false;
  // Fewer embedding frames than the chunk's contexts.
  std::int64_t embeddingFrames = -1;
};

std::string scriptedModel(const Size& size, const ScriptedOptions& o = {}) {
  Builder b;
  const std::int64_t M = size.melFrames(), T = size.frames(), F = size.fifo;
  const std::int64_t N = kCache + F + T;
  b.input("chunk", DataType::float32, {1, M, kMels});
  b.input("chunk_lengths", DataType::int32, {1});
  b.input("spkcache", DataType::float32, {1, kCache, kDims});
  b.input("spkcache_lengths", DataType::int32, {1});
  b.input("fifo", DataType::float32, {1, F, kDims});
  b.input("fifo_lengths", DataType::int32, {1});

  // Each 80 ms frame's band shares, log pitch, steadiness and whether it
  // takes its broad band, embedded on the first six coordinates.
  framePitches(b, "chunk", "chunk_lengths", M, T);
  const auto chunkBands = chunkUnits(b, "chunk_");
  b.node("Concat", {"shares", "frame_framePitch", "frame_steady", "chunk_unit_unsteady"}, {"frameValues"},
         {{"axis", std::int64_t{2}}});
  std::vector<float> embed(6 * kDims, 0.0f);
  for (int i = 0; i < 6; ++i) embed[static_cast<std::size_t>(i * kDims + i)] = 1.0f;
  b.initializer("embed", floats({6, kDims}, embed));
  b.node("MatMul", {"frameValues", "embed"}, {"embeddings"});  // [1, T, 512]
  // Valid model frames: the chunk's mel frames, rounded up.
  b.initializer("subsampling", floats({1}, {static_cast<float>(kSubsampling)}));
  b.node("Div", {"melLength", "subsampling"}, {"framesExact"});
  b.node("Ceil", {"framesExact"}, {"chunkFrames"});

  // Bands over [cache | FIFO | chunk]; invalid positions have none.
  const auto cacheBands = memoryUnits(b, "spkcache", "spkcache_lengths", kCache, "cache_");
  const auto fifoBands = memoryUnits(b, "fifo", "fifo_lengths", F, "fifo_");
  b.node("Concat", {cacheBands.first, fifoBands.first, chunkBands.first}, {"allNarrow"},
         {{"axis", std::int64_t{1}}});  // [1, N, K]
  b.node("Concat", {cacheBands.second, fifoBands.second, chunkBands.second}, {"allBroad"},
         {{"axis", std::int64_t{1}}});  // [1, N, 3]
  // Each run of bands' first position, and its rank among the runs heard.
  b.initializer("allRows", floats({1, N, 1}, positions(N)));
  slotsByPitchRun(b, "allNarrow", "allBroad", "allRows", kSpeakers);
  // Packed: the valid cache rows, then the valid FIFO rows, then the chunk.
  b.initializer("padRow", floats({1, 1, kSpeakers}, std::vector<float>(kSpeakers, 0.0f)));
  b.node("Concat", {"probabilities", "padRow"}, {"rowsWithPad"}, {{"axis", std::int64_t{1}}});
  b.initializer("outRows", floats({N}, positions(N)));
  b.node("Cast", {"spkcache_lengths"}, {"cacheLength"}, {{"to", std::int64_t{1}}});
  b.node("Cast", {"fifo_lengths"}, {"fifoLength"}, {{"to", std::int64_t{1}}});
  b.node("Add", {"cacheLength", "fifoLength"}, {"memoryLength"});
  b.node("Add", {"memoryLength", "chunkFrames"}, {"validLength"});
  b.node("Less", {"outRows", "cacheLength"}, {"inCache"});
  b.node("Less", {"outRows", "memoryLength"}, {"inFifo"});
  b.node("Less", {"outRows", "validLength"}, {"inChunk"});
  b.initializer("fifoStart", floats({1}, {static_cast<float>(kCache)}));
  b.initializer("chunkStart", floats({1}, {static_cast<float>(kCache + F)}));
  b.initializer("padIndex", floats({1}, {static_cast<float>(N)}));
  b.node("Sub", {"outRows", "cacheLength"}, {"fifoOffset"});
  b.node("Add", {"fifoOffset", "fifoStart"}, {"fifoIndex"});
  b.node("Sub", {"outRows", "memoryLength"}, {"chunkOffset"});
  b.node("Add", {"chunkOffset", "chunkStart"}, {"chunkIndex"});
  b.node("Where", {"inChunk", "chunkIndex", "padIndex"}, {"orPad"});
  b.node("Where", {"inFifo", "fifoIndex", "orPad"}, {"orChunk"});
  b.node("Where", {"inCache", "outRows", "orChunk"}, {"sourceRowF"});
  b.node("Cast", {"sourceRowF"}, {"sourceRow"}, {{"to", std::int64_t{7}}});
  if (o.shortPredictions) {
    b.node("Gather", {"rowsWithPad", "sourceRow"}, {"packed"}, {{"axis", std::int64_t{1}}});
    b.initializer("flat", ints({-1}));
    b.node("Reshape", {"packed", "flat"}, {"packedFlat"});
    b.initializer("speakersF", floats({1}, {static_cast<float>(kSpeakers)}));
    b.node("Mul", {"validLength", "speakersF"}, {"validValues"});
    b.node("Sub", {"validValues", "oneF"}, {"shortEndF"});
    b.node("Cast", {"shortEndF"}, {"shortEnd"}, {{"to", std::int64_t{7}}});
    b.initializer("zero", ints({0}));
    b.node("Slice", {"packedFlat", "zero", "shortEnd"}, {o.predictions});
    b.outputOfRank(o.predictions, DataType::float32, 1);
  } else {
    b.node("Gather", {"rowsWithPad", "sourceRow"}, {o.predictions}, {{"axis", std::int64_t{1}}});
    b.output(o.predictions, DataType::float32, {1, N, kSpeakers});
  }

  b.node("Cast", {"chunkFrames"}, {"framesOut"}, {{"to", std::int64_t{6}}});
  if (o.emptyLengthsOut) {
    b.initializer("noneStart", ints({0}));
    b.initializer("noneEnd", ints({0}));
    b.node("Slice", {"framesOut", "noneStart", "noneEnd"}, {"chunk_pre_encoder_lengths_out"});
    b.output("chunk_pre_encoder_lengths_out", DataType::int32, {0});
    b.node("Identity", {"framesOut"}, {"chunk_pre_encoder_lengths"});
    b.output("chunk_pre_encoder_lengths", DataType::int32, {1});
  } else {
    b.node("Identity", {"framesOut"}, {o.lengths});
    b.output(o.lengths, DataType::int32, {1});
  }

  std::string embeddings = "embeddings";
  std::int64_t frames = T;
  if (o.embeddingFrames >= 0) {
    b.initializer("embStart", ints({0}));
    b.initializer("embEnd", ints({o.embeddingFrames}));
    b.initializer("embAxis", ints({1}));
    b.node("Slice", {"embeddings", "embStart", "embEnd", "embAxis"}, {"fewEmbeddings"});
    embeddings = "fewEmbeddings";
    frames = o.embeddingFrames;
  }
  if (o.float16Embeddings) {
    b.node("Cast", {embeddings}, {o.embeddings}, {{"to", std::int64_t{10}}});
    b.output(o.embeddings, DataType::float16, {1, frames, kDims});
  } else {
    b.node("Identity", {embeddings}, {o.embeddings});
    b.output(o.embeddings, DataType::float32, {1, frames, kDims});
  }
  return b.bytes();
}

std::map<std::string, std::string> sizeMetadata(const Size& size) {
  return {{"chunk_len", std::to_string(size.chunkLen)},
          {"chunk_left_context", std::to_string(size.left)},
          {"chunk_right_context", std::to_string(size.right)},
          {"fifo_len", std::to_string(size.fifo)},
          {"spkcache_len", std::to_string(kCache)}};
}

void write(const fs::path& folder, const std::string& name, std::string onnx,
           std::map<std::string, std::string> entries, bool reduced = false) {
  fs::create_directories(folder);
  TestFunction f;
  f.onnx = std::move(onnx);
  platform::ml::ModelMetadata metadata;
  metadata.creatorDefined = std::move(entries);
  if (reduced) metadata.creatorDefined[std::string(platform::ml::reducedPrecisionKey)] = "reduced";
  platform::ml::test::writeModelFolder(folder, name, {f}, metadata);
}

void writeScripted(const fs::path& root) {
  for (const char* precision : {"fp16", "palettized"})
    for (const Size* size : {&kFast, &kEfficient, &kHighContext})
      write(root / "hub" / "v3" / precision, size->modelName, scriptedModel(*size), sizeMetadata(*size));
  const fs::path variants = root / "variants";
  const auto variant = [&](const std::string& name, const ScriptedOptions& options,
                           const std::function<void(std::map<std::string, std::string>&)>& change = {}) {
    auto entries = sizeMetadata(kFast);
    if (change) change(entries);
    write(variants / name, kFast.modelName, scriptedModel(kFast, options), entries);
  };
  variant(
      "plain-names",
      {.predictions = "speaker_preds", .lengths = "chunk_pre_encoder_lengths", .embeddings = "chunk_pre_encoder_embs"});
  variant("float16-embeddings", {.float16Embeddings = true});
  variant("empty-lengths-out", {.emptyLengthsOut = true});
  variant("chunk-len-plus-sign", {}, [](auto& e) { e["chunk_len"] = "+6"; });
  variant("chunk-len-decimal", {}, [](auto& e) { e["chunk_len"] = "6.0"; });
  variant("spkcache-len-missing", {}, [](auto& e) { e.erase("spkcache_len"); });
  variant("fifo-len-mismatch", {}, [](auto& e) { e["fifo_len"] = "188"; });
  // The same model as a package, which the local loader compiles first.
  {
    TestFunction f;
    f.onnx = scriptedModel(kFast);
    platform::ml::ModelMetadata metadata;
    for (const auto& [key, value] : sizeMetadata(kFast)) metadata.creatorDefined[key] = value;
    fs::create_directories(variants / "package");
    platform::ml::test::writeModelPackage(variants / "package", kFast.modelName, {f}, metadata);
  }
}

void writeBroken(const fs::path& root) {
  const auto broken = [&](const std::string& name, const ScriptedOptions& options) {
    write(root / name, kFast.modelName, scriptedModel(kFast, options), sizeMetadata(kFast));
  };
  broken("predictions-missing", {.predictions = "logits"});
  broken("lengths-missing", {.lengths = "frame_counts"});
  broken("embeddings-missing", {.embeddings = "encoder_states"});
  broken("predictions-short", {.shortPredictions = true});
  broken("embeddings-short", {.embeddingFrames = 5});
  broken("damaged", {});
  for (const auto& entry : fs::directory_iterator(root / "damaged" / (kFast.modelName + ".mlmodelc") / "weights"))
    fs::resize_file(entry.path(), 100);
}

// ---- offline: one window of 384 frames, no speaker cache or FIFO ----

constexpr std::int64_t kOfflineFrames = 384;
const std::string kOfflineModel = "SortformerOffline_v2.1";

struct OfflineOptions {
  std::string predictions = "speaker_preds";
  bool int32Predictions = false;
  // Output frames kept (fewer than the window's for the short case).
  std::int64_t frames = kOfflineFrames;
};

// The offline window: each output frame takes the narrow pitch band of its
// 8 mel frames when they are steady, else their broad band (the majority
// over 9 frames around it), frames at or past "mel_length" hold none, and
// a run of neighbouring units is speaker k when it was the k-th to appear
// in the window.
std::string offlineScriptedModel(const OfflineOptions& o = {}) {
  Builder b;
  const std::int64_t T = kOfflineFrames, M = T * kSubsampling;
  b.input("mel", DataType::float32, {1, kMels, M});
  b.input("mel_length", DataType::int32, {1});
  b.node("Transpose", {"mel"}, {"frames"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [1, M, 128]
  framePitches(b, "frames", "mel_length", M, T);
  const auto voted = chunkUnits(b, "offline_");
  // Output frames of the valid mel frames, rounded up.
  b.initializer("subsampling", floats({1}, {static_cast<float>(kSubsampling)}));
  b.node("Div", {"melLength", "subsampling"}, {"framesExact"});
  b.node("Ceil", {"framesExact"}, {"validFrames"});
  b.initializer("frameRows", floats({1, T, 1}, positions(T)));
  b.node("Less", {"frameRows", "validFrames"}, {"frameValidFlag"});
  b.node("Cast", {"frameValidFlag"}, {"frameValid"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {voted.first, "frameValid"}, {"narrowBands"});  // [1, T, K]
  b.node("Mul", {voted.second, "frameValid"}, {"broadBands"});  // [1, T, 3]
  slotsByPitchRun(b, "narrowBands", "broadBands", "frameRows", kSpeakers);
  std::string out = "probabilities";
  if (o.frames < T) {
    b.initializer("keepStart", ints({0}));
    b.initializer("keepEnd", ints({o.frames}));
    b.initializer("keepAxis", ints({1}));
    b.node("Slice", {out, "keepStart", "keepEnd", "keepAxis"}, {"kept"});
    out = "kept";
  }
  if (o.int32Predictions) {
    b.node("Cast", {out}, {o.predictions}, {{"to", std::int64_t{6}}});
    b.output(o.predictions, DataType::int32, {1, o.frames, kSpeakers});
  } else {
    b.node("Identity", {out}, {o.predictions});
    b.output(o.predictions, DataType::float32, {1, o.frames, kSpeakers});
  }
  return b.bytes();
}

void writeOfflineScripted(const fs::path& root) {
  for (const char* precision : {"fp16", "palettized"})
    write(root / "hub" / "v3" / precision, kOfflineModel, offlineScriptedModel(), {});
}

void writeOfflineBroken(const fs::path& root) {
  const auto broken = [&](const std::string& name, const OfflineOptions& options) {
    write(root / "offline" / name, kOfflineModel, offlineScriptedModel(options), {});
  };
  broken("predictions-missing", {.predictions = "logits"});
  broken("predictions-int32", {.int32Predictions = true});
  broken("predictions-short", {.frames = 100});
  broken("damaged", {});
  for (const auto& entry :
       fs::directory_iterator(root / "offline" / "damaged" / (kOfflineModel + ".mlmodelc") / "weights"))
    fs::resize_file(entry.path(), 100);
}

// ---- bench: real widths, random weights (fixed seeds) ----

// chunk [1, M, 128] → 8x subsampling (three stride-2 convolutions of 256
// channels) → 512 per model frame; 17 conformer layers of 512 (8 heads,
// feed-forward 2048) over [cache | FIFO | chunk]; 18 transformer layers of
// 192; 4 sigmoids. Weights in float16, widened at planning.
std::string benchModel(const Size& size) {
  Builder b;
  const std::int64_t M = size.melFrames(), T = size.frames(), F = size.fifo;
  const std::int64_t N = kCache + F + T;
  b.input("chunk", DataType::float32, {1, M, kMels});
  b.input("chunk_lengths", DataType::int32, {1});
  b.input("spkcache", DataType::float32, {1, kCache, kDims});
  b.input("spkcache_lengths", DataType::int32, {1});
  b.input("fifo", DataType::float32, {1, F, kDims});
  b.input("fifo_lengths", DataType::int32, {1});
  ConformerBlockBuilder layers(b, {N, kDims, 8, 2048, 9}, 20240611, true);
  using Ints = std::vector<std::int64_t>;
  using Attributes = platform::onnxrt::Attributes;
  const auto conv = [&](const std::string& x, std::int64_t from, std::int64_t to, std::int64_t k, std::int64_t group,
                        std::int64_t stride) { return benchConv(layers, x, from, to, k, group, stride); };
  std::string x =
      layers.op("Unsqueeze", {"chunk", layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({1}, {1}))});
  x = layers.op("Relu", {conv(x, 1, 256, 3, 1, 2)});                               // [1, 256, M/2, 64]
  x = layers.op("Relu", {conv(conv(x, 256, 256, 3, 256, 2), 256, 256, 1, 1, 1)});  // [1, 256, M/4, 32]
  x = layers.op("Relu", {conv(conv(x, 256, 256, 3, 256, 2), 256, 256, 1, 1, 1)});  // [1, 256, M/8, 16]
  x = layers.op("Transpose", {x}, Attributes{{"perm", Ints{0, 2, 1, 3}}});
  x = layers.op("Reshape", {x, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({2}, {T, 256 * 16}))});
  const std::string embs = layers.linear(x, 256 * 16, kDims);  // [T, 512]
  b.node("Unsqueeze", {embs, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({1}, {0}))},
         {"chunk_pre_encoder_embs_out"});
  b.output("chunk_pre_encoder_embs_out", DataType::float32, {1, T, kDims});
  const auto rows = [&](const std::string& in, std::int64_t n) {
    return layers.op("Reshape", {in, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({2}, {n, kDims}))});
  };
  std::string h =
      layers.op("Concat", {rows("spkcache", kCache), rows("fifo", F), embs}, Attributes{{"axis", std::int64_t{0}}});
  for (int l = 0; l < 17; ++l) h = layers.block(h);
  h = layers.linear(h, kDims, 192);
  layers.setWidths({N, 192, 8, 768, 9});
  for (int l = 0; l < 18; ++l) {
    h = layers.attention(h);
    h = layers.feedForward(h);
  }
  const std::string logits = layers.linear(h, 192, kSpeakers);
  const std::string preds = layers.op("Sigmoid", {logits});
  b.node("Unsqueeze", {preds, layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({1}, {0}))},
         {"speaker_preds_out"});
  b.output("speaker_preds_out", DataType::float32, {1, N, kSpeakers});
  b.node("Cast", {"chunk_lengths"}, {"lengthF"}, {{"to", std::int64_t{1}}});
  b.initializer("subsampling", floats({1}, {static_cast<float>(kSubsampling)}));
  b.node("Div", {"lengthF", "subsampling"}, {"framesExact"});
  b.node("Ceil", {"framesExact"}, {"framesF"});
  b.node("Cast", {"framesF"}, {"chunk_pre_encoder_lengths_out"}, {{"to", std::int64_t{6}}});
  b.output("chunk_pre_encoder_lengths_out", DataType::int32, {1});
  return b.bytes();
}

// The offline window at real widths: mel [1, 128, 3072] band after band →
// the same 8x subsampling to 384 frames of 512 → 17 conformer layers of 512
// and 18 transformer layers of 192 over those 384 positions alone → 4
// sigmoids, frames past "mel_length" zero.
std::string offlineBenchModel() {
  Builder b;
  const std::int64_t T = kOfflineFrames, M = T * kSubsampling;
  b.input("mel", DataType::float32, {1, kMels, M});
  b.input("mel_length", DataType::int32, {1});
  ConformerBlockBuilder layers(b, {T, kDims, 8, 2048, 9}, 20240612, true);
  using Ints = std::vector<std::int64_t>;
  using Attributes = platform::onnxrt::Attributes;
  const auto shapeOf = [&](std::vector<std::int64_t> dims) {
    const auto n = static_cast<std::int64_t>(dims.size());
    return layers.constant(platform::onnxrt::Tensor::of<std::int64_t>({n}, std::span<const std::int64_t>(dims)));
  };
  const auto conv = [&](const std::string& x, std::int64_t from, std::int64_t to, std::int64_t k, std::int64_t group,
                        std::int64_t stride) { return benchConv(layers, x, from, to, k, group, stride); };
  std::string x = layers.op("Transpose", {"mel"}, Attributes{{"perm", Ints{0, 2, 1}}});  // [1, M, 128]
  x = layers.op("Reshape", {x, shapeOf({1, 1, M, kMels})});
  x = layers.op("Relu", {conv(x, 1, 256, 3, 1, 2)});
  for (int stage = 0; stage < 2; ++stage) x = layers.op("Relu", {conv(conv(x, 256, 256, 3, 256, 2), 256, 256, 1, 1, 1)});
  x = layers.op("Transpose", {x}, Attributes{{"perm", Ints{0, 2, 1, 3}}});  // [1, T, 256, 16]
  x = layers.op("Reshape", {x, shapeOf({T, 256 * 16})});
  std::string h = layers.linear(x, 256 * 16, kDims);
  for (int l = 0; l < 17; ++l) h = layers.block(h);
  h = layers.linear(h, kDims, 192);
  layers.setWidths({T, 192, 8, 768, 9});
  for (int l = 0; l < 18; ++l) h = layers.feedForward(layers.attention(h));
  const std::string preds = layers.op("Sigmoid", {layers.linear(h, 192, kSpeakers)});  // [T, 4]
  b.node("Cast", {"mel_length"}, {"lengthF"}, {{"to", std::int64_t{1}}});
  b.initializer("subsampling", floats({1}, {static_cast<float>(kSubsampling)}));
  b.node("Div", {"lengthF", "subsampling"}, {"framesExact"});
  b.node("Ceil", {"framesExact"}, {"validFrames"});
  b.initializer("frameRows", floats({T, 1}, positions(T)));
  b.node("Less", {"frameRows", "validFrames"}, {"validFlag"});
  b.node("Cast", {"validFlag"}, {"valid"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {preds, "valid"}, {"maskedPreds"});
  b.node("Unsqueeze", {"maskedPreds", shapeOf({0})}, {"speaker_preds"});
  b.output("speaker_preds", DataType::float32, {1, T, kSpeakers});
  return b.bytes();
}

void writeBench(const fs::path& root) {
  for (const Size* size : {&kFast, &kEfficient, &kHighContext})
    write(root / "v3" / "fp16", size->modelName, benchModel(*size), sizeMetadata(*size), true);
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_sortformer_models",
                                             {{"scripted",
                                               [](const fs::path& folder) {
                                                 writeScripted(folder);
                                                 writeOfflineScripted(folder);
                                               }},
                                              {"broken",
                                               [](const fs::path& folder) {
                                                 writeBroken(folder);
                                                 writeOfflineBroken(folder);
                                               }},
                                              {"bench", [](const fs::path& folder) {
                                                 writeBench(folder);
                                                 write(folder / "v3" / "fp16", kOfflineModel, offlineBenchModel(), {}, true);
                                               }}});
}
