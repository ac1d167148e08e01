// The pieces of the scripted diarizer graphs that tell speakers apart by
// pitch and arrival: a pitch estimate per mel frame, a narrow pitch band
// per steady model frame (a broad one from the band shares otherwise), and
// a speaker slot per run of neighbouring bands heard, in the order in which
// the runs were first heard. Any two held voices 15 % or more apart in
// pitch fall in runs with an unheard band between.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/models/SpeakerBands.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace dezerezizi::models {

using Builder = platform::onnxrt::test::ModelBuilder;

inline constexpr std::int64_t kMels = 128;
inline constexpr double kRate = 16000.0;
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr float kPreemphasis = 0.97f;

// Mel bands of each pitch band: a band's weighted centre frequency lies in
// its range. Each band is weighted by the inverse of the pre-emphasis gain
// at its centre, so the pitch energies are those of the audio itself.
inline std::vector<float> pitchSelector() {
  const auto bank = dezerezizi::AudioMelSpectrogram::melFilterbank(512, kMels, 16000, 0.0f, 8000.0f);
  std::vector<float> selector(kMels * 3, 0.0f);
  for (std::int64_t m = 0; m < kMels; ++m) {
    double weight = 0, moment = 0;
    const auto& row = bank[static_cast<std::size_t>(m)];
    for (std::size_t k = 0; k < row.size(); ++k) {
      weight += row[k];
      moment += row[k] * (static_cast<double>(k) * kRate / 512.0);
    }
    if (weight <= 0) continue;
    const double centre = moment / weight;
    const double w = 2 * kPi * centre / kRate;
    const double gain = std::pow(1 - kPreemphasis * std::cos(w), 2) + std::pow(kPreemphasis * std::sin(w), 2);
    for (int b = 0; b < 3; ++b)
      if (centre >= kBandEdges[b] && centre < kBandEdges[b + 1]) selector[m * 3 + b] = static_cast<float>(1.0 / gain);
  }
  return selector;
}

// Floats 0, 1, … n − 1 in the given shape.
inline std::vector<float> positions(std::int64_t n) {
  std::vector<float> p(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return p;
}


// One band per position from its shares [1, N, 3]: the band holding at
// least half of the position's mel frames (the lower one of two halves).
inline std::string bandOf(Builder& b, const std::string& shares, const std::string& p) {
  const auto name = [&](const std::string& n) { return p + n; };
  b.initializer(name("half"), floats({1}, {0.5f}));
  b.node("GreaterOrEqual", {shares, name("half")}, {name("atLeast")});
  b.node("Cast", {name("atLeast")}, {name("h")}, {{"to", std::int64_t{1}}});
  const char* bands[3] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    std::vector<float> pick(3, 0.0f);
    pick[i] = 1.0f;
    b.initializer(name(std::string("pick") + bands[i]), floats({3, 1}, pick));
    b.node("MatMul", {name("h"), name(std::string("pick") + bands[i])}, {name(std::string("h") + bands[i])});
  }
  b.initializer(name("one"), floats({1}, {1.0f}));
  b.node("Sub", {name("one"), name("hA")}, {name("notA")});
  b.node("Sub", {name("one"), name("hB")}, {name("notB")});
  b.node("Mul", {name("hB"), name("notA")}, {name("xB")});
  b.node("Mul", {name("hC"), name("notA")}, {name("xC1")});
  b.node("Mul", {name("xC1"), name("notB")}, {name("xC")});
  b.node("Concat", {name("hA"), name("xB"), name("xC")}, {name("x")}, {{"axis", std::int64_t{2}}});
  return name("x");
}

// The pitch grid: bands 3 % wide from 60 Hz; the estimate looks at the mel
// bands from 60 Hz to 100 Hz past the top of the grid.
inline constexpr double kPitchLow = 60.0;
inline constexpr double kPitchTop = 420.0;
inline constexpr double kPitchStep = 1.03;
inline constexpr double kPitchReach = 100.0;  // Hz above the fundamental's first band
inline constexpr float kPresentShare = 0.08f;
inline constexpr std::int64_t kPitchBands = 66;  // ceil(ln(420 / 60) / ln 1.03)
// A model frame is steady when its voiced mel frames lie within 4 %: a held
// voice; speech that glides or changes its sound falls back on the three
// broad bands.
inline const float kSteadyRange = static_cast<float>(std::log(1.04));

