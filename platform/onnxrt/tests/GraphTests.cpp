// Reading models from bytes, declaring facts, analysis and simplification.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <limits>
#include <random>
#include <onnx/defs/parser.h>
#include <onnx/onnx_pb.h>

namespace platform::onnxrt {
namespace {

// Exercises the path of a model from serialised bytes to results: Graph reads and analyses it,
// intoTyped yields a TypedGraph, optionally rewritten by optimise, and a Plan made from that graph
// drives a Session. The reading tests expect failures to surface as OnnxError, and the function
// here turns such a failure into its kind for comparison. The analysis tests look at symbolic
// shapes and folded integers. The optimisation tests typically keep the graph as read, optimise a
// copy, check which nodes are left and compare the outputs of the two, bit for bit where the
// rewrite may not change rounding.
OnnxError::Kind readError(const std::string& bytes, const ReadOptions& options = {}) {
  try {
    // Only OnnxError is caught, so an exception of another type leaves the function and fails the
    // calling test.
    Graph::read(bytes, options);
  } catch (const OnnxError& e) {
    return e.kind();
  }
  // ADD_FAILURE records the failure and carries on, unlike FAIL, which cannot be used in a
  // function that returns a value. The kind returned next is not among those the callers expect,
  // so their comparison fails as well.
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
  b.node("Bernoulli", {"x"}, {"y"});
  try {
    Graph::read(b.bytes());
    FAIL() << "Bernoulli was accepted";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::unsupportedOperator);
    EXPECT_EQ(e.op(), "Bernoulli");
    EXPECT_EQ(e.node(), "y") << e.what();
    EXPECT_NE(std::string(e.what()).find("Bernoulli"), std::string::npos);
  }
}

TEST(GraphReading, DeclaredSizesAreCheckedBeforeAllocation) {
  // Initializers that claim far more elements than their bytes hold.
  auto withInitializer = [](std::vector<std::int64_t> dims, std::string raw) {
    // The model text uses w without defining it, and the initializer is then added to the protobuf
    // message by hand. That way its dims and its raw bytes can be set apart from each other, which
    // these checks need.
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
  // The dims claim 2^40 floats, 4 TiB, against 4 bytes of data. The mismatch has to be found by
  // comparing sizes, before memory is reserved for the claimed count.
  EXPECT_EQ(readError(withInitializer({1 << 20, 1 << 20}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
  // Consistent, but larger than the reader accepts.
  ReadOptions small;
  small.limits.maxTensorBytes = 16;
  // Eight floats are exactly the 32 bytes given, so the lowered limit of 16 bytes is the sole
  // reason to refuse, and the kind changes to limitExceeded.
  EXPECT_EQ(readError(withInitializer({8}, std::string(32, '\0')), small), OnnxError::Kind::limitExceeded);
  EXPECT_EQ(readError(withInitializer({3}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
  EXPECT_EQ(readError(withInitializer({-1}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
  // INT64_MAX * 4 does not fit in 64 bits and would wrap to -4, so the element count needs an
  // overflow check of its own, just as the negative length above needs a sign check.
  EXPECT_EQ(readError(withInitializer({INT64_MAX, 4}, std::string(4, '\0'))), OnnxError::Kind::malformedModel);
}

TEST(GraphReading, DamagedModelsFailWithTypedErrors) {
  // A model with a convolution, a recurrent layer and shape arithmetic,
  // damaged byte by byte: every outcome is a graph that runs or an
  // OnnxError, never another exception or a crash.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 2, 6] x) => (float[6, 1, 1, 3] y, int64[3] s) {
      c = Conv<pads = [1, 1]>(x, w, b)
      t = Transpose<perm = [2, 0, 1]>(c)
      y = GRU<hidden_size = 3>(t, gw, gr)
      s = Shape(c)
    }
  )";
  const std::string model = test::modelFromText(text, {{"w", test::randomTensor({2, 2, 3}, 1)},
                                                       {"b", test::randomTensor({2}, 2)},
                                                       {"gw", test::randomTensor({1, 9, 2}, 3)},
                                                       {"gr", test::randomTensor({1, 9, 3}, 4)}});
  // A fixed seed and an engine whose sequence the standard defines make the same damage to the
  // same model bytes on every run, so a failing trial can be replayed.
  std::mt19937 random(7);
  int ran = 0;
  for (int trial = 0; trial < 400; ++trial) {
    std::string damaged = model;
    const int changes = 1 + trial % 3;
    for (int k = 0; k < changes; ++k) {
      const std::size_t at = random() % damaged.size();
      // Odd trials overwrite a byte with a random one, which may happen to equal the old value;
      // even trials flip a single bit. Two changes in one trial can hit the same byte.
      damaged[at] = static_cast<char>(trial % 2 ? random() % 256 : damaged[at] ^ (1 << (random() % 8)));
    }
    // Trials 0, 50, 100 and so on are also cut short, to a length between 0 and size - 1. The cut
    // follows the byte changes because those take their position modulo the full size.
    if (trial % 50 == 0) damaged.resize(random() % damaged.size());
    try {
      const Graph graph = Graph::read(damaged);
      Plan plan(graph.intoTyped());
      Session session(plan);
      std::vector<Tensor> inputs;
      // The inputs are made from the plan's own facts, since damage may have changed their number,
      // type or shape. A dimension that is not constant gets length 2.
      for (std::size_t i = 0; i < plan.inputCount(); ++i) {
        const Fact& f = plan.inputFact(i);
        Shape shape;
        for (const Dim& d : *f.shape) shape.push_back(d.isConstant() ? d.value() : 2);
        inputs.emplace_back(storageType(*f.type) == DataType::float32 ? *f.type : *f.type, shape);
      }
      session.run(inputs);
      ++ran;
    } catch (const OnnxError&) {
    }
  }
  // Without this check the test would pass even if the reader refused all 400 models; damage that
  // lands in weight values, for one, can leave a model that runs.
  EXPECT_GT(ran, 0);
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
  // The file calls the middle dimension T; the declared fact puts the symbol S in its place.
  // Shape(x) is then [1, S, 8], the slice from 0 to 2 keeps [1, S], and joining [2, 4] gives the
  // target of the reshape. The fact has to be set before analyse, so that the symbol can flow
  // through.
  const Symbol s = graph.symbol("S");
  graph.setInputFact(0, DataType::float32, {1, s, 8});
  graph.analyse();
  TypedGraph typed = graph.intoTyped();
  EXPECT_EQ(toString(*typed.outputFact(0).shape, typed.symbols()), "1,S,2,4");
}

TEST(GraphAnalysis, ShapeArithmeticWrapsLikeTheKernels) {
  // The most negative integer divided by -1 wraps, as the kernel computes
  // it, whether the analysis folds it or the kernel runs.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (int64[2] b) => (int64[2] folded, int64[2] computed) {
      folded = Div(a, minusOne)
      computed = Div(a, b)
    }
  )";
  Plan plan(Graph::read(test::modelFromText(text, {{"a", Tensor::of<std::int64_t>({2}, {lowest, 7})},
                                                   {"minusOne", Tensor::of<std::int64_t>({2}, {-1, -2})}}))
                .intoTyped());
  Session session(plan);
  // folded divides two initializers, so analysis can compute it; b arrives with the run, so
  // computed needs the kernel. Both get the same divisors. 2^63 has no place in a signed 64-bit
  // integer and wraps back to the lowest value, while 7 / -2 is -3, rounded towards zero.
  const auto out = session.run({Tensor::of<std::int64_t>({2}, {-1, -2})});
  EXPECT_EQ(out[0].toInt64s(), (std::vector<std::int64_t>{lowest, -3}));
  EXPECT_EQ(out[1].toInt64s(), (std::vector<std::int64_t>{lowest, -3}));
}

TEST(GraphAnalysis, SliceStepsOfAnySize) {
  // Steps beyond the axis take the first element only, in either direction.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[6] x) => (float[1] forward, float[1] backward) {
      forward = Slice(x, one, six, zero, up)
      backward = Slice(x, four, minusTen, zero, down)
    }
  )";
  auto ints = [](std::int64_t v) { return Tensor::of<std::int64_t>({1}, {v}); };
  Plan plan(Graph::read(test::modelFromText(text, {{"one", ints(1)},
                                                   {"six", ints(6)},
                                                   {"zero", ints(0)},
                                                   {"up", ints(highest)},
                                                   {"four", ints(4)},
                                                   {"minusTen", ints(-10)},
                                                   {"down", ints(lowest)}}))
                .intoTyped());
  Session session(plan);
  // forward starts at 1 and ends at 6; adding the step 2^63 - 1 to 1 would overflow, so a plain
  // walk of the index cannot find where to stop. backward starts at 4, its end of -10 is clamped
  // to before the first element, and the lowest step, whose negation does not fit either, leaves
  // just element 4.
  const auto out = session.run({Tensor::of<float>({6}, {0, 1, 2, 3, 4, 5})});
  EXPECT_TRUE(test::tensorsNear(out[0], Tensor::of<float>({1}, {1})));
  EXPECT_TRUE(test::tensorsNear(out[1], Tensor::of<float>({1}, {4})));
}

TEST(GraphAnalysis, SymbolsPrintInShapes) {
  SymbolTable table;
  const Symbol s = table.symbol("S");
  EXPECT_EQ(table.symbol("S"), s);
  EXPECT_EQ(toString(DimShape{1, 1, s, 32}, table), "1,1,S,32");
  EXPECT_EQ(toString(DimShape{Dim(s) + Dim(2), Dim(s) * Dim(2) - Dim(1), Dim::unknown()}, table), "S+2,2*S-1,?");
}

TEST(GraphAnalysis, DeclaredOutputsBindUnlessIgnored) {
  // The file says 100 frames; the inputs declared here have 7.
  const std::string bytes = test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 100, 4] x) => (float[1, 100, 4] y) { y = Relu(x) }
  )");
  {
    Graph graph = Graph::read(bytes);
    graph.setInputFact(0, DataType::float32, {1, 7, 4});
    // The declared output asks for 100 frames where Relu yields 7. The throw must leave the graph
    // usable, since the same object is analysed again just below.
    EXPECT_THROW(graph.intoTyped(), OnnxError);
    // Carrying on logs the conflict and keeps what the graph computes.
    const auto notes = graph.analyse(AnalysisMode::carryOn);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].node, "y");
  }
  // With the file's output facts dropped, the symbolic length S can flow through to the output
  // without meeting the declared 100.
  Graph graph = Graph::read(bytes, ReadOptions{.ignoreOutputFacts = true});
  const Symbol s = graph.symbol("S");
  graph.setInputFact(0, DataType::float32, {1, s, 4});
  EXPECT_EQ(toString(*graph.intoTyped().outputFact(0).shape, graph.symbols()), "1,S,4");
}

