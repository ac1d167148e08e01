// The model interface's own cost: one prediction of a trivial model (a
// 16-float add) through platform/ml, with new output arrays and with an
// output backing as the decoder loop uses it, against the same plan run
// directly on a runtime session in the same process.

#include "platform/ml/Model/Model.h"
#include "platform/ml/testing/ModelFolderWriter.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Logging/Log.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Graph.h"
#include "platform/onnxrt/Graph/TypedGraph.h"
#include "bench/BenchTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::ml {
namespace {

namespace rt = platform::onnxrt;

constexpr const char* trivialText = R"(
  <ir_version: 8, opset_import: ["" : 17]>
  g (float[1, 16] x) => (float[1, 16] y) {
    one = Constant <value_float = 1.0> ()
    y = Add(x, one)
  }
)";

using tirlow::benchtiming::since;

// Seconds per direct session run of the same graph, planned as the layer
// plans it.
double directCallSeconds(const std::string& bytes) {
  rt::TypedGraph typed = rt::Graph::read(bytes).intoTyped();
  typed.optimise();
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  const rt::Plan plan(typed, rt::PlanOptions{.intraOpThreads = threads});
  rt::Session session(plan);
  const std::vector<rt::Tensor> inputs{rt::Tensor(rt::DataType::float32, {1, 16})};
  constexpr int calls = 200000;
  for (int i = 0; i < 1000; ++i) session.run(inputs);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(session.run(inputs).data());
  return since(start) / calls;
}

struct Fixture {
  Fixture() {
    log::setSinks({});
    bytes = test::onnxFromText(trivialText);
    model.emplace(Model::load(test::writeModelFolder(temp.path(), "Trivial", bytes)));
    direct = directCallSeconds(bytes);
  }
  PrivateTempFolder temp = PrivateTempFolder::create("ml-bench-");
  std::string bytes;
  std::optional<Model> model;
  double direct = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, double perCall) {
  const double direct = fixture().direct;
  state.counters["us_per_call"] = perCall * 1e6;
  state.counters["direct_us_per_call"] = direct * 1e6;
  state.counters["overhead_us"] = (perCall - direct) * 1e6;
  state.counters["ratio_to_direct"] = perCall / direct;
  state.SetLabel("against a direct runtime session run of the same plan");
}

void BM_TrivialPrediction(benchmark::State& state) {
  const Model& model = *fixture().model;
  const DictionaryFeatureProvider input({{"x", MultiArray({1, 16}, MultiArrayDataType::float32)}});
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = model.prediction(input);
    benchmark::DoNotOptimize(out.dictionary().size());
  }
  report(state, since(start) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TrivialPrediction);

void BM_TrivialPredictionIntoBacking(benchmark::State& state) {
  const Model& model = *fixture().model;
  const DictionaryFeatureProvider input({{"x", MultiArray({1, 16}, MultiArrayDataType::float32)}});
  PredictionOptions options;
  options.outputBackings.emplace("y", MultiArray({1, 16}, MultiArrayDataType::float32));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto out = model.prediction(input, options);
    benchmark::DoNotOptimize(out.dictionary().size());
  }
  report(state, since(start) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_TrivialPredictionIntoBacking);

}  // namespace
}  // namespace platform::ml

BENCHMARK_MAIN();
