// The shift of relative-position attention scores, written as pad,
// reshape, slice, reshape, slice, against the one copy it becomes: the
// same values for every query and key, and the chain left alone where one
// of its steps differs.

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

struct ShiftCase {
  Ints lead;                  // axes before the queries
  std::int64_t frames;
  Ints pads;                  // of the last axis: before, after
  std::int64_t rowStart = 1;  // of the slice of rows
  bool fuses = true;
};

std::string shiftModel(const ShiftCase& c) {
  const std::int64_t t = c.frames;
  test::ModelBuilder b;
  Ints in = c.lead, rows = c.lead, back = c.lead;
  in.insert(in.end(), {t, 2 * t - 1});
  rows.insert(rows.end(), {2 * t, t});
  back.insert(back.end(), {t, 2 * t - 1});
  const std::int64_t rank = static_cast<std::int64_t>(in.size());
  b.input("s", DataType::float32, {in.begin(), in.end()});
  Ints pads(static_cast<std::size_t>(2 * rank), 0);
  pads[static_cast<std::size_t>(rank - 1)] = c.pads[0];
  pads[static_cast<std::size_t>(2 * rank - 1)] = c.pads[1];
  auto ints = [&](const std::string& name, const Ints& v) {
    b.initializer(name, Tensor::of<std::int64_t>({static_cast<std::int64_t>(v.size())}, std::span<const std::int64_t>(v)));
  };
  ints("pads", pads);
  ints("rows", rows);
  ints("back", back);
  ints("s1", {c.rowStart});
  ints("e1", {c.rowStart + 2 * t - 1});
  ints("a1", {rank - 2});
  ints("s2", {0});
  ints("e2", {t});
  ints("a2", {-1});
  b.node("Pad", {"s", "pads"}, {"padded"});
  b.node("Reshape", {"padded", "rows"}, {"r1"});
  b.node("Slice", {"r1", "s1", "e1", "a1"}, {"sl1"});
  b.node("Reshape", {"sl1", "back"}, {"r2"});
  b.node("Slice", {"r2", "s2", "e2", "a2"}, {"y"});
  b.outputOfRank("y", DataType::float32, static_cast<int>(rank));
  return b.bytes();
}

TEST(RelativeShift, TheChainBecomesOneCopyOfTheSameValues) {
  const ShiftCase cases[] = {
      {{1, 8}, 13, {1, 0}},
      {{3}, 5, {1, 0}},
      {{1, 2}, 3, {1, 0}},
      {{2, 1, 3}, 2, {1, 0}},
      {{}, 7, {1, 0}},
      // A zero after the distances: other values, left to the chain.
      {{1, 2}, 6, {0, 1}, 0, false},
  };
  std::uint32_t seed = 1;
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE("frames " + std::to_string(c.frames) + ", leading axes " + std::to_string(c.lead.size()));
    const std::string bytes = shiftModel(c);
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    const auto nodes = fused.nodes();
    if (c.fuses) {
      ASSERT_EQ(nodes.size(), 1u);
      EXPECT_EQ(nodes[0].second, "RelativeShift");
    } else {
      for (const auto& n : nodes) EXPECT_NE(n.second, "RelativeShift");
    }
    Ints in = c.lead;
    in.insert(in.end(), {c.frames, 2 * c.frames - 1});
    const std::vector<Tensor> inputs{test::randomTensor(Shape(in.begin(), in.end()), seed++)};
    Session a{Plan(plain)};
    Session b{Plan(fused)};
    const Tensor expected = a.run(inputs)[0].clone();
    const Tensor got = b.run(inputs)[0].clone();
    ASSERT_EQ(got.shape(), expected.shape());
    EXPECT_TRUE(test::tensorsNear(got, expected, 0, 0));
    if (c.fuses) {
      // Query i against key j reads distance index T-1-i+j.
      const std::int64_t t = c.frames, planes = got.elementCount() / (t * t);
      for (std::int64_t p = 0; p < planes; ++p)
        for (std::int64_t i = 0; i < t; ++i)
          for (std::int64_t j = 0; j < t; ++j)
            ASSERT_EQ(got.data<float>()[(p * t + i) * t + j],
                      inputs[0].data<float>()[(p * t + i) * (2 * t - 1) + t - 1 - i + j]);
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
