// Reading models past the system checker's versions, control flow (If
// settled at load or at run time, Loop and Scan bounds), refusals that name
// the operator. The models come from make_exporter_models.py.

#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/StreamingGraph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "platform/onnxrt/testing/ModelBuilder.h"
#include "platform/onnxrt/testing/TensorChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform::onnxrt {
namespace {

std::string special(const std::string& name) {
  return test::readFile(std::string(ONNXRT_SPECIAL_MODELS_DIR) + "/" + name + ".onnx");
}

bool hasOperator(const TypedGraph& g, const std::string& op) {
  const auto nodes = g.nodes();
  return std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.second == op; });
}

OnnxError errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OnnxError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return OnnxError(OnnxError::Kind::runFailed, "none");
}

TEST(ModelVersions, ReadsPastTheCheckerAndRefusesWhatIsNewer) {
  // IR 10 with operator set 21: the system's checker knows neither.
  Graph graph = Graph::read(special("ir_version_10_opset_21"));
  Plan plan(graph.intoTyped());
  Session session(plan);
  const Tensor x = Tensor::of<float>({4}, {-1.0f, 2.0f, -3.0f, 4.0f});
  EXPECT_TRUE(test::tensorsNear(session.run({x})[0], Tensor::of<float>({4}, {0.0f, 2.0f, 0.0f, 4.0f})));

  for (const char* name : {"ir_version_11", "opset_22"}) {
    const OnnxError e = errorOf([&] { Graph::read(special(name)); });
    EXPECT_EQ(e.kind(), OnnxError::Kind::unsupportedModel) << name << ": " << e.what();
  }
}

TEST(ModelVersions, UnknownOperatorIsRefusedByNameAndVersion) {
  const OnnxError top = errorOf([] { Graph::read(special("unknown_operator")); });
  EXPECT_EQ(top.kind(), OnnxError::Kind::unsupportedOperator);
  EXPECT_EQ(std::string(top.what()), "Unsupported operator Bernoulli (opset 18) in node \"coin\"");
  EXPECT_EQ(top.op(), "Bernoulli");
  EXPECT_EQ(top.node(), "coin");
  // Inside a branch: the operator, not the If's graph attribute.
  const OnnxError inner = errorOf([] { Graph::read(special("unknown_operator_in_branch")); });
  EXPECT_EQ(std::string(inner.what()), "Unsupported operator Bernoulli (opset 18) in node \"inner_coin\"");
}

TEST(ControlFlow, ShapeSettledIfIsReplacedByItsBranchAndStreams) {
  Graph graph = Graph::read(special("if_settled_symbolic"));
  TypedGraph typed = graph.intoTyped();
  typed.simplify();
  EXPECT_FALSE(hasOperator(typed, "If"));
  EXPECT_FALSE(hasOperator(typed, "Size"));

  // Frame by frame along N: the branch's product runs per frame.
  const Symbol n = *typed.symbols().find("N");
  TypedGraph pulsed = graph.intoTyped().toStreaming(n, 1).intoTyped();
  Plan plan(pulsed);
  Session session(plan);
  const Tensor frame = Tensor::of<float>({1, 1, 4}, {1.0f, -1.0f, 2.0f, 0.5f});
  EXPECT_TRUE(test::tensorsNear(session.run({frame})[0], Tensor::of<float>({1, 1, 4}, {1.0f, -2.0f, 6.0f, 2.0f})));
}

