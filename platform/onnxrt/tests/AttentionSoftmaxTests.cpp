// Attention scores summed, scaled and masked before a Softmax over keys,
// against the one pass they become: the same values for each part of the
// chain present, and chains that do not fit left to their nodes.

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

struct SoftmaxCase {
  std::string name;
  Ints shape;
  bool sum, scale;
  Ints mask;  // empty: none
  std::int64_t axis = -1;
  bool fuses = true;
};

TEST(AttentionSoftmax, ScoresSummedScaledAndMaskedKeepTheirValues) {
  const SoftmaxCase cases[] = {
      {"relative attention: sum, scale, key mask", {1, 3, 13, 13}, true, true, {1, 1, 1, 13}},
      {"plain attention: scale alone", {2, 5, 7}, false, true, {}},
      {"scale alone over rows of whole vectors and a tail", {2, 3, 77}, false, true, {}},
      {"sum and scale without mask", {1, 2, 3, 70}, true, true, {}},
      {"sum, scale and key mask over rows of whole vectors and a tail", {1, 2, 3, 77}, true, true, {1, 1, 1, 77}},
      {"scale and a cache's mask", {1, 2, 4, 9}, false, true, {1, 1, 1, 9}},
      {"sum and mask without scale", {3, 6}, true, false, {1, 6}},
      {"one key", {4, 1}, true, true, {1, 1}},
      {"a mask per query: left to the nodes", {1, 2, 5, 5}, true, true, {1, 1, 5, 5}, -1, false},
      {"over another axis: left to the nodes", {2, 5, 7}, true, true, {}, 1, false},
  };
  std::uint32_t seed = 1;
  for (const SoftmaxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int rank = static_cast<int>(c.shape.size());
    test::ModelBuilder b;
    b.input("a", DataType::float32, {c.shape.begin(), c.shape.end()});
    b.input("b", DataType::float32, {c.shape.begin(), c.shape.end()});
    std::vector<Tensor> inputs{test::randomTensor(Shape(c.shape.begin(), c.shape.end()), seed++, 4.0f),
                               test::randomTensor(Shape(c.shape.begin(), c.shape.end()), seed++, 4.0f)};
    std::string x = "a";
    if (c.sum) {
      b.node("Add", {"a", "b"}, {"sum"});
      x = "sum";
    } else {
      b.node("Identity", {"b"}, {"unused"});
      b.outputOfRank("unused", DataType::float32, rank);
    }
    if (c.scale) {
      b.initializer("s", Tensor::scalar(0.125f));
      b.node("Mul", {x, "s"}, {"scaled"});
      x = "scaled";
    }
    if (!c.mask.empty()) {
      b.input("m", DataType::float32, {c.mask.begin(), c.mask.end()});
      Tensor m = test::randomTensor(Shape(c.mask.begin(), c.mask.end()), seed++);
      // Some keys masked out as a padded window's are.
      for (std::int64_t i = 0; i < m.elementCount(); ++i) m.data<float>()[i] = i % 3 == 2 ? -10000.0f : 0.0f;
      inputs.push_back(m);
      b.node("Add", {"m", x}, {"masked"});
      x = "masked";
    }
    b.node("Softmax", {x}, {"y"}, Attributes{{"axis", c.axis}});
    b.outputOfRank("y", DataType::float32, rank);
    const std::string bytes = b.bytes();
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    bool one = false;
    for (const auto& [name, type] : fused.nodes()) one = one || type == "AttentionSoftmax";
    EXPECT_EQ(one, c.fuses);
    Session pa{Plan(plain)};
    Session pb{Plan(fused)};
    const auto want = pa.run(inputs);
    const Tensor expected = want[want.size() - 1].clone();
    const auto got = pb.run(inputs);
    EXPECT_TRUE(test::tensorsNear(got[got.size() - 1], expected, 1e-7, 1e-6));
  }
}

}  // namespace
}  // namespace platform::onnxrt
