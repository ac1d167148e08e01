// The pitch-band pieces the scripted diarizer models share: the band
// edges (fundamentals of 60–150, 150–250 and 250–420 Hz tell three speakers
// apart), the tensor helpers and the graph that flags a frame's pitch band
// from its band energies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/models/GeneratorKit.h"
#include "platform/onnxrt/testing/ModelBuilder.h"

namespace dezerezizi::models {

using platform::onnxrt::Tensor;

inline constexpr double kBandEdges[4] = {60.0, 150.0, 250.0, 420.0};

using dezerezizi::generators::floats;
using dezerezizi::generators::ints;

// Which pitch bands hold a speaker, from band energies along `axis` (the
// last one): the fundamental is the lowest band holding at least 8 % of
// the loudest band's energy (`presentShare`; voices put more energy in the harmonics near
// their formants than in the fundamental); with `pairs`, a higher band
// counts as a second speaker when it and the fundamental both hold at
// least 70 % of the loudest.
inline std::string bandFlags(platform::onnxrt::test::ModelBuilder& b, const std::string& energies, std::int64_t axis,
                             const std::string& p, bool pairs, float presentShare = 0.08f) {
  const auto name = [&](const std::string& n) { return p + n; };
  b.node("ReduceMax", {energies}, {name("loudest")},
         {{"axes", std::vector<std::int64_t>{axis}}, {"keepdims", std::int64_t{1}}});
  b.initializer(name("tiny"), floats({1}, {1e-20f}));
  b.node("Add", {name("loudest"), name("tiny")}, {name("scale")});
  b.node("Div", {energies, name("scale")}, {name("ratio")});
  b.initializer(name("present"), floats({1}, {presentShare}));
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

}  // namespace dezerezizi::models