// The mel bands the pitch estimate reads: their index, the inverse of the
// pre-emphasis gain at their weighted centre, and that centre (Hz).
struct LowBins {
  std::vector<std::int64_t> mels;
  std::vector<float> gain;
  std::vector<float> centre;
  std::int64_t size() const { return static_cast<std::int64_t>(mels.size()); }
};

inline LowBins lowBins() {
  const auto bank = dezerezizi::AudioMelSpectrogram::melFilterbank(512, kMels, 16000, 0.0f, 8000.0f);
  LowBins out;
  for (std::int64_t m = 0; m < kMels; ++m) {
    double weight = 0, moment = 0;
    const auto& row = bank[static_cast<std::size_t>(m)];
    for (std::size_t k = 0; k < row.size(); ++k) {
      weight += row[k];
      moment += row[k] * (static_cast<double>(k) * kRate / 512.0);
    }
    if (weight <= 0) continue;
    const double centre = moment / weight;
    if (centre < kPitchLow || centre >= kPitchTop + kPitchReach) continue;
    const double w = 2 * kPi * centre / kRate;
    const double gain = std::pow(1 - kPreemphasis * std::cos(w), 2) + std::pow(kPreemphasis * std::sin(w), 2);
    out.mels.push_back(m);
    out.gain.push_back(static_cast<float>(1.0 / gain));
    out.centre.push_back(static_cast<float>(centre));
  }
  return out;
}

// [128, bins]: mel energies to the low bins' gained energies.
inline std::vector<float> lowBinSelector(const LowBins& l) {
  std::vector<float> w(static_cast<std::size_t>(kMels * l.size()), 0.0f);
  for (std::int64_t i = 0; i < l.size(); ++i) w[static_cast<std::size_t>(l.mels[i] * l.size() + i)] = l.gain[i];
  return w;
}

