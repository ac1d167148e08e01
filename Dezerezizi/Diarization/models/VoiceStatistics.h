// The voice-statistics speaker models: what tells voices apart measured, not
// learned by a network. Every window's frames get cepstra c1–c19 of 40
// log-mel bands (50–7600 Hz, 25 ms every 10 ms); a stretch of speech is the
// mean of its cepstra, whitened by a fixed within-speaker covariance and
// turned so that the between-speaker covariance is diagonal. The
// segmentation makes local speakers by grouping a window's pause-separated
// speech runs by that mean; the embedding is fixed random cosine features of
// it (so that cosine geometry depends only on differences, not on where the
// fixed centre lies), carrying the whitened mean itself at a small scale for
// the PLDA projection to read back.
//
// The statistics are learned when the models are written, from espeak-ng
// voices reading sentences of their own (learnVoiceStatistics).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/models/SpeakerBands.h"
#include "platform/onnxrt/Runtime.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace dezerezizi::models::voice {

using platform::onnxrt::DataType;
using Builder = platform::onnxrt::test::ModelBuilder;

inline constexpr std::int64_t kWindow = 160000;
inline constexpr std::int64_t kFrames = 589;       // segmentation frames a window
inline constexpr std::int64_t kCepFrames = 998;    // 25 ms frames every 10 ms
inline constexpr std::int64_t kFrameLength = 400;
inline constexpr std::int64_t kHop = 160;
inline constexpr std::int64_t kBins = kFrameLength / 2 + 1;
inline constexpr std::int64_t kMelBands = 40;
inline constexpr std::int64_t kCeps = 19;          // c1 … c19
inline constexpr std::int64_t kRuns = 32;          // speech runs a window can group
inline constexpr std::int64_t kRandomFeatures = 236;
inline constexpr std::int64_t kRho = 128;
// The whitened mean rides in the embedding at this scale: far below the
// random features in cosine terms, read back exactly by the projection.
inline constexpr float kCarried = 1e-3f;
inline constexpr double kPi = 3.14159265358979323846;

// Fixed settings of the segmentation and the features.
struct VoiceSettings {
  // A frame is speech above both: its log power above the floor (about
  // -45 dBFS), and within `relativeDrop` of the window's loudest frame.
  float logPowerFloor = -0.05f;
  float relativeDrop = 8.0f;   // natural log, about 35 dB
  // A room's noise: each window's floor, per mel band and for the whole
  // frame, is the least mean over noiseFrames frames (exact zeros, the
  // padding of a short window, left out). noiseOver times the band floor
  // comes off the band's power before the log, leaving at least noiseKeep
  // times the floor, so that the noise no longer draws every voice toward
  // its own spectrum; and a frame is speech only noiseMargin (natural log)
  // above the frame floor.
  std::int64_t noiseFrames = 20;
  float noiseOver = 1.0f;
  float noiseKeep = 0.01f;
  float noiseMargin = 1.386f;  // 6 dB
  // The segmentation's runs take a smaller margin, runMargin, where the
  // window's floor is flat: pink or white noise keeps close to its floor,
  // and soft speech 5-6 dB over it is still the voice. Brown noise and
  // rumble rise and fall slowly far from their least mean, so a
  // floor holding lowShareFrom … lowShareTo of its power below lowHz ramps
  // back to noiseMargin, or pauses would count as speech and runs join two
  // voices. 0 keeps noiseMargin for the runs too (the embedding always has it).
  float runMargin = 1.15f;  // 5 dB
  float lowHz = 120.0f;
  float lowShareFrom = 0.3f;
  float lowShareTo = 0.45f;
  // Mains hum (50 or 60 Hz and up, narrow steady lines) also lies below
  // lowHz, though it never swings from its floor. The bins below
  // lineFreeHz hold none of its lines, so the low share counts at most
  // lineFreeRatio times the floor's share there: a broadband noise falling
  // with frequency keeps its share, a floor that is mostly hum does not
  // take the full margin. 0 counts the whole band below lowHz.
  float lineFreeHz = 40.0f;
  float lineFreeRatio = 2.9f;
  // Silences shorter than this many 10 ms frames do not end a run.
  std::int64_t closeFrames = 16;
  // Runs with fewer speech frames than this may not start a local speaker.
  float seedFrames = 40.0f;
  // A run starts another local speaker when its whitened mean lies at least
  // this far (squared) from every speaker already found in the window.
  float newSpeakerDistance = 33.0f;
  // A run is also broken where the voice changes: at a local peak of the
  // squared whitened distance between the means of the changeFrames
  // before and after a frame, above changeDistance. A voice's timbre sways
  // from word to word, most under a room's noise: sides of a second hold
  // enough of it that one turn is not broken where a word's sound changes.
  std::int64_t changeFrames = 100;
  float changeDistance = 300.0f;
  // Random features: frequencies of scale 1/sigma in whitened units.
  float sigma = 6.0f;
};

struct VoiceStatistics {
  std::vector<float> mean;       // [kCeps] centre of the cepstral means
  std::vector<float> whitening;  // [kCeps × kCeps], row-major: x = (m − mean) · whitening
  std::vector<float> psi;        // [kCeps] between-speaker variances in whitened units
};

// ---- fixed tables ----

inline std::vector<float> hannWindow() {
  std::vector<float> w(kFrameLength);
  for (std::int64_t i = 0; i < kFrameLength; ++i)
    w[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / kFrameLength));
  return w;
}