TEST(GraphEditing, InputsAndOutputsAreChosenByName) {
  Graph graph = Graph::read(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[4] a, float[4] b) => (float[4] y, float[4] z) {
      s = Add(a, b)
      y = Relu(s)
      z = Neg(s)
    }
  )"));
  // The order given here becomes the order in which the session takes its inputs and returns its
  // outputs. s is an intermediate value of the model, yet it can be chosen as an output; y is no
  // longer wanted, so the Relu that makes it is dropped when the graph is typed.
  graph.selectInputs({"b", "a"});
  graph.selectOutputs({"z", "s"});
  EXPECT_EQ(graph.inputNames(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(graph.outputNames(), (std::vector<std::string>{"z", "s"}));
  TypedGraph typed = graph.intoTyped();
  // The unused Relu is gone.
  EXPECT_EQ(typed.nodes().size(), 2u);
  Session session{Plan(typed)};
  // b comes first, then a: the sum is {2, 3, 4, 5}, and out[0] is its negation z.
  auto out = session.run({Tensor::of<float>({4}, {1, 1, 1, 1}), Tensor::of<float>({4}, {1, 2, 3, 4})});
  EXPECT_TRUE(test::tensorsNear(out[0], Tensor::of<float>({4}, {-2, -3, -4, -5})));
  EXPECT_THROW(graph.selectOutputs({"nothing"}), OnnxError);
  // An intermediate value as input cuts off what computes it.
  Graph cut = Graph::read(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[4] a) => (float[4] y) {
      s = Exp(a)
      y = Relu(s)
    }
  )"));
  // s now enters from outside, so Exp and the input a are no longer needed. Its type and shape are
  // stated by hand because the model text declares none for an intermediate value.
  cut.selectInputs({"s"});
  cut.setInputFact(0, DataType::float32, {4});
  TypedGraph typedCut = cut.intoTyped();
  EXPECT_EQ(typedCut.nodes(), (std::vector<std::pair<std::string, std::string>>{{"y", "Relu"}}));
}

TEST(GraphEditing, AddedNodesMergeChannels) {
  // The mean of a mask over its channels: a sum kept with length 1, times
  // a constant of 1 / channels.
  Graph graph = Graph::read(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[4, 1, 3, 2] x) => (float[4, 1, 3, 2] m) { m = Sigmoid(x) }
  )"));
  TypedGraph typed = graph.intoTyped();
  const std::string mask = typed.outputNames()[0];
  // The added nodes refer to values by name, so each has to come after the nodes that make its
  // operands: the sum and the constant first, then their product. Reducing axis 0 of [4, 1, 3, 2]
  // keeps it with length 1, and 0.25 is one over the 4 channels.
  typed.addReduce("reduce_mask_sum", ReduceKind::sum, mask, {0});
  typed.addConstant("ch", Tensor::of<float>({1, 1, 1, 1}, {0.25f}));
  typed.addMul("reduce_mask_div_ch", "reduce_mask_sum", "ch");
  typed.selectOutputs({"reduce_mask_div_ch"});
  EXPECT_EQ(toString(*typed.outputFact(0).shape, typed.symbols()), "1,1,3,2");
  EXPECT_EQ(typed.fact("ch").value->data<float>()[0], 0.25f);
  typed.optimise();
  Session session{Plan(typed)};
  const Tensor x = test::randomTensor({4, 1, 3, 2}, 5);
  const Tensor y = session.run({x})[0];
  // Past the channel axis there are 1 * 3 * 2 = 6 positions, so element i of channel c sits at c *
  // 6 + i.
  for (int i = 0; i < 6; ++i) {
    float sum = 0;
    for (int c = 0; c < 4; ++c) sum += 1.0f / (1.0f + std::exp(-x.data<float>()[c * 6 + i]));
    EXPECT_NEAR(y.data<float>()[i], sum / 4, 1e-6);
  }
  // An operand name the graph does not know is refused with an OnnxError when the node is added,
  // not later at planning.
  EXPECT_THROW(typed.addMul("bad", "reduce_mask_sum", "nothing"), OnnxError);
  try {
    typed.addNode("wrong", "MatMul", {"ch", "reduce_mask_sum"});
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.node(), "wrong");
  }
}

