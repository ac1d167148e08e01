// Plans and sessions: running graphs, checking inputs, float16 at the
// edges, outputs written into the caller's tensors, memory reuse, shapes
// settled at run time, threads, and runs that allocate nothing.

#include "platform/onnxrt/Exec/PlanData.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Kernels/PackedWeightFile.h"
#include "platform/onnxrt/Kernels/Simd.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/StreamingGraph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/Base64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>

#include "platform/foundation/tests/support/CountedAllocations.h"

namespace {
std::atomic<long>& allocations = platform::counting::countedAllocations;
}

namespace platform::onnxrt {
namespace {

using Ints = std::vector<std::int64_t>;

// a (m x k) times b (k x n), summed in double.
Tensor productOf(const Tensor& a, const Tensor& b) {
  const std::int64_t m = a.shape()[0], k = a.shape()[1], n = b.shape()[1];
  Tensor c(DataType::float32, {m, n});
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t j = 0; j < n; ++j) {
      double sum = 0;
      for (std::int64_t q = 0; q < k; ++q) sum += double(a.data<float>()[i * k + q]) * b.data<float>()[q * n + j];
      c.data<float>()[i * n + j] = static_cast<float>(sum);
    }
  }
  return c;
}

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
  EXPECT_EQ(plan.outputNames(), std::vector<std::string>{"y"});
}

TEST(Session, WrongInputsAreTypedErrors) {
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2, N] x, float[N] b) => (float[2, N] y) { y = Add(x, b) }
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
  EXPECT_EQ(kindOf({Tensor(DataType::float32, {3, 2}), Tensor(DataType::float32, {2})}), OnnxError::Kind::invalidInput);
  EXPECT_EQ(kindOf({Tensor(DataType::int64, {2, 3}), Tensor(DataType::float32, {3})}), OnnxError::Kind::invalidInput);
  // N must be one length in both inputs.
  EXPECT_EQ(kindOf({Tensor(DataType::float32, {2, 3}), Tensor(DataType::float32, {4})}), OnnxError::Kind::invalidInput);
}

TEST(Session, KernelFailuresNameTheNode) {
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[4] x, int64[2] i) => (float[2] y) { y = Gather(x, i) }
  )");
  Session session(plan);
  try {
    session.run({test::randomTensor({4}, 1), Tensor::of<std::int64_t>({2}, {1, 9})});
    FAIL() << "ran";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::runFailed);
    EXPECT_EQ(e.op(), "Gather");
    EXPECT_EQ(e.node(), "y");
  }
}

TEST(Session, Float16AtTheEdges) {
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float16[3] x, float16[3] b) => (float16[3] y) { y = Mul(x, b) }
  )");
  EXPECT_EQ(*plan.inputFact(0).type, DataType::float16);
  Session session(plan);
  const Tensor x = Tensor::of<float>({3}, {1.5f, -2.0f, 65504.0f}).toType(DataType::float16);
  const Tensor b = Tensor::of<float>({3}, {2.0f, 0.25f, 2.0f}).toType(DataType::float16);
  auto out = session.run({x, b});
  ASSERT_EQ(out[0].type(), DataType::float16);
  const Tensor y = out[0].toType(DataType::float32);
  EXPECT_EQ(y.data<float>()[0], 3.0f);
  EXPECT_EQ(y.data<float>()[1], -0.5f);
  EXPECT_TRUE(std::isinf(y.data<float>()[2]));  // past the largest half
  // A float32 tensor is taken for a float16 input as well.
  auto again = session.run({Tensor::of<float>({3}, {1, 2, 3}), Tensor::of<float>({3}, {1, 1, 1})});
  EXPECT_TRUE(test::tensorsNear(again[0].toType(DataType::float32), Tensor::of<float>({3}, {1, 2, 3})));
}

TEST(Session, CastsToFloat16RoundToNearestEven) {
  struct Case {
    const char* what;
    float value, expected;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"a tie below an even mantissa", 1.0f + 0x1p-11f, 1.0f},
      {"a tie below an odd mantissa", 1.0f + 0x3p-11f, 1.0f + 0x1p-9f},
      {"just past a tie", 1.0f + 0x1p-11f + 0x1p-20f, 1.0f + 0x1p-10f},
      {"an inexact fraction", 0.1f, 0.0999755859375f},
      {"the largest half", 65504.0f, 65504.0f},
      {"just below the overflow", 65519.99f, 65504.0f},
      {"the overflow", 65520.0f, inf},
      {"a negative overflow", -65520.0f, -inf},
      {"the smallest subnormal", 0x1p-24f, 0x1p-24f},
      {"a tie to zero", 0x1p-25f, 0.0f},
      {"a subnormal tie up", 0x3p-25f, 0x1p-23f},
      {"past the tie to zero", 0x1p-25f + 0x1p-30f, 0x1p-24f},
      {"the smallest normal", 0x1p-14f, 0x1p-14f},
      {"negative zero", -0.0f, -0.0f},
      {"infinity", inf, inf},
      {"NaN", std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()},
  };
  const std::int64_t count = std::size(cases);
  // Long enough to be split over the threads, with a ragged end.
  const std::int64_t n = 3 * 32768 + 5;
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[)" + std::to_string(n) + R"(] x) => (float[)" + std::to_string(n) + R"(] y) {
      h = Cast<to = 10>(x)
      y = Cast<to = 1>(h)
    }
  )";
  Tensor x(DataType::float32, {n});
  for (std::int64_t i = 0; i < n; ++i) x.data<float>()[i] = cases[(i * 7) % count].value;
  for (int threads : {1, 3}) {
    Plan plan = planOf(text, {}, PlanOptions{threads});
    Session session(plan);
    const Tensor y = session.run({x})[0].clone();
    for (std::int64_t i = 0; i < n; ++i) {
      const Case& c = cases[(i * 7) % count];
      const float got = y.data<float>()[i];
      if (std::isnan(c.expected)) {
        ASSERT_TRUE(std::isnan(got)) << c.what << " at " << i << ", " << threads << " threads";
      } else {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(c.expected))
            << c.what << " at " << i << ", " << threads << " threads: " << got;
      }
    }
  }
}

