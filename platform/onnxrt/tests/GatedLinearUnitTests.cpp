// The gated linear unit, written as two slices of the last axis, a
// Sigmoid and a Mul, against the one pass it becomes: the same values for
// odd and even widths, either operand order and any leading axes, and
// gates of other halves left to the nodes.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;

struct GluCase {
  Ints lead;
  std::int64_t width;
  bool gateFirst = false;     // Mul(sigmoid, value)
  bool gateOfFirst = false;   // the sigmoid of the first half: not the unit
  std::int64_t axis = -1;     // as the slices name it
};

TEST(GatedLinearUnit, TheSlicesAndGateBecomeOnePassOfTheSameValues) {
  const GluCase cases[] = {
      {{1, 188}, 1024},     {{1, 7}, 13},          {{5}, 1, true},
      {{2, 3, 4}, 9, true}, {{1, 6}, 8, false, true},
      {{1, 4}, 5, false, false, 2},
  };
  std::uint32_t seed = 1;
  for (const GluCase& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + ", leading axes " + std::to_string(c.lead.size()));
    Ints in = c.lead;
    in.push_back(2 * c.width);
    test::ModelBuilder b;
    b.input("h", DataType::float32, {in.begin(), in.end()});
    auto ints = [&](const std::string& name, std::int64_t v) {
      b.initializer(name, Tensor::of<std::int64_t>({1}, {v}));
    };
    ints("zero", 0);
    ints("mid", c.width);
    ints("end", 2 * c.width);
    ints("axis", c.axis);
    b.node("Slice", {"h", "zero", "mid", "axis"}, {"first"});
    b.node("Slice", {"h", "mid", "end", "axis"}, {"second"});
    b.node("Sigmoid", {c.gateOfFirst ? "first" : "second"}, {"gate"});
    const std::string value = c.gateOfFirst ? "second" : "first";
    b.node("Mul", c.gateFirst ? std::vector<std::string>{"gate", value} : std::vector<std::string>{value, "gate"},
           {"y"});
    b.outputOfRank("y", DataType::float32, static_cast<int>(in.size()));
    const std::string bytes = b.bytes();
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    const auto nodes = fused.nodes();
    if (!c.gateOfFirst) {
      ASSERT_EQ(nodes.size(), 1u);
      EXPECT_EQ(nodes[0].second, "GatedLinearUnit");
    } else {
      for (const auto& n : nodes) EXPECT_NE(n.second, "GatedLinearUnit");
    }
    const std::vector<Tensor> inputs{test::randomTensor(Shape(in.begin(), in.end()), seed++, 3.0f)};
    Session pa{Plan(plain)};
    Session pb{Plan(fused)};
    const Tensor expected = pa.run(inputs)[0].clone();
    const Tensor got = pb.run(inputs)[0].clone();
    ASSERT_EQ(got.shape(), expected.shape());
    EXPECT_TRUE(test::tensorsNear(got, expected, 0, 0));
  }
}

}  // namespace
}  // namespace platform::onnxrt