TEST(GraphOptimisation, FusionsKeepResults) {
  // Convolution, batch normalisation and Relu; a matrix product with a
  // transposed operand and a bias; x * sigmoid(x).
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 3, 8, 8] x, float[5, 6] a) => (float[1, 4, 8, 8] y, float[5, 7] z) {
      p = Pad(x, pads)
      c = Conv(p, w)
      n = BatchNormalization(c, scale, shift, mean, var)
      y = Relu(n)
      bt = Transpose(bw)
      mm = MatMul(a, bt)
      mb = Add(mm, bias)
      sg = Sigmoid(mb)
      z = Mul(mb, sg)
    }
  )";
  Tensor var = test::randomTensor({4}, 6);
  // Random variances can be negative, and batch normalisation takes their square root, so they are
  // folded to positive values of at least 0.1.
  for (float& v : var.values<float>()) v = std::fabs(v) + 0.1f;
  const std::string bytes = test::modelFromText(
      text, {{"pads", Tensor::of<std::int64_t>({8}, {0, 0, 1, 1, 0, 0, 1, 1})},
             {"w", test::randomTensor({4, 3, 3, 3}, 1)},
             {"scale", test::randomTensor({4}, 2)},
             {"shift", test::randomTensor({4}, 3)},
             {"mean", test::randomTensor({4}, 4)},
             {"var", var},
             {"bw", test::randomTensor({7, 6}, 7)},
             {"bias", test::randomTensor({7}, 8)}});
  const TypedGraph plain = Graph::read(bytes).intoTyped();
  TypedGraph fused = plain;
  fused.optimise();
  EXPECT_LT(fused.nodes().size(), plain.nodes().size());
  // The nine nodes of the text become three. Pad, batch normalisation and Relu go into the
  // convolution; the transpose of bw and the bias go into the matrix product; Sigmoid and Mul
  // become one swish.
  EXPECT_EQ(fused.nodes().size(), 3u) << "conv, matmul, swish";
  Session a{Plan(plain)};
  Session b{Plan(fused)};
  const std::vector<Tensor> inputs{test::randomTensor({1, 3, 8, 8}, 9), test::randomTensor({5, 6}, 10)};
  const auto expected = a.run(inputs);
  const Tensor y = expected[0].clone();
  const Tensor z = expected[1].clone();
  const auto got = b.run(inputs);
  // The tolerance is above zero because taking the normalisation into the convolution can change
  // where values are rounded.
  EXPECT_TRUE(test::tensorsNear(got[0], y, 1e-5, 1e-4));
  EXPECT_TRUE(test::tensorsNear(got[1], z, 1e-5, 1e-4));
}

// A convolution's output summed with another value of its shape (a residual
// block) becomes one node with the Relu after it, bit for bit the values of
// the three, on the road by kernel taps (enough channels) and on the others
// (few channels, a one-channel input), with and without a bias, the
// convolution on either side of the sum, on one thread and on three. A sum
// that broadcasts, or a convolution also read elsewhere, stays as it was.
TEST(GraphOptimisation, ResidualSumsTakenIntoConvolutionsKeepTheirValues) {
  struct Case {
    const char* name;
    std::int64_t channels, height, width, filters, kernel, stride;
    bool bias, convFirst;
  };
  const Case cases[] = {
      {"by taps, bias, odd width", 8, 7, 37, 16, 3, 1, true, true},
      {"by taps, strided, no bias, conv second", 12, 9, 21, 24, 3, 2, false, false},
      {"by taps, 1x1 strided", 16, 6, 13, 32, 1, 2, true, false},
      {"few channels", 3, 5, 11, 16, 3, 1, true, true},
      {"one input channel, few filters", 1, 4, 9, 4, 3, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Half the kernel as padding keeps the size at stride 1 for the odd kernels used here. With
    // stride 2, the 9 x 21 input under a 3 x 3 kernel gives (9 + 2 - 3) / 2 + 1 = 5 rows and (21 +
    // 2 - 3) / 2 + 1 = 11 columns; the second input r must have exactly this shape, or the sum
    // would not be element for element.
    const std::int64_t pad = c.kernel / 2;
    const std::int64_t oh = (c.height + 2 * pad - c.kernel) / c.stride + 1, ow = (c.width + 2 * pad - c.kernel) / c.stride + 1;
    const auto dims = [](std::initializer_list<std::int64_t> d) {
      std::string out;
      for (auto v : d) out += (out.empty() ? "" : ", ") + std::to_string(v);
      return out;
    };
    const std::string conv = std::string("c = Conv <pads = [") + dims({pad, pad, pad, pad}) + "], strides = [" +
                             dims({c.stride, c.stride}) + "]> (x, w" + (c.bias ? ", b)" : ")");
    const std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                             "g (float[2, " + dims({c.channels, c.height, c.width}) + "] x, float[2, " +
                             dims({c.filters, oh, ow}) + "] r) => (float[2, " + dims({c.filters, oh, ow}) +
                             "] y) {\n" + conv + "\n" + (c.convFirst ? "s = Add(c, r)\n" : "s = Add(r, c)\n") +
                             "y = Relu(s)\n}\n";
    test::Initializers constants{{"w", test::randomTensor({c.filters, c.channels, c.kernel, c.kernel}, 1)}};
    if (c.bias) constants.emplace_back("b", test::randomTensor({c.filters}, 2));
    const std::string bytes = test::modelFromText(text, constants);
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    ASSERT_EQ(fused.nodes().size(), 1u);
    // The merged node keeps the type Conv, so the node count is what shows that the sum and the
    // Relu were taken in.
    EXPECT_EQ(fused.nodes()[0].second, "Conv");
    const std::vector<Tensor> inputs{test::randomTensor({2, c.channels, c.height, c.width}, 3),
                                     test::randomTensor({2, c.filters, oh, ow}, 4)};
    Session a{Plan(plain)};
    const Tensor expected = a.run(inputs)[0].clone();
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " thread(s)");
      Session b{Plan(fused, PlanOptions{threads})};
      const Tensor got = b.run(inputs)[0].clone();
      ASSERT_EQ(got.shape(), expected.shape());
      // Comparing bytes is stricter than comparing floats: 0 and -0 would count as different here.
      // The shapes are asserted equal first, so both buffers hold the same number of elements.
      EXPECT_EQ(std::memcmp(got.rawData(), expected.rawData(), got.byteSize()), 0);
    }
  }
  // A network of many such blocks, other sums fused before them in the same
  // rounds (biases after products): every block becomes one node.
  {
    std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                       "g (float[1, 8, 4, 6] x0, float[3, 5] a) => (float[1, 8, 4, 6] x12, float[3, 4] z) {\n"
                       "m = MatMul(a, p)\nz = Add(m, q)\n";
    // Block i computes x(i+1) = Relu(x(i) + c(i)), so its input is read twice, by the convolution
    // and by the sum, and its output feeds the next block. With i from 0 to 11 the chain ends at
    // x12, the name the header declares as output.
    for (int i = 0; i < 12; ++i) {
      const std::string n = std::to_string(i), next = std::to_string(i + 1);
      text += "c" + n + " = Conv <pads = [1, 1, 1, 1]> (x" + n + ", w)\ns" + n + " = Add(x" + n + ", c" + n + ")\nx" +
              next + " = Relu(s" + n + ")\n";
    }
    text += "}\n";
    TypedGraph typed = Graph::read(test::modelFromText(text, {{"w", test::randomTensor({8, 8, 3, 3}, 6, 0.1f)},
                                                              {"p", test::randomTensor({5, 4}, 7)},
                                                              {"q", test::randomTensor({4}, 8)}}))
                           .intoTyped();
    typed.optimise();
    // The 12 blocks of three nodes and the product with its sum make 38 nodes in the text; 12 + 1
    // are left.
    EXPECT_EQ(typed.nodes().size(), 13u) << "one per block and the product with its bias";
  }
  // Left as they are: a sum that broadcasts its other operand, and a
  // convolution that is also an output.
  const char* kept[] = {
      R"(<ir_version: 8, opset_import: ["" : 17]>
         g (float[1, 8, 5, 5] x, float[1, 16, 1, 5] r) => (float[1, 16, 5, 5] y) {
           c = Conv <pads = [1, 1, 1, 1]> (x, w)
           y = Add(c, r)
         })",
      R"(<ir_version: 8, opset_import: ["" : 17]>
         g (float[1, 8, 5, 5] x, float[1, 16, 5, 5] r) => (float[1, 16, 5, 5] y, float[1, 16, 5, 5] c) {
           c = Conv <pads = [1, 1, 1, 1]> (x, w)
           y = Add(c, r)
         })",
  };
  for (const char* text : kept) {
    TypedGraph typed = Graph::read(test::modelFromText(text, {{"w", test::randomTensor({16, 8, 3, 3}, 5)}})).intoTyped();
    typed.optimise();
    // Two nodes means nothing was merged. In the first model r has height 1 against the
    // convolution's 5, so the sum is not element for element; in the second, c must still be
    // delivered as an output.
    EXPECT_EQ(typed.nodes().size(), 2u);
  }
}