TEST(Session, Float16InputsPassedOnKeepTheirBits) {
  // Caches a step hands on unchanged, one of them also read by a node and
  // one given back under another shape: every output is the caller's
  // halves bit for bit (signalling NaN, subnormal, infinity), in memory of
  // the session's own, and the node still sees the values.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float16[4] cache, float16[4] read, float16[4] x) => (float16[4] cache_out, float16[2, 2] read_out, float16[4] y) {
      cache_out = Identity(cache)
      read_out = Reshape(read, square)
      y = Add(x, read)
    }
  )", {{"square", Tensor::of<std::int64_t>({2}, {2, 2})}});
  Session session(plan);
  auto halves = [](std::vector<std::uint16_t> bits) { return Tensor::of<std::uint16_t>({4}, bits); };
  for (std::uint16_t base : {std::uint16_t{0}, std::uint16_t{0x0400}}) {
    Tensor cache = halves({0x7D01, 0x0001, 0xFC00, static_cast<std::uint16_t>(0x3C00 + base)});
    const Tensor read = halves({0x3C00, 0x4000, 0x7D02, static_cast<std::uint16_t>(0x0001 + base)});
    const Tensor x = Tensor::of<float>({4}, {1, 1, 1, 1}).toType(DataType::float16);
    auto out = session.run({cache, read, x});
    ASSERT_EQ(out[0].type(), DataType::float16);
    EXPECT_TRUE(out[0].sameContents(cache));
    EXPECT_TRUE(out[1].sameContents(read.reshaped({2, 2})));
    EXPECT_NE(out[0].rawData(), cache.rawData());
    EXPECT_NE(out[1].rawData(), read.rawData());
    const Tensor y = out[2].toType(DataType::float32);
    EXPECT_EQ(y.data<float>()[0], 2.0f);
    EXPECT_EQ(y.data<float>()[1], 3.0f);
    EXPECT_TRUE(std::isnan(y.data<float>()[2]));
    // The outputs are copies: the caller may overwrite its cache.
    cache.data<std::uint16_t>()[3] = 0;
    EXPECT_EQ(out[0].data<std::uint16_t>()[3], 0x3C00 + base);
    // Steady runs allocate nothing on this path either.
    const std::vector<Tensor> same{cache, read, x};
    const long before = allocations.load();
    session.run(same);
    EXPECT_EQ(allocations.load() - before, 0);
  }
  // Given as float32, the inputs are narrowed as before.
  auto narrowed = session.run({Tensor::of<float>({4}, {0.5f, 1, 2, 3}), Tensor::of<float>({4}, {1, 2, 3, 4}),
                               Tensor::of<float>({4}, {0, 0, 0, 0})});
  EXPECT_TRUE(test::tensorsNear(narrowed[0].toType(DataType::float32), Tensor::of<float>({4}, {0.5f, 1, 2, 3})));
  EXPECT_TRUE(test::tensorsNear(narrowed[1].toType(DataType::float32).reshaped({4}), Tensor::of<float>({4}, {1, 2, 3, 4})));
}

TEST(Session, HalvesPassedInPlaceAreTheCallersOwn) {
  // Two caches handed on crosswise: published in place, each output is the
  // other input's memory, and writing them back over the inputs swaps the
  // two without either copy reading what the other wrote.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float16[3] a, float16[3] b) => (float16[3] a_out, float16[3] b_out) {
      a_out = Identity(b)
      b_out = Identity(a)
    }
  )");
  Session session(plan, {.passHalvesInPlace = true});
  Tensor a = Tensor::of<std::uint16_t>({3}, {0x7D01, 0x0001, 0x3C00});
  Tensor b = Tensor::of<std::uint16_t>({3}, {0x4000, 0xFC00, 0x8001});
  const Tensor aBefore = a.clone(), bBefore = b.clone();
  auto out = session.run({a, b});
  EXPECT_EQ(out[0].rawData(), b.rawData());
  EXPECT_EQ(out[1].rawData(), a.rawData());
  EXPECT_TRUE(out[0].sameContents(bBefore));
  std::vector<Tensor> inputs{a, b};
  std::vector<Tensor> outputs{a, b};
  session.runInto(inputs, outputs);
  EXPECT_TRUE(a.sameContents(bBefore));
  EXPECT_TRUE(b.sameContents(aBefore));
  // Without the option the outputs stay copies in the session's memory.
  Session copying(plan);
  auto copies = copying.run({a, b});
  EXPECT_NE(copies[0].rawData(), b.rawData());
  EXPECT_TRUE(copies[0].sameContents(b));
}

// A cache of five rows, two of them written at `at`, and the sum over rows
// of the new cache (which reads it whole).
constexpr const char* cacheUpdateText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (CACHE[5, 2] cache, int64[2, 1] at, CACHE[2, 2] rows, int64[1] pick) => (CACHE[5, 2] cache_out, CACHE[2] sum, CACHE[1, 2] picked) {
    cache_out = ScatterND(cache, at, rows)
    axes = Constant <value_ints = [0]> ()
    sum = ReduceSum <keepdims = 0> (cache_out, axes)
    picked = Gather(cache_out, pick)
  }
)";