// The log fundamental per mel frame ("<p>logPitch", [..., 1]) from the low
// bins' gained energies `energies` [..., bins] (last axis `axis`): the
// fundamental's first band is the lowest holding kPresentShare of the
// loudest, and the estimate the squared-energy centroid of log frequency
// over the bands from there to kPitchReach above (a voice's second
// harmonic lies past them).
inline std::string melPitch(Builder& b, const std::string& energies, std::int64_t axis, const LowBins& l,
                            const std::string& p) {
  const auto name = [&](const std::string& n) { return p + n; };
  const std::int64_t L = l.size();
  std::vector<float> upper(static_cast<std::size_t>(L * L), 0.0f), logCentre(static_cast<std::size_t>(L));
  for (std::int64_t j = 0; j < L; ++j) {
    for (std::int64_t m = j; m < L; ++m) upper[static_cast<std::size_t>(j * L + m)] = 1.0f;
    logCentre[static_cast<std::size_t>(j)] = std::log(l.centre[static_cast<std::size_t>(j)]);
  }
  b.node("ReduceMax", {energies}, {name("loudest")}, {{"axes", std::vector<std::int64_t>{axis}}, {"keepdims", std::int64_t{1}}});
  b.initializer(name("tiny"), floats({1}, {1e-20f}));
  b.node("Add", {name("loudest"), name("tiny")}, {name("scale")});
  b.node("Div", {energies, name("scale")}, {name("ratio")});
  b.initializer(name("present"), floats({1}, {kPresentShare}));
  b.node("Greater", {name("ratio"), name("present")}, {name("presentFlag")});
  b.node("Cast", {name("presentFlag")}, {name("isPresent")}, {{"to", std::int64_t{1}}});
  b.initializer(name("upper"), floats({L, L}, upper));
  b.node("MatMul", {name("isPresent"), name("upper")}, {name("presentSoFar")});
  b.initializer(name("oneF"), floats({1}, {1.0f}));
  b.node("Equal", {name("presentSoFar"), name("oneF")}, {name("firstRunFlag")});
  b.node("Cast", {name("firstRunFlag")}, {name("firstRun")}, {{"to", std::int64_t{1}}});
  b.node("Mul", {name("firstRun"), name("isPresent")}, {name("isFirst")});
  b.initializer(name("centreColumn"), floats({L, 1}, l.centre));
  b.node("MatMul", {name("isFirst"), name("centreColumn")}, {name("firstHz")});  // [..., 1]
  b.initializer(name("below"), floats({1}, {0.5f}));
  b.initializer(name("reach"), floats({1}, {static_cast<float>(kPitchReach)}));
  b.node("Sub", {name("firstHz"), name("below")}, {name("fromHz")});
  b.node("Add", {name("firstHz"), name("reach")}, {name("toHz")});
  b.initializer(name("centreRow"), floats({L}, l.centre));
  b.node("GreaterOrEqual", {name("centreRow"), name("fromHz")}, {name("aboveFlag")});
  b.node("LessOrEqual", {name("centreRow"), name("toHz")}, {name("underFlag")});
  b.node("And", {name("aboveFlag"), name("underFlag")}, {name("reachFlag")});
  b.node("Cast", {name("reachFlag")}, {name("inReach")}, {{"to", std::int64_t{1}}});
  b.node("Mul", {energies, name("inReach")}, {name("reachEnergy")});
  b.node("ReduceMax", {name("reachEnergy")}, {name("reachLoudest")},
         {{"axes", std::vector<std::int64_t>{axis}}, {"keepdims", std::int64_t{1}}});
  b.node("Add", {name("reachLoudest"), name("tiny")}, {name("reachScale")});
  b.node("Div", {name("reachEnergy"), name("reachScale")}, {name("reachRatio")});
  b.node("Mul", {name("reachRatio"), name("reachRatio")}, {name("weight")});
  b.initializer(name("logCentre"), floats({L, 1}, logCentre));
  b.node("MatMul", {name("weight"), name("logCentre")}, {name("weightedLog")});
  b.initializer(name("axis"), ints({axis}));
  b.node("ReduceSum", {name("weight"), name("axis")}, {name("weightSum")}, {{"keepdims", std::int64_t{1}}});
  b.node("Add", {name("weightSum"), name("tiny")}, {name("weightTotal")});
  b.node("Div", {name("weightedLog"), name("weightTotal")}, {name("logPitch")});
  return name("logPitch");
}