// A strided convolution of one channel into many filters and the strided
// depthwise one after it (a subsampling's first layers) become one node,
// bit for bit the values of the two with their Relus, on one thread and on
// three (bands of rows that share an input row), with and without biases,
// for filter counts that fill the row kernels' blocks unevenly, odd widths,
// kernels of other sizes and strides, an output larger than the caches
// (stored past them where its rows lie on a vector's bounds), and a
// depthwise kernel too wide for the row kernels (the two kernels one after
// the other). One whose middle
// value something else reads, or that is not strided, stays two nodes.
TEST(GraphOptimisation, SubsamplingConvolutionPairsKeepTheirValues) {
  // k1, s1 and p1 are the kernel, stride and pad of the first convolution, the same in both
  // directions. The depthwise one may have a kernel of unequal sides, kh2 x kw2, under one stride
  // s2 and one pad p2. relu1 and relu2 say whether a Relu follows the first and the second
  // convolution.
  struct Case {
    const char* name;
    std::int64_t batch, height, width, filters;
    std::int64_t k1, s1, p1, kh2, kw2, s2, p2;
    bool bias, relu1, relu2;
  };
  const Case cases[] = {
      {"an encoder's layers, small", 1, 61, 128, 16, 3, 2, 1, 3, 3, 2, 1, true, true, false},
      {"ten filters, odd widths, both Relus, no bias", 1, 40, 141, 10, 3, 2, 1, 3, 3, 2, 1, false, true, true},
      {"seven filters, two images, no Relu", 2, 23, 37, 7, 3, 2, 1, 3, 3, 2, 1, true, false, false},
      {"a 5 x 5 depthwise kernel, no pads", 1, 50, 90, 12, 3, 2, 0, 5, 5, 2, 0, true, true, false},
      {"a 2 x 2 depthwise kernel at stride 3", 1, 45, 66, 8, 3, 2, 1, 2, 2, 3, 0, true, true, true},
      {"a depthwise kernel 9 wide", 1, 30, 80, 9, 3, 2, 1, 3, 9, 2, 4, true, true, false},
      {"outputs stored past the caches, odd rows among them", 1, 1001, 259, 64, 3, 2, 1, 3, 3, 2, 1, true, true,
       false},
      {"two images of several chunks of rows, a group of six filters", 2, 301, 64, 30, 3, 2, 1, 3, 3, 2, 1, true, true,
       false},
  };
  const auto dims = [](std::initializer_list<std::int64_t> d) {
    std::string out;
    for (auto v : d) out += (out.empty() ? "" : ", ") + std::to_string(v);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sizes round down at each stage. For the 61 x 128 case the first convolution gives 31 x 64,
    // from (61 + 2 - 3) / 2 + 1 and (128 + 2 - 3) / 2 + 1, and the depthwise one 16 x 32. The
    // header of the model declares the final sizes, and the plain graph's result is checked
    // against them.
    const std::int64_t h1 = (c.height + 2 * c.p1 - c.k1) / c.s1 + 1, w1 = (c.width + 2 * c.p1 - c.k1) / c.s1 + 1;
    const std::int64_t h2 = (h1 + 2 * c.p2 - c.kh2) / c.s2 + 1, w2 = (w1 + 2 * c.p2 - c.kw2) / c.s2 + 1;
    std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                       "g (float[" + dims({c.batch, 1, c.height, c.width}) + "] x) => (float[" +
                       dims({c.batch, c.filters, h2, w2}) + "] y) {\n";
    // The second convolution reads r whatever the case. With a Relu the first writes a and the
    // Relu turns a into r; without one the first writes r itself. The names d and y do the same
    // for the end of the model.
    text += std::string(c.relu1 ? "a" : "r") + " = Conv <pads = [" + dims({c.p1, c.p1, c.p1, c.p1}) +
            "], strides = [" + dims({c.s1, c.s1}) + "]> (x, w1" + (c.bias ? ", b1)\n" : ")\n");
    if (c.relu1) text += "r = Relu(a)\n";
    text += std::string(c.relu2 ? "d" : "y") + " = Conv <group = " + std::to_string(c.filters) + ", pads = [" +
            dims({c.p2, c.p2, c.p2, c.p2}) + "], strides = [" + dims({c.s2, c.s2}) + "]> (r, w2" +
            (c.bias ? ", b2)\n" : ")\n");
    text += c.relu2 ? "y = Relu(d)\n}\n" : "}\n";
    test::Initializers constants{{"w1", test::randomTensor({c.filters, 1, c.k1, c.k1}, 1)},
                                 {"w2", test::randomTensor({c.filters, 1, c.kh2, c.kw2}, 2)}};
    if (c.bias) {
      constants.emplace_back("b1", test::randomTensor({c.filters}, 3));
      constants.emplace_back("b2", test::randomTensor({c.filters}, 4));
    }
    const std::string bytes = test::modelFromText(text, constants);
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    ASSERT_EQ(fused.nodes().size(), 1u);
    EXPECT_EQ(fused.nodes()[0].second, "ConvPair");
    const std::vector<Tensor> inputs{test::randomTensor({c.batch, 1, c.height, c.width}, 5)};
    Session a{Plan(plain)};
    const Tensor expected = a.run(inputs)[0].clone();
    ASSERT_EQ(expected.shape(), (Shape{c.batch, c.filters, h2, w2}));
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " thread(s)");
      Session b{Plan(fused, PlanOptions{threads})};
      const Tensor got = b.run(inputs)[0].clone();
      ASSERT_EQ(got.shape(), expected.shape());
      EXPECT_EQ(std::memcmp(got.rawData(), expected.rawData(), got.byteSize()), 0);
    }
  }
  // Left as two: the Relu's output also a graph output, also read by
  // another node, a first convolution not strided, one of two channels.
  const std::string head = "<ir_version: 8, opset_import: [\"\" : 17]>\n";
  const std::string kept[] = {
      head + "g (float[1, 1, 20, 20] x) => (float[1, 8, 5, 5] y, float[1, 8, 10, 10] r) {\n"
             "a = Conv <pads = [1, 1, 1, 1], strides = [2, 2]> (x, w1)\nr = Relu(a)\n"
             "y = Conv <group = 8, pads = [1, 1, 1, 1], strides = [2, 2]> (r, w2)\n}\n",
      head + "g (float[1, 1, 20, 20] x) => (float[1, 8, 5, 5] y, float[1, 8, 10, 10] z) {\n"
             "a = Conv <pads = [1, 1, 1, 1], strides = [2, 2]> (x, w1)\nr = Relu(a)\nz = Sigmoid(r)\n"
             "y = Conv <group = 8, pads = [1, 1, 1, 1], strides = [2, 2]> (r, w2)\n}\n",
      head + "g (float[1, 1, 20, 20] x) => (float[1, 8, 10, 10] y) {\n"
             "a = Conv <pads = [1, 1, 1, 1]> (x, w1)\nr = Relu(a)\n"
             "y = Conv <group = 8, pads = [1, 1, 1, 1], strides = [2, 2]> (r, w2)\n}\n",
  };
  for (const std::string& text : kept) {
    TypedGraph typed = Graph::read(test::modelFromText(text, {{"w1", test::randomTensor({8, 1, 3, 3}, 6)},
                                                              {"w2", test::randomTensor({8, 1, 3, 3}, 7)}}))
                           .intoTyped();
    typed.optimise();
    // The number of nodes left is not fixed here, since a Relu may still join its convolution;
    // what matters is that the two convolutions are not paired.
    for (const auto& [name, type] : typed.nodes()) EXPECT_NE(type, "ConvPair") << name;
  }
  {
    // This model stands apart from the list because its input has two channels, so w1 needs the
    // shape {8, 2, 3, 3} where the others share {8, 1, 3, 3}.
    TypedGraph typed =
        Graph::read(test::modelFromText(head + "g (float[1, 2, 20, 20] x) => (float[1, 8, 5, 5] y) {\n"
                                               "a = Conv <pads = [1, 1, 1, 1], strides = [2, 2]> (x, w1)\n"
                                               "r = Relu(a)\n"
                                               "y = Conv <group = 8, pads = [1, 1, 1, 1], strides = [2, 2]> (r, w2)\n}\n",
                                        {{"w1", test::randomTensor({8, 2, 3, 3}, 6)},
                                         {"w2", test::randomTensor({8, 1, 3, 3}, 7)}}))
            .intoTyped();
    typed.optimise();
    for (const auto& [name, type] : typed.nodes()) EXPECT_NE(type, "ConvPair") << name;
  }
}