Plan cacheUpdatePlan(const std::string& type) {
  std::string text = cacheUpdateText;
  for (std::size_t at; (at = text.find("CACHE")) != std::string::npos;) text.replace(at, 5, type);
  return planOf(text);
}

std::vector<float> floatsOf(const Tensor& t) {
  const Tensor f = t.toType(DataType::float32);
  return {f.data<float>(), f.data<float>() + f.elementCount()};
}

TEST(Session, UpdatableInputsAreUpdatedInTheirMemory) {
  const float third = 1.0f / 3;
  const float halfThird =
      Tensor::of<float>({1}, {third}).toType(DataType::float16).toType(DataType::float32).data<float>()[0];
  ASSERT_NE(halfThird, third);
  struct Case {
    const char* name;
    std::string graphType;
    DataType given;
    bool updatable;
    bool inPlace;     // the new cache is the caller's memory
    float written;    // row 3's first value in the new cache
  };
  const Case cases[] = {
      {"floats", "float", DataType::float32, true, true, third},
      // Halves the caller keeps as floats hold what halves would.
      {"halves given as floats", "float16", DataType::float32, true, true, halfThird},
      {"halves given as halves", "float16", DataType::float16, true, false, halfThird},
      {"not updatable", "float", DataType::float32, false, false, third},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan = cacheUpdatePlan(c.graphType);
    Session session(plan, {.updatableInputs = {c.updatable, false, false, false}});
    const Tensor before = Tensor::of<float>({5, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).toType(c.given);
    Tensor cache = before.clone();
    const Tensor at = Tensor::of<std::int64_t>({2, 1}, {3, -5});
    const Tensor rows = Tensor::of<float>({2, 2}, {third, 0.5f, 20, 40}).toType(c.given);
    auto out = session.run({cache, at, rows, Tensor::of<std::int64_t>({1}, {3})});
    const std::vector<float> expected{20, 40, 3, 4, 5, 6, c.written, 0.5f, 9, 10};
    EXPECT_EQ(floatsOf(out[0]), expected);
    EXPECT_NEAR(floatsOf(out[1])[0], 20 + 3 + 5 + third + 9, 0.05);
    EXPECT_EQ(floatsOf(out[1])[1], 40 + 4 + 6 + 0.5f + 10);
    EXPECT_EQ(floatsOf(out[2]), (std::vector<float>{c.written, 0.5f}));
    EXPECT_EQ(out[0].rawData() == cache.rawData(), c.inPlace);
    if (c.inPlace) {
      EXPECT_EQ(out[0].type(), c.given);
    } else {
      EXPECT_TRUE(cache.sameContents(before));
    }
  }
}

TEST(Session, AFailedRunPutsBackWhatItUpdatedInPlace) {
  Plan plan = cacheUpdatePlan("float");
  struct Case {
    const char* name;
    std::vector<std::int64_t> at;
    std::int64_t pick;
    const char* op;  // the node that fails
  };
  const Case cases[] = {
      {"the update's own index", {1, 5}, 0, "ScatterND"},
      {"a later node", {1, 2}, 7, "Gather"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session(plan, {.updatableInputs = {true, false, false, false}});
    const Tensor before = Tensor::of<float>({5, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    Tensor cache = before.clone();
    const Tensor rows = Tensor::of<float>({2, 2}, {-1, -2, -3, -4});
    try {
      session.run({cache, Tensor::of<std::int64_t>({2, 1}, c.at), rows, Tensor::of<std::int64_t>({1}, {c.pick})});
      ADD_FAILURE() << "ran";
    } catch (const OnnxError& e) {
      EXPECT_EQ(e.op(), c.op);
    }
    EXPECT_TRUE(cache.sameContents(before));
    // The session runs on as before.
    auto out = session.run({cache, Tensor::of<std::int64_t>({2, 1}, {0, 4}), rows, Tensor::of<std::int64_t>({1}, {4})});
    EXPECT_EQ(out[0].rawData(), cache.rawData());
    EXPECT_EQ(floatsOf(cache), (std::vector<float>{-1, -2, 3, 4, 5, 6, 7, 8, -3, -4}));
    // A caller that drops a run's results gets its memory back.
    session.undoUpdates();
    EXPECT_TRUE(cache.sameContents(before));
  }
}

TEST(Session, UpdatableInputsReadLaterOrPassedOn) {
  // The cache is read again after its update, so the update may not go in
  // place; the other state passes unchanged and is published as it is.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[3, 2] cache, int64[1, 1] at, float[1, 2] row, float[2] kept) => (float[3, 2] cache_out, float[3, 2] old, float[2] kept_out) {
      cache_out = ScatterND(cache, at, row)
      old = Add(cache, cache)
      kept_out = Identity(kept)
    }
  )");
  Session session(plan, {.updatableInputs = {true, false, false, true}});
  const Tensor before = Tensor::of<float>({3, 2}, {1, 2, 3, 4, 5, 6});
  Tensor cache = before.clone();
  const Tensor kept = Tensor::of<float>({2}, {7, 8});
  auto out = session.run({cache, Tensor::of<std::int64_t>({1, 1}, {1}), Tensor::of<float>({1, 2}, {0, 0}), kept});
  EXPECT_EQ(floatsOf(out[0]), (std::vector<float>{1, 2, 0, 0, 5, 6}));
  EXPECT_EQ(floatsOf(out[1]), (std::vector<float>{2, 4, 6, 8, 10, 12}));
  EXPECT_TRUE(cache.sameContents(before));
  EXPECT_EQ(out[2].rawData(), kept.rawData());
  EXPECT_EQ(floatsOf(out[2]), (std::vector<float>{7, 8}));
  // Written back over the inputs, every value lands where it should.
  std::vector<Tensor> inputs{cache, Tensor::of<std::int64_t>({1, 1}, {2}), Tensor::of<float>({1, 2}, {9, 9}), kept};
  Tensor old(DataType::float32, {3, 2});
  std::vector<Tensor> outputs{cache, old, kept};
  session.runInto(inputs, outputs);
  EXPECT_EQ(floatsOf(cache), (std::vector<float>{1, 2, 3, 4, 9, 9}));
  EXPECT_EQ(floatsOf(old), (std::vector<float>{2, 4, 6, 8, 10, 12}));
  EXPECT_EQ(floatsOf(kept), (std::vector<float>{7, 8}));
}

TEST(Session, OutputsIntoTheCallersTensorsMayAliasInputs) {
  // A recurrent step: the new state is written over the state it read.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 4] h_in, float[1, 4] x) => (float[1, 4] h_out, float[1, 4] h_copy) {
      h_out = Add(h_in, x)
      h_copy = Identity(h_in)
    }
  )");
  Session session(plan);
  Tensor h = Tensor::of<float>({1, 4}, {1, 2, 3, 4});
  const Tensor x = Tensor::of<float>({1, 4}, {10, 10, 10, 10});
  Tensor copy(DataType::float32, {1, 4});
  std::vector<Tensor> inputs{h, x};
  std::vector<Tensor> outputs{h, copy};
  session.runInto(inputs, outputs);
  EXPECT_TRUE(test::tensorsNear(h, Tensor::of<float>({1, 4}, {11, 12, 13, 14})));
  // The identity output was its own copy, taken before h was overwritten.
  EXPECT_TRUE(test::tensorsNear(copy, Tensor::of<float>({1, 4}, {1, 2, 3, 4})));
  std::vector<Tensor> wrong{Tensor(DataType::float32, {4}), copy};
  EXPECT_THROW(session.runInto(inputs, wrong), OnnxError);
}