// The model frames' log pitch and steadiness from their mel frames'
// [1, T, 8, 1] log pitch, voicing (0 or 1) and loudness: "<p>enough"
// [1, T, 1] is 1 where at least half are voiced, "<p>framePitch" the mean
// over the loud voiced mel frames (at least half as loud as the loudest),
// "<p>steady" 1 where there is enough voice and two or more loud voiced
// frames lie within kSteadyRange (a frame across a change of voice is not
// steady).
inline void framePitch(Builder& b, const std::string& melPitchName, const std::string& melVoicedIn,
                       const std::string& melLoudness, std::int64_t subsampling, const std::string& p) {
  const auto name = [&](const std::string& n) { return p + n; };
  // A mel frame far quieter than the loudest of its model frame (a window
  // that only touches a voice's start or end) gives no pitch.
  b.node("ReduceMax", {melLoudness}, {name("frameLoudest")},
         {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{1}}});
  b.initializer(name("strongShare"), floats({1}, {0.5f}));
  b.node("Mul", {name("frameLoudest"), name("strongShare")}, {name("strongFloor")});
  b.node("GreaterOrEqual", {melLoudness, name("strongFloor")}, {name("strongFlag")});
  b.node("Cast", {name("strongFlag")}, {name("strong")}, {{"to", std::int64_t{1}}});
  const std::string melVoiced = name("melVoiced");
  b.node("Mul", {melVoicedIn, name("strong")}, {melVoiced});
  b.initializer(name("melAxis"), ints({2}));
  b.node("ReduceSum", {melVoiced, name("melAxis")}, {name("voicedCount")}, {{"keepdims", std::int64_t{0}}});
  b.node("Mul", {melPitchName, melVoiced}, {name("voicedPitch")});
  b.node("ReduceSum", {name("voicedPitch"), name("melAxis")}, {name("pitchSum")}, {{"keepdims", std::int64_t{0}}});
  b.initializer(name("tiny"), floats({1}, {1e-6f}));
  b.node("Add", {name("voicedCount"), name("tiny")}, {name("countOrTiny")});
  b.node("Div", {name("pitchSum"), name("countOrTiny")}, {name("framePitch")});
  b.initializer(name("oneF"), floats({1}, {1.0f}));
  b.initializer(name("far"), floats({1}, {1000.0f}));
  b.node("Sub", {name("oneF"), melVoiced}, {name("unvoiced")});
  b.node("Mul", {name("unvoiced"), name("far")}, {name("unvoicedFar")});
  b.node("Sub", {name("voicedPitch"), name("unvoicedFar")}, {name("forMax")});
  b.node("Add", {name("voicedPitch"), name("unvoicedFar")}, {name("forMin")});
  b.node("ReduceMax", {name("forMax")}, {name("highest")}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});
  b.node("ReduceMin", {name("forMin")}, {name("lowest")}, {{"axes", std::vector<std::int64_t>{2}}, {"keepdims", std::int64_t{0}}});
  b.node("Sub", {name("highest"), name("lowest")}, {name("range")});
  b.initializer(name("steadyRange"), floats({1}, {kSteadyRange}));
  b.node("Less", {name("range"), name("steadyRange")}, {name("steadyFlag")});
  // Enough voice: half the mel frames, loud or not.
  b.node("ReduceSum", {melVoicedIn, name("melAxis")}, {name("anyVoicedCount")}, {{"keepdims", std::int64_t{0}}});
  b.initializer(name("half"), floats({1}, {static_cast<float>(subsampling) / 2}));
  b.node("GreaterOrEqual", {name("anyVoicedCount"), name("half")}, {name("enoughFlag")});
  b.node("Cast", {name("enoughFlag")}, {name("enough")}, {{"to", std::int64_t{1}}});
  b.initializer(name("two"), floats({1}, {2.0f}));
  b.node("GreaterOrEqual", {name("voicedCount"), name("two")}, {name("pairFlag")});
  b.node("And", {name("steadyFlag"), name("pairFlag")}, {name("steadyPair")});
  b.node("And", {name("steadyPair"), name("enoughFlag")}, {name("steadyBoth")});
  b.node("Cast", {name("steadyBoth")}, {name("steady")}, {{"to", std::int64_t{1}}});
}

// One-hot pitch bands ("<p>bands", [..., kPitchBands]) of log pitches
// [..., 1] where `voiced` [..., 1] is 1; none elsewhere or off the grid.
inline std::string pitchBands(Builder& b, const std::string& logPitch, const std::string& voiced, const std::string& p) {
  const auto name = [&](const std::string& n) { return p + n; };
  b.initializer(name("logLow"), floats({1}, {static_cast<float>(std::log(kPitchLow))}));
  b.initializer(name("logStep"), floats({1}, {static_cast<float>(std::log(kPitchStep))}));
  b.node("Sub", {logPitch, name("logLow")}, {name("aboveLow")});
  b.node("Div", {name("aboveLow"), name("logStep")}, {name("bandExact")});
  b.node("Floor", {name("bandExact")}, {name("band")});
  b.initializer(name("bandRow"), floats({kPitchBands}, positions(kPitchBands)));
  b.node("Equal", {name("band"), name("bandRow")}, {name("bandFlag")});
  b.node("Cast", {name("bandFlag")}, {name("oneHot")}, {{"to", std::int64_t{1}}});
  b.node("Mul", {name("oneHot"), voiced}, {name("bands")});
  return name("bands");
}