TEST(ControlFlow, RunTimeBranchRunsItsOwnPlanAndRefusesStreaming) {
  Graph graph = Graph::read(special("if_runtime_symbolic"));
  TypedGraph typed = graph.intoTyped();
  typed.simplify();
  EXPECT_TRUE(hasOperator(typed, "If"));
  Plan plan(typed);
  Session session(plan);
  // The condition is the data's: one frame of it here.
  const Tensor pos = Tensor::of<float>({1, 1, 4}, {1, -2, 3, -4});
  EXPECT_TRUE(test::tensorsNear(session.run({pos})[0], Tensor::of<float>({1, 1, 4}, {1, -4, 9, -16})));
  const Tensor neg = Tensor::of<float>({1, 1, 4}, {-1, -2, -3, -4});
  EXPECT_TRUE(test::tensorsNear(session.run({neg})[0], Tensor::of<float>({1, 1, 4}, {1, 2, 3, 4})));
  // More than one element: not a condition.
  const Tensor two = Tensor::of<float>({1, 2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_THROW(session.run({two}), OnnxError);

  const Symbol n = *typed.symbols().find("N");
  const OnnxError e = errorOf([&] { typed.toStreaming(n, 1); });
  EXPECT_EQ(e.kind(), OnnxError::Kind::streamingNotPossible);
  EXPECT_EQ(e.node(), "data_test") << e.what();
}

TEST(ControlFlow, BranchesOfDifferentShapesSettleAtRunTime) {
  Graph graph = Graph::read(special("if_branch_shapes_differ"));
  Plan plan(graph.intoTyped());
  Session session(plan);
  const Tensor x = test::randomTensor({2, 5}, 3);
  const auto shortOut = session.run({Tensor::of<bool>({}, {true}), x});
  EXPECT_EQ(shortOut[0].shape(), (Shape{2, 2}));
  EXPECT_FLOAT_EQ(shortOut[0].values<float>()[3], x.values<float>()[6]);
  const auto longOut = session.run({Tensor::of<bool>({}, {false}), x});
  EXPECT_TRUE(test::tensorsNear(longOut[0], x));
}

TEST(ControlFlow, ABranchThatCannotBeTypedFailsOnlyWhenTaken) {
  // One subgraph per sample rate, as voice-activity models choose them: at
  // this chunk's shape the 8 kHz branch hands its LSTM four axes.
  const char* const text = R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (int64[1] rate, float[2, 1, 3] x) => (float[1, 1, 3] y) {
      c = CONDITION
      y = If<then_branch = wide () => (float[1, 1, 3] a) {
               a = ReduceSum<keepdims = 1>(x, first)
             },
             else_branch = narrow () => (float[1, 1, 3] b) {
               u = Unsqueeze(x, first)
               seq, b = LSTM<hidden_size = 3>(u, w, r)
             }>(c)
    }
  )";
  auto model = [&](const std::string& condition) {
    std::string t = text;
    t.replace(t.find("CONDITION"), 9, condition);
    return test::modelFromText(t, {{"first", Tensor::of<std::int64_t>({1}, {0})},
                                   {"wide_rate", Tensor::of<std::int64_t>({}, {16000})},
                                   {"yes", Tensor::of<bool>({}, {true})},
                                   {"w", test::randomTensor({1, 12, 3}, 7)},
                                   {"r", test::randomTensor({1, 12, 3}, 8)}});
  };
  const Tensor x = Tensor::of<float>({2, 1, 3}, {1, 2, 3, 10, 20, 30});
  const Tensor sum = Tensor::of<float>({1, 1, 3}, {11, 22, 33});

  // Chosen by an input: both ways load and run the branch that types.
  const TypedGraph plain = Graph::read(model("Equal(rate, wide_rate)")).intoTyped();
  TypedGraph optimised = plain;
  optimised.optimise();
  for (const TypedGraph* graph : {&plain, static_cast<const TypedGraph*>(&optimised)}) {
    Session session{Plan(*graph)};
    EXPECT_TRUE(test::tensorsNear(session.run({Tensor::of<std::int64_t>({1}, {16000}), x})[0], sum));
    const OnnxError e = errorOf([&] { session.run({Tensor::of<std::int64_t>({1}, {8000}), x}); });
    EXPECT_EQ(e.kind(), OnnxError::Kind::invalidNode) << e.what();
    EXPECT_EQ(e.node(), "y") << e.what();
    EXPECT_NE(std::string(e.what()).find("three axes"), std::string::npos) << e.what();
    // The session is still good for the branch that runs.
    EXPECT_TRUE(test::tensorsNear(session.run({Tensor::of<std::int64_t>({1}, {16000}), x})[0], sum));
  }

  // Known at load: the other branch is never typed, and the If goes.
  TypedGraph settled = Graph::read(model("Identity(yes)")).intoTyped();
  {
    Session session{Plan(settled)};
    EXPECT_TRUE(test::tensorsNear(session.run({Tensor::of<std::int64_t>({1}, {8000}), x})[0], sum));
  }
  settled.simplify();
  EXPECT_FALSE(hasOperator(settled, "If"));
  Session session{Plan(settled)};
  EXPECT_TRUE(test::tensorsNear(session.run({Tensor::of<std::int64_t>({1}, {8000}), x})[0], sum));

  // When neither branch types, the load fails.
  std::string neither = text;
  neither.replace(neither.find("a = ReduceSum<keepdims = 1>(x, first)"), 37, "u2 = Unsqueeze(x, first)\n seq2, a = LSTM<hidden_size = 3>(u2, w, r)");
  neither.replace(neither.find("CONDITION"), 9, "Equal(rate, wide_rate)");
  EXPECT_THROW(Graph::read(test::modelFromText(neither, {{"first", Tensor::of<std::int64_t>({1}, {0})},
                                                         {"wide_rate", Tensor::of<std::int64_t>({}, {16000})},
                                                         {"w", test::randomTensor({1, 12, 3}, 7)},
                                                         {"r", test::randomTensor({1, 12, 3}, 8)}}))
                   .intoTyped(),
               OnnxError);
}

TEST(ControlFlow, AFailureInsideATakenBranchNamesTheIfAndTheBranchNode) {
  // The branch types at planning, where N and M are open; at run time its
  // Add meets lengths that do not broadcast.
  const std::string model = test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (bool c, float[N] x, float[M] z) => (float[K] y) {
      y = If<then_branch = summed () => (float[L] a) {
               a = Add(x, z)
             },
             else_branch = kept () => (float[N] b) {
               b = Identity(x)
             }>(c)
    }
  )");
  const TypedGraph plain = Graph::read(model).intoTyped();
  TypedGraph optimised = plain;
  optimised.optimise();
  const Tensor x = test::randomTensor({3}, 5);
  const Tensor three = test::randomTensor({3}, 6);
  const Tensor four = test::randomTensor({4}, 7);
  for (const TypedGraph* graph : {&plain, static_cast<const TypedGraph*>(&optimised)}) {
    Session session{Plan(*graph)};
    EXPECT_EQ(session.run({Tensor::of<bool>({}, {true}), x, three})[0].shape(), (Shape{3}));
    const OnnxError e = errorOf([&] { session.run({Tensor::of<bool>({}, {true}), x, four}); });
    EXPECT_EQ(e.node(), "y") << e.what();
    EXPECT_EQ(e.op(), "If") << e.what();
    const std::string what = e.what();
    EXPECT_NE(what.find("then branch failed at operator Add in node \"a\""), std::string::npos) << what;
    // The session still runs either branch.
    EXPECT_TRUE(test::tensorsNear(session.run({Tensor::of<bool>({}, {false}), x, four})[0], x));
    EXPECT_EQ(session.run({Tensor::of<bool>({}, {true}), x, three})[0].shape(), (Shape{3}));
  }
}

