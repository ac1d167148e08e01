// Region operators on what the conformance data leaves out: indices and
// regions that come from the data and point outside, selections whose size
// changes from run to run, grids far outside the plane.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::onnxrt {
namespace {

Session sessionOf(const test::ModelBuilder& m) {
  TypedGraph typed = Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped();
  return Session{Plan(typed)};
}

OnnxError::Kind failureOf(Session& s, const std::vector<Tensor>& inputs) {
  try {
    s.run(inputs);
  } catch (const OnnxError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "the run succeeded";
  return OnnxError::Kind::invalidNode;
}

TEST(RegionOps, IndicesAndBatchesFromTheDataAreChecked) {
  // MaxUnpool scatters by index: an index outside what the pooled input had
  // is a run error, never a write past the output.
  test::ModelBuilder unpool;
  unpool.input("x", DataType::float32, {1, 1, 2, 2}).input("i", DataType::int64, {1, 1, 2, 2});
  Attributes a;
  a.set("kernel_shape", std::vector<std::int64_t>{2, 2});
  a.set("strides", std::vector<std::int64_t>{2, 2});
  unpool.node("MaxUnpool", {"x", "i"}, {"y"}, a).outputOfRank("y", DataType::float32, 4);
  Session s = sessionOf(unpool);
  const Tensor x = Tensor::of<float>({1, 1, 2, 2}, {1, 2, 3, 4});
  const auto ok = s.run({x, Tensor::of<std::int64_t>({1, 1, 2, 2}, {0, 3, 12, 15})});
  EXPECT_EQ(ok[0].shape(), (Shape{1, 1, 4, 4}));
  EXPECT_EQ(ok[0].values<float>()[15], 4.0f);
  for (std::int64_t bad : {std::int64_t{16}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(failureOf(s, {x, Tensor::of<std::int64_t>({1, 1, 2, 2}, {0, 1, 2, bad})}), OnnxError::Kind::runFailed)
        << bad;
  }

  // RoiAlign reads the plane a region's batch index names.
  test::ModelBuilder roi;
  roi.input("x", DataType::float32, {1, 1, 4, 4}).input("r", DataType::float32, {1, 4}).input("b", DataType::int64, {1});
  roi.node("RoiAlign", {"x", "r", "b"}, {"y"}).outputOfRank("y", DataType::float32, 4);
  Session r = sessionOf(roi);
  const Tensor plane = test::randomTensor({1, 1, 4, 4}, 7);
  const Tensor box = Tensor::of<float>({1, 4}, {0, 0, 3, 3});
  EXPECT_NO_THROW(r.run({plane, box, Tensor::of<std::int64_t>({1}, {0})}));
  EXPECT_EQ(failureOf(r, {plane, box, Tensor::of<std::int64_t>({1}, {1})}), OnnxError::Kind::runFailed);
  // A region of non-finite or huge size samples nothing or a bounded amount.
  const float inf = std::numeric_limits<float>::infinity();
  const auto odd = r.run({plane, Tensor::of<float>({1, 4}, {0, 0, inf, std::nanf("")}), Tensor::of<std::int64_t>({1}, {0})});
  EXPECT_FALSE(std::isnan(odd[0].values<float>()[0]));
}

TEST(RegionOps, SuppressionSettlesItsLengthEachRun) {
  test::ModelBuilder m;
  m.input("boxes", DataType::float32, {1, 3, 4}).input("scores", DataType::float32, {1, 1, 3});
  m.initializer("most", Tensor::of<std::int64_t>({1}, {3}));
  m.initializer("iou", Tensor::of<float>({1}, {0.5f}));
  m.node("NonMaxSuppression", {"boxes", "scores", "most", "iou"}, {"picked"});
  m.outputOfRank("picked", DataType::int64, 2);
  Session s = sessionOf(m);
  // Corners in any order: the second box is the first flipped, so it goes.
  const Tensor overlapping = Tensor::of<float>({1, 3, 4}, {0, 0, 1, 1, 1, 1, 0, 0, 5, 5, 6, 6});
  const Tensor apart = Tensor::of<float>({1, 3, 4}, {0, 0, 1, 1, 2, 2, 3, 3, 5, 5, 6, 6});
  const Tensor scores = Tensor::of<float>({1, 1, 3}, {0.9f, 0.8f, 0.7f});
  const auto first = s.run({overlapping, scores});
  EXPECT_TRUE(test::tensorsNear(first[0], Tensor::of<std::int64_t>({2, 3}, {0, 0, 0, 0, 0, 2})));
  const auto second = s.run({apart, scores});
  EXPECT_EQ(second[0].shape(), (Shape{3, 3}));
}

TEST(RegionOps, GridsFarOutsideThePlaneReadZerosOrTheBorder) {
  const float huge = 1e30f, inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* mode;
    const char* padding;
  } cases[] = {{"bilinear", "zeros"}, {"nearest", "zeros"}, {"bicubic", "zeros"},
               {"bilinear", "border"}, {"bicubic", "reflection"}, {"nearest", "reflection"}};
  for (const Case& c : cases) {
    test::ModelBuilder m(16);
    m.input("x", DataType::float32, {1, 1, 3, 3}).input("g", DataType::float32, {1, 1, 4, 2});
    Attributes a;
    a.set("mode", std::string(c.mode));
    a.set("padding_mode", std::string(c.padding));
    m.node("GridSample", {"x", "g"}, {"y"}, a).outputOfRank("y", DataType::float32, 4);
    Session s = sessionOf(m);
    const Tensor x = Tensor::of<float>({1, 1, 3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto y = s.run({x, Tensor::of<float>({1, 1, 4, 2}, {huge, -huge, -huge, huge, inf, 0, std::nanf(""), 0})});
    for (float v : y[0].values<float>()) {
      EXPECT_TRUE(std::isfinite(v)) << c.mode << "/" << c.padding;
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 9.0f * 1.6f);  // a cubic's overshoot at most
    }
    if (std::string(c.padding) == "zeros") {
      for (float v : y[0].values<float>()) EXPECT_EQ(v, 0.0f) << c.mode;
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