// The broad bands [..., 3] of the voiced frames (`voiced` [..., 1], enough
// voice of its own) without a narrow band (narrow [..., kPitchBands] is a
// steady frame's): a quiet frame beside a voice takes no broad band from
// its neighbours' votes, which would join the narrow bands of every voice
// in it. Leaves "<p>hasNarrow", "<p>oneF" and "<p>unsteady" (1 where the
// broad band is taken).
inline std::string broadWithoutNarrow(Builder& b, const std::string& narrow, const std::string& broad,
                                      const std::string& voiced, std::int64_t axis, const std::string& p) {
  const auto name = [&](const std::string& n) { return p + n; };
  b.initializer(name("unitAxis"), ints({axis}));
  b.node("ReduceSum", {narrow, name("unitAxis")}, {name("hasNarrow")}, {{"keepdims", std::int64_t{1}}});
  b.initializer(name("oneF"), floats({1}, {1.0f}));
  b.node("Sub", {name("oneF"), name("hasNarrow")}, {name("noNarrow")});
  b.node("Mul", {name("noNarrow"), voiced}, {name("unsteady")});
  b.node("Mul", {broad, name("unsteady")}, {name("broadUsed")});
  return name("broadUsed");
}

// The narrow bands inside each broad band [3, kPitchBands].
inline std::vector<float> broadRanges() {
  std::vector<float> out(static_cast<std::size_t>(3 * kPitchBands), 0.0f);
  for (int x = 0; x < 3; ++x) {
    std::vector<std::int64_t> inside;
    for (std::int64_t i = 0; i < kPitchBands; ++i) {
      const double lower = kPitchLow * std::pow(kPitchStep, static_cast<double>(i));
      if (lower >= kBandEdges[x] && lower < kBandEdges[x + 1]) inside.push_back(i);
    }
    for (const auto i : inside) out[static_cast<std::size_t>(x * kPitchBands + i)] = 1.0f;
  }
  return out;
}