// The erf GELU after a convolution or an instance norm (a signal encoder's)
// is written by that node with the values of its five nodes, the constants
// on either side; one whose input is also an output becomes one ErfGelu
// node of the same values, and one whose constant is another stays as it
// was.
TEST(GraphOptimisation, ConvolutionsWriteTheirErfGelu) {
  // Five blocks follow the form half * x * (1 + erf(x * constant)), with the operands of the
  // products and sums in varying order. Their output lengths agree although c3 has another kernel:
  // (61 - 3) / 2 + 1 = 30 for 3 taps without pads, and (61 + 2 - 4) / 2 + 1 = 30 for 4 taps with
  // pads of 1.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 3, 61] x) => (float[1, 20, 30] y, float[1, 20, 30] z, float[1, 20, 30] c2, float[1, 20, 30] u, float[1, 20, 30] v,
           float[1, 20, 30] r) {
      c1 = Conv<strides = [2]>(x, w, b)
      a1 = Mul(c1, invSqrt2)
      e1 = Erf(a1)
      p1 = Add(e1, one)
      h1 = Mul(c1, p1)
      y = Mul(h1, half)
      c2 = Conv<strides = [2]>(x, w, b)
      a2 = Mul(invSqrt2, c2)
      e2 = Erf(a2)
      p2 = Add(one, e2)
      h2 = Mul(p2, c2)
      z = Mul(half, h2)
      c3 = Conv<strides = [2], pads = [1, 1]>(x, w3)
      a3 = Mul(c3, invSqrt2)
      e3 = Erf(a3)
      p3 = Add(e3, one)
      h3 = Mul(p3, c3)
      u = Mul(h3, half)
      c4 = Conv<strides = [2]>(x, w, b)
      a4 = Mul(c4, notQuite)
      e4 = Erf(a4)
      p4 = Add(e4, one)
      h4 = Mul(c4, p4)
      v = Mul(h4, half)
      c5 = Conv<strides = [2]>(x, w)
      n5 = InstanceNormalization(c5, scale, shift)
      a5 = Mul(n5, invSqrt2)
      e5 = Erf(a5)
      p5 = Add(e5, one)
      h5 = Mul(n5, p5)
      r = Mul(h5, half)
    }
  )";
  const auto scalar = [](float v) { return Tensor::of<float>({1}, {v}); };
  const std::string bytes = test::modelFromText(
      text, {{"w", test::randomTensor({20, 3, 3}, 1)},
             {"b", test::randomTensor({20}, 2)},
             {"w3", test::randomTensor({20, 3, 4}, 3)},
             {"invSqrt2", scalar(0.70710678118654752440f)},
             {"notQuite", scalar(0.7071f)},
             {"scale", test::randomTensor({20}, 4)},
             {"shift", test::randomTensor({20}, 5)},
             {"one", scalar(1.0f)},
             {"half", scalar(0.5f)}});
  const TypedGraph plain = Graph::read(bytes).intoTyped();
  TypedGraph fused = plain;
  fused.optimise();
  std::size_t convs = 0, erfs = 0, norms = 0, gelus = 0;
  for (const auto& [name, type] : fused.nodes()) {
    convs += type == "Conv";
    erfs += type == "Erf";
    norms += type == "InstanceNormalization";
    gelus += type == "ErfGelu";
  }
  // The GELUs of c1 and c3 vanish into their convolutions and that of n5 into the norm, so no node
  // of their own is left for them. c4 multiplies by 0.7071 instead of the float nearest to 1 /
  // sqrt(2), so treating it as a GELU would change its values.
  EXPECT_EQ(convs, 5u);
  EXPECT_EQ(norms, 1u);
  EXPECT_EQ(erfs, 1u) << "the GELU of c4 (another constant) stays";
  EXPECT_EQ(gelus, 1u) << "the GELU of c2 (an output) is one node";
  Session a{Plan(plain)};
  Session b{Plan(fused)};
  const std::vector<Tensor> inputs{test::randomTensor({1, 3, 61}, 9)};
  std::vector<Tensor> expected;
  // The values are cloned out of the first session before the second one runs; the tolerance of
  // zero below then demands equal values.
  for (const Tensor& t : a.run(inputs)) expected.push_back(t.clone());
  const auto got = b.run(inputs);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(test::tensorsNear(got[i], expected[i], 0, 0)) << "output " << i;
  }
}