TEST(Session, IntermediateBuffersAreReused) {
  // A chain of ten 4 KiB values needs two or three buffers, not ten.
  std::string body;
  for (int i = 0; i < 10; ++i) {
    body += "t" + std::to_string(i + 1) + " = Sigmoid(t" + std::to_string(i) + ")\n";
  }
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1024] t0) => (float[1024] y) {
    )" + body + "y = Neg(t10)\n}");
  EXPECT_TRUE(plan.isStatic());
  EXPECT_LE(plan.bufferBytes(), 3u * 4096u);
  Session session(plan);
  const Tensor x = test::randomTensor({1024}, 3);
  const Tensor y = session.run({x})[0];
  float v = x.data<float>()[7];
  for (int i = 0; i < 10; ++i) v = 1.0f / (1.0f + std::exp(-v));
  EXPECT_NEAR(y.data<float>()[7], -v, 1e-6);
}

TEST(Session, ShapesSettleAtRunTime) {
  // The length is a symbol: each run works it out from its inputs.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, T, 4] x) => (float[1, T, 2, 2] y, int64[3] s) {
      s = Shape(x)
      shape = Concat<axis = 0>(s, two)
      r = Reshape(x, target)
      y = Relu(r)
    }
  )", {{"two", Tensor::of<std::int64_t>({1}, {2})}, {"target", Tensor::of<std::int64_t>({4}, {1, -1, 2, 2})}});
  EXPECT_FALSE(plan.isStatic());
  Session session(plan);
  for (std::int64_t t : {3, 7, 3}) {
    const Tensor x = test::randomTensor({1, t, 4}, static_cast<std::uint32_t>(t));
    auto out = session.run({x});
    EXPECT_EQ(out[0].shape(), (Shape{1, t, 2, 2}));
    EXPECT_EQ(out[1].toInt64s(), (std::vector<std::int64_t>{1, t, 4}));
    EXPECT_FLOAT_EQ(out[0].data<float>()[5], std::max(0.0f, x.data<float>()[5]));
  }
  // Runs of an unchanged length reuse what the last one worked out.
  const std::vector<Tensor> same{test::randomTensor({1, 3, 4}, 9)};
  session.run(same);
  const long before = allocations.load();
  session.run(same);
  session.run(same);
  EXPECT_EQ(allocations.load() - before, 0);
}

TEST(Session, EmptyValueInputsAreComparedAcrossRuns) {
  // Slice's bounds are read at run time; empty ones slice nothing, and the
  // second run compares them with the first.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[3] x, int64[K] starts, int64[K] ends) => (float[M] y) {
      y = Slice(x, starts, ends)
    }
  )");
  Session session(plan);
  const Tensor x = Tensor::of<float>({3}, {1, 2, 3});
  const Tensor none(DataType::int64, {0});
  for (int run = 0; run < 3; ++run) {
    auto out = session.run({x, none, none});
    EXPECT_TRUE(test::tensorsNear(out[0], x)) << run;
  }
  const Tensor one = Tensor::of<std::int64_t>({1}, {1});
  const Tensor three = Tensor::of<std::int64_t>({1}, {3});
  EXPECT_TRUE(test::tensorsNear(session.run({x, one, three})[0], Tensor::of<float>({2}, {2, 3})));
  EXPECT_TRUE(test::tensorsNear(session.run({x, none, none})[0], x));
}