// Speaker probabilities ("probabilities", [1, N, speakers]) from one-hot
// narrow bands [1, N, kPitchBands], broad bands [1, N, 3] (a frame has one
// or the other or none) and their positions `rows` [1, N, 1]: neighbouring
// narrow bands heard make one run, a broad band heard joins every narrow
// band inside it into one, and a run is speaker k when it was the k-th to
// be heard. Leaves "slotOfBand" [kPitchBands, speakers], "slotOfBroad"
// [3, speakers], "active" and "floor" for other outputs.
inline void slotsByPitchRun(Builder& b, const std::string& narrow, const std::string& broad, const std::string& rows,
                            std::int64_t speakers) {
  const std::int64_t K = kPitchBands;
  b.initializer("never", floats({1}, {1e6f}));
  b.initializer("oneF", floats({1}, {1.0f}));
  b.initializer("heardBefore", floats({1}, {1e5f}));
  const auto firstHeard = [&](const std::string& bands, const std::string& p, std::int64_t n) {
    b.node("Mul", {bands, rows}, {p + "heardAt"});
    b.node("Sub", {"oneF", bands}, {p + "unheard"});
    b.node("Mul", {p + "unheard", "never"}, {p + "unheardAt"});
    b.node("Add", {p + "heardAt", p + "unheardAt"}, {p + "positionsOrNever"});
    b.node("ReduceMin", {p + "positionsOrNever"}, {p + "first"},
           {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});  // [1, 1, n]
    b.initializer(p + "rowShape", ints({1, n}));
    b.node("Reshape", {p + "first", p + "rowShape"}, {p + "firstRow"});
    b.node("Less", {p + "firstRow", "heardBefore"}, {p + "heardFlag"});
    b.node("Cast", {p + "heardFlag"}, {p + "heard"}, {{"to", std::int64_t{1}}});  // [1, n]
  };
  firstHeard(narrow, "narrow_", K);
  firstHeard(broad, "broad_", 3);
  // A broad band heard fills its narrow bands, first heard when it was.
  b.initializer("broadRanges", floats({3, K}, broadRanges()));
  b.node("MatMul", {"broad_heard", "broadRanges"}, {"filled"});
  b.node("Max", {"narrow_heard", "filled"}, {"heard"});
  b.node("Mul", {"broad_firstRow", "broad_heard"}, {"broadAt"});
  b.node("Sub", {"oneF", "broad_heard"}, {"broadUnheard"});
  b.node("Mul", {"broadUnheard", "never"}, {"broadNever"});
  b.node("Add", {"broadAt", "broadNever"}, {"broadFirst"});
  b.node("MatMul", {"broadFirst", "broadRanges"}, {"broadFirstInside"});
  std::vector<float> outside(static_cast<std::size_t>(K), 0.0f);
  const auto ranges = broadRanges();
  for (std::int64_t i = 0; i < K; ++i) {
    float in = 0;
    for (int x = 0; x < 3; ++x) in += ranges[static_cast<std::size_t>(x * K + i)];
    outside[static_cast<std::size_t>(i)] = in > 0 ? 0.0f : 1e6f;
  }
  b.initializer("outsideBroad", floats({1, K}, outside));
  b.node("Add", {"broadFirstInside", "outsideBroad"}, {"broadFirstBand"});
  b.node("Min", {"narrow_firstRow", "broadFirstBand"}, {"firstRow"});  // [1, K]
  // A run starts at a heard band whose lower neighbour was not heard; where
  // two broad bands meet, only narrow bands heard on both sides join.
  std::vector<float> shift(static_cast<std::size_t>(K * K), 0.0f), upper(static_cast<std::size_t>(K * K), 0.0f);
  std::vector<float> inside(static_cast<std::size_t>(K), 0.0f), border(static_cast<std::size_t>(K), 0.0f);
  const auto broadOf = [&](std::int64_t i) {
    for (int x = 0; x < 3; ++x)
      if (ranges[static_cast<std::size_t>(x * K + i)] > 0) return x;
    return -1;
  };
  for (std::int64_t j = 0; j < K; ++j) {
    if (j + 1 < K) shift[static_cast<std::size_t>(j * K + j + 1)] = 1.0f;
    for (std::int64_t m = j; m < K; ++m) upper[static_cast<std::size_t>(j * K + m)] = 1.0f;
    const bool same = j > 0 && broadOf(j) == broadOf(j - 1);
    inside[static_cast<std::size_t>(j)] = same ? 1.0f : 0.0f;
    border[static_cast<std::size_t>(j)] = same ? 0.0f : 1.0f;
  }
  b.initializer("lowerNeighbour", floats({K, K}, shift));
  b.initializer("insideBroad", floats({1, K}, inside));
  b.initializer("borderBroad", floats({1, K}, border));
  b.node("MatMul", {"heard", "lowerNeighbour"}, {"lowerHeard"});
  b.node("Mul", {"lowerHeard", "insideBroad"}, {"insideLink"});
  b.node("MatMul", {"narrow_heard", "lowerNeighbour"}, {"lowerNarrow"});
  b.node("Mul", {"lowerNarrow", "narrow_heard"}, {"narrowPair"});
  b.node("Mul", {"narrowPair", "borderBroad"}, {"borderLink"});
  b.node("Add", {"insideLink", "borderLink"}, {"link"});
  b.node("Sub", {"oneF", "link"}, {"lowerQuiet"});
  b.node("Mul", {"heard", "lowerQuiet"}, {"runStart"});
  b.initializer("upperOnes", floats({K, K}, upper));
  b.node("MatMul", {"runStart", "upperOnes"}, {"runNumber"});  // [1, K]: 1, 2, … along the runs
  b.initializer("columnShape", ints({K, 1}));
  b.node("Reshape", {"runNumber", "columnShape"}, {"runColumn"});
  b.node("Reshape", {"heard", "columnShape"}, {"heardColumn"});
  std::vector<float> runIds(static_cast<std::size_t>(K));
  for (std::int64_t r = 0; r < K; ++r) runIds[static_cast<std::size_t>(r)] = static_cast<float>(r + 1);
  b.initializer("runIds", floats({1, K}, runIds));
  b.node("Equal", {"runColumn", "runIds"}, {"memberFlag"});
  b.node("Cast", {"memberFlag"}, {"memberAny"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"memberAny", "heardColumn"}, {"member"});  // [band, run]
  // Each run's first position, and its rank among the runs heard.
  b.node("Reshape", {"firstRow", "columnShape"}, {"firstColumn"});
  b.node("Mul", {"firstColumn", "member"}, {"memberAt"});
  b.node("Sub", {"oneF", "member"}, {"notMember"});
  b.node("Mul", {"notMember", "never"}, {"notMemberAt"});
  b.node("Add", {"memberAt", "notMemberAt"}, {"runPositions"});
  b.node("ReduceMin", {"runPositions"}, {"runFirst"},
         {{"axes", std::vector<std::int64_t>{0}}, {"keepdims", std::int64_t{1}}});  // [1, run]
  b.node("Reshape", {"runFirst", "columnShape"}, {"runFirstColumn"});
  b.node("Less", {"runFirst", "runFirstColumn"}, {"earlierFlag"});  // [r, r'] = r' came before r
  b.node("Cast", {"earlierFlag"}, {"earlier"}, {{"to", std::int64_t{1}}});
  b.initializer("sumAxis", ints({1}));
  b.node("ReduceSum", {"earlier", "sumAxis"}, {"rank"}, {{"keepdims", std::int64_t{1}}});  // [run, 1]
  b.node("Less", {"runFirstColumn", "heardBefore"}, {"runHeardFlag"});
  b.node("Cast", {"runHeardFlag"}, {"runHeard"}, {{"to", std::int64_t{1}}});
  b.initializer("slots", floats({1, speakers}, positions(speakers)));
  b.node("Equal", {"rank", "slots"}, {"slotFlag"});
  b.node("Cast", {"slotFlag"}, {"slotOfRunAny"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"slotOfRunAny", "runHeard"}, {"slotOfRun"});  // [run, speakers]
  b.node("MatMul", {"member", "slotOfRun"}, {"slotOfBand"});    // [band, speakers]
  // A broad band is the speaker of the earliest run inside it (its own once
  // heard, which spans it).
  b.node("MatMul", {"broadRanges", "member"}, {"broadRunOverlap"});  // [3, run]
  b.initializer("noOverlap", floats({1}, {0.0f}));
  b.node("Greater", {"broadRunOverlap", "noOverlap"}, {"broadRunFlag"});
  b.node("Cast", {"broadRunFlag"}, {"broadRun"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"runFirst", "broadRun"}, {"broadRunAt"});
  b.node("Sub", {"oneF", "broadRun"}, {"broadNotRun"});
  b.node("Mul", {"broadNotRun", "never"}, {"broadNotRunAt"});
  b.node("Add", {"broadRunAt", "broadNotRunAt"}, {"broadRunPositions"});
  b.node("ReduceMin", {"broadRunPositions"}, {"broadEarliest"},
         {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});  // [3, 1]
  b.node("Equal", {"broadRunPositions", "broadEarliest"}, {"earliestFlag"});
  b.node("Cast", {"earliestFlag"}, {"earliestAny"}, {{"to", std::int64_t{1}}});
  b.node("Mul", {"earliestAny", "broadRun"}, {"earliestRun"});             // [3, run]
  b.node("MatMul", {"earliestRun", "slotOfRun"}, {"slotOfBroad"});  // [3, speakers]
  b.node("MatMul", {narrow, "slotOfBand"}, {"narrowActivity"});       // [1, N, speakers]
  b.node("MatMul", {broad, "slotOfBroad"}, {"broadActivity"});
  b.node("Add", {"narrowActivity", "broadActivity"}, {"slotActivity"});
  b.initializer("active", floats({1}, {0.9f}));
  b.initializer("floor", floats({1}, {0.01f}));
  b.node("Mul", {"slotActivity", "active"}, {"scaled"});
  b.node("Add", {"scaled", "floor"}, {"probabilities"});
}

}  // namespace dezerezizi::models
