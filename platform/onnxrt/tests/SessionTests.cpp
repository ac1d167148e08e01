// Plans and sessions: running graphs, checking inputs, reusing memory.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

namespace platform::onnxrt {
namespace {

Plan planOf(const std::string& text, const test::Initializers& init = {}, PlanOptions options = {}) {
  return Plan(Graph::read(test::modelFromText(text, init)).intoTyped(), options);
}

TEST(Session, RunsAndReportsOutputs) {
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2, 3] x, float[3] b) => (float[2, 3] y) {
      t = Add(x, b)
      y = Relu(t)
    }
  )");
  Session session(plan);
  const Tensor x = Tensor::of<float>({2, 3}, {1, -2, 3, -4, 5, -6});
  const Tensor b = Tensor::of<float>({3}, {1, 1, 1});
  auto out = session.run({x, b});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(test::tensorsNear(out[0], Tensor::of<float>({2, 3}, {2, 0, 4, 0, 6, 0})));
}

TEST(Session, WrongInputsAreTypedErrors) {
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2, 3] x) => (float[2, 3] y) { y = Relu(x) }
  )");
  Session session(plan);
  auto kindOf = [&](std::vector<Tensor> inputs) {
    try {
      session.run(inputs);
    } catch (const OnnxError& e) {
      return e.kind();
    }
    return OnnxError::Kind::runFailed;
  };
  EXPECT_EQ(kindOf({}), OnnxError::Kind::invalidInput);
  EXPECT_EQ(kindOf({Tensor(DataType::float32, {3, 2})}), OnnxError::Kind::invalidInput);
  EXPECT_EQ(kindOf({Tensor(DataType::int64, {2, 3})}), OnnxError::Kind::invalidInput);
}

}  // namespace
}  // namespace platform::onnxrt