inline double toMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
inline double fromMel(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Triangular mel filters over the one-sided bins [kBins × kMelBands].
inline std::vector<float> melFilters() {
  std::vector<float> m(kBins * kMelBands, 0.0f);
  const double lo = toMel(50.0), hi = toMel(7600.0);
  std::vector<double> edges(kMelBands + 2);
  for (std::int64_t i = 0; i < kMelBands + 2; ++i) edges[i] = fromMel(lo + (hi - lo) * static_cast<double>(i) / (kMelBands + 1));
  for (std::int64_t k = 0; k < kBins; ++k) {
    const double f = static_cast<double>(k) * 16000.0 / kFrameLength;
    for (std::int64_t b = 0; b < kMelBands; ++b) {
      const double a = edges[b], c = edges[b + 1], e = edges[b + 2];
      double v = 0;
      if (f > a && f <= c) v = (f - a) / (c - a);
      else if (f > c && f < e) v = (e - f) / (e - c);
      m[k * kMelBands + b] = static_cast<float>(v);
    }
  }
  return m;
}

// Orthonormal DCT-II rows 1 … 19 as columns [kMelBands × kCeps].
inline std::vector<float> cepstralBasis() {
  std::vector<float> d(kMelBands * kCeps);
  for (std::int64_t m = 0; m < kMelBands; ++m)
    for (std::int64_t j = 0; j < kCeps; ++j)
      d[m * kCeps + j] = static_cast<float>(std::sqrt(2.0 / kMelBands) *
                                            std::cos(kPi * static_cast<double>(j + 1) * (m + 0.5) / kMelBands));
  return d;
}

// Nearest 10 ms frame of each segmentation frame [kCepFrames × kFrames].
inline std::vector<float> toSegmentationFrames() {
  std::vector<float> r(kCepFrames * kFrames, 0.0f);
  for (std::int64_t t = 0; t < kFrames; ++t) {
    const double centre = (static_cast<double>(t) + 0.5) * static_cast<double>(kWindow) / kFrames;
    auto f = static_cast<std::int64_t>(std::llround((centre - kFrameLength / 2.0) / kHop));
    f = std::clamp<std::int64_t>(f, 0, kCepFrames - 1);
    r[f * kFrames + t] = 1.0f;
  }
  return r;
}

// Linear resampling of the 589 weights onto the 998 cepstral frames.
inline std::vector<float> weightsToCepFrames() {
  std::vector<float> r(kFrames * kCepFrames, 0.0f);
  for (std::int64_t t = 0; t < kCepFrames; ++t) {
    double x = (t + 0.5) * kFrames / kCepFrames - 0.5;
    x = std::clamp(x, 0.0, double(kFrames - 1));
    const auto lo = static_cast<std::int64_t>(std::floor(x));
    const auto hi = std::min(lo + 1, kFrames - 1);
    const double f = x - lo;
    r[lo * kCepFrames + t] += static_cast<float>(1 - f);
    r[hi * kCepFrames + t] += static_cast<float>(f);
  }
  return r;
}

inline std::vector<float> rangeRow(std::int64_t n, float first) {
  std::vector<float> v(n);
  for (std::int64_t i = 0; i < n; ++i) v[i] = first + static_cast<float>(i);
  return v;
}

// ---- graph pieces ----

// audio [k, 1, 160000] → "<p>ceps" [k, 998, 19] and "<p>speech" [k, 998, 1]
// (1 on speech frames).
inline void cepstralFrames(Builder& b, const std::string& audio, const VoiceSettings& s, const std::string& p, bool forRuns = false) {
  const auto n = [&](const std::string& x) { return p + x; };
  b.initializer(n("signalShape"), ints({-1, kWindow, 1}));
  b.node("Reshape", {audio, n("signalShape")}, {n("signal")});
  b.initializer(n("hop"), platform::onnxrt::Tensor::scalar<std::int64_t>(kHop));
  b.initializer(n("window"), floats({kFrameLength}, hannWindow()));
  b.node("STFT", {n("signal"), n("hop"), n("window")}, {n("spectrum")}, {{"onesided", std::int64_t{1}}});
  b.node("Mul", {n("spectrum"), n("spectrum")}, {n("squares")});
  b.initializer(n("complexAxis"), ints({3}));
  b.node("ReduceSum", {n("squares"), n("complexAxis")}, {n("power")}, {{"keepdims", std::int64_t{0}}});  // [k, 998, 201]
  b.initializer(n("mel"), floats({kBins, kMelBands}, melFilters()));
  b.node("MatMul", {n("power"), n("mel")}, {n("melPower")});
  // The least mean over noiseFrames frames of a [k, 998, c] power, [k, 1, c],
  // of the stretches before the digital silence that ends a window (the
  // padding of the recording's last windows would take a floor far below
  // the room's; a muted pause inside the audio is a floor of its own).
  b.initializer(n("binAxis"), ints({2}));
  b.node("ReduceSum", {n("power"), n("binAxis")}, {n("framePower")}, {{"keepdims", std::int64_t{1}}});  // [k, 998, 1]
  b.initializer(n("tinyPower"), floats({1}, {1e-12f}));
  b.initializer(n("noPower"), floats({1}, {1e6f}));
  b.node("Greater", {n("framePower"), n("tinyPower")}, {n("soundFlag")});
  b.node("Cast", {n("soundFlag")}, {n("sound")}, {{"to", std::int64_t{1}}});
  b.initializer(n("frameAxis"), platform::onnxrt::Tensor::scalar<std::int64_t>(1));
  b.node("CumSum", {n("sound"), n("frameAxis")}, {n("soundAfter")}, {{"reverse", std::int64_t{1}}});
  b.initializer(n("halfFrame"), floats({1}, {0.5f}));
  b.node("Less", {n("soundAfter"), n("halfFrame")}, {n("paddingFlag")});
  b.node("Cast", {n("paddingFlag")}, {n("padding")}, {{"to", std::int64_t{1}}});
  b.node("Transpose", {n("padding")}, {n("paddingT")}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("MaxPool", {n("paddingT")}, {n("zeroNear")},
         {{"kernel_shape", std::vector<std::int64_t>{s.noiseFrames}}, {"strides", std::vector<std::int64_t>{1}}});
  b.node("Mul", {n("zeroNear"), n("noPower")}, {n("zeroAway")});  // [k, 1, 979]
  const auto floorOf = [&](const std::string& in, const std::string& out) {
    b.node("Transpose", {in}, {out + "_t"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    b.node("AveragePool", {out + "_t"}, {out + "_mean"},
           {{"kernel_shape", std::vector<std::int64_t>{s.noiseFrames}}, {"strides", std::vector<std::int64_t>{1}}});
    b.node("LessOrEqual", {out + "_mean", n("tinyPower")}, {out + "_silentFlag"});
    b.node("Cast", {out + "_silentFlag"}, {out + "_silentOwn"}, {{"to", std::int64_t{1}}});
    b.node("Mul", {out + "_silentOwn", n("noPower")}, {out + "_awayOwn"});
    b.node("Add", {out + "_awayOwn", n("zeroAway")}, {out + "_away"});
    b.node("Add", {out + "_mean", out + "_away"}, {out + "_counted"});
    b.node("ReduceMin", {out + "_counted"}, {out + "_least"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
    b.node("Transpose", {out + "_least"}, {out}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  };
  floorOf(n("melPower"), n("bandFloor"));
  b.initializer(n("noiseOver"), floats({1}, {s.noiseOver}));
  b.initializer(n("noiseKeep"), floats({1}, {s.noiseKeep}));
  b.node("Mul", {n("bandFloor"), n("noiseOver")}, {n("bandTaken")});
  b.node("Sub", {n("melPower"), n("bandTaken")}, {n("melLess")});
  // A window without a single sound keeps its floor out of reach: nothing
  // is left of it but the tiny lift below.
  b.node("Min", {n("bandFloor"), n("noPower")}, {n("bandKept0")});
  b.node("Mul", {n("bandKept0"), n("noiseKeep")}, {n("bandKept")});
  b.node("Max", {n("melLess"), n("bandKept")}, {n("melKept")});
  b.node("Max", {n("melKept"), n("tinyPower")}, {n("melClean")});
  b.node("Min", {n("melClean"), n("melPower")}, {n("melBounded")});
  b.initializer(n("melFloor"), floats({1}, {1e-8f}));
  b.node("Add", {n("melBounded"), n("melFloor")}, {n("melLifted")});
  b.node("Log", {n("melLifted")}, {n("logMel")});
  b.initializer(n("dct"), floats({kMelBands, kCeps}, cepstralBasis()));
  b.node("MatMul", {n("logMel"), n("dct")}, {n("ceps")});
  b.initializer(n("powerFloor"), floats({1}, {1e-10f}));
  b.node("Add", {n("framePower"), n("powerFloor")}, {n("powerLifted")});
  b.node("Log", {n("powerLifted")}, {n("logPower")});
  b.node("ReduceMax", {n("logPower")}, {n("loudest")}, {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});
  b.initializer(n("drop"), floats({1}, {s.relativeDrop}));
  b.node("Sub", {n("loudest"), n("drop")}, {n("relative")});
  b.initializer(n("absolute"), floats({1}, {s.logPowerFloor}));
  b.node("Max", {n("relative"), n("absolute")}, {n("threshold0")});
  floorOf(n("framePower"), n("powerFloorOfWindow"));
  b.node("Add", {n("powerFloorOfWindow"), n("powerFloor")}, {n("noiseLifted")});
  b.node("Log", {n("noiseLifted")}, {n("logNoise")});
  b.initializer(n("noiseMargin"), floats({1}, {s.noiseMargin}));
  std::string margin = n("noiseMargin");
  if (forRuns && s.runMargin > 0) {
    // The share of the floor's power below lowHz, ramped to a margin.
    const auto lowBins = static_cast<std::int64_t>(std::ceil(s.lowHz * kFrameLength / 16000.0));
    b.initializer(n("lowStart"), ints({0}));
    b.initializer(n("lowEnd"), ints({lowBins}));
    b.node("Slice", {n("power"), n("lowStart"), n("lowEnd"), n("binAxis")}, {n("lowBins")});
    b.node("ReduceSum", {n("lowBins"), n("binAxis")}, {n("lowPower")}, {{"keepdims", std::int64_t{1}}});  // [k, 998, 1]
    floorOf(n("lowPower"), n("lowFloor"));
    b.node("Div", {n("lowFloor"), n("noiseLifted")}, {n("lowShareAll")});
    std::string lowShare = n("lowShareAll");
    if (s.lineFreeRatio > 0) {
      // The lowest bin alone at 40 Hz: a 50 Hz line leaks little into it.
      const auto freeBins = static_cast<std::int64_t>(std::ceil(s.lineFreeHz * kFrameLength / 16000.0));
      b.initializer(n("freeEnd"), ints({freeBins}));
      b.node("Slice", {n("power"), n("lowStart"), n("freeEnd"), n("binAxis")}, {n("freeBins")});
      b.node("ReduceSum", {n("freeBins"), n("binAxis")}, {n("freePower")}, {{"keepdims", std::int64_t{1}}});
      floorOf(n("freePower"), n("freeFloor"));
      b.node("Div", {n("freeFloor"), n("noiseLifted")}, {n("freeShare")});
      b.initializer(n("lineFreeRatio"), floats({1}, {s.lineFreeRatio}));
      b.node("Mul", {n("freeShare"), n("lineFreeRatio")}, {n("freeShareScaled")});
      b.node("Min", {n("lowShareAll"), n("freeShareScaled")}, {n("lowShareLineFree")});
      lowShare = n("lowShareLineFree");
    }
    b.initializer(n("shareFrom"), floats({1}, {s.lowShareFrom}));
    b.initializer(n("shareSpan"), floats({1}, {s.lowShareTo - s.lowShareFrom}));
    b.node("Sub", {lowShare, n("shareFrom")}, {n("shareOver")});
    b.node("Div", {n("shareOver"), n("shareSpan")}, {n("shareRamp0")});
    b.initializer(n("rampLeast"), floats({1}, {0.0f}));
    b.initializer(n("rampMost"), floats({1}, {1.0f}));
    b.node("Max", {n("shareRamp0"), n("rampLeast")}, {n("shareRamp1")});
    b.node("Min", {n("shareRamp1"), n("rampMost")}, {n("shareRamp")});
    b.initializer(n("runMargin"), floats({1}, {s.runMargin}));
    b.initializer(n("marginSpan"), floats({1}, {s.noiseMargin - s.runMargin}));
    b.node("Mul", {n("shareRamp"), n("marginSpan")}, {n("marginAdded")});
    b.node("Add", {n("runMargin"), n("marginAdded")}, {n("windowMargin")});
    margin = n("windowMargin");
  }
  b.node("Add", {n("logNoise"), margin}, {n("aboveNoise")});
  b.node("Max", {n("threshold0"), n("aboveNoise")}, {n("threshold")});
  b.node("Greater", {n("logPower"), n("threshold")}, {n("speechFlag")});
  b.node("Cast", {n("speechFlag")}, {n("speech")}, {{"to", std::int64_t{1}}});
}

// FBank: audio [1, 1, 160000] → fbank_features [1, 20, 998]: c1 … c19 and
// the speech flag per frame. Rank 3, so the extractor leaves it as it is.
inline std::string fbankGraph(const VoiceSettings& s) {
  Builder b;
  b.input("audio", DataType::float32, {1, 1, kWindow});
  cepstralFrames(b, "audio", s, "f_");
  b.node("Concat", {"f_ceps", "f_speech"}, {"rows"}, {{"axis", std::int64_t{2}}});
  b.node("Transpose", {"rows"}, {"fbank_features"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.output("fbank_features", DataType::float32, {1, kCeps + 1, kCepFrames});
  return b.bytes();
}

// The fixed random frequencies [kCeps × kRandomFeatures] and phases.
struct RandomFeatures {
  std::vector<float> frequencies, phases;
};
inline RandomFeatures randomFeatures(const VoiceSettings& s) {
  std::mt19937 engine(20261229);
  RandomFeatures r;
  r.frequencies.resize(kCeps * kRandomFeatures);
  r.phases.resize(kRandomFeatures);
  // Box–Muller on the engine's own integers: the same values everywhere.
  const auto uniform = [&] { return (static_cast<double>(engine()) + 0.5) / 4294967296.0; };
  for (auto& f : r.frequencies) {
    const double u = uniform(), v = uniform();
    f = static_cast<float>(std::sqrt(-2.0 * std::log(u)) * std::cos(2 * kPi * v) / s.sigma);
  }
  for (auto& p : r.phases) p = static_cast<float>(2 * kPi * uniform());
  return r;
}

// Embedding: fbank_features [1, 20, 998], weights [1, 589] → embedding
// [1, 256]: random cosine features of the whitened mean, then the mean
// itself at kCarried, then a zero.
inline std::string embeddingGraph(const VoiceSettings& s, const VoiceStatistics& stats) {
  Builder b;
  b.input("fbank_features", DataType::float32, {1, kCeps + 1, kCepFrames});
  b.input("weights", DataType::float32, {1, kFrames});
  b.initializer("rowsShape", ints({kCeps + 1, kCepFrames}));
  b.node("Reshape", {"fbank_features", "rowsShape"}, {"rows"});
  b.initializer("cepStart", ints({0}));
  b.initializer("cepEnd", ints({kCeps}));
  b.initializer("speechEnd", ints({kCeps + 1}));
  b.initializer("rowAxis", ints({0}));
  b.node("Slice", {"rows", "cepStart", "cepEnd", "rowAxis"}, {"ceps"});       // [19, 998]
  b.node("Slice", {"rows", "cepEnd", "speechEnd", "rowAxis"}, {"speech"});    // [1, 998]
  b.initializer("resample", floats({kFrames, kCepFrames}, weightsToCepFrames()));
  b.node("MatMul", {"weights", "resample"}, {"frameWeights"});               // [1, 998]
  // Pauses inside a speaker's stretch carry no voice.
  b.node("Mul", {"frameWeights", "speech"}, {"voiced"});
  b.node("Transpose", {"voiced"}, {"column"}, {{"perm", std::vector<std::int64_t>{1, 0}}});
  b.node("MatMul", {"ceps", "column"}, {"sumColumn"});                        // [19, 1]
  b.node("Transpose", {"sumColumn"}, {"sum"}, {{"perm", std::vector<std::int64_t>{1, 0}}});
  b.initializer("allAxes", ints({1}));
  b.node("ReduceSum", {"voiced", "allAxes"}, {"total"}, {{"keepdims", std::int64_t{1}}});
  b.initializer("tinyTotal", floats({1}, {1e-6f}));
  b.node("Add", {"total", "tinyTotal"}, {"totalSafe"});
  b.node("Div", {"sum", "totalSafe"}, {"cepMean"});
  b.initializer("centre", floats({1, kCeps}, stats.mean));
  b.node("Sub", {"cepMean", "centre"}, {"centred"});
  b.initializer("whitening", floats({kCeps, kCeps}, stats.whitening));
  b.node("MatMul", {"centred", "whitening"}, {"whitened"});                   // [1, 19]
  const RandomFeatures r = randomFeatures(s);
  b.initializer("frequencies", floats({kCeps, kRandomFeatures}, r.frequencies));
  b.initializer("phases", floats({1, kRandomFeatures}, r.phases));
  b.node("MatMul", {"whitened", "frequencies"}, {"angles0"});
  b.node("Add", {"angles0", "phases"}, {"angles"});
  b.node("Cos", {"angles"}, {"cosines"});
  b.initializer("featureScale", floats({1}, {static_cast<float>(std::sqrt(2.0 / kRandomFeatures))}));
  b.node("Mul", {"cosines", "featureScale"}, {"features"});
  b.initializer("carried", floats({1}, {kCarried}));
  b.node("Mul", {"whitened", "carried"}, {"carriedMean"});
  b.initializer("pad", floats({1, 256 - kRandomFeatures - kCeps}, std::vector<float>(256 - kRandomFeatures - kCeps, 0.0f)));
  b.node("Concat", {"features", "carriedMean", "pad"}, {"embedding"}, {{"axis", std::int64_t{1}}});
  b.output("embedding", DataType::float32, {1, 256});
  return b.bytes();
}

// PldaRho: the carried whitened mean read back, the rest zero.
inline std::string pldaGraph() {
  Builder b;
  b.input("embeddings", DataType::float32, {"n", 256});
  std::vector<float> w(256 * kRho, 0.0f);
  for (std::int64_t i = 0; i < kCeps; ++i) w[(kRandomFeatures + i) * kRho + i] = 1.0f / kCarried;
  b.initializer("projection", floats({256, kRho}, w));
  b.node("MatMul", {"embeddings", "projection"}, {"rho"});
  b.output("rho", DataType::float32, {"n", kRho});
  return b.bytes();
}

// Segmentation: audio [k, 1, 160000] → segments [k, 589, 8]. The window's
// speech runs (speech with silences shorter than closeFrames bridged, broken
// where the voice changes) are grouped into at most three local speakers:
// the longest run starts the first; the run farthest from those found starts
// the next while it lies newSpeakerDistance away; every run then joins the
// nearest of those runs, and twice more the nearest speaker by the
// length-weighted mean of its runs. Runs past the 32nd of a window are left
// out (no speaker).
inline std::string segmentationGraph(const VoiceSettings& s, const VoiceStatistics& stats) {
  Builder b;
  b.input("audio", DataType::float32, {"batch", 1, kWindow});
  cepstralFrames(b, "audio", s, "s_", true);
  // Runs: speech with short silences bridged (dilate, then erode).
  b.node("Transpose", {"s_speech"}, {"speechRow"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, 1, 998]
  const std::int64_t c = s.closeFrames, lead = c / 2, tail = c - 1 - c / 2;
  b.node("MaxPool", {"speechRow"}, {"dilated"},
         {{"kernel_shape", std::vector<std::int64_t>{c}}, {"strides", std::vector<std::int64_t>{1}},
          {"pads", std::vector<std::int64_t>{lead, tail}}});
  b.initializer("one", floats({1}, {1.0f}));
  b.node("Sub", {"one", "dilated"}, {"gaps"});
  b.node("MaxPool", {"gaps"}, {"gapsGrown"},
         {{"kernel_shape", std::vector<std::int64_t>{c}}, {"strides", std::vector<std::int64_t>{1}},
          {"pads", std::vector<std::int64_t>{tail, lead}}});
  b.node("Sub", {"one", "gapsGrown"}, {"bridgedRow"});
  // Voice changes inside a run: the means of the speech frames just before
  // and just after each frame.
  b.initializer("centre", floats({1, 1, kCeps}, stats.mean));
  b.initializer("whitening", floats({kCeps, kCeps}, stats.whitening));
  b.node("Sub", {"s_ceps", "centre"}, {"frameCentred"});
  b.node("MatMul", {"frameCentred", "whitening"}, {"frameWhite"});                                 // [k, 998, 19]
  b.node("Mul", {"frameWhite", "s_speech"}, {"frameSpoken"});
  b.node("Transpose", {"frameSpoken"}, {"frameSpokenT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, 19, 998]
  const std::int64_t L = s.changeFrames;
  const auto side = [&](const std::string& in, const std::string& out, std::int64_t before, std::int64_t after) {
    b.node("AveragePool", {in}, {out + "_long"},
           {{"kernel_shape", std::vector<std::int64_t>{L}}, {"strides", std::vector<std::int64_t>{1}},
            {"pads", std::vector<std::int64_t>{before, after}}, {"count_include_pad", std::int64_t{1}}});
    b.node("Slice", {out + "_long", "sliceStart", "sliceEnd", "lastAxis"}, {out});
  };
  b.initializer("sliceStart", ints({0}));
  b.initializer("sliceEnd", ints({kCepFrames}));
  b.initializer("lastAxis", ints({2}));
  side("frameSpokenT", "leftSum", L, 0);
  side("frameSpokenT", "rightSum", 0, L - 1);
  side("speechRow", "leftShare", L, 0);
  side("speechRow", "rightShare", 0, L - 1);
  b.initializer("tinyShare", floats({1}, {1e-6f}));
  b.node("Add", {"leftShare", "tinyShare"}, {"leftShareSafe"});
  b.node("Add", {"rightShare", "tinyShare"}, {"rightShareSafe"});
  b.node("Div", {"leftSum", "leftShareSafe"}, {"leftMean"});
  b.node("Div", {"rightSum", "rightShareSafe"}, {"rightMean"});
  b.node("Sub", {"leftMean", "rightMean"}, {"sideDifference"});
  b.node("Mul", {"sideDifference", "sideDifference"}, {"sideSquares"});
  b.initializer("featureAxis", ints({1}));
  b.node("ReduceSum", {"sideSquares", "featureAxis"}, {"change"}, {{"keepdims", std::int64_t{1}}});  // [k, 1, 998]
  b.initializer("half", floats({1}, {0.5f}));
  b.node("Min", {"leftShare", "rightShare"}, {"fewerSide"});
  b.node("GreaterOrEqual", {"fewerSide", "half"}, {"bothSpokenFlag"});
  b.node("Cast", {"bothSpokenFlag"}, {"bothSpoken"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"change", "bothSpoken"}, {"changeScore"});
  b.node("MaxPool", {"changeScore"}, {"changePeak"},
         {{"kernel_shape", std::vector<std::int64_t>{2 * L + 1}}, {"strides", std::vector<std::int64_t>{1}},
          {"pads", std::vector<std::int64_t>{L, L}}});
  b.node("GreaterOrEqual", {"changeScore", "changePeak"}, {"atPeakFlag"});
  b.initializer("changeDistance", floats({1}, {s.changeDistance}));
  b.node("Greater", {"changeScore", "changeDistance"}, {"bigChangeFlag"});
  b.node("And", {"atPeakFlag", "bigChangeFlag"}, {"breakFlag"});
  b.node("Cast", {"breakFlag"}, {"breaks"}, {{"to", std::int64_t{1}}});
  b.node("Sub", {"one", "breaks"}, {"unbroken"});
  b.node("Mul", {"bridgedRow", "unbroken"}, {"closedRow"});
  b.node("Transpose", {"closedRow"}, {"closed"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, 998, 1]
  // Run numbers 1, 2, … from the starts' running count.
  b.initializer("prevPads", ints({0, 1, 0, 0, 0, 0}));
  b.node("Pad", {"closed", "prevPads"}, {"shiftedLong"});
  b.initializer("timeAxis", ints({1}));
  b.node("Slice", {"shiftedLong", "sliceStart", "sliceEnd", "timeAxis"}, {"previous"});
  b.node("Sub", {"one", "previous"}, {"wasQuiet"});
  b.node("Mul", {"closed", "wasQuiet"}, {"starts"});
  b.initializer("cumAxis", platform::onnxrt::Tensor::scalar<std::int64_t>(1));
  b.node("CumSum", {"starts", "cumAxis"}, {"count"});
  b.node("Mul", {"count", "closed"}, {"runNumber"});                           // [k, 998, 1]
  b.initializer("runIds", floats({1, 1, kRuns}, rangeRow(kRuns, 1.0f)));
  b.node("Equal", {"runNumber", "runIds"}, {"memberFlag"});
  b.node("Cast", {"memberFlag"}, {"member"}, {{"to", std::int64_t{1}}});        // [k, 998, R]
  b.node("Mul", {"member", "s_speech"}, {"spoken"});
  b.node("Transpose", {"spoken"}, {"spokenT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, R, 998]
  b.node("ReduceSum", {"spokenT", "lastAxis"}, {"lengths"}, {{"keepdims", std::int64_t{1}}});   // [k, R, 1]
  b.node("MatMul", {"spokenT", "s_ceps"}, {"sums"});                                              // [k, R, 19]
  b.initializer("tinyLength", floats({1}, {1e-6f}));
  b.node("Add", {"lengths", "tinyLength"}, {"lengthsSafe"});
  b.node("Div", {"sums", "lengthsSafe"}, {"runMeans"});
  b.node("Sub", {"runMeans", "centre"}, {"centred"});
  b.node("MatMul", {"centred", "whitening"}, {"y"});                                              // [k, R, 19]
  b.node("Mul", {"y", "y"}, {"ySquares"});
  b.node("ReduceSum", {"ySquares", "lastAxis"}, {"yNorm"}, {{"keepdims", std::int64_t{1}}});     // [k, R, 1]
  b.node("Transpose", {"y"}, {"yT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("Transpose", {"yNorm"}, {"yNormT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
  b.node("MatMul", {"y", "yT"}, {"dots"});
  b.initializer("two", floats({1}, {2.0f}));
  b.node("Mul", {"dots", "two"}, {"dots2"});
  b.node("Add", {"yNorm", "yNormT"}, {"norms"});
  b.node("Sub", {"norms", "dots2"}, {"distances"});                                               // [k, R, R]
  b.initializer("zero", floats({1}, {0.0f}));
  b.node("Greater", {"lengths", "zero"}, {"presentFlag"});
  b.node("Cast", {"presentFlag"}, {"present"}, {{"to", std::int64_t{1}}});                       // [k, R, 1]
  b.initializer("seedFrames", floats({1}, {s.seedFrames}));
  b.node("GreaterOrEqual", {"lengths", "seedFrames"}, {"seedFlag"});
  b.node("Cast", {"seedFlag"}, {"seedable"}, {{"to", std::int64_t{1}}});
  // Earlier runs win ties.
  std::vector<float> bias(kRuns);
  for (std::int64_t r = 0; r < kRuns; ++r) bias[r] = -1e-3f * static_cast<float>(r);
  b.initializer("tieBias", floats({1, kRuns, 1}, bias));
  b.initializer("firstAxis", ints({1}));
  const auto pick = [&](const std::string& score, const std::string& out) {
    b.node("Add", {score, "tieBias"}, {out + "_scored"});
    b.node("ReduceMax", {out + "_scored"}, {out + "_best"}, {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});
    b.node("GreaterOrEqual", {out + "_scored", out + "_best"}, {out + "_flag"});
    b.node("Cast", {out + "_flag"}, {out}, {{"to", std::int64_t{1}}});                            // [k, R, 1] one-hot
  };
  b.initializer("far", floats({1}, {1e9f}));
  b.initializer("newDistance", floats({1}, {s.newSpeakerDistance}));
  // Speaker 0: the longest run.
  b.node("Mul", {"lengths", "present"}, {"score0"});
  pick("score0", "seed0");
  b.node("MatMul", {"distances", "seed0"}, {"toSeed0"});                                          // [k, R, 1]
  b.node("Identity", {"toSeed0"}, {"nearest0"});
  std::vector<std::string> toSeeds{"toSeed0"};
  b.initializer("never", floats({1}, {-1e9f}));
  b.node("Greater", {"seed0_best", "never"}, {"hasFlag0"});
  b.node("Cast", {"hasFlag0"}, {"has0"}, {{"to", std::int64_t{1}}});                              // [k, 1, 1] ones
  std::vector<std::string> has{"has0"};
  std::string nearest = "nearest0";
  for (int k = 1; k < 3; ++k) {
    const std::string i = std::to_string(k);
    b.node("Mul", {nearest, "seedable"}, {"score" + i});
    pick("score" + i, "seed" + i);
    b.node("ReduceMax", {"score" + i}, {"farthest" + i}, {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});
    b.node("Greater", {"farthest" + i, "newDistance"}, {"hasFlag" + i});
    b.node("Cast", {"hasFlag" + i}, {"has" + i}, {{"to", std::int64_t{1}}});                      // [k, 1, 1]
    b.node("MatMul", {"distances", "seed" + i}, {"rawToSeed" + i});
    b.node("Sub", {"one", "has" + i}, {"missing" + i});
    b.node("Mul", {"missing" + i, "far"}, {"missingFar" + i});
    b.node("Add", {"rawToSeed" + i, "missingFar" + i}, {"toSeed" + i});
    b.node("Min", {nearest, "toSeed" + i}, {"nearest" + i});
    nearest = "nearest" + i;
    toSeeds.push_back("toSeed" + i);
    has.push_back("has" + i);
  }
  b.node("Concat", has, {"hasSlot"}, {{"axis", std::int64_t{2}}});                                // [k, 1, 3]
  b.node("Sub", {"one", "hasSlot"}, {"noSlot"});
  b.node("Mul", {"noSlot", "far"}, {"noSlotFar"});
  b.initializer("slotBias", floats({1, 1, 3}, {0.0f, 1e-3f, 2e-3f}));
  const auto nearestSlot = [&](const std::string& distances, const std::string& out) {
    b.node("Add", {distances, "noSlotFar"}, {out + "_d"});
    b.node("Add", {out + "_d", "slotBias"}, {out + "_db"});
    b.node("ReduceMin", {out + "_db"}, {out + "_min"}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
    b.node("LessOrEqual", {out + "_db", out + "_min"}, {out + "_flag"});
    b.node("Cast", {out + "_flag"}, {out + "_hot"}, {{"to", std::int64_t{1}}});
    b.node("Mul", {out + "_hot", "present"}, {out});                                              // [k, R, 3]
  };
  b.node("Concat", toSeeds, {"toSeeds"}, {{"axis", std::int64_t{2}}});                            // [k, R, 3]
  nearestSlot("toSeeds", "assign0");
  std::string assignment = "assign0";
  for (int pass = 1; pass <= 2; ++pass) {
    const std::string i = std::to_string(pass);
    // Length-weighted means of the speakers' runs, and each run's distance.
    b.node("Mul", {assignment, "lengths"}, {"weighted" + i});                                    // [k, R, 3]
    b.node("Transpose", {"weighted" + i}, {"weightedT" + i}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, 3, R]
    b.node("MatMul", {"weightedT" + i, "y"}, {"slotSums" + i});                                  // [k, 3, 19]
    b.node("ReduceSum", {"weightedT" + i, "lastAxis"}, {"slotLengths" + i}, {{"keepdims", std::int64_t{1}}});
    b.node("Add", {"slotLengths" + i, "tinyLength"}, {"slotLengthsSafe" + i});
    b.node("Div", {"slotSums" + i, "slotLengthsSafe" + i}, {"slotMeans" + i});
    b.node("Mul", {"slotMeans" + i, "slotMeans" + i}, {"slotSquares" + i});
    b.node("ReduceSum", {"slotSquares" + i, "lastAxis"}, {"slotNorm" + i}, {{"keepdims", std::int64_t{1}}});  // [k, 3, 1]
    b.node("Transpose", {"slotNorm" + i}, {"slotNormT" + i}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    b.node("Transpose", {"slotMeans" + i}, {"slotMeansT" + i}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});
    b.node("MatMul", {"y", "slotMeansT" + i}, {"slotDots" + i});                                 // [k, R, 3]
    b.node("Mul", {"slotDots" + i, "two"}, {"slotDots2" + i});
    b.node("Add", {"yNorm", "slotNormT" + i}, {"slotNorms" + i});
    b.node("Sub", {"slotNorms" + i, "slotDots2" + i}, {"toSlots" + i});
    nearestSlot("toSlots" + i, "assign" + i);
    assignment = "assign" + i;
  }
  b.node("MatMul", {"member", assignment}, {"activity"});                                       // [k, 998, 3]
  b.node("Transpose", {"activity"}, {"activityT"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, 3, 998]
  b.initializer("toFrames", floats({kCepFrames, kFrames}, toSegmentationFrames()));
  b.node("MatMul", {"activityT", "toFrames"}, {"framesT"});
  b.node("Transpose", {"framesT"}, {"active"}, {{"perm", std::vector<std::int64_t>{0, 2, 1}}});  // [k, 589, 3]
  // Score of class S: Σ_{i∈S} x_i + Σ_{i∉S} (1 − x_i), highest at S = active set.
  const std::vector<std::vector<int>> powerset{{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
  std::vector<float> a(3 * 8, -10.0f), classBias(8, 0.0f);
  for (std::int64_t cls = 0; cls < 8; ++cls) {
    for (int i = 0; i < 3; ++i) {
      const bool in = std::find(powerset[cls].begin(), powerset[cls].end(), i) != powerset[cls].end();
      a[i * 8 + cls] = in ? 10.0f : -10.0f;
      if (!in) classBias[cls] += 10.0f;
    }
  }
  b.initializer("classWeights", floats({3, 8}, a));
  b.initializer("classBias", floats({8}, classBias));
  b.node("MatMul", {"active", "classWeights"}, {"scores"});
  b.node("Add", {"scores", "classBias"}, {"segments"});
  b.output("segments", DataType::float32, {"batch", kFrames, 8});
  return b.bytes();
}

// ---- learning the statistics from espeak-ng speech ----

// Symmetric eigen-decomposition (cyclic Jacobi): values, and vectors as
// columns of a row-major n × n matrix.
inline void symmetricEigen(std::vector<double> a, std::size_t n, std::vector<double>& values, std::vector<double>& vectors) {
  vectors.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) vectors[i * n + i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
    if (off < 1e-22) break;
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (std::abs(apq) < 1e-300) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (std::size_t k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
        for (std::size_t k = 0; k < n; ++k) {
          const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
          vectors[k * n + p] = c * vkp - s * vkq;
          vectors[k * n + q] = s * vkp + c * vkq;
        }
      }
    }
  }
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = a[i * n + i];
}

// Sentences the voices read for the statistics (none of the tests' texts).
inline const std::vector<std::string>& trainingSentences() {
  static const std::vector<std::string> sentences{
      "The ferry leaves the harbour at dawn and returns before the evening tide.",
      "Most of the tools in the shed belonged to my grandmother, who kept bees.",
      "Could you carry the blue crate over to the corner by the window?",
      "We walked along the river until the path turned into soft mud.",
      "The library closes early on Fridays, so bring the books back tomorrow.",
      "A strong wind pushed the clouds across the valley all afternoon.",
      "He painted the fence twice because the first coat looked too thin.",
      "Nobody remembered where the spare keys to the van had been left.",
      "The bakery on the square sells bread that is still warm at seven.",
      "Please write your name clearly at the top of every page.",
      "Our neighbours grow tomatoes, beans and a great many sunflowers.",
      "The lecture ran long, and half the students missed their train.",
      "She tuned the old piano by ear and played until midnight.",
      "Heavy rain flooded the lower field and the sheep moved uphill.",
      "Every map in the drawer showed the island in a different shape.",
      "The kettle whistled while we argued about the shortest route north.",
  };
  return sentences;
}

// One espeak-ng speaker: base voice, variant, pitch and speed.
struct TrainingVoice {
  std::string voice;
  int pitch;
  int speed;
};

inline std::vector<TrainingVoice> trainingVoices() {
  const char* variants[] = {"Adam", "Alicia", "Andy", "Annie", "Belinda", "Benjamin", "Caleb", "David", "Ed",
                            "Gene", "Hugo", "Jacky", "Lee", "Linda", "Max", "Michael", "Paul", "Quincy",
                            "Rob", "Steph", "Zac", "anika", "norbert", "shelby", "travis", "victor",
                            "grandma", "grandpa"};
  const char* bases[] = {"en-us", "en-gb-x-rp"};
  std::vector<TrainingVoice> voices;
  int i = 0;
  for (const char* base : bases) {
    for (const char* variant : variants) {
      voices.push_back({std::string(base) + "+" + variant, 35 + (i * 7) % 31, 150 + (i * 13) % 41});
      ++i;
    }
  }
  return voices;
}

// The variant file names in a `espeak-ng --voices=variant` listing (its
// "!v/<file>" column).
inline std::vector<std::string> variantFiles(const std::string& listing) {
  std::vector<std::string> files;
  for (std::size_t at = listing.find("!v/"); at != std::string::npos; at = listing.find("!v/", at)) {
    at += 3;
    const auto end = listing.find_first_of(" \t\r\n", at);
    files.push_back(listing.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  return files;
}

// The voices whose variant (after "+") is not among the files.
inline std::vector<std::string> missingVariants(const std::vector<TrainingVoice>& voices, const std::vector<std::string>& files) {
  std::vector<std::string> missing;
  for (const TrainingVoice& v : voices) {
    const auto plus = v.voice.find('+');
    if (plus == std::string::npos) continue;
    if (std::find(files.begin(), files.end(), v.voice.substr(plus + 1)) == files.end()) missing.push_back(v.voice);
  }
  return missing;
}

// Variants of trainingVoices() that espeak-ng does not have under these
// names (its files are lower-case): it speaks them in the plain base voice,
// at their own pitch and speed, so they are not the voices they name. The
// shipped statistics and the clustering values calibrated on them were made
// with these stand-ins; correcting the names alone merges two men of like
// pitch, so they stay until the pack is recalibrated with the real variants.
inline const std::vector<std::string>& baseVoiceStandIns() {
  static const std::vector<std::string> names{"Adam", "Belinda", "Benjamin", "Caleb", "David", "Ed", "Linda",
                                              "Max",  "Paul",    "Quincy",   "Rob",   "Steph", "Zac"};
  return names;
}

// espeak-ng speaks a variant it does not have in the base voice without a
// word, which would learn one voice as several speakers: every asked variant
// must be one of its files, or one of the known stand-ins (returned, so the
// generator can say so).
inline std::vector<std::string> requireVariants(const std::vector<TrainingVoice>& voices,
                                                const std::vector<std::string>& standIns = {}) {
  FILE* pipe = popen("espeak-ng --voices=variant", "r");
  if (!pipe) throw std::runtime_error("could not run espeak-ng --voices=variant");
  std::string listing;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) listing.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("espeak-ng --voices=variant failed");
  std::vector<std::string> refused, kept;
  for (const std::string& voice : missingVariants(voices, variantFiles(listing))) {
    const auto variant = voice.substr(voice.find('+') + 1);
    (std::find(standIns.begin(), standIns.end(), variant) == standIns.end() ? refused : kept).push_back(voice);
  }
  if (refused.empty()) return kept;
  std::string names;
  for (const auto& r : refused) names += (names.empty() ? "" : ", ") + r;
  throw std::runtime_error("espeak-ng has no such voice variant: " + names);
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// espeak-ng speech at 16 kHz, through sox without dither.
inline std::vector<float> speak(const std::filesystem::path& work, const TrainingVoice& v, const std::string& text) {
  const auto wav = work / "speech.wav", raw = work / "speech.raw";
  const std::string command = "espeak-ng -v " + quoted(v.voice) + " -p " + std::to_string(v.pitch) + " -s " +
                              std::to_string(v.speed) + " -w " + quoted(wav.string()) + " " + quoted(text) +
                              " && sox -q -D -R -G " + quoted(wav.string()) + " -t raw -r 16000 -e signed -b 16 -c 1 " +
                              quoted(raw.string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("espeak-ng or sox failed: " + command);
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[2 * i]), hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(lo | (hi << 8))) / 32768.0f;
  }
  return samples;
}

// Cepstra of the speech frames of one utterance (at most one window), via
// the FBank graph itself.
// The utterance follows half a second of silence, so that the window's
// noise floor is the silence's, as in a pause of a quiet recording.
inline std::vector<std::array<double, kCeps>> speechCepstra(platform::onnxrt::Session& fbank, const std::vector<float>& samples) {
  constexpr std::int64_t lead = 8000;
  std::vector<float> window(kWindow, 0.0f);
  const auto used = std::min<std::size_t>(samples.size(), kWindow - lead);
  std::copy_n(samples.begin(), used, window.begin() + lead);
  const auto input = platform::onnxrt::Tensor::of<float>({1, 1, kWindow}, std::span<const float>(window));
  const auto outputs = fbank.run({input});
  const float* rows = outputs[0].data<float>();
  const auto last = static_cast<std::int64_t>((lead + used) / kHop);
  std::vector<std::array<double, kCeps>> frames;
  for (std::int64_t t = lead / kHop; t < std::min(last, kCepFrames); ++t) {
    if (rows[kCeps * kCepFrames + t] < 0.5f) continue;
    std::array<double, kCeps> c{};
    for (std::int64_t j = 0; j < kCeps; ++j) c[j] = rows[j * kCepFrames + t];
    frames.push_back(c);
  }
  return frames;
}

// Within-speaker covariance: half the covariance of the difference between
// each utterance's two halves, shrunk 10 % toward its diagonal. Whitened by
// it, the voices' mean cepstra are turned so that their covariance is
// diagonal (psi).
inline VoiceStatistics learnVoiceStatistics(const VoiceSettings& s, const std::filesystem::path& work) {
  platform::onnxrt::Session fbank{platform::onnxrt::Plan(platform::onnxrt::Graph::read(fbankGraph(s)).intoTyped())};
  const std::size_t n = kCeps;
  std::vector<double> within(n * n, 0.0);
  std::size_t halves = 0;
  std::vector<std::array<double, kCeps>> voiceMeans;
  const auto& sentences = trainingSentences();
  const auto voices = trainingVoices();
  const auto standIns = requireVariants(voices, baseVoiceStandIns());
  if (!standIns.empty()) {
    std::string names;
    for (const auto& v : standIns) names += (names.empty() ? "" : ", ") + v;
    std::fprintf(stderr, "voice statistics: %zu voices spoken in the base voice (espeak-ng has no such variant): %s\n",
                 standIns.size(), names.c_str());
  }
  for (std::size_t v = 0; v < voices.size(); ++v) {
    std::array<double, kCeps> voiceSum{};
    std::size_t voiceFrames = 0;
    for (std::size_t u = 0; u < 4; ++u) {
      const std::string& text = sentences[(v * 3 + u * 5) % sentences.size()];
      const auto frames = speechCepstra(fbank, speak(work, voices[v], text));
      if (frames.size() < 40) continue;
      std::array<double, kCeps> first{}, second{};
      const std::size_t half = frames.size() / 2;
      for (std::size_t t = 0; t < frames.size(); ++t)
        for (std::size_t j = 0; j < n; ++j) {
          (t < half ? first : second)[j] += frames[t][j];
          voiceSum[j] += frames[t][j];
        }
      voiceFrames += frames.size();
      std::array<double, kCeps> d{};
      for (std::size_t j = 0; j < n; ++j) d[j] = first[j] / half - second[j] / (frames.size() - half);
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) within[i * n + j] += 0.5 * d[i] * d[j];
      ++halves;
    }
    if (voiceFrames == 0) continue;
    for (auto& x : voiceSum) x /= static_cast<double>(voiceFrames);
    voiceMeans.push_back(voiceSum);
  }
  if (halves < 2 * n || voiceMeans.size() < 4) throw std::runtime_error("too little espeak-ng speech for the voice statistics");
  for (auto& x : within) x /= static_cast<double>(halves);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (i != j) within[i * n + j] *= 0.9;
  // W^(-1/2)
  std::vector<double> values, vectors;
  symmetricEigen(within, n, values, vectors);
  std::vector<double> inverseRoot(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t k = 0; k < n; ++k)
        inverseRoot[i * n + j] += vectors[i * n + k] * vectors[j * n + k] / std::sqrt(std::max(values[k], 1e-12));
  std::array<double, kCeps> centre{};
  for (const auto& m : voiceMeans)
    for (std::size_t j = 0; j < n; ++j) centre[j] += m[j] / static_cast<double>(voiceMeans.size());
  std::vector<std::vector<double>> whitenedMeans;
  std::vector<double> between(n * n, 0.0);
  for (const auto& m : voiceMeans) {
    std::vector<double> w(n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t i = 0; i < n; ++i) w[j] += (m[i] - centre[i]) * inverseRoot[i * n + j];
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) between[i * n + j] += w[i] * w[j] / static_cast<double>(voiceMeans.size());
  }
  std::vector<double> psi, turn;
  symmetricEigen(between, n, psi, turn);
  VoiceStatistics stats;
  stats.mean.resize(n);
  for (std::size_t j = 0; j < n; ++j) stats.mean[j] = static_cast<float>(centre[j]);
  stats.whitening.assign(n * n, 0.0f);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      double v = 0;
      for (std::size_t k = 0; k < n; ++k) v += inverseRoot[i * n + k] * turn[k * n + j];
      stats.whitening[i * n + j] = static_cast<float>(v);
    }
  stats.psi.resize(n);
  for (std::size_t j = 0; j < n; ++j) stats.psi[j] = static_cast<float>(std::max(psi[j], 1e-3));
  return stats;
}

// How a voice's own change of pitch moves its whitened mean: espeak-ng
// voices (pitchVoices, not the stand-ins) each read the same sentences at
// pitches 35, 50 and 65; the covariance of the moves between a voice's
// pitches, with `ridge` on its diagonal for what else sways, is inverted
// into the metric (row-major, kCeps × kCeps) under which a difference of two
// speakers' means that a change of pitch explains stays small.
// mergeDistance is the largest move of one voice between its outer pitches,
// and no more: the nearest two different voices read at one pitch
// (nearestVoices; one variant in both accents counts as one voice) lie only
// half as far again, and two men alike in pitch and formants, apart only in
// the formants' widths, about as near.
struct PitchMetric {
  std::vector<double> metric;
  double mergeDistance = 0;
  double largestMove = 0, nearestVoices = 0;
};

inline std::vector<double> inverseOf(const std::vector<double>& a, std::size_t n) {
  std::vector<double> values, vectors, out(n * n, 0.0);
  symmetricEigen(a, n, values, vectors);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      for (std::size_t k = 0; k < n; ++k) out[i * n + j] += vectors[i * n + k] * vectors[j * n + k] / std::max(values[k], 1e-12);
  return out;
}

inline double underMetric(const std::vector<double>& metric, const std::vector<double>& d) {
  const std::size_t n = d.size();
  double q = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) q += d[i] * metric[i * n + j] * d[j];
  return q;
}

// The voices whose pitch moves are learned: the training voices, and more
// women (the variants' own lower-case names), whose harmonics lie far apart,
// so that a change of pitch moves the low bands most.
inline std::vector<TrainingVoice> pitchVoices() {
  auto voices = trainingVoices();
  const char* women[] = {"Andrea", "belinda", "linda", "steph", "aunty", "whisperf"};
  int i = 0;
  for (const char* base : {"en-us", "en-gb-x-rp"})
    for (const char* w : women) {
      voices.push_back({std::string(base) + "+" + w, 50, 150 + (i * 13) % 41});
      ++i;
    }
  return voices;
}

inline PitchMetric learnPitchMetric(const VoiceSettings& s, const VoiceStatistics& stats, const std::filesystem::path& work,
                                    double ridge = 0.05) {
  platform::onnxrt::Session fbank{platform::onnxrt::Plan(platform::onnxrt::Graph::read(fbankGraph(s)).intoTyped())};
  const std::size_t n = kCeps;
  const auto& sentences = trainingSentences();
  const auto& standIns = baseVoiceStandIns();
  requireVariants(pitchVoices(), standIns);  // a missing one would be read in the base voice
  const int pitches[] = {35, 50, 65};
  // [voice][pitch] whitened mean of four sentences' speech frames.
  std::vector<std::array<std::vector<double>, 3>> means;
  std::vector<std::string> variants;
  for (const TrainingVoice& v : pitchVoices()) {
    const auto variant = v.voice.substr(v.voice.find('+') + 1);
    if (std::find(standIns.begin(), standIns.end(), variant) != standIns.end()) continue;
    std::array<std::vector<double>, 3> at;
    bool spoken = true;
    for (int p = 0; p < 3 && spoken; ++p) {
      std::vector<double> sum(n, 0.0);
      std::size_t frames = 0;
      for (std::size_t u = 0; u < 4; ++u) {
        const auto cepstra = speechCepstra(fbank, speak(work, {v.voice, pitches[p], v.speed}, sentences[(u * 4 + 1) % sentences.size()]));
        for (const auto& c : cepstra)
          for (std::size_t j = 0; j < n; ++j) sum[j] += c[j];
        frames += cepstra.size();
      }
      if (frames < 100) spoken = false;
      at[p].assign(n, 0.0);
      for (std::size_t j = 0; spoken && j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) at[p][j] += (sum[i] / static_cast<double>(frames) - stats.mean[i]) * stats.whitening[i * n + j];
    }
    if (spoken) means.push_back(at), variants.push_back(variant);
  }
  if (means.size() < 8) throw std::runtime_error("too little espeak-ng speech for the pitch metric");
  std::vector<double> moves(n * n, 0.0);
  std::size_t count = 0;
  const auto difference = [&](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d(n);
    for (std::size_t j = 0; j < n; ++j) d[j] = a[j] - b[j];
    return d;
  };
  for (const auto& at : means)
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) {
        const auto d = difference(at[b], at[a]);
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < n; ++j) moves[i * n + j] += d[i] * d[j];
        ++count;
      }
  for (auto& x : moves) x /= static_cast<double>(count);
  for (std::size_t i = 0; i < n; ++i) moves[i * n + i] += ridge;
  PitchMetric out;
  out.metric = inverseOf(moves, n);
  out.nearestVoices = 1e300;
  for (std::size_t v = 0; v < means.size(); ++v) {
    out.largestMove = std::max(out.largestMove, underMetric(out.metric, difference(means[v][2], means[v][0])));
    for (std::size_t w = v + 1; w < means.size(); ++w)
      if (variants[v] != variants[w])  // one variant in two accents is one voice
        out.nearestVoices = std::min(out.nearestVoices, underMetric(out.metric, difference(means[v][1], means[w][1])));
  }
  out.mergeDistance = out.largestMove;
  return out;
}

}  // namespace dezerezizi::models::voice