TEST(ControlFlow, FirstSetScanRunsEachBatchEntryForItsLength) {
  Graph graph = Graph::read(special("scan_opset8_lengths"));
  Plan plan(graph.intoTyped());
  Session session(plan);
  const Tensor xs = Tensor::of<float>({2, 3, 1}, {1, 2, 3, 10, 20, 30});
  const Tensor init = Tensor::of<float>({2, 1}, {0, 100});
  // Entry 0 reads 3, 2, 1; entry 1 only its first two rows, backwards (20,
  // 10), and its third scan row is zero.
  const auto out = session.run({Tensor::of<std::int64_t>({2}, {3, 2}), init, xs});
  EXPECT_TRUE(test::tensorsNear(out[0], Tensor::of<float>({2, 1}, {6, 130})));
  EXPECT_TRUE(test::tensorsNear(out[1], Tensor::of<float>({2, 3, 1}, {3, 5, 6, 120, 130, 0})));
  // A length of zero keeps the state; one past the sequence is an error.
  const auto none = session.run({Tensor::of<std::int64_t>({2}, {0, 3}), init, xs});
  EXPECT_TRUE(test::tensorsNear(none[0], Tensor::of<float>({2, 1}, {0, 160})));
  EXPECT_TRUE(test::tensorsNear(none[1], Tensor::of<float>({2, 3, 1}, {0, 0, 0, 130, 150, 160})));
  EXPECT_EQ(errorOf([&] { session.run({Tensor::of<std::int64_t>({2}, {4, 1}), init, xs}); }).kind(),
            OnnxError::Kind::runFailed);
}