TEST(Session, FixedValuesFollowABufferThatGrows) {
  // y's length is settled per run; z, w and s are fixed, and w takes y's
  // buffer once y is done. A longer run makes that buffer grow under w.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[N] x) => (float[1] s) {
      y = Relu(x)
      z = ReduceSum<keepdims = 1>(y)
      w = Concat<axis = 0>(z, z)
      s = ReduceSum<keepdims = 1>(w)
    }
  )");
  EXPECT_FALSE(plan.isStatic());
  Session session(plan);
  for (std::int64_t n : {4, 4096, 8, 65536}) {
    Tensor x(DataType::float32, {n});
    std::fill_n(x.data<float>(), n, 1.0f);
    const Tensor s = session.run({x})[0];
    ASSERT_EQ(s.shape(), (Shape{1}));
    EXPECT_EQ(s.data<float>()[0], 2.0f * static_cast<float>(n));
  }
}

TEST(Session, ThreadsGiveTheSameResults) {
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 8, 64, 64] x) => (float[1, 16, 64, 64] y) {
      c = Conv<pads = [1, 1, 1, 1]>(x, w, b)
      y = Sigmoid(c)
    }
  )";
  const test::Initializers init{{"w", test::randomTensor({16, 8, 3, 3}, 1)}, {"b", test::randomTensor({16}, 2)}};
  Plan one = planOf(text, init);
  Plan four = planOf(text, init, PlanOptions{4});
  Session a(one);
  Session b(four);
  const Tensor x = test::randomTensor({1, 8, 64, 64}, 3);
  const Tensor ya = a.run({x})[0].clone();
  EXPECT_TRUE(test::tensorsNear(b.run({x})[0], ya, 1e-6, 1e-5));
}

TEST(Session, HugeShapesAreRefusedBeforeAllocation) {
  // From the model: a constant of 10^12 elements.
  try {
    planOf(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[1] x) => (float[1000000, 1000000] y) {
        z = ConstantOfShape(shape)
        y = Add(z, x)
      }
    )", {{"shape", Tensor::of<std::int64_t>({2}, {1000000, 1000000})}});
    FAIL() << "planned";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  }
  // From the inputs: a shape handed in at run time.
  Plan plan = planOf(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1] x, int64[2] shape) => (float[A, B] y) { y = Expand(x, shape) }
  )");
  Session session(plan);
  EXPECT_EQ(session.run({Tensor::scalar(2.0f).reshaped({1}), Tensor::of<std::int64_t>({2}, {2, 3})})[0].shape(), (Shape{2, 3}));
  try {
    session.run({Tensor::scalar(2.0f).reshaped({1}), Tensor::of<std::int64_t>({2}, {1 << 20, 1 << 20})});
    FAIL() << "ran";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  }
}

Tensor ints(std::vector<std::int64_t> values) {
  return Tensor::of<std::int64_t>({static_cast<std::int64_t>(values.size())}, std::span(values));
}

std::string fromBase64(std::string_view text) {
  const auto bytes = platform::base64Decode(text);
  if (!bytes) throw std::runtime_error("bad test data");
  return std::string(bytes->begin(), bytes->end());
}

