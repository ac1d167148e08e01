// Reading models from bytes, declaring facts, analysis and simplification.

#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>
#include <onnx/defs/parser.h>
#include <onnx/onnx_pb.h>

namespace platform::onnxrt {
namespace {

OnnxError::Kind readError(const std::string& bytes, const ReadOptions& options = {}) {
  try {
    Graph::read(bytes, options);
  } catch (const OnnxError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "the model was accepted";
  return OnnxError::Kind::runFailed;
}

TEST(GraphReading, BadBytesAreTypedErrors) {
  EXPECT_EQ(readError(""), OnnxError::Kind::malformedModel);
  EXPECT_EQ(readError("not a model at all"), OnnxError::Kind::malformedModel);
  // A model truncated in the middle of its initializer.
  const std::string whole = test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[4] x) => (float[4] y) { y = Add(x, b) }
  )", {{"b", test::randomTensor({4}, 1)}});
  EXPECT_EQ(readError(whole.substr(0, whole.size() - 5)), OnnxError::Kind::malformedModel);
}

TEST(GraphReading, UnsupportedOperatorNamesOperatorAndNode) {
  test::ModelBuilder b;
  b.input("x", DataType::float32, {4}).output("y", DataType::float32, {4});
  b.node("Cos", {"x"}, {"y"});
  try {
    Graph::read(b.bytes());
    FAIL() << "Cos was accepted";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::unsupportedOperator);
    EXPECT_EQ(e.op(), "Cos");
    EXPECT_EQ(e.node(), "y");
    EXPECT_NE(std::string(e.what()).find("Cos"), std::string::npos);
  }
}

TEST(GraphReading, DeclaredSizesAreCheckedBeforeAllocation) {
  // Initializers that claim far more elements than their bytes hold.
  auto withInitializer = [](std::vector<std::int64_t> dims, std::string raw) {
    onnx::ModelProto model;
    const std::string text = R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[1] x) => (float[N] y) { y = Add(x, w) }
    )";
    EXPECT_TRUE(onnx::OnnxParser::Parse(model, text.c_str()).IsOK());
    auto* w = model.mutable_graph()->add_initializer();
    w->set_name("w");
    w->set_data_type(onnx::TensorProto::FLOAT);
    for (auto d : dims) w->add_dims(d);
    w->set_raw_data(raw);
    return model.SerializeAsString();
  };
  EXPECT_EQ(readError(withInitializer({1 << 20, 1 << 20}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
  // Consistent, but larger than the reader accepts.
  ReadOptions small;
  small.limits.maxTensorBytes = 16;
  EXPECT_EQ(readError(withInitializer({8}, std::string(32, '\0')), small), OnnxError::Kind::limitExceeded);
  EXPECT_EQ(readError(withInitializer({3}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
  EXPECT_EQ(readError(withInitializer({-1}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
  EXPECT_EQ(readError(withInitializer({INT64_MAX, 4}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
}

TEST(GraphAnalysis, SymbolicShapesFlowThroughShapeArithmetic) {
  // x: [1, S, 8] -> reshape to [1, S, 2, 4] through Shape/Gather/Concat.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, T, 8] x) => (float[1, T, 2, 4] y) {
      s = Shape(x)
      first = Slice(s, zero, two)
      shape = Concat<axis = 0>(first, tail)
      y = Reshape(x, shape)
    }
  )";
  Graph graph = Graph::read(test::modelFromText(
      text, {{"zero", Tensor::of<std::int64_t>({1}, {0})},
             {"two", Tensor::of<std::int64_t>({1}, {2})},
             {"tail", Tensor::of<std::int64_t>({2}, {2, 4})}}));
  const Symbol s = graph.symbol("S");
  graph.setInputFact(0, DataType::float32, {1, s, 8});
  graph.analyse();
  TypedGraph typed = graph.intoTyped();
  EXPECT_EQ(toString(*typed.outputFact(0).shape, typed.symbols()), "1,S,2,4");
}

}  // namespace
}  // namespace platform::onnxrt