TEST(ControlFlow, AScanKeepsItsBodysPlanAcrossRunsSessionsAndThreads) {
  Plan plan(Graph::read(test::modelFromText(R"(
    <ir_version: 8, opset_import: ["" : 17]>
    g (float[2] init, float[4, 2] xs) => (float[2] last, float[4, 2] rows) {
      last, rows = Scan<num_scan_inputs = 1, body = step (float[2] s, float[2] x) => (float[2] next, float[2] row) {
        next = Add(s, x)
        row = Mul(next, next)
      }>(init, xs)
    }
  )")).intoTyped());
  // The running sums and their squares, by hand.
  const auto expected = [](const Tensor& init, const Tensor& xs) {
    std::vector<float> s(init.data<float>(), init.data<float>() + 2), rows;
    for (int t = 0; t < 4; ++t) {
      for (int i = 0; i < 2; ++i) {
        s[static_cast<std::size_t>(i)] += xs.data<float>()[2 * t + i];
        rows.push_back(s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)]);
      }
    }
    return std::pair{Tensor::of<float>({2}, s), Tensor::of<float>({4, 2}, rows)};
  };
  const auto check = [&](Session& session, std::uint32_t seed) {
    const Tensor init = test::randomTensor({2}, seed), xs = test::randomTensor({4, 2}, seed + 1);
    const auto out = session.run({init, xs});
    const auto [last, rows] = expected(init, xs);
    return test::tensorsNear(out[0], last) && test::tensorsNear(out[1], rows);
  };
  Session a(plan), b(plan);
  for (std::uint32_t round = 0; round < 3; ++round) {
    EXPECT_TRUE(check(a, 10 * round + 1));
    EXPECT_TRUE(check(b, 10 * round + 5));
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Session own(plan);
      for (std::uint32_t round = 0; round < 50; ++round) wrong += !check(own, 1000 * static_cast<std::uint32_t>(t) + round);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ControlFlow, NestingTripCountsAndStackedRowsAreBounded) {
  EXPECT_EQ(errorOf([] { Graph::read(special("nested_too_deep")); }).kind(), OnnxError::Kind::limitExceeded);

  const Tensor big = test::randomTensor({1024}, 4);
  {
    Graph graph = Graph::read(special("loop_huge_trip_count"));
    Plan plan(graph.intoTyped());
    Session session(plan);
    EXPECT_EQ(errorOf([&] { session.run({big}); }).kind(), OnnxError::Kind::limitExceeded);
  }
  // No trip count and a condition that stays true: the rows it stacks up
  // meet the plan's size limit.
  Graph graph = Graph::read(special("loop_without_bound"));
  PlanOptions options;
  options.maxTensorBytes = std::size_t{1} << 20;
  Plan plan(graph.intoTyped(), options);
  Session session(plan);
  const OnnxError e = errorOf([&] { session.run({big}); });
  EXPECT_EQ(e.kind(), OnnxError::Kind::limitExceeded) << e.what();
  EXPECT_EQ(e.node(), "endless_loop");
}

}  // namespace
}  // namespace platform::onnxrt
