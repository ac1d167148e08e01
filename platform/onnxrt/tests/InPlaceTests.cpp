// Operators whose output may take an input's memory: the plan hands them
// that buffer when the input is an intermediate value read nowhere else,
// and the results must be those of the same node reading a graph input.

#include "platform/onnxrt/Exec/PlanData.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/Ops/OpFactory.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace platform::onnxrt {
namespace {
// Its own namespace: the test files are compiled as one.
namespace inplace {

using Ints = std::vector<std::int64_t>;
// Adds the nodes from the named inputs to the output "y".
using Emit = std::function<void(test::ModelBuilder&, const std::vector<std::string>&)>;

// One operator under test with what is needed to build its model. `emit` receives the names "x0",
// "x1" and so on, in the order of `shapes`, and must write "y" with the type `dtype` and the rank
// of `shapes[reused]`, since modelOf declares the output that way.
struct InPlaceCase {
  std::string name;
  std::string type;  // the step that should take its input's buffer
  std::vector<Ints> shapes;
  int reused;  // the input made an intermediate value
  Emit emit;
  // Applies to every float input of the case alike; boolean inputs ignore it.
  float lo = -3.0f, hi = 3.0f;  // the inputs' range
  DataType dtype = DataType::float32;
};

// The closure holds copies of the operator and its attributes, because it runs long after this
// call has returned.
Emit node(const std::string& op, const Attributes& attributes = {}) {
  return [op, attributes](test::ModelBuilder& b, const std::vector<std::string>& in) {
    b.node(op, in, {"y"}, attributes);
  };
}

InPlaceCase unary(const std::string& op, float lo = -3.0f, float hi = 3.0f, const Attributes& attributes = {}) {
  return {op, op, {{2, 3, 37}}, 0, node(op, attributes), lo, hi};
}

std::vector<InPlaceCase> cases() {
  std::vector<InPlaceCase> all;
  for (const char* op : {"Abs", "Neg", "Exp", "Erf", "Relu", "Sigmoid", "Tanh", "Softplus", "Atan", "Asinh", "Cos",
                         "Cosh", "Sin", "Sinh", "Tan", "Ceil", "Floor", "Round", "Reciprocal", "Softsign",
                         "HardSwish", "Mish", "Celu", "Elu", "Selu", "HardSigmoid", "ThresholdedRelu", "Shrink"}) {
    all.push_back(unary(op));
  }
  // The ranges from here on keep each function inside its domain, so the comparison is of ordinary
  // numbers: positive for Sqrt and Log, within (-1, 1) for Acos, Asin and Atanh, above 1 for
  // Acosh.
  all.push_back(unary("Sqrt", 0.1f, 9.0f));
  all.push_back(unary("Log", 0.1f, 9.0f));
  all.push_back(unary("Acos", -0.9f, 0.9f));
  all.push_back(unary("Asin", -0.9f, 0.9f));
  all.push_back(unary("Atanh", -0.9f, 0.9f));
  all.push_back(unary("Acosh", 1.1f, 9.0f));
  all.push_back(unary("LeakyRelu", -3.0f, 3.0f, {{"alpha", 0.25f}}));
  InPlaceCase logicalNot = unary("Not");
  logicalNot.dtype = DataType::boolean;
  all.push_back(logicalNot);
  // No node is called Swish: the step exists only once optimising has fused x * Sigmoid(x). The
  // input is read by two nodes here, but by a single step after the fusion.
  all.push_back({"Swish", "Swish", {{3, 41}}, 0, [](test::ModelBuilder& b, const std::vector<std::string>& in) {
                   b.node("Sigmoid", {in[0]}, {"gate"});
                   b.node("Mul", {in[0], "gate"}, {"y"});
                 }});
  // The nodes spell x * (1 + erf(x / sqrt 2)) * 0.5, which has to be fused into one step for the
  // case to find its type.
  all.push_back({"ErfGelu", "ErfGelu", {{3, 41}}, 0, [](test::ModelBuilder& b, const std::vector<std::string>& in) {
                   b.initializer("invSqrt2", Tensor::scalar(0.70710678118654752440f));
                   b.initializer("one", Tensor::scalar(1.0f));
                   b.initializer("half", Tensor::scalar(0.5f));
                   b.node("Mul", {in[0], "invSqrt2"}, {"scaled"});
                   b.node("Erf", {"scaled"}, {"e"});
                   b.node("Add", {"e", "one"}, {"plus"});
                   b.node("Mul", {in[0], "plus"}, {"times"});
                   b.node("Mul", {"times", "half"}, {"y"});
                 }});
  // Both bounds lie inside the inputs' range of -3 to 3, so either can act: -2 becomes -1 and 2
  // becomes 1.5.
  all.push_back({"Clip", "Clip", {{2, 29}}, 0, [](test::ModelBuilder& b, const std::vector<std::string>& in) {
                   b.initializer("lo", Tensor::scalar(-1.0f));
                   b.initializer("hi", Tensor::scalar(1.5f));
                   b.node("Clip", {in[0], "lo", "hi"}, {"y"});
                 }});
  for (const char* op : {"Add", "Sub", "Mul", "Div", "Min", "Max"}) {
    // The reused input has the full broadcast shape, here {2, 3, 17} against {3, 1}, so the output
    // fits its buffer exactly. The range starts at 0.5 to keep Div's divisors away from zero.
    all.push_back({std::string(op) + ", the first input", op, {{2, 3, 17}, {3, 1}}, 0, node(op), 0.5f, 3.0f});
    all.push_back({std::string(op) + ", the second input", op, {{1, 17}, {2, 3, 17}}, 1, node(op), 0.5f, 3.0f});
  }
  // Positive bases, since a negative one with a fractional exponent gives NaN.
  all.push_back({"Pow", "Pow", {{2, 19}, {19}}, 0, node("Pow"), 0.5f, 2.0f});
  InPlaceCase logicalAnd{"And", "And", {{4, 9}, {4, 9}}, 0, node("And")};
  logicalAnd.dtype = DataType::boolean;
  all.push_back(logicalAnd);
  const Emit mulAdd = [](test::ModelBuilder& b, const std::vector<std::string>& in) {
    b.node("Mul", {in[0], in[1]}, {"p"});
    b.node("Mul", {in[2], in[3]}, {"q"});
    b.node("Add", {"p", "q"}, {"y"});
  };
  all.push_back({"MulAdd, the first product's input", "MulAdd", {{2, 33}, {2, 33}, {33}, {2, 33}}, 0, mulAdd});
  // Only the third input has the output's shape {2, 33}: the first product reaches it by
  // broadcasting {1, 33} with {2, 1}.
  all.push_back({"MulAdd, the second product's input", "MulAdd", {{1, 33}, {2, 1}, {2, 33}, {33}}, 2, mulAdd});
  // The fused step stands for Softmax((x0 + x1) * 0.125 + x2), with the last operand broadcast
  // over all but the last axis.
  all.push_back({"AttentionSoftmax", "AttentionSoftmax", {{1, 2, 7, 23}, {1, 2, 7, 23}, {1, 1, 1, 23}}, 0,
                 [](test::ModelBuilder& b, const std::vector<std::string>& in) {
                   b.initializer("s", Tensor::scalar(0.125f));
                   b.node("Add", {in[0], in[1]}, {"sum"});
                   b.node("Mul", {"sum", "s"}, {"scaled"});
                   b.node("Add", {"scaled", in[2]}, {"masked"});
                   b.node("Softmax", {"masked"}, {"y"});
                 }});
  // The inputs after the first are scale, bias, mean and variance, one value for each of the 3
  // channels. The range applies to them too and keeps the variance positive.
  all.push_back({"BatchNormalization", "BatchNormalization", {{2, 3, 11}, {3}, {3}, {3}, {3}}, 0,
                 node("BatchNormalization", {{"epsilon", 1e-3f}}), 0.5f, 3.0f});
  for (const char* op : {"Softmax", "LogSoftmax"}) {
    all.push_back({std::string(op) + " over the last axis", op, {{3, 4, 45}}, 0, node(op), -20.0f, 20.0f});
    all.push_back({std::string(op) + " over a middle axis", op, {{3, 45, 4}}, 0, node(op, {{"axis", std::int64_t{1}}}),
                   -20.0f, 20.0f});
  }
  return all;
}

// The same seed gives the same values, so a failing case can be repeated.
Tensor inputFor(const InPlaceCase& c, const Ints& shape, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(c.lo, c.hi);
  Tensor t(c.dtype, Shape(shape.begin(), shape.end()));
  if (c.dtype == DataType::boolean) {
    auto* v = static_cast<std::uint8_t*>(t.rawData());
    for (std::int64_t i = 0; i < t.elementCount(); ++i) v[i] = (random() >> 7) & 1;
  } else {
    for (float& v : t.values<float>()) v = uniform(random);
  }
  return t;
}

// The input the graph negates back into `t` (logically, for booleans).
Tensor negated(const Tensor& t) {
  Tensor n = t.clone();
  if (t.type() == DataType::boolean) {
    auto* v = static_cast<std::uint8_t*>(n.rawData());
    // Gives exactly 0 or 1, so the bytes stay valid booleans.
    for (std::int64_t i = 0; i < n.elementCount(); ++i) v[i] = !v[i];
  } else {
    // Flipping the sign is exact: the graph's own negation restores the original bits, which the
    // byte comparison relies on.
    for (float& v : n.values<float>()) v = -v;
  }
  return n;
}

// With `through` >= 0 that input is negated by a node first, so the
// operator reads an intermediate value.
std::string modelOf(const InPlaceCase& c, int through) {
  test::ModelBuilder b(18);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < c.shapes.size(); ++i) {
    const std::string x = "x" + std::to_string(i);
    const std::vector<test::ModelBuilder::DimEntry> dims(c.shapes[i].begin(), c.shapes[i].end());
    // A `through` of -1 matches no index. Either way the graph inputs keep the order of `shapes`
    // and the operator reads the same names, so both models take their tensors by the same
    // positions.
    if (static_cast<int>(i) == through) {
      b.input("n" + std::to_string(i), c.dtype, dims);
      b.node(c.dtype == DataType::boolean ? "Not" : "Neg", {"n" + std::to_string(i)}, {x});
    } else {
      b.input(x, c.dtype, dims);
    }
    names.push_back(x);
  }
  c.emit(b, names);
  // An output that takes over the reused input's buffer has that input's rank.
  b.outputOfRank("y", c.dtype, static_cast<int>(c.shapes[static_cast<std::size_t>(c.reused)].size()));
  return b.bytes();
}

// Optimising comes before planning because the fused types some cases name appear only there.
Plan planOf(const std::string& bytes) {
  TypedGraph g = Graph::read(bytes).intoTyped();
  g.optimise();
  return Plan(std::move(g));
}

// Whether the step of `type` writes into the buffer of the negation's output.
bool reusesTheNegation(const Plan& plan, const std::string& type) {
  const PlanData& d = plan.data();
  int negation = -1;
  for (const StepPlan& s : d.steps) {
    // In the Neg and Not cases two steps match. The last one is kept here and the loop below stops
    // at the first, so the same two buffers are compared with their roles swapped.
    if (s.op->type() == "Neg" || s.op->type() == "Not") negation = s.outputs[0];
  }
  for (const StepPlan& s : d.steps) {
    if (s.op->type() != type || negation < 0) continue;
    const SlotPlan& out = d.slots[static_cast<std::size_t>(s.outputs[0])];
    const SlotPlan& in = d.slots[static_cast<std::size_t>(negation)];
    // Equal indexes count only when both slots are buffers. The first step of the type decides the
    // answer.
    return out.source == SlotPlan::Source::buffer && in.source == SlotPlan::Source::buffer && out.index == in.index;
  }
  return false;
}

// Stricter than comparing floats: +0 and -0 differ, while NaNs of equal bits agree. Type and shape
// are checked first, so both tensors hold as many bytes as are compared.
bool sameBytes(const Tensor& a, const Tensor& b) {
  return a.type() == b.type() && a.shape() == b.shape() &&
         std::memcmp(a.rawData(), b.rawData(), a.byteSize()) == 0;
}

TEST(InPlace, AnInputsBufferTakenByTheOutputGivesTheSameResults) {
  std::uint32_t seed = 1;
  for (const InPlaceCase& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<Tensor> inputs;
    for (const Ints& shape : c.shapes) inputs.push_back(inputFor(c, shape, seed++));
    Session direct{planOf(modelOf(c, -1))};
    const Tensor expected = direct.run(inputs)[0].clone();

    const Plan throughPlan = planOf(modelOf(c, c.reused));
    // Without this check a plan that gave the output its own buffer would pass the comparison and
    // prove nothing.
    ASSERT_TRUE(reusesTheNegation(throughPlan, c.type)) << "the plan gave " << c.type << " a buffer of its own";
    std::vector<Tensor> through = inputs;
    through[static_cast<std::size_t>(c.reused)] = negated(inputs[static_cast<std::size_t>(c.reused)]);
    Session reused{throughPlan};
    const Tensor got = reused.run(through)[0].clone();
    // The bytes alone decide; tensorsNear only words the failure.
    EXPECT_TRUE(sameBytes(got, expected)) << test::tensorsNear(got, expected, 0.0, 0.0).message();
  }
}

// Every operator of the factory that may write into an input's memory is
// among the cases above.
TEST(InPlace, EveryOperatorThatMayOverwriteAnInputIsCovered) {
  std::set<std::string> covered;
  // Collected by step type, not by case name, to match what op->type() reports below.
  for (const InPlaceCase& c : cases()) covered.insert(c.type);
  const Attributes none;
  for (const std::string& type : supportedOperators()) {
    // The number of inputs an operator takes is not known here, so each count from 1 to 5 is tried
    // and those makeOp rejects with an OnnxError are skipped.
    for (int n = 1; n <= 5; ++n) {
      OpPtr op;
      try {
        op = makeOp(OpRequest{type, none, 18, n});
      } catch (const OnnxError&) {
        continue;
      }
      // All inputs share the output's type and shape, so a mismatch there is no reason for an
      // operator to decline.
      const std::vector<Fact> facts(static_cast<std::size_t>(n), Fact(DataType::float32, DimShape{2, 3}));
      const std::vector<Fact> outputs{Fact(DataType::float32, DimShape{2, 3})};
      // A negative index means the operator takes no input's memory.
      if (op && op->inPlaceInput(facts, outputs) >= 0) {
        EXPECT_TRUE(covered.count(std::string(op->type()))) << op->type() << " may overwrite an input untested";
      }
    }
  }
}

}  // namespace inplace
}  // namespace
}  // namespace platform::onnxrt