// An expand that repeats one element along the innermost run, for every
// element size: each row keeps its own value over the whole run.
TEST(Session, ExpandRepeatsOneElementAlongARunInEveryElementSize) {
  const struct {
    const char* type;
    int code;
  } types[] = {{"int8", 3}, {"float16", 10}, {"float", 1}, {"int64", 7}};
  const Tensor x = Tensor::of<float>({3, 1, 1}, {1.5f, -2, 7});
  for (const auto& t : types) {
    SCOPED_TRACE(t.type);
    const std::string code = std::to_string(t.code);
    Plan plan = planOf(std::string(R"(
      <ir_version: 8, opset_import: ["" : 17]>
      g (float[3, 1, 1] x) => (float[3, 4, 37] y) {
        c = Cast<to = )") + code + R"(>(x)
        e = Expand(c, shape)
        y = Cast<to = 1>(e)
      }
    )", {{"shape", Tensor::of<std::int64_t>({3}, {3, 4, 37})}});
    Session session(plan);
    const auto out = session.run({x});
    ASSERT_EQ(out[0].shape(), (Shape{3, 4, 37}));
    const float rows[] = {std::string_view(t.type).starts_with("int") ? 1.0f : 1.5f, -2, 7};
    for (std::int64_t i = 0; i < 3 * 4 * 37; ++i) ASSERT_EQ(out[0].data<float>()[i], rows[i / (4 * 37)]) << i;
  }
}

TEST(Session, DeclaredShapesNeverSizeACopy) {
  // The shape comes from a value handed in at run time, so only the file's
  // declaration fills it at planning. A run that computes another shape is
  // refused; one that agrees gives the computed result.
  struct Case {
    const char* name;
    std::string model;
    std::vector<Tensor> inputs;
    Shape expected;  // empty: refused
  };
  const Tensor x34 = test::randomTensor({3, 4}, 1);
  const Tensor x1314 = test::randomTensor({1, 3, 1, 4}, 2);
  const std::string header = "<ir_version: 8, opset_import: [\"\" : 17]>\n";
  const std::vector<Case> cases = {
      {"unsqueeze agrees", header + "g (float[3, 4] x, int64[1] a) => (float[1, 3, 4] y) { y = Unsqueeze(x, a) }",
       {x34, ints({0})}, {1, 3, 4}},
      {"unsqueeze declared longer", header + "g (float[3, 4] x, int64[1] a) => (float[30000, 3, 4] y) { y = Unsqueeze(x, a) }",
       {x34, ints({0})}, {}},
      {"unsqueeze elsewhere", header + "g (float[3, 4] x, int64[1] a) => (float[1, 3, 4] y) { y = Unsqueeze(x, a) }",
       {x34, ints({2})}, {}},
      {"squeeze agrees", header + "g (float[1, 3, 1, 4] x, int64[1] a) => (float[3, 1, 4] y) { y = Squeeze(x, a) }",
       {x1314, ints({0})}, {3, 1, 4}},
      {"squeeze declared longer", header + "g (float[1, 3, 1, 4] x, int64[1] a) => (float[3000, 1, 4] y) { y = Squeeze(x, a) }",
       {x1314, ints({0})}, {}},
      {"reshape agrees", header + "g (float[3, 4] x, int64[2] s) => (float[2, 6] y) { y = Reshape(x, s) }",
       {x34, ints({2, 6})}, {2, 6}},
      {"reshape declared longer", header + "g (float[3, 4] x, int64[2] s) => (float[2000, 6] y) { y = Reshape(x, s) }",
       {x34, ints({2, 6})}, {}},
      // A kernel after the view was compiled for the declared shape.
      {"reshape before a kernel", header + "g (float[3, 4] x, int64[2] s) => (float[200, 6] y) { r = Reshape(x, s)\n y = Relu(r) }",
       {x34, ints({2, 6})}, {}},
      {"split agrees", header + "g (float[6] x, int64[2] s) => (float[2] a, float[4] b) { a, b = Split(x, s) }",
       {test::randomTensor({6}, 3), ints({2, 4})}, {2}},
      // Output declared 38 long over a 6-element input.
      {"split declared longer",
       fromBase64("CAcSDGJhY2tlbmQtdGVzdDqtAQopCgVpbnB1dAoFc3BsaXQSCG91dHB1dF8xEghvdXRwdXRfMiIFU3BsaXQSJnRlc3Rfc3BsaXRf"
                  "dmFyaWFibGVfcGFydGRzX2VmYXVsdF9heGlzWhMKBWlucHV0EgoKCAgBEgQKAggGWhMKBXNwbGl0EgoKCAgHEgQKAggCYhYKCG91dH"
                  "B1dF8xEgoKCAgBEgQKAggmYhYKCG91dHB1dF8yEgoKCAgBEgQKAggAQgQKABAN"),
       {test::randomTensor({6}, 4), ints({2, 4})}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool text = c.model.front() == '<';
    Plan plan(Graph::read(text ? test::modelFromText(c.model) : c.model).intoTyped());
    Session session(plan);
    if (c.expected.empty()) {
      try {
        session.run(c.inputs);
        ADD_FAILURE() << "ran";
      } catch (const OnnxError& e) {
        EXPECT_EQ(e.kind(), OnnxError::Kind::invalidInput) << e.what();
      }
      // The refusal leaves nothing behind that a second run could take.
      EXPECT_THROW(session.run(c.inputs), OnnxError);
    } else {
      const auto out = session.run(c.inputs);
      EXPECT_EQ(out[0].shape(), c.expected);
      EXPECT_EQ(out[0].data<float>()[c.expected == Shape{2} ? 1 : 5], c.inputs[0].data<float>()[c.expected == Shape{2} ? 1 : 5]);
    }
  }
}

TEST(Session, WorkingArraysCountAgainstTheLimit) {
  // A pad of 2^38 on an empty axis: the output holds nothing, yet an index
  // map as long as the padded axis would take 2 TiB.
  try {
    Plan(Graph::read(fromBase64("CAg6ZwoRCgF4CgRwYWRzEgF5IgNQYWQSDnBhZF9lbXB0eV9heGlzKhQIBBAHOggAgICAgEAAAEIEcGFkc1oTCgF4Eg4KDAgBEggK"
                                "AggACgIIBGIXCgF5EhIKEAgBEgwKAggACgYIhICAgEBCBAoAEBE="))
             .intoTyped());
  } catch (const OnnxError& e) {
    EXPECT_NE(e.kind(), OnnxError::Kind::limitExceeded) << "an empty output needs no maps: " << e.what();
  }
  // A non-empty output whose maps pass the limit though the value fits.
  const std::string text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[1, 1] x) => (float[1, 65536] y) { y = Pad(x, pads) }
  )";
  const test::Initializers init{{"pads", Tensor::of<std::int64_t>({4}, {0, 0, 0, 65535})}};
  try {
    planOf(text, init, PlanOptions{.maxTensorBytes = 300000});
    FAIL() << "planned";
  } catch (const OnnxError& e) {
    EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  }
  Plan plan = planOf(text, init, PlanOptions{.maxTensorBytes = 1 << 20});
  Session session(plan);
  EXPECT_EQ(session.run({Tensor::of<float>({1, 1}, {5})})[0].data<float>()[0], 5.0f);
}

