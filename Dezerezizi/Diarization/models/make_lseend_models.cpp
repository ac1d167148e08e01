// Writes the LS-EEND diarizer's models, deterministically (the same bytes
// on every run), in one of three profiles:
//
//   make_lseend_models scripted <folder>  hand-made weights, 16 kHz, 1 s
//       chunks of ten 100 ms frames: a frame speaks when a pitch band stands
//       above the running mean (the normalised features) by a margin, and
//       its speaker is its pitch band, the lowest band group holding a share
//       of the loudest group's energy (levels brought back from the running
//       mean, carried in "enc_conv_cache");
//       bands take speaker slots in the order they are first heard, kept
//       from chunk to chunk in "dec_kv" only; outputs are delayed by
//       convDelay frames through "cnn_window". Written in the local hub's
//       layout under <folder>/hub; an output frame's band is the majority
//       over up to two frames either side, within the delay:
//         dih3 100ms  convDelay 2, 4 speakers (metadata in snake case)
//         ami 100ms   convDelay 12, 4 speakers
//         ch 100ms    convDelay 2, 8 speakers
//   make_lseend_models broken <folder>    <folder>/<case>/ls_eend.mlmodelc,
//       one per refusal of the model reader
//   make_lseend_models bench <folder>     8 kHz, real widths, random
//       weights: <folder>/<step>/ls_eend_bench_<step>.mlmodelc for chunks
//       of 1 to 5 frames
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/models/SpeakerBands.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/ml/Model/ModelDescription.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using platform::onnxrt::DataType;
using Builder = platform::onnxrt::test::ModelBuilder;
using platform::ml::test::TestFunction;
using namespace dezerezizi::models;

// The hyper-parameters, in field order.
struct Geometry {
  std::int64_t chunkSize = 10;
  float frameDurationSeconds = 0.1f;
  std::int64_t maxSpeakers = 4;
  std::int64_t sampleRate = 16000;
  std::int64_t maxNspks = 4;
  std::int64_t hopLength = 160;
  std::int64_t winLength = 400;
  std::int64_t nMels = 128;
  std::int64_t contextSize = 12;
  std::int64_t subsampling = 10;
  std::int64_t convDelay = 2;
  std::int64_t nUnits = 128;
  std::int64_t nHeads = 2;
  std::int64_t encNLayers = 1;
  std::int64_t decNLayers = 1;
  std::int64_t convKernelSize = 1;

  std::int64_t inputMelFrames() const { return (chunkSize - 1) * subsampling + 2 * contextSize + 1; }
  std::int64_t headDim() const { return nUnits / nHeads; }
  std::int64_t nFFT() const {
    std::int64_t n = 1;
    while (n < winLength) n *= 2;
    return n;
  }
};

using Entries = std::vector<std::pair<std::string, std::string>>;

std::string floatText(float value) { return platform::json::shortestText(value); }

Entries entriesOf(const Geometry& g) {
  return {{"chunkSize", std::to_string(g.chunkSize)},     {"frameDurationSeconds", floatText(g.frameDurationSeconds)},
          {"maxSpeakers", std::to_string(g.maxSpeakers)}, {"sampleRate", std::to_string(g.sampleRate)},
          {"maxNspks", std::to_string(g.maxNspks)},       {"hopLength", std::to_string(g.hopLength)},
          {"winLength", std::to_string(g.winLength)},     {"nMels", std::to_string(g.nMels)},
          {"contextSize", std::to_string(g.contextSize)}, {"subsampling", std::to_string(g.subsampling)},
          {"convDelay", std::to_string(g.convDelay)},     {"nUnits", std::to_string(g.nUnits)},
          {"nHeads", std::to_string(g.nHeads)},           {"encNLayers", std::to_string(g.encNLayers)},
          {"decNLayers", std::to_string(g.decNLayers)},   {"convKernelSize", std::to_string(g.convKernelSize)}};
}

std::string snakeCase(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The JSON text of the entries; values are JSON already.
std::string configText(const Entries& entries, bool snake = false) {
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i ? ", \"" : "\"") + (snake ? snakeCase(entries[i].first) : entries[i].first) + "\": " + entries[i].second;
  return out + "}";
}

std::vector<std::int64_t> kvExtents(std::int64_t layers, std::int64_t slots, const Geometry& g) {
  return {layers, slots, g.nHeads, g.headDim(), g.headDim()};
}
std::vector<Builder::DimEntry> kvShape(std::int64_t layers, std::int64_t slots, const Geometry& g) {
  const auto extents = kvExtents(layers, slots, g);
  return {extents.begin(), extents.end()};
}