// Two products summed become one node whose values are bit for bit those
// of the three (each product rounded before the sum), under every
// broadcast, and a float16 operand widened for it is read as it is held; a
// product that is also an output stays its own node.
// Transposes of other axes than a matrix's two (attention's heads) are
// read and written in place by the products around them, with the values
// of the transposes done apart: on either operand, both, the output, with
// the flag of a last-two swap beside them, batches broadcast, a constant
// right operand and a bias, and products large enough to be split over
// threads. A transpose that moves the last axis off the matrix, or is also
// read elsewhere, stays.
TEST(GraphOptimisation, TransposesTakenIntoProductsKeepTheirValues) {
  using Ints = std::vector<std::int64_t>;
  // The fields describe optional steps around one MatMul, applied in this order: permA and permB
  // on the inputs, swapB on b after permB, the bias after the product, and permY last. An empty
  // permutation leaves its step out.
  struct Case {
    const char* name;
    Shape a, b;             // the inputs
    Ints permA, permB;      // transposes of them before the product (empty: none)
    bool swapB;             // then a swap of b's last two axes
    Ints permY;             // a transpose of the product
    bool constantB, bias;   // b an initializer, a bias added to the product
    bool readElsewhere;     // the transposed a is also an output
    int transposesLeft;
  };
  // In the first case a becomes [2, 3, 5, 4] under {0, 2, 1, 3} and b becomes [2, 3, 4, 5] under
  // {0, 2, 3, 1}, so the product is [2, 3, 5, 5]: one 5 x 5 matrix for each of 2 batches and 3
  // heads.
  const Case cases[] = {
      {"q k^T of heads", {2, 5, 3, 4}, {2, 5, 3, 4}, {0, 2, 1, 3}, {0, 2, 3, 1}, false, {}, false, false, false, 0},
      {"p v of heads, heads joined", {2, 3, 5, 5}, {2, 5, 3, 4}, {}, {0, 2, 1, 3}, false, {0, 2, 1, 3}, false, false,
       false, 0},
      {"the heads of b, then their last two swapped", {2, 3, 5, 4}, {2, 5, 3, 4}, {}, {0, 2, 1, 3}, true, {}, false,
       false, false, 0},
      {"a read transposed through its axes", {3, 6, 2}, {3, 4}, {1, 2, 0}, {}, false, {}, false, false, false, 0},
      {"a broadcast over b's batches", {1, 5, 3, 4}, {2, 3, 4, 6}, {0, 2, 1, 3}, {}, false, {}, false, false, false, 0},
      {"constant weights keep their packing and bias", {4, 2, 6}, {6, 5}, {1, 0, 2}, {}, false, {1, 0, 2}, true, true,
       false, 2},
      {"heads split over threads", {1, 96, 4, 64}, {1, 96, 4, 64}, {0, 2, 1, 3}, {0, 2, 3, 1}, false, {0, 2, 1, 3},
       false, false, false, 0},
      {"each head's product split over threads", {1, 192, 2, 64}, {1, 192, 2, 64}, {0, 2, 1, 3}, {0, 2, 3, 1}, false,
       {0, 2, 1, 3}, false, false, false, 0},
      {"an output transpose moving the columns", {2, 3, 5, 4}, {2, 3, 4, 6}, {}, {}, false, {0, 1, 3, 2}, false, false,
       false, 1},
      {"a transpose also read elsewhere", {2, 5, 3, 4}, {2, 3, 4, 6}, {0, 2, 1, 3}, {}, false, {}, false, false, true, 1},
  };
  // Axis i of the result has the length of axis perm[i] of s, as Transpose defines it: {3, 6, 2}
  // under {1, 2, 0} becomes {6, 2, 3}.
  auto permuted = [](const Shape& s, const Ints& perm) {
    if (perm.empty()) return s;
    Shape out;
    for (const std::int64_t d : perm) out.push_back(s[static_cast<std::size_t>(d)]);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ModelBuilder m;
    std::uint32_t seed = 1;
    m.input("a", DataType::float32, {c.a.begin(), c.a.end()});
    std::vector<Tensor> inputs{test::randomTensor(c.a, seed++)};
    if (c.constantB) {
      m.initializer("b", test::randomTensor(c.b, seed++));
    } else {
      m.input("b", DataType::float32, {c.b.begin(), c.b.end()});
      inputs.push_back(test::randomTensor(c.b, seed++));
    }
    std::string a = "a", b = "b";
    if (!c.permA.empty()) {
      m.node("Transpose", {a}, {"at"}, Attributes{{"perm", c.permA}});
      a = "at";
    }
    Shape bs = permuted(c.b, c.permB);
    if (!c.permB.empty()) {
      m.node("Transpose", {b}, {"bt"}, Attributes{{"perm", c.permB}});
      b = "bt";
    }
    if (c.swapB) {
      Ints swap(bs.size());
      for (std::size_t d = 0; d < swap.size(); ++d) swap[d] = static_cast<std::int64_t>(d);
      // The permutation starts as the identity and has its last two entries exchanged, so it swaps
      // the matrix axes whatever the rank: rank 4 gives {0, 1, 3, 2}.
      std::swap(swap[swap.size() - 1], swap[swap.size() - 2]);
      m.node("Transpose", {b}, {"bs"}, Attributes{{"perm", swap}});
      bs = permuted(bs, swap);
      b = "bs";
    }
    m.node("MatMul", {a, b}, {"p"});
    std::string y = "p";
    if (c.bias) {
      // The bias has one value per column of the product, and the columns are the last axis of b
      // after its transposes.
      m.initializer("bias", test::randomTensor({bs.back()}, seed++));
      m.node("Add", {y, "bias"}, {"pb"});
      y = "pb";
    }
    const Shape as = permuted(c.a, c.permA);
    Shape product;
    const std::size_t batch = std::max(as.size(), bs.size()) - 2;
    for (std::size_t d = 0; d < batch; ++d) {
      // Batch axes are aligned from the right, and a missing one counts as 1. da and db are
      // unsigned and wrap when an operand has fewer axes, so the next line tests for that before
      // indexing. For a of shape [6, 2, 3] and b of [3, 4], batch is 1, and at d = 0 b has no such
      // axis: ea = 6, eb = 1, and the product is [6, 2, 4].
      const std::size_t da = d + as.size() - 2 - batch, db = d + bs.size() - 2 - batch;
      const std::int64_t ea = d + as.size() >= 2 + batch ? as[da] : 1, eb = d + bs.size() >= 2 + batch ? bs[db] : 1;
      product.push_back(std::max(ea, eb));
    }
    product.push_back(as[as.size() - 2]);
    product.push_back(bs.back());
    if (!c.permY.empty()) {
      m.node("Transpose", {y}, {"y"}, Attributes{{"perm", c.permY}});
      y = "y";
    }
    const Shape ys = permuted(product, c.permY);
    m.output(y, DataType::float32, {ys.begin(), ys.end()});
    // The extra output comes after y, so index 0 of the results is still the product.
    if (c.readElsewhere) m.outputOfRank("at", DataType::float32, static_cast<int>(c.a.size()));
    const std::string bytes = m.bytes();
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    int transposes = 0;
    for (const auto& [name, type] : fused.nodes()) transposes += type == "Transpose";
    // The count covers the transposes that have to stay: two with constant weights, one that moves
    // the columns of the product, and one that a graph output also reads.
    EXPECT_EQ(transposes, c.transposesLeft);
    Session pa{Plan(plain)};
    const Tensor expected = pa.run(inputs)[0].clone();
    ASSERT_EQ(expected.shape(), ys);
    for (int threads : {1, 3}) {
      SCOPED_TRACE(testing::Message() << threads << " thread(s)");
      Session pb{Plan(fused, PlanOptions{threads})};
      const Tensor got = pb.run(inputs)[0].clone();
      EXPECT_TRUE(test::tensorsNear(got, expected, 1e-6, 1e-5));
    }
  }
}

