// The pieces of the scripted diarizer graphs that tell speakers apart by
// arrival: which mel bands hold each pitch band, one band per position
// from its shares, and a band's slot as the order in which bands were
// first heard.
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

// Speaker probabilities ("probabilities", [1, N, speakers]) from one-hot bands
// [1, N, 3] and their positions `rows` [1, N, 1]: a band is speaker k when
// it was the k-th to be heard.
inline void slotsInOrderHeard(Builder& b, const std::string& bands, const std::string& rows, std::int64_t speakers) {
  b.initializer("never", floats({1}, {1e6f}));
  b.initializer("oneF", floats({1}, {1.0f}));
  b.node("Mul", {bands, rows}, {"heardAt"});
  b.node("Sub", {"oneF", bands}, {"unheard"});
  b.node("Mul", {"unheard", "never"}, {"unheardAt"});
  b.node("Add", {"heardAt", "unheardAt"}, {"positionsOrNever"});
  b.node("ReduceMin", {"positionsOrNever"}, {"first"},
         {{"axes", std::vector<std::int64_t>{1}}, {"keepdims", std::int64_t{1}}});
  b.initializer("columnShape", ints({3, 1}));
  b.initializer("rowShape", ints({1, 3}));
  b.node("Reshape", {"first", "columnShape"}, {"firstColumn"});
  b.node("Reshape", {"first", "rowShape"}, {"firstRow"});
  b.node("Less", {"firstRow", "firstColumn"}, {"earlierFlag"});  // [b, b'] = b' came before b
  b.node("Cast", {"earlierFlag"}, {"earlier"}, {{"to", std::int64_t{1}}});
  b.node("ReduceSum", {"earlier", "sumAxis"}, {"rank"}, {{"keepdims", std::int64_t{1}}});  // [3, 1]
  b.initializer("sumAxis", ints({1}));
  b.initializer("slots", floats({1, speakers}, positions(speakers)));
  b.node("Equal", {"rank", "slots"}, {"slotFlag"});
  b.node("Cast", {"slotFlag"}, {"slotOfBand"}, {{"to", std::int64_t{1}}});  // [3, speakers]
  b.node("MatMul", {bands, "slotOfBand"}, {"slotActivity"});                // [1, N, speakers]
  b.initializer("active", floats({1}, {0.9f}));
  b.initializer("floor", floats({1}, {0.01f}));
  b.node("Mul", {"slotActivity", "active"}, {"scaled"});
  b.node("Add", {"scaled", "floor"}, {"probabilities"});
}

}  // namespace dezerezizi::models
