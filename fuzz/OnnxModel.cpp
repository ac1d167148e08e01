// ONNX bytes through reading, analysis, simplification, optimisation,
// planning and runs, and through the streaming conversion along an axis of
// the first input, one frame per run.

#include "fuzz/FuzzSupport.h"

#include "platform/onnxrt/Runtime.h"

#include <optional>

namespace rt = platform::onnxrt;

namespace {

// Keeps runs fast and far below the fuzzer's memory limit.
constexpr std::size_t maxBytes = std::size_t{64} << 20;
constexpr std::int64_t maxInputElements = std::int64_t{1} << 16;

// Every dimension made a number: constants stay, others become `open`.
rt::DimShape fixedShape(const rt::DimShape& shape, std::int64_t open) {
  rt::DimShape out;
  for (const rt::Dim& d : shape) out.push_back(d.isConstant() ? d : rt::Dim(open));
  return out;
}

// Zeros of each input's fact; nothing when one is too large or unsettled.
std::optional<std::vector<rt::Tensor>> zeroInputs(const rt::Plan& plan) {
  std::vector<rt::Tensor> inputs;
  for (std::size_t i = 0; i < plan.inputCount(); ++i) {
    const rt::Fact& f = plan.inputFact(i);
    if (!f.isConcrete()) return std::nullopt;
    const rt::Shape shape = rt::concrete(*f.shape);
    std::int64_t count = 1;
    for (std::int64_t d : shape) {
      if (d < 0 || (d > 0 && count > maxInputElements / d)) return std::nullopt;
      count *= d;
    }
    inputs.emplace_back(*f.type, shape);
  }
  return inputs;
}

void runTwice(const rt::TypedGraph& typed) {
  const rt::Plan plan(typed, rt::PlanOptions{.intraOpThreads = 1, .maxTensorBytes = maxBytes});
  auto inputs = zeroInputs(plan);
  if (!inputs) return;
  rt::Session session(plan);
  session.run(*inputs);
  session.run(*inputs);
}

void batch(std::string_view bytes, bool carryOn) {
  rt::Graph graph = rt::Graph::read(bytes, rt::ReadOptions{.limits = {.maxTensorBytes = maxBytes}});
  for (std::size_t i = 0; i < graph.inputCount(); ++i) {
    const rt::Fact& f = graph.inputFact(i);
    if (f.isComplete() && !f.isConcrete()) graph.setInputFact(i, *f.type, fixedShape(*f.shape, 2));
  }
  if (carryOn) graph.analyse(rt::AnalysisMode::carryOn);
  rt::TypedGraph typed = graph.intoTyped();
  runTwice(typed);
  typed.optimise();
  runTwice(typed);
}

void streaming(std::string_view bytes) {
  rt::Graph graph =
      rt::Graph::read(bytes, rt::ReadOptions{.ignoreOutputFacts = true, .limits = {.maxTensorBytes = maxBytes}});
  if (graph.inputCount() == 0 || !graph.inputFact(0).isComplete() || graph.inputFact(0).shape->empty()) return;
  const rt::Symbol s = graph.symbol("fuzz_frames");
  for (std::size_t i = 0; i < graph.inputCount(); ++i) {
    const rt::Fact& f = graph.inputFact(i);
    if (!f.isComplete()) return;
    rt::DimShape shape = fixedShape(*f.shape, 1);
    if (i == 0) {
      // The first open dimension streams; the last one when none is open.
      std::size_t axis = shape.size() - 1;
      for (std::size_t d = 0; d < f.shape->size(); ++d) {
        if (!(*f.shape)[d].isConstant()) {
          axis = d;
          break;
        }
      }
      shape[axis] = rt::Dim(s);
    }
    graph.setInputFact(i, *f.type, shape);
  }
  graph.analyse(rt::AnalysisMode::carryOn);
  rt::TypedGraph typed = graph.intoTyped();
  typed.simplify();
  rt::TypedGraph pulsed = typed.toStreaming(s, 1).intoTyped();
  pulsed.optimise();
  runTwice(pulsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rt::setLogHandler([](rt::LogLevel, std::string_view) {});
  const std::string_view bytes = tirlow::fuzz::asText(data, size);
  tirlow::fuzz::expectTypedErrors([&] { batch(bytes, false); });
  tirlow::fuzz::expectTypedErrors([&] { batch(bytes, true); });
  tirlow::fuzz::expectTypedErrors([&] { streaming(bytes); });
  return 0;
}