TEST(GraphOptimisation, TwoProductsSummedKeepTheirValues) {
  struct Case {
    const char* what;
    Shape a, b, c, d, out;
    // When set, the graph's input is a float16 value h, and a Cast makes a from it.
    bool halfA = false;  // a widened from float16 by a cast
  };
  const Case cases[] = {
      {"a cache blended with a new entry by masks", {1, 2, 5, 8}, {1, 1, 5, 1}, {1, 2, 1, 8}, {1, 1, 5, 1},
       {1, 2, 5, 8}},
      {"a float16 cache blended", {1, 2, 5, 8}, {1, 1, 5, 1}, {1, 2, 1, 8}, {1, 1, 5, 1}, {1, 2, 5, 8}, true},
      {"all of one shape", {2, 3, 4}, {2, 3, 4}, {2, 3, 4}, {2, 3, 4}, {2, 3, 4}},
      {"scalars and rows", {2, 3, 4}, {1}, {4}, {2, 3, 1}, {2, 3, 4}},
      {"an output wider than every operand", {2, 1, 4}, {1, 3, 1}, {2, 3, 1}, {1, 1, 4}, {2, 3, 4}},
  };
  auto dims = [](const Shape& s) {
    std::string text;
    for (std::size_t i = 0; i < s.size(); ++i) text += (i ? ", " : "") + std::to_string(s[i]);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool productIsOutput : {false, true}) {
      // x is declared as an output with the shape of a, which holds when a already has the full
      // shape of the result. The last case, where a is [2, 1, 4] and the result [2, 3, 4], is
      // skipped.
      if (productIsOutput && c.a != c.out) continue;
      const std::string text = R"(
        <ir_version: 8, opset_import: ["" : 17]>
        g ()" + std::string(c.halfA ? "float16[" : "float[") + dims(c.a) + "] " + (c.halfA ? "h" : "a") +
                               ", float[" + dims(c.b) + "] b, float[" + dims(c.c) + "] c, float[" + dims(c.d) +
                               "] d) => (float[" + dims(c.out) + "] z" +
                               (productIsOutput ? ", float[" + dims(c.a) + "] x" : std::string()) + R"() {
          )" + (c.halfA ? "a = Cast<to = 1>(h)" : "") + R"(
          x = Mul(a, b)
          y = Mul(c, d)
          z = Add(x, y)
        }
      )";
      const TypedGraph plain = Graph::read(test::modelFromText(text, {})).intoTyped();
      TypedGraph fused = plain;
      fused.optimise();
      if (productIsOutput) {
        // With x as an output, both products and the sum remain, and so does the cast where there
        // is one.
        EXPECT_EQ(fused.nodes().size(), c.halfA ? 4u : 3u);
      } else {
        ASSERT_EQ(fused.nodes().size(), 1u);
        EXPECT_EQ(fused.nodes()[0].second, "MulAdd");
      }
      // Magnitudes far apart, so that a product summed unrounded (a fused
      // multiply-add) would differ in its last bits.
      std::vector<Tensor> inputs;
      std::uint32_t seed = 20;
      for (const Shape* s : {&c.a, &c.b, &c.c, &c.d}) {
        Tensor t = test::randomTensor(*s, seed++);
        // seed has already been advanced, so it is 21 to 24 here and the exponents are -9, -6, -3
        // and 0: the scale of a * b is then 2^-12 times that of c * d.
        for (float& v : t.values<float>()) v = std::ldexp(v, static_cast<int>(seed % 7) * 3 - 9);
        // Comparing addresses picks out operand a even when several operands have the same shape.
        // The conversion follows the scaling, so both graphs read the same float16 values.
        inputs.push_back(s == &c.a && c.halfA ? t.toType(DataType::float16) : std::move(t));
      }
      Session reference{Plan(plain)};
      Session session{Plan(fused)};
      const Tensor expected = reference.run(inputs)[0].clone();
      EXPECT_TRUE(test::tensorsNear(session.run(inputs)[0], expected, 0, 0));
    }
  }
}

// A cast to float16 that only a graph output reads is left to the writing
// of the output's halves: they are bit for bit the cast's (ties, subnormals,
// overflow, NaN). One that a node also reads stays a cast.
TEST(GraphOptimisation, CastOutputsToFloat16KeepTheirHalves) {
  const float inf = std::numeric_limits<float>::infinity();
  // Halves have 10 fraction bits and ties go to the even one: 1 + 2^-11 becomes 1, and 1 + 3 *
  // 2^-11 becomes 1 + 2^-9. 65520 is the midpoint past the largest half, 65504, and becomes
  // infinity, while 65519.99 still rounds down. 2^-25 is half the smallest subnormal and goes to
  // 0; 3 * 2^-25 goes to 2^-23.
  const std::vector<float> values{1.0f + 0x1p-11f, 1.0f + 0x3p-11f, 0.1f,    65519.99f, 65520.0f, -65520.0f,
                                  0x1p-25f,        0x3p-25f,        -0.0f,   inf,       -inf,     std::nanf(""),
                                  3.0f,            -7.25f,          1e-30f,  -2e-8f,    6.5e4f,   0x1p-14f};
  const auto n = static_cast<std::int64_t>(values.size());
  for (const bool readByANode : {false, true}) {
    SCOPED_TRACE(readByANode ? "read by a node" : "an output only");
    const std::string text = R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[)" + std::to_string(n) + R"(] x) => (float16[)" + std::to_string(n) + "] h" +
                             (readByANode ? ", float16[" + std::to_string(n) + "] r" : std::string()) + R"() {
        y = Neg(x)
        h = Cast<to = 10>(y)
        )" + (readByANode ? "r = Abs(h)" : "") + R"(
      }
    )";
    const TypedGraph plain = Graph::read(test::modelFromText(text, {})).intoTyped();
    TypedGraph fused = plain;
    fused.optimise();
    // Node 0 is the Neg and node 1 makes h: a HalfView when only the graph output reads it, still
    // a Cast when Abs reads it too.
    EXPECT_EQ(fused.nodes()[1].second, readByANode ? "Cast" : "HalfView");
    Session reference{Plan(plain)};
    Session session{Plan(fused)};
    const Tensor x = Tensor::of<float>({n}, values);
    const Tensor expected = reference.run({x})[0].clone();
    const Tensor got = session.run({x})[0].clone();
    ASSERT_EQ(got.type(), DataType::float16);
    for (std::int64_t i = 0; i < n; ++i) {
      const float v = values[static_cast<std::size_t>(i)];
      // The halves are compared as 16-bit integers, so NaN can match NaN and the sign of zero
      // counts. The next check passes -v to floatToHalf because the graph negates x before the
      // cast.
      EXPECT_EQ(got.data<std::uint16_t>()[i], expected.data<std::uint16_t>()[i]) << v;
      EXPECT_EQ(got.data<std::uint16_t>()[i], floatToHalf(-v)) << v;
    }
  }
}

TEST(GraphOptimisation, AReversingSliceIsNotItsInput) {
  // A slice that reverses an axis keeps the shape, not the elements: as read,
  // optimised, and folded from a constant it reverses. One that takes the
  // whole axis in order is its input.
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  // A product with one follows each slice, so the slice is an inner node that optimisation could
  // replace by its input; a slice wrongly dropped then shows in the values.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2, 2] x) => (float[2, 2] y, float[2, 2] folded, float[2, 2] whole, float[2, 2] rows) {
      r = Slice(x, last, before, second, back)
      y = Mul(r, one)
      c = Slice(k, last, before, second, back)
      folded = Mul(c, one)
      w = Slice(x, zero, far, second, forward)
      whole = Mul(w, one)
      f = Slice(x, last, before, first, back)
      rows = Mul(f, one)
    }
  )";
  auto ints = [](std::int64_t v) { return Tensor::of<std::int64_t>({1}, {v}); };
  // An end of -1 would mean the last element, so a slice that walks back through element 0 needs
  // an end far below the axis, which is clamped to just before it. In the same way the highest
  // integer is clamped to the length of the axis.
  const std::string bytes = test::modelFromText(text, {{"last", ints(-1)},
                                                      {"before", ints(lowest)},
                                                      {"first", ints(0)},
                                                      {"second", ints(1)},
                                                      {"back", ints(-1)},
                                                      {"zero", ints(0)},
                                                      {"far", ints(highest)},
                                                      {"forward", ints(1)},
                                                      {"one", Tensor::of<float>({1}, {1})},
                                                      {"k", Tensor::of<float>({2, 2}, {1, 2, 3, 4})}});
  const TypedGraph plain = Graph::read(bytes).intoTyped();
  TypedGraph optimised = plain;
  optimised.optimise();
  for (const TypedGraph* graph : {&plain, static_cast<const TypedGraph*>(&optimised)}) {
    Session session{Plan(*graph)};
    // The input holds the same four numbers as the constant k, so y and folded must come out
    // alike.
    const auto out = session.run({Tensor::of<float>({2, 2}, {1, 2, 3, 4})});
    const char* how = graph == &plain ? "as read" : "optimised";
    EXPECT_TRUE(test::tensorsNear(out[0], Tensor::of<float>({2, 2}, {2, 1, 4, 3}))) << how;
    EXPECT_TRUE(test::tensorsNear(out[1], Tensor::of<float>({2, 2}, {2, 1, 4, 3}))) << how;
    EXPECT_TRUE(test::tensorsNear(out[2], Tensor::of<float>({2, 2}, {1, 2, 3, 4}))) << how;
    EXPECT_TRUE(test::tensorsNear(out[3], Tensor::of<float>({2, 2}, {3, 4, 1, 2}))) << how;
  }
}