// The inputs every LS-EEND graph takes.
void declareInputs(Builder& b, const Geometry& g) {
  b.input("features", DataType::float32, {1, g.inputMelFrames(), g.nMels});
  b.input("enc_kv", DataType::float32, kvShape(g.encNLayers, 1, g));
  b.input("enc_scale", DataType::float32, {g.encNLayers, 1});
  b.input("enc_conv_cache", DataType::float32, {g.encNLayers, 1, g.convKernelSize, g.nUnits});
  b.input("cnn_window", DataType::float32, {1, g.nUnits, 2 * g.convDelay});
  b.input("dec_kv", DataType::float32, kvShape(g.decNLayers, g.maxNspks, g));
  b.input("dec_scale", DataType::float32, {g.decNLayers, 1});
  b.input("valid_mask", DataType::float32, {g.chunkSize});
}

std::vector<float> positions(std::int64_t n) {
  std::vector<float> p(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return p;
}

// ---- scripted ----

// Mel bands by pitch group: 1 where a band's weighted centre frequency lies
// in the group's range.
std::vector<float> groupSelector(const Geometry& g) {
  const auto bank = dezerezizi::AudioMelSpectrogram::melFilterbank(g.nFFT(), g.nMels, g.sampleRate, 0.0f,
                                                                   static_cast<float>(g.sampleRate) / 2);
  std::vector<float> selector(static_cast<std::size_t>(g.nMels * 3), 0.0f);
  for (std::int64_t m = 0; m < g.nMels; ++m) {
    double weight = 0, moment = 0;
    const auto& row = bank[static_cast<std::size_t>(m)];
    for (std::size_t k = 0; k < row.size(); ++k) {
      weight += row[k];
      moment += row[k] * (static_cast<double>(k) * static_cast<double>(g.sampleRate) / static_cast<double>(g.nFFT()));
    }
    if (weight <= 0) continue;
    const double centre = moment / weight;
    for (int b = 0; b < 3; ++b)
      if (centre >= kBandEdges[b] && centre < kBandEdges[b + 1]) selector[static_cast<std::size_t>(m * 3 + b)] = 1;
  }
  return selector;
}

struct ScriptedOptions {
  // The loudest group's band must stand this far above its running mean
  // (decimal logarithm, averaged over the frame's mel frames).
  float speechMargin = 1.0f;
  // Or stand this far above the band's level at the start of the stream.
  float loudMargin = 2.5f;
  // And stand this far above the mean level of the pitch bands.
  float peakMargin = 1.5f;
  // A group counts when it holds this share of the loudest group's energy.
  float presentShare = 0.15f;
  // Speaker columns of "probs" (the metadata's maxSpeakers unless broken).
  std::int64_t probsSpeakers = -1;
};

std::string scriptedModel(const Geometry& g, const ScriptedOptions& o = {}) {
  if (g.nUnits * g.convKernelSize != g.nMels || g.nUnits < 3)
    throw std::invalid_argument("the scripted model keeps one mean per band in its convolution cache");
  Builder b;
  declareInputs(b, g);
  const std::int64_t C = g.chunkSize, S = g.maxSpeakers, D = g.convDelay, U = g.nUnits;
  const std::int64_t speakersOut = o.probsSpeakers > 0 ? o.probsSpeakers : S;

  // The core mel frames, [1, F, nMels] with F = C * subsampling.
  const std::int64_t F = C * g.subsampling;
  b.initializer("coreStart", ints({g.contextSize}));
  b.initializer("coreEnd", ints({g.contextSize + F}));
  b.initializer("frameAxis", ints({1}));
  b.node("Slice", {"features", "coreStart", "coreEnd", "frameAxis"}, {"core"});
  // The stream subtracts the running mean m_r of its frames 0 … r, so
  // m_r = m_{r-1} + n_r / r: the levels come back up to the first frame's,
  // which is all the band comparison needs. "enc_conv_cache" carries the
  // mean at the end of the previous chunk, "enc_scale" the chunks run.
  b.initializer("meanShape", ints({1, 1, g.nMels}));
  b.node("Reshape", {"enc_conv_cache", "meanShape"}, {"previousMean"});
  b.initializer("scalarShape", ints({1, 1, 1}));
  b.node("Reshape", {"enc_scale", "scalarShape"}, {"chunksRun"});
  b.initializer("framesPerChunk", floats({1}, {static_cast<float>(F)}));
  b.node("Mul", {"chunksRun", "framesPerChunk"}, {"chunkStartFrame"});
  b.initializer("coreRows", floats({1, F, 1}, positions(F)));
  b.node("Add", {"chunkStartFrame", "coreRows"}, {"frameIndex"});  // r of each core frame
  b.initializer("oneF", floats({1}, {1.0f}));
  b.node("Max", {"frameIndex", "oneF"}, {"divisor"});
  b.node("Div", {"core", "divisor"}, {"increments"});
  b.initializer("halfF", floats({1}, {0.5f}));
  b.node("Greater", {"frameIndex", "halfF"}, {"laterFlag"});
  b.node("Cast", {"laterFlag"}, {"later"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"increments", "later"}, {"meanSteps"});
  b.initializer("cumAxis", Tensor::scalar<std::int64_t>(1));
  b.node("CumSum", {"meanSteps", "cumAxis"}, {"meanDelta"});
  b.node("Add", {"previousMean", "meanDelta"}, {"runningMean"});
  b.node("Add", {"runningMean", "core"}, {"levels"});
  b.initializer("lastStart", ints({F - 1}));
  b.initializer("lastEnd", ints({F}));
  b.node("Slice", {"runningMean", "lastStart", "lastEnd", "frameAxis"}, {"lastMean"});
  b.initializer("cacheShape", ints({g.encNLayers, 1, g.convKernelSize, g.nUnits}));
  b.node("Reshape", {"lastMean", "cacheShape"}, {"enc_conv_cache_new"});
  b.output("enc_conv_cache_new", DataType::float32, {g.encNLayers, 1, g.convKernelSize, g.nUnits});

  // Each output frame's mel frames, averaged: [1, C, nMels].
  b.initializer("framesShape", ints({1, C, g.subsampling, g.nMels}));
  b.node("Reshape", {"core", "framesShape"}, {"perFrame"});
  b.node("ReduceMean", {"perFrame"}, {"standingLevel"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});
  b.node("Reshape", {"levels", "framesShape"}, {"levelsPerFrame"});
  b.node("ReduceMean", {"levelsPerFrame"}, {"level"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});

  // Speech: a pitch band stands above its running mean by the margin, or
  // far above its level at the start of the stream.
  const std::vector<float> selector = groupSelector(g);
  std::vector<float> offPitch(static_cast<std::size_t>(g.nMels), 0.0f);
  for (std::int64_t m = 0; m < g.nMels; ++m) {
    const auto at = static_cast<std::size_t>(m * 3);
    if (selector[at] + selector[at + 1] + selector[at + 2] == 0) offPitch[static_cast<std::size_t>(m)] = -1e4f;
  }
  b.initializer("offPitch", floats({g.nMels}, offPitch));
  b.node("Add", {"standingLevel", "offPitch"}, {"pitchStanding"});
  b.node("ReduceMax", {"pitchStanding"}, {"standing"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.initializer("speechMargin", floats({1}, {o.speechMargin}));
  b.node("Greater", {"standing", "speechMargin"}, {"standsOut"});
  b.node("Add", {"level", "offPitch"}, {"pitchLevel"});
  b.node("ReduceMax", {"pitchLevel"}, {"loudness"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.initializer("loudMargin", floats({1}, {o.loudMargin}));
  b.node("Greater", {"loudness", "loudMargin"}, {"loud"});
  b.node("Or", {"standsOut", "loud"}, {"present"});
  // And the band is a peak, not broadband noise: it stands above the mean
  // level of all bands (noise after digital silence stands out too).
  b.node("ReduceMean", {"level"}, {"pitchMean"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.node("Sub", {"loudness", "pitchMean"}, {"peak"});
  b.initializer("peakMargin", floats({1}, {o.peakMargin}));
  b.node("Greater", {"peak", "peakMargin"}, {"peaked"});
  b.node("And", {"present", "peaked"}, {"speechFlag"});
  b.node("Cast", {"speechFlag"}, {"speech"}, {{"to", std::int64_t{1}}});

  // Group energies, averaged over the frame's mel frames; the fundamental
  // is the lowest group with a share of the loudest group's.
  b.initializer("ln10", floats({1}, {2.302585093f}));
  b.node("Mul", {"levelsPerFrame", "ln10"}, {"lnLevels"});
  b.node("Exp", {"lnLevels"}, {"melEnergy"});
  b.node("ReduceMean", {"melEnergy"}, {"energy"},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});
  b.initializer("groupSelector", floats({g.nMels, 3}, selector));
  b.node("MatMul", {"energy", "groupSelector"}, {"groupEnergy"});  // [1, C, 3]
  const std::string flags = bandFlags(b, "groupEnergy", 2, "group_", false, o.presentShare);
  b.node("Mul", {flags, "speech"}, {"heard"});  // [1, C, 3]

  // The delay line: "cnn_window" (channels 0 to 2) holds the band flags of
  // the last 2 × convDelay frames. Output frame j is frame j − convDelay,
  // its band the majority over the frames up to two either side (a voice's
  // harmonics shift between bands from one sound to the next, its pitch
  // band does not); it speaks when its own frame does.
  const std::int64_t r = std::min<std::int64_t>(D, 2);
  b.node("Transpose", {"heard"}, {"heardByBand"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [1, 3, C]
  b.initializer("histStart", ints({0, 0}));
  b.initializer("histEnd", ints({2 * D, 3}));
  b.initializer("histAxes", ints({2, 1}));
  b.node("Slice", {"cnn_window", "histStart", "histEnd", "histAxes"}, {"history"});     // [1, 3, 2D]
  b.node("Concat", {"history", "heardByBand"}, {"line"}, {{"axis", std::int64_t{2}}});  // [1, 3, 2D + C]
  b.initializer("lineAxis", ints({2}));
  b.initializer("centreStart", ints({D}));
  b.initializer("centreEnd", ints({D + C}));
  b.node("Slice", {"line", "centreStart", "centreEnd", "lineAxis"}, {"centre"});  // [1, 3, C]
  b.initializer("voteStart", ints({D - r}));
  b.initializer("voteEnd", ints({D + C + r}));
  b.node("Slice", {"line", "voteStart", "voteEnd", "lineAxis"}, {"voteLine"});
  b.node("AveragePool", {"voteLine"}, {"votes"},
         {{"kernel_shape", std::vector<std::int64_t>{2 * r + 1}}, {"strides", std::vector<std::int64_t>{1}}});
  b.initializer("bandAxis", ints({1}));
  b.node("ReduceSum", {"centre", "bandAxis"}, {"centreSpeaks"}, {{"keepdims", std::int64_t{1}}});  // [1, 1, C]
  b.node("ReduceMax", {"votes"}, {"topVote"}, {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});
  b.node("GreaterOrEqual", {"votes", "topVote"}, {"topFlag"});
  b.node("Cast", {"topFlag"}, {"top"}, {{"to", std::int64_t{1}}});
  b.node("Transpose", {"top"}, {"topFrames"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [1, C, 3]
  // The lowest of equal votes.
  b.initializer("lowerOnly", floats({3, 3}, {1, -1, -1, 0, 1, -1, 0, 0, 1}));
  b.node("MatMul", {"topFrames", "lowerOnly"}, {"lowestScore"});
  b.node("Greater", {"lowestScore", "halfF"}, {"lowestFlag"});
  b.node("Cast", {"lowestFlag"}, {"lowest"}, {{"to", std::int64_t{1}}});
  b.node("Transpose", {"centreSpeaks"}, {"speaksFrames"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [1, C, 1]
  b.node("Mul", {"lowest", "speaksFrames"}, {"voted"});                                                     // [1, C, 3]
  b.initializer("keepStart", ints({C}));
  b.initializer("keepEnd", ints({C + 2 * D}));
  b.node("Slice", {"line", "keepStart", "keepEnd", "lineAxis"}, {"newHistory"});  // [1, 3, 2D]
  b.initializer("otherUnits",
                floats({1, U - 3, 2 * D}, std::vector<float>(static_cast<std::size_t>((U - 3) * 2 * D), 0.0f)));
  b.node("Concat", {"newHistory", "otherUnits"}, {"cnn_window_new"}, {{"axis", std::int64_t{1}}});
  b.output("cnn_window_new", DataType::float32, {1, U, 2 * D});

  // Slots from "dec_kv": per band its slot + 1 (0 while unheard), then the
  // number of slots taken.
  b.initializer("flat", ints({-1}));
  b.node("Reshape", {"dec_kv", "flat"}, {"decFlat"});
  b.initializer("zero1", ints({0}));
  b.initializer("three1", ints({3}));
  b.initializer("four1", ints({4}));
  b.initializer("end1", ints({std::int64_t{1} << 40}));
  b.node("Slice", {"decFlat", "zero1", "three1"}, {"oldSlot"});  // [3]
  b.node("Slice", {"decFlat", "three1", "four1"}, {"used"});     // [1]
  b.node("Slice", {"decFlat", "four1", "end1"}, {"decRest"});
  // Each band's first output frame in this chunk (1e6 when unheard).
  b.initializer("frameRows", floats({1, C, 1}, positions(C)));
  b.initializer("never", floats({1}, {1e6f}));
  b.node("Mul", {"voted", "frameRows"}, {"heardAt"});
  b.node("Sub", {"oneF", "voted"}, {"unheard"});
  b.node("Mul", {"unheard", "never"}, {"unheardAt"});
  b.node("Add", {"heardAt", "unheardAt"}, {"atOrNever"});
  b.node("ReduceMin", {"atOrNever"}, {"firstFrame"},
         {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{0}}});
  b.node("Reshape", {"firstFrame", "flat"}, {"first"});  // [3]
  b.initializer("heardLimit", floats({1}, {1e5f}));
  b.node("Less", {"first", "heardLimit"}, {"heardFlag"});
  b.node("Cast", {"heardFlag"}, {"heardNow"}, {{"to", std::int64_t{1}}});
  b.initializer("zeroF", floats({1}, {0.0f}));
  b.node("Equal", {"oldSlot", "zeroF"}, {"freeFlag"});
  b.node("Cast", {"freeFlag"}, {"free"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"heardNow", "free"}, {"isNew"});  // [3]
  // Order of the new bands: first frame, then band.
  b.initializer("bandTie", floats({3}, {0.0f, 0.25f, 0.5f}));
  b.node("Add", {"first", "bandTie"}, {"key"});
  b.initializer("columnShape", ints({3, 1}));
  b.initializer("rowShape", ints({1, 3}));
  b.node("Reshape", {"key", "columnShape"}, {"keyColumn"});
  b.node("Reshape", {"key", "rowShape"}, {"keyRow"});
  b.node("Less", {"keyRow", "keyColumn"}, {"earlierFlag"});  // [k, j]: j before k
  b.node("Cast", {"earlierFlag"}, {"earlier"}, {{"to", std::int64_t{1}}});
  b.node("Reshape", {"isNew", "columnShape"}, {"isNewColumn"});
  b.node("MatMul", {"earlier", "isNewColumn"}, {"rankColumn"});  // [3, 1]
  b.node("Reshape", {"rankColumn", "flat"}, {"rank"});
  b.node("Add", {"rank", "used"}, {"slotBase"});
  b.node("Add", {"slotBase", "oneF"}, {"slotPlusOne"});
  b.node("Mul", {"slotPlusOne", "isNew"}, {"newSlot"});
  b.node("Add", {"oldSlot", "newSlot"}, {"slot"});  // [3]
  b.initializer("sumAxis", ints({0}));
  b.node("ReduceSum", {"isNew", "sumAxis"}, {"added"}, {{"keepdims", std::int64_t{1}}});
  b.node("Add", {"used", "added"}, {"usedNow"});
  b.node("Concat", {"slot", "usedNow", "decRest"}, {"decNewFlat"}, {{"axis", std::int64_t{0}}});
  b.initializer("decShape", ints(kvExtents(g.decNLayers, g.maxNspks, g)));
  b.node("Reshape", {"decNewFlat", "decShape"}, {"dec_kv_new"});
  b.output("dec_kv_new", DataType::float32, kvShape(g.decNLayers, g.maxNspks, g));

  // Probabilities: each output frame's band in its slot.
  b.initializer("slotNumbers", floats({1, speakersOut}, [&] {
                  auto p = positions(speakersOut);
                  for (auto& v : p) v += 1;
                  return p;
                }()));
  b.node("Reshape", {"slot", "columnShape"}, {"slotColumn"});
  b.node("Equal", {"slotColumn", "slotNumbers"}, {"slotFlag"});
  b.node("Cast", {"slotFlag"}, {"slotOfBand"}, {{"to", std::int64_t{1}}});  // [3, S]
  b.node("MatMul", {"voted", "slotOfBand"}, {"activity"});                  // [1, C, S]
  b.initializer("active", floats({1}, {0.9f}));
  b.initializer("floor", floats({1}, {0.01f}));
  b.node("Mul", {"activity", "active"}, {"scaled"});
  b.node("Add", {"scaled", "floor"}, {"unmasked"});
  b.initializer("maskShape", ints({1, C, 1}));
  b.node("Reshape", {"valid_mask", "maskShape"}, {"maskColumn"});
  b.node("Mul", {"unmasked", "maskColumn"}, {"probs"});
  b.output("probs", DataType::float32, {1, C, speakersOut});

  // The encoder's retention scale counts the chunks run.
  b.node("Identity", {"enc_kv"}, {"enc_kv_new"});
  b.output("enc_kv_new", DataType::float32, kvShape(g.encNLayers, 1, g));
  b.node("Add", {"enc_scale", "oneF"}, {"enc_scale_new"});
  b.output("enc_scale_new", DataType::float32, {g.encNLayers, 1});
  b.node("Add", {"dec_scale", "oneF"}, {"dec_scale_new"});
  b.output("dec_scale_new", DataType::float32, {g.decNLayers, 1});
  return b.bytes();
}

void write(const fs::path& folder, const std::string& name, std::string onnx,
           std::map<std::string, std::string> entries) {
  fs::create_directories(folder);
  TestFunction f;
  f.onnx = std::move(onnx);
  platform::ml::ModelMetadata metadata;
  metadata.creatorDefined = std::move(entries);
  platform::ml::test::writeModelFolder(folder, name, {f}, metadata);
}

// root / local folder / sub-path / step / ls_eend_<tag>_<step>.mlmodelc
void writeHubModel(const fs::path& root, const std::string& tag, const std::string& folder, const Geometry& g,
                   bool snake) {
  write(root / "ls-eend" / folder / "optimized" / folder / "100ms", "ls_eend_" + tag + "_100ms", scriptedModel(g),
        {{"config", configText(entriesOf(g), snake)}});
}

void writeScripted(const fs::path& root) {
  const fs::path hub = root / "hub";
  Geometry dih3;
  writeHubModel(hub, "dih3", "dih3", dih3, true);
  Geometry ami;
  ami.convDelay = 12;
  writeHubModel(hub, "ami", "ami", ami, false);
  Geometry ch;
  ch.maxSpeakers = 8;
  ch.maxNspks = 8;
  writeHubModel(hub, "ch", "ch", ch, false);
}

// The folder's stored metadata with "config" made a number.
void configAsNumber(const fs::path& model) {
  const fs::path file = model / "coremldata.bin";
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  platform::json::Value document = platform::json::parse(text.str());
  std::function<void(platform::json::Value&)> visit = [&](platform::json::Value& node) {
    if (node.is_object()) {
      for (auto& [key, value] : node.items()) {
        if (key == "creatorDefined" && value.is_object() && value.contains("config")) value["config"] = 7;
        visit(value);
      }
    } else if (node.is_array()) {
      for (auto& value : node) visit(value);
    }
  };
  visit(document);
  std::ofstream(file, std::ios::trunc) << platform::json::dump(document);
}

void writeBroken(const fs::path& root) {
  const Geometry g;
  const auto broken = [&](const std::string& name, const std::function<void(Entries&)>& change,
                          const ScriptedOptions& options = {}) {
    Entries entries = entriesOf(g);
    if (change) change(entries);
    write(root / name, "ls_eend", scriptedModel(g, options), {{"config", configText(entries)}});
  };
  const auto set = [](const std::string& key, const std::string& value) {
    return [=](Entries& entries) {
      for (auto& [k, v] : entries)
        if (k == key) v = value;
    };
  };
  write(root / "no-config", "ls_eend", scriptedModel(g), {{"model_type", "ls-eend"}});
  broken("config-not-string", {});
  configAsNumber(root / "config-not-string" / "ls_eend.mlmodelc");
  broken("no-conv-kernel-size", [](Entries& entries) { entries.pop_back(); });
  broken("subsampling-zero", set("subsampling", "0"));
  broken("hop-length-zero", set("hopLength", "0"));
  broken("heads-zero", set("nHeads", "0"));
  broken("max-speakers-zero", set("maxSpeakers", "0"));
  broken("frame-duration-zero", set("frameDurationSeconds", "0"));
  broken("frame-duration-nan", set("frameDurationSeconds", "\"nan\""));
  broken("huge-state", [&](Entries& entries) {
    set("nUnits", std::to_string(std::int64_t{1} << 20))(entries);
    set("nHeads", "1")(entries);
  });
  broken("probs-shape", {}, {.probsSpeakers = 5});
}

// ---- bench: real widths, random weights (fixed seeds) ----

struct Weights {
  Builder& b;
  std::mt19937 random;
  int count = 0;

  std::string matrix(std::vector<std::int64_t> shape, float scale) {
    std::int64_t n = 1;
    for (auto e : shape) n *= e;
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(static_cast<std::size_t>(n));
    for (auto& v : values) v = normal(random);
    const std::string name = "w" + std::to_string(count++);
    b.initializer(name, floats(std::move(shape), values));
    return name;
  }
  std::string shape(std::vector<std::int64_t> values) {
    const std::string name = "s" + std::to_string(count++);
    b.initializer(name, ints(std::move(values)));
    return name;
  }
  std::string op(const std::string& type, const std::vector<std::string>& inputs,
                 const platform::onnxrt::Attributes& attributes = {}) {
    const std::string out = "t" + std::to_string(count++);
    b.node(type, inputs, {out}, attributes);
    return out;
  }
  std::string linear(const std::string& x, std::int64_t from, std::int64_t to) {
    return op("MatMul", {x, matrix({from, to}, 1.0f / std::sqrt(static_cast<float>(from)))});
  }
};

Geometry benchGeometry(std::int64_t chunkSize) {
  Geometry g;
  g.chunkSize = chunkSize;
  g.frameDurationSeconds = 0.1f;
  g.maxSpeakers = 4;
  g.sampleRate = 8000;
  g.maxNspks = 4;
  g.hopLength = 80;
  g.winLength = 200;
  g.nMels = 23;
  g.contextSize = 9;
  g.subsampling = 10;
  g.convDelay = 2;
  g.nUnits = 256;
  g.nHeads = 4;
  g.encNLayers = 4;
  g.decNLayers = 2;
  g.convKernelSize = 15;
  return g;
}

// Retention over one chunk for one layer: queries, keys and values of
// [H, C, hd], the carried [H, hd, hd] memory decayed by `decay` per frame.
// Returns (outputs [H, C, hd], new memory).
std::pair<std::string, std::string> retention(Weights& w, const std::string& q, const std::string& k,
                                              const std::string& v, const std::string& memory, std::int64_t C,
                                              float decay) {
  std::vector<float> mask(static_cast<std::size_t>(C * C), 0.0f);
  std::vector<float> inner(static_cast<std::size_t>(C)), carry(static_cast<std::size_t>(C));
  for (std::int64_t t = 0; t < C; ++t) {
    for (std::int64_t s = 0; s <= t; ++s) mask[static_cast<std::size_t>(t * C + s)] = std::pow(decay, t - s);
    inner[static_cast<std::size_t>(t)] = std::pow(decay, t + 1);
    carry[static_cast<std::size_t>(t)] = std::pow(decay, C - 1 - t);
  }
  const std::string decayMask = "dm" + std::to_string(w.count++);
  w.b.initializer(decayMask, floats({1, C, C}, mask));
  const std::string innerDecay = "di" + std::to_string(w.count++);
  w.b.initializer(innerDecay, floats({1, C, 1}, inner));
  const std::string carryDecay = "dc" + std::to_string(w.count++);
  w.b.initializer(carryDecay, floats({1, C, 1}, carry));
  const std::string chunkDecay = "dk" + std::to_string(w.count++);
  w.b.initializer(chunkDecay, floats({1}, {std::pow(decay, static_cast<float>(C))}));
  const std::string kT = w.op("Transpose", {k}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  const std::string scores = w.op("Mul", {w.op("MatMul", {q, kT}), decayMask});
  const std::string local = w.op("MatMul", {scores, v});
  const std::string past = w.op("Mul", {w.op("MatMul", {q, memory}), innerDecay});
  const std::string out = w.op("Add", {local, past});
  const std::string kDecayed = w.op("Mul", {k, carryDecay});
  const std::string update =
      w.op("MatMul", {w.op("Transpose", {kDecayed}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}}), v});
  const std::string next = w.op("Add", {w.op("Mul", {memory, chunkDecay}), update});
  return {out, next};
}

std::string benchModel(const Geometry& g) {
  Builder b;
  declareInputs(b, g);
  Weights w{b, std::mt19937(20240917u + static_cast<unsigned>(g.chunkSize))};
  const std::int64_t C = g.chunkSize, U = g.nUnits, H = g.nHeads, hd = g.headDim(), K = g.convKernelSize;
  const std::int64_t M = g.inputMelFrames(), D = g.convDelay, S = g.maxNspks;
  using Ints = std::vector<std::int64_t>;
  // Subsampling: every output frame reads its 19 mel frames (context on
  // both sides) through one projection.
  std::string x = w.op("Reshape", {"features", w.shape({M, g.nMels})});
  std::vector<std::string> frames;
  for (std::int64_t t = 0; t < C; ++t) {
    const std::string window = w.op(
        "Slice", {x, w.shape({t * g.subsampling}), w.shape({t * g.subsampling + 2 * g.contextSize + 1}), w.shape({0})});
    frames.push_back(w.op("Reshape", {window, w.shape({1, (2 * g.contextSize + 1) * g.nMels})}));
  }
  x = frames.size() == 1 ? frames[0] : w.op("Concat", frames, {{"axis", std::int64_t{0}}});
  std::string h = w.op("Relu", {w.linear(x, (2 * g.contextSize + 1) * g.nMels, U)});  // [C, U]

  std::vector<std::string> encKv, convCaches;
  for (std::int64_t l = 0; l < g.encNLayers; ++l) {
    // Retention.
    const auto heads = [&](const std::string& y) {
      return w.op("Transpose", {w.op("Reshape", {y, w.shape({C, H, hd})})}, {{"perm", Ints{1, 0, 2}}});
    };
    const std::string memory = w.op(
        "Reshape", {w.op("Slice", {"enc_kv", w.shape({l}), w.shape({l + 1}), w.shape({0})}), w.shape({H, hd, hd})});
    auto [out, next] =
        retention(w, heads(w.linear(h, U, U)), heads(w.linear(h, U, U)), heads(w.linear(h, U, U)), memory, C, 0.9f);
    encKv.push_back(w.op("Reshape", {next, w.shape({1, 1, H, hd, hd})}));
    const std::string merged = w.op("Reshape", {w.op("Transpose", {out}, {{"perm", Ints{1, 0, 2}}}), w.shape({C, U})});
    h = w.op("Add", {h, w.linear(merged, U, U)});
    // Convolution over the cached frames and this chunk's.
    const std::string cache = w.op(
        "Reshape", {w.op("Slice", {"enc_conv_cache", w.shape({l}), w.shape({l + 1}), w.shape({0})}), w.shape({K, U})});
    const std::string line = w.op("Concat", {cache, h}, {{"axis", std::int64_t{0}}});  // [K + C, U]
    convCaches.push_back(
        w.op("Reshape", {w.op("Slice", {line, w.shape({C}), w.shape({C + K}), w.shape({0})}), w.shape({1, 1, K, U})}));
    const std::string channels = w.op("Unsqueeze", {w.op("Transpose", {line}, {{"perm", Ints{1, 0}}}), w.shape({0})});
    const std::string conv = w.op("Conv", {channels, w.matrix({U, 1, K + 1}, 0.2f)}, {{"group", U}});  // [1, U, C]
    h = w.op("Add", {h, w.op("Transpose", {w.op("Squeeze", {conv, w.shape({0})})}, {{"perm", Ints{1, 0}}})});
    // Feed-forward.
    h = w.op("Add", {h, w.linear(w.op("Relu", {w.linear(h, U, 4 * U)}), 4 * U, U)});
  }
  b.node("Concat", encKv, {"enc_kv_new"}, {{"axis", std::int64_t{0}}});
  b.output("enc_kv_new", DataType::float32, kvShape(g.encNLayers, 1, g));
  b.node("Concat", convCaches, {"enc_conv_cache_new"}, {{"axis", std::int64_t{0}}});
  b.output("enc_conv_cache_new", DataType::float32, {g.encNLayers, 1, K, U});
  b.initializer("one", floats({1}, {1.0f}));
  b.node("Add", {"enc_scale", "one"}, {"enc_scale_new"});
  b.output("enc_scale_new", DataType::float32, {g.encNLayers, 1});

  // The delay line over the encoder's output.
  const std::string hT =
      w.op("Unsqueeze", {w.op("Transpose", {h}, {{"perm", Ints{1, 0}}}), w.shape({0})});  // [1, U, C]
  const std::string history = w.op("Slice", {"cnn_window", w.shape({D}), w.shape({2 * D}), w.shape({2})});
  const std::string lineT = w.op("Concat", {history, hT}, {{"axis", std::int64_t{2}}});  // [1, U, D + C]
  const std::string delayedT = w.op("Slice", {lineT, w.shape({0}), w.shape({C}), w.shape({2})});
  const std::string kept = w.op("Slice", {lineT, w.shape({C}), w.shape({C + D}), w.shape({2})});
  // The window keeps the previous chunk's delayed frames before the new ones.
  b.node("Concat", {history, kept}, {"cnn_window_new"}, {{"axis", std::int64_t{2}}});
  b.output("cnn_window_new", DataType::float32, {1, U, 2 * D});
  std::string y = w.op("Transpose", {w.op("Squeeze", {delayedT, w.shape({0})})}, {{"perm", Ints{1, 0}}});  // [C, U]

  // The decoder: retention per speaker slot over the delayed frames.
  std::vector<std::string> decKv;
  std::string slots;
  for (std::int64_t l = 0; l < g.decNLayers; ++l) {
    const std::string q = w.op("Reshape", {w.linear(y, U, S * U), w.shape({C, S * H, hd})});
    const std::string k = w.op("Reshape", {w.linear(y, U, S * U), w.shape({C, S * H, hd})});
    const std::string v = w.op("Reshape", {w.linear(y, U, S * U), w.shape({C, S * H, hd})});
    const auto byHead = [&](const std::string& t) { return w.op("Transpose", {t}, {{"perm", Ints{1, 0, 2}}}); };
    const std::string memory = w.op(
        "Reshape", {w.op("Slice", {"dec_kv", w.shape({l}), w.shape({l + 1}), w.shape({0})}), w.shape({S * H, hd, hd})});
    auto [out, next] = retention(w, byHead(q), byHead(k), byHead(v), memory, C, 0.95f);
    decKv.push_back(w.op("Reshape", {next, w.shape({1, S, H, hd, hd})}));
    // [S*H, C, hd] → [C, S, U]
    slots = w.op("Reshape", {w.op("Transpose", {out}, {{"perm", Ints{1, 0, 2}}}), w.shape({C, S, U})});
    y = w.op("Add", {y, w.op("ReduceMean", {slots}, {{"axes", Ints{1}}, {"keepdims", std::int64_t{0}}})});
  }
  b.node("Concat", decKv, {"dec_kv_new"}, {{"axis", std::int64_t{0}}});
  b.output("dec_kv_new", DataType::float32, kvShape(g.decNLayers, S, g));
  b.node("Add", {"dec_scale", "one"}, {"dec_scale_new"});
  b.output("dec_scale_new", DataType::float32, {g.decNLayers, 1});
  // One logit per slot, the first maxSpeakers slots reported.
  const std::string logits = w.op("Reshape", {w.linear(slots, U, 1), w.shape({C, S})});
  const std::string reported = w.op("Slice", {logits, w.shape({0}), w.shape({g.maxSpeakers}), w.shape({1})});
  const std::string masked =
      w.op("Mul", {w.op("Sigmoid", {reported}), w.op("Reshape", {"valid_mask", w.shape({C, 1})})});
  b.node("Reshape", {masked, w.shape({1, C, g.maxSpeakers})}, {"probs"});
  b.output("probs", DataType::float32, {1, C, g.maxSpeakers});
  return b.bytes();
}

void writeBench(const fs::path& root) {
  for (std::int64_t step = 1; step <= 5; ++step) {
    const Geometry g = benchGeometry(step);
    const std::string stepText = std::to_string(step * 100) + "ms";
    write(root / stepText, "ls_eend_bench_" + stepText, benchModel(g), {{"config", configText(entriesOf(g))}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  return dezerezizi::generators::runProfiles(argc, argv, "make_lseend_models",
                                             {{"scripted", writeScripted}, {"broken", writeBroken}, {"bench", writeBench}});
}