TEST(Session, SteadyRunsAllocateNothing) {
  test::ModelBuilder m;
  m.input("x", DataType::float32, {1, 4, 16});
  m.initializer("w", test::randomTensor({6, 4, 3}, 1));
  m.initializer("pads", Tensor::of<std::int64_t>({6}, {0, 0, 1, 0, 0, 2}));
  m.initializer("idx", Tensor::of<std::int64_t>({2}, {0, 3}));
  m.initializer("reps", Tensor::of<std::int64_t>({3}, {1, 2, 1}));
  m.initializer("gw", test::randomTensor({1, 12, 6}, 2));
  m.initializer("gr", test::randomTensor({1, 12, 4}, 3));
  m.node("Conv", {"x", "w"}, {"c"}, Attributes{{"pads", Ints{1, 1}}});
  m.node("Pad", {"c", "pads"}, {"p"});
  m.node("Gather", {"p", "idx"}, {"g"}, Attributes{{"axis", std::int64_t{1}}});
  m.node("Tile", {"g", "reps"}, {"t"});
  m.node("Transpose", {"c"}, {"seq"}, Attributes{{"perm", Ints{2, 0, 1}}});
  m.node("GRU", {"seq", "gw", "gr"}, {"gy"}, Attributes{{"hidden_size", std::int64_t{4}}});
  m.node("ReduceMax", {"gy"}, {"r"}, Attributes{{"axes", Ints{0}}});
  m.node("Softmax", {"t"}, {"s"});
  m.outputOfRank("s", DataType::float32, 3);
  m.outputOfRank("r", DataType::float32, 4);
  Plan plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped());
  ASSERT_TRUE(plan.isStatic());
  Session session(plan);
  const std::vector<Tensor> inputs{test::randomTensor({1, 4, 16}, 4)};
  session.run(inputs);
  const long before = allocations.load();
  for (int i = 0; i < 3; ++i) session.run(inputs);
  EXPECT_EQ(allocations.load() - before, 0);
}

// A plan made from a graph it may take lets go of each weight its kernels
// hold packed as soon as they are compiled; a weight something else also
// reads stays.
TEST(Session, PackedWeightsAreLetGoWhileThePlanIsMade) {
  test::ModelBuilder m;
  m.input("x", DataType::float32, {4, 64});
  m.initializer("w", test::randomTensor({64, 48}, 1));
  m.initializer("v", test::randomTensor({64, 48}, 2));
  m.node("MatMul", {"x", "w"}, {"y"});
  m.node("MatMul", {"x", "v"}, {"z"});
  m.node("Identity", {"v"}, {"vout"});
  m.output("y", DataType::float32, {4, 48});
  m.output("z", DataType::float32, {4, 48});
  m.output("vout", DataType::float32, {64, 48});
  TypedGraph typed = Graph::read(m.bytes()).intoTyped();
  const std::weak_ptr<const Tensor> w = typed.fact("w").value;
  const std::weak_ptr<const Tensor> v = typed.fact("v").value;
  const Tensor wCopy = w.lock()->clone();
  const Tensor vCopy = v.lock()->clone();
  ASSERT_FALSE(w.expired());
  const Plan plan(std::move(typed));
  // Packing needs a vector level; without one the product reads w itself.
  EXPECT_EQ(w.expired(), simd::level() != simd::Level::scalar);
  EXPECT_FALSE(v.expired());
  Session session(plan);
  const Tensor x = test::randomTensor({4, 64}, 3);
  const auto out = session.run({x});
  EXPECT_TRUE(test::tensorsNear(out[0], productOf(x, wCopy), 1e-4));
  EXPECT_TRUE(test::tensorsNear(out[1], productOf(x, vCopy), 1e-4));
  EXPECT_TRUE(test::tensorsNear(out[2], vCopy, 0));
}

// Products of one input alone (a decoder's projections of encoder states)
// computed once for its bytes and read by the rest of the graph over
// several runs: every run equals a fresh session's, whether that input
// stays, is changed in place in the caller's memory, comes back, or a run
// fails part way.
TEST(Session, ProductsOfAnUnchangedInputEqualAFreshRun) {
  test::ModelBuilder m;
  m.input("memory", DataType::float32, {16, 1024});
  m.input("q", DataType::float32, {1, 256});
  m.input("idx", DataType::int64, {1});
  for (const char* w : {"wk", "wv", "wk2", "wo"}) {
    m.initializer(w, test::randomTensor({1024, 256}, static_cast<std::uint32_t>(std::string(w).size() + w[1])));
  }
  m.node("MatMul", {"memory", "wk"}, {"k"});
  m.node("Transpose", {"k"}, {"kt"}, Attributes{{"perm", Ints{1, 0}}});
  m.node("MatMul", {"memory", "wv"}, {"v"});
  m.node("MatMul", {"memory", "wk2"}, {"k2"});
  m.node("MatMul", {"memory", "wo"}, {"o"});
  m.node("Relu", {"o"}, {"projected"});  // an output of the region's values
  m.node("MatMul", {"q", "kt"}, {"s"});
  m.node("Softmax", {"s"}, {"p"});
  m.node("MatMul", {"p", "v"}, {"c"});
  m.node("Add", {"k2", "q"}, {"a"});                                    // may take k2's memory
  m.node("Gather", {"s", "idx"}, {"g"}, Attributes{{"axis", std::int64_t{1}}});  // fails past 15
  m.output("c", DataType::float32, {1, 256});
  m.output("a", DataType::float32, {16, 256});
  m.output("projected", DataType::float32, {16, 256});
  m.output("g", DataType::float32, {1, 1});
  const Plan plan(Graph::read(m.bytes()).intoTyped());
  Session session(plan);

  Tensor memory = test::randomTensor({16, 1024}, 7);
  const Tensor other = test::randomTensor({16, 1024}, 8);
  const Tensor good = Tensor::of<std::int64_t>({1}, {3});
  const Tensor bad = Tensor::of<std::int64_t>({1}, {16});
  struct Run {
    const char* what;
    std::function<void()> before;
    const Tensor* memory;
    std::uint32_t q;
    const Tensor* idx;
  };
  const Run runs[] = {
      {"the first run", [] {}, &memory, 1, &good},
      {"the same memory, another query", [] {}, &memory, 2, &good},
      {"the memory changed in place", [&] { memory.data<float>()[5 * 1024 + 17] += 0.5f; }, &memory, 2, &good},
      {"the same again", [] {}, &memory, 3, &good},
      {"another memory", [] {}, &other, 3, &good},
      {"a failed run on the first memory", [] {}, &memory, 4, &bad},
      {"the first memory after the failure", [] {}, &memory, 4, &good},
      {"a failed run on another memory", [] {}, &other, 5, &bad},
      {"the first memory once more", [] {}, &memory, 5, &good},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    run.before();
    const std::vector<Tensor> inputs{*run.memory, test::randomTensor({1, 256}, run.q), *run.idx};
    if (run.idx == &bad) {
      EXPECT_THROW(session.run(inputs), OnnxError);
      continue;
    }
    Session fresh(plan);
    const auto expected = fresh.run(inputs);
    const auto got = session.run(inputs);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(test::tensorsNear(got[i], expected[i], 0)) << i;
  }
}