TEST(GraphOptimisation, PassThroughRulesKeepResultsEveryWay) {
  // Each graph computes v from x = [[1.5, 2, 3], [4, 5, -6.5]]; it is an
  // output itself and feeds a product. Every one runs as read, optimised,
  // and folded from x as a constant, and all three give the same values.
  struct Case {
    const char* name;
    const char* body;
    Shape shape;
    std::vector<float> v;
  };
  // Values are listed in row-major order of the result. The backward slice of every second column
  // starts at column 2 and steps to 0, giving 3 and 1.5 from the first row; the cast through
  // integers cuts fractions towards zero, so 1.5 becomes 1 and -6.5 becomes -6.
  const Case cases[] = {
      {"a slice reversing the last axis", "v = Slice(x, minus1, lowest, one1, minus1)", {2, 3}, {3, 2, 1.5f, -6.5f, 5, 4}},
      {"a slice reversing the first axis", "v = Slice(x, minus1, lowest, zero1, minus1)", {2, 3}, {4, 5, -6.5f, 1.5f, 2, 3}},
      {"a slice reversing both axes", "v = Slice(x, minus1s, lowests, both, minus1s)", {2, 3}, {-6.5f, 5, 4, 3, 2, 1.5f}},
      {"a slice of every second column", "v = Slice(x, zero1, highest, one1, two1)", {2, 2}, {1.5f, 3, 4, -6.5f}},
      {"a slice of every second column backwards", "v = Slice(x, minus1, lowest, one1, minus2)", {2, 2}, {3, 1.5f, -6.5f, 4}},
      {"a whole slice from a negative start", "v = Slice(x, minus3, highest, one1, one1)", {2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a whole slice of the default axes", "v = Slice(x, zeros, highests)", {2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a slice reversing an axis of one",
       "r = Reshape(x, row6)\n s = Slice(r, minus1, lowest, zero1, minus1)\n v = Reshape(s, shape23)", {2, 3},
       {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a slice of the first row, reversed", "v = Slice(x, row_starts, row_ends, both, row_steps)", {1, 3}, {3, 2, 1.5f}},
      {"a reshape", "v = Reshape(x, shape32)", {3, 2}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a flatten", "v = Flatten<axis = 0>(x)", {1, 6}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a transpose", "v = Transpose<perm = [1, 0]>(x)", {3, 2}, {1.5f, 4, 2, 5, 3, -6.5f}},
      {"a transpose moving an axis of one", "u = Unsqueeze(x, one1)\n v = Transpose<perm = [1, 0, 2]>(u)", {1, 2, 3},
       {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a transpose around an axis of one", "u = Unsqueeze(x, one1)\n v = Transpose<perm = [2, 1, 0]>(u)", {3, 1, 2},
       {1.5f, 4, 2, 5, 3, -6.5f}},
      {"a transpose that is no move", "v = Transpose<perm = [0, 1]>(x)", {2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a transpose of a reversed slice", "s = Slice(x, minus1, lowest, one1, minus1)\n v = Transpose<perm = [1, 0]>(s)",
       {3, 2}, {3, -6.5f, 2, 5, 1.5f, 4}},
      {"a squeeze of an unsqueeze", "u = Unsqueeze(x, zero_two)\n v = Squeeze(u, zero_two)", {2, 3},
       {1.5f, 2, 3, 4, 5, -6.5f}},
      {"an unsqueeze", "v = Unsqueeze(x, zero1)", {1, 2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"an expand to its own shape", "v = Expand(x, shape23)", {2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"an expand of a row", "r = Slice(x, zero1, one1, zero1)\n v = Expand(r, shape23)", {2, 3}, {1.5f, 2, 3, 1.5f, 2, 3}},
      {"an expand over a new axis", "v = Expand(x, shape211)", {2, 2, 3},
       {1.5f, 2, 3, 4, 5, -6.5f, 1.5f, 2, 3, 4, 5, -6.5f}},
      {"a chain of identities", "a = Identity(x)\n b = Identity(a)\n v = Identity(b)", {2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a cast to the same type", "v = Cast<to = 1>(x)", {2, 3}, {1.5f, 2, 3, 4, 5, -6.5f}},
      {"a cast through integers", "i = Cast<to = 7>(x)\n v = Cast<to = 1>(i)", {2, 3}, {1, 2, 3, 4, 5, -6}},
      {"a cast through a reversed slice", "s = Slice(x, minus1, lowest, zero1, minus1)\n v = Cast<to = 1>(s)", {2, 3},
       {4, 5, -6.5f, 1.5f, 2, 3}},
  };
  const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  auto ints = [](std::vector<std::int64_t> v) {
    // The length is read before the call because v is moved from inside it, and the order in which
    // arguments are evaluated should not matter.
    const std::int64_t n = static_cast<std::int64_t>(v.size());
    return Tensor::of<std::int64_t>({n}, std::move(v));
  };
  // Every model below receives this whole list, though a case names just a few of the entries, so
  // the reader has to accept initializers that no node uses.
  const test::Initializers constants = {
      {"minus1", ints({-1})},       {"minus2", ints({-2})},       {"minus3", ints({-3})},
      {"zero1", ints({0})},         {"one1", ints({1})},          {"two1", ints({2})},
      {"lowest", ints({lowest})},   {"highest", ints({highest})}, {"minus1s", ints({-1, -1})},
      {"lowests", ints({lowest, lowest})},  {"both", ints({0, 1})},  {"zeros", ints({0, 0})},
      {"row_starts", ints({0, -1})}, {"row_ends", ints({1, lowest})}, {"row_steps", ints({1, -1})},
      {"highests", ints({highest, highest})},
      {"row6", ints({1, 6})},       {"shape23", ints({2, 3})},    {"shape32", ints({3, 2})},
      {"shape211", ints({2, 1, 1})}, {"zero_two", ints({0, 2})},  {"one", Tensor::of<float>({1}, {1})},
  };
  const Tensor x = Tensor::of<float>({2, 3}, {1.5f, 2, 3, 4, 5, -6.5f});
  for (const Case& c : cases) {
    std::string dims;
    for (std::int64_t d : c.shape) dims += (dims.empty() ? "" : ", ") + std::to_string(d);
    // y = v * one has the shape of v, so dims serves both outputs. v is read by a node and by the
    // graph's output at once, and a rule that replaces v must keep both right.
    const std::string text = "<ir_version: 8, opset_import: [\"\" : 17]>\n"
                             "g (float[2, 3] x) => (float[" + dims + "] y, float[" + dims + "] v) {\n " + c.body +
                             "\n y = Mul(v, one)\n}\n";
    const std::string bytes = test::modelFromText(text, constants);
    const Tensor expected = Tensor::of<float>(c.shape, c.v);
    const TypedGraph plain = Graph::read(bytes).intoTyped();
    TypedGraph optimised = plain;
    optimised.optimise();
    TypedGraph folded = Graph::read(test::withInputsAsConstants(bytes, {x})).intoTyped();
    folded.optimise();
    const std::pair<const char*, const TypedGraph*> ways[] = {
        {"as read", &plain}, {"optimised", &optimised}, {"from constants", &folded}};
    for (const auto& [way, graph] : ways) {
      Session session{Plan(*graph)};
      // In the folded graph x is a constant and there is no input left to pass, hence the empty
      // span.
      const auto out = graph == &folded ? session.run(std::span<const Tensor>{}) : session.run({x});
      EXPECT_TRUE(test::tensorsNear(out[0], expected)) << c.name << ", " << way << ", the product";
      EXPECT_TRUE(test::tensorsNear(out[1], expected)) << c.name << ", " << way << ", the value itself";
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