// A product whose shapes settle only at run time is compiled for each new
// length in each session; its weights are packed once for all of them.
TEST(Session, RunTimeProductsShareOnePacking) {
  test::ModelBuilder m;
  m.input("x", DataType::float32, {"T", 40});
  m.initializer("w", test::randomTensor({40, 24}, 4));
  m.node("MatMul", {"x", "w"}, {"y"});
  m.outputOfRank("y", DataType::float32, 2);
  const Plan plan(Graph::read(m.bytes(), ReadOptions{.ignoreOutputFacts = true}).intoTyped());
  ASSERT_FALSE(plan.isStatic());
  const Tensor w = test::randomTensor({40, 24}, 4);
  Session first(plan), second(plan);
  for (std::int64_t t : {3, 9, 3, 17}) {
    const std::vector<Tensor> x{test::randomTensor({t, 40}, static_cast<std::uint32_t>(t))};
    const Tensor a = first.run(x)[0].clone();
    EXPECT_TRUE(test::tensorsNear(a, second.run(x)[0], 0));
    EXPECT_TRUE(test::tensorsNear(a, productOf(x[0], w), 1e-4));
  }
  const std::size_t expected = simd::level() != simd::Level::scalar ? 1 : 0;
  EXPECT_EQ(plan.data().packedWeights->size(), expected);
}

// Weights read from bytes the caller keeps alive are not copied at reading.
// A product whose packing was kept beside the file never reads them: bytes
// overwritten after reading change nothing. Without the packing they are
// read when the product is planned (the overwritten bytes then show).
TEST(Session, KeptPackingsStandForWeightsNeverRead) {
  const Tensor w16 = test::randomTensor({256, 192}, 5).toType(DataType::float16);
  const Tensor w32 = test::randomTensor({192, 96}, 6);
  test::ModelBuilder m;
  Attributes toFloat;
  toFloat.set("to", std::int64_t{1});
  m.input("x", DataType::float32, {4, 256});
  m.initializer("w16", w16);
  m.initializer("w32", w32);
  m.node("Cast", {"w16"}, {"w"}, toFloat);
  m.node("MatMul", {"x", "w"}, {"h"});
  m.node("MatMul", {"h", "w32"}, {"y"});
  m.output("y", DataType::float32, {4, 96});
  const std::string bytes = m.bytes();
  auto read = [&](std::shared_ptr<std::string> kept) {
    return Graph::read(*kept, ReadOptions{.keepAlive = kept});
  };
  const std::vector<Tensor> x{test::randomTensor({4, 256}, 7)};
  const Tensor expected = productOf(productOf(x[0], w16.toType(DataType::float32)), w32);

  Graph graph = read(std::make_shared<std::string>(bytes));
  const std::uint64_t digest = graph.sourceDigest();
  EXPECT_NE(digest, 0u);
  const Plan recording(std::move(graph).intoTyped(), PlanOptions{.recordPackings = true});
  EXPECT_TRUE(test::tensorsNear(Session(recording).run(x)[0], expected, 1e-3));
  auto temp = PrivateTempFolder::create("onnxrt-packed-");
  const std::filesystem::path path = temp.path() / "main.packed";
  const bool packs = simd::level() != simd::Level::scalar;
  EXPECT_EQ(PackedWeightFile::write(path, digest, *recording.data().packedWeights), packs ? 2u : 0u);
  EXPECT_EQ(PackedWeightFile::open(path, digest + 1), nullptr);
  const auto stored = PackedWeightFile::open(path, digest);
  ASSERT_NE(stored, nullptr);

  for (const bool withStored : {true, false}) {
    auto kept = std::make_shared<std::string>(bytes);
    Graph scribbled = read(kept);
    EXPECT_EQ(scribbled.sourceDigest(), digest);
    std::fill(kept->begin(), kept->end(), '\0');
    const Plan plan(std::move(scribbled).intoTyped(),
                    PlanOptions{.storedWeights = withStored ? stored : nullptr});
    const Tensor y = Session(plan).run(x)[0];
    if (withStored && packs) {
      EXPECT_TRUE(test::tensorsNear(y, expected, 1e-3));
    } else {
      EXPECT_TRUE(test::tensorsNear(y, Tensor(DataType::float32, {4, 96}), 0)) << "stored " << withStored;
    }
  }
}

}  // namespace
}  // namespace platform::onnxrt
