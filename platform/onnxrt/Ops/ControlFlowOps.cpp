// Control flow: If, Loop and Scan. Their subgraphs run through plans of
// their own; values a subgraph reads from outside arrive as the node's
// extra inputs. An If whose condition analysis settles is replaced by its
// branch before planning (see the rewrites); the ops here run the rest.

#include "platform/onnxrt/Exec/Plan.h"
#include "platform/onnxrt/Exec/Session.h"
#include "platform/onnxrt/Graph/Subgraph.h"
#include "platform/onnxrt/Ops/ControlFlowOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace platform::onnxrt {
namespace {

// A run of a loop body or branch may not go on for ever: trip counts and
// what they stack up are bounded like tensors.
constexpr std::int64_t maxIterations = std::int64_t{1} << 20;

// A plan with the sessions that run it; a kernel may run on several
// threads at once, each takes a session of its own.
class PlanRunner {
 public:
  explicit PlanRunner(std::shared_ptr<const Plan> plan) : plan_(std::move(plan)) {}

  // Runs on the inputs and hands each output to `take` while the session
  // still holds it.
  template <class Take>
  void run(std::span<const Tensor> inputs, Take&& take) const {
    // The lock covers just the list of idle sessions; creating and running one happens outside it,
    // so runs on several threads do not wait for each other.
    std::unique_ptr<Session> session;
    {
      const std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        session = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!session) session = std::make_unique<Session>(*plan_);
    auto outputs = session->run(inputs);
    // The outputs belong to the session, so `take` has to copy what it wants to keep. The session
    // goes back to the list after that: returned sooner, another thread could run it and overwrite
    // them. If the run or `take` throws, the session is destroyed and a later run makes a fresh
    // one.
    take(outputs);
    const std::lock_guard lock(mutex_);
    free_.push_back(std::move(session));
  }
  const Plan& plan() const { return *plan_; }

 private:
  std::shared_ptr<const Plan> plan_;
  mutable std::mutex mutex_;
  // Declared after plan_, so destroyed before it: the sessions are built on that plan.
  mutable std::vector<std::unique_ptr<Session>> free_;
};

// A tensor in the storage type a plan takes (float16 as float32).
Tensor storageView(const Fact& fact, const void* data, const Shape& shape) {
  // The view does not own its memory; the data has to outlive the tensor.
  return Tensor::view(storageType(*fact.type), shape, data);
}

// Copies a published output into storage memory (float16 widened).
void copyOut(const Tensor& t, void* out) {
  // Writes as many elements as the tensor holds, so callers compare its shape with the planned one
  // before copying into a kernel output. float16 values take twice their published bytes.
  if (t.type() == DataType::float16) {
    const auto* h = static_cast<const std::uint16_t*>(t.rawData());
    float* f = static_cast<float*>(out);
    for (std::int64_t i = 0; i < t.elementCount(); ++i) f[i] = halfToFloat(h[i]);
  } else if (t.byteSize() > 0) {
    std::memcpy(out, t.rawData(), t.byteSize());
  }
}

// For results that must outlast the session that made them. The copy has the storage type, so a
// float16 tensor comes back as float32; callers keep the logical type separately.
Tensor ownedCopy(const Tensor& t) {
  Tensor copy(storageType(t.type()), t.shape());
  copyOut(t, copy.rawData());
  return copy;
}

// Pairs the shape of a tensor in storage form with the type the graph gives it, since float16 held
// as float32 no longer shows it.
Fact factOf(const Tensor& t, DataType logical) { return Fact(logical, dimsOf(t.shape())); }

// Reads the first element alone, so the data must hold at least one. Anything non-zero is true.
bool truthOf(const void* data, DataType type) {
  switch (storageType(type)) {
    case DataType::boolean: return *static_cast<const std::uint8_t*>(data) != 0;
    case DataType::int64: return *static_cast<const std::int64_t*>(data) != 0;
    case DataType::int32: return *static_cast<const std::int32_t*>(data) != 0;
    default: return *static_cast<const float*>(data) != 0.0f;
  }
}

// An early check that lets unknown dimensions through: [] and [1, 1] pass, [2] fails. The exact
// count is tested later, once the shape or value is known.
void requireScalarish(const Fact& f, const char* what) {
  const DimShape& s = shapeOf(f);
  for (const Dim& d : s) {
    if (d.isConstant() && d.value() != 1) failNode(std::string(what) + " must hold one element");
  }
}

// Facts of two branches' outputs merged: what both agree on.
Fact mergeFacts(const Fact& a, const Fact& b) {
  if (*a.type != *b.type) failNode("the branches give outputs of different types");
  Fact out = Fact::typeOnly(*a.type);
  if (a.shape->size() != b.shape->size()) unsupported("branches that give outputs of different ranks");
  DimShape shape;
  for (std::size_t i = 0; i < a.shape->size(); ++i) {
    // Dimensions that cannot be proved equal become unknown: [2, 3] merged with [4, 3] gives [?,
    // 3]. The result carries type and shape, no value.
    shape.push_back(provablyEqual((*a.shape)[i], (*b.shape)[i]) ? (*a.shape)[i] : Dim::unknown());
  }
  out.shape = std::move(shape);
  return out;
}

// ---------------------------------------------------------------- If

// An error of a node inside a branch, left unnamed so that the session
// running the If names it, with the branch's node kept in the detail.
OnnxError inBranch(const OnnxError& e, bool then) {
  // Without a node name there is nothing to move into the detail, so the error passes through
  // unchanged.
  if (e.node().empty()) return e;
  const std::string at = e.op().empty() ? "" : "operator " + e.op() + " in ";
  return OnnxError(e.kind(), std::string("the ") + (then ? "then" : "else") + " branch failed at " + at + "node \"" +
                                 e.node() + "\": " + e.detail());
}

// Holds plain pointers to the subgraphs that the If operator owns, so the operator has to outlive
// the kernel. The plans are shared and need no such care.
class IfKernel final : public Kernel {
 public:
  IfKernel(std::vector<Fact> captured, std::vector<Fact> outputs, std::shared_ptr<PlanRunner> thenPlan,
           std::shared_ptr<PlanRunner> elsePlan, const Subgraph* thenGraph, const Subgraph* elseGraph,
           DataType condType, std::string thenFailure, std::string elseFailure)
      : captured_(std::move(captured)),
        outputs_(std::move(outputs)),
        then_(std::move(thenPlan)),
        else_(std::move(elsePlan)),
        thenGraph_(thenGraph),
        elseGraph_(elseGraph),
        condType_(condType),
        thenFailure_(std::move(thenFailure)),
        elseFailure_(std::move(elseFailure)) {}

  void run(const KernelIo& io) const override {
    const bool which = truthOf(io.inputs[0], condType_);
    const PlanRunner* runner = which ? then_.get() : else_.get();
    const Subgraph* graph = which ? thenGraph_ : elseGraph_;
    // Two ways to lack a plan. Either planning the branch failed and its message was kept, or
    // compile saw a constant condition and planned the other branch alone, in which case the
    // message is empty.
    if (!runner) {
      const std::string& failure = which ? thenFailure_ : elseFailure_;
      if (!failure.empty()) {
        throw OnnxError(OnnxError::Kind::invalidNode, std::string("the ") + (which ? "then" : "else") +
                                                          " branch it takes cannot run on these inputs: " + failure);
      }
      throw OnnxError(OnnxError::Kind::runFailed, "the condition changed from what the node was planned for");
    }
    std::vector<Tensor> inputs;
    // A capture slot counts the node's extra inputs, which start after the condition: slots 0 and
    // 2 read io.inputs[1] and io.inputs[3]. They are passed as views, so nothing is copied on the
    // way in.
    for (int slot : graph->captureSlots) {
      const Fact& f = captured_[static_cast<std::size_t>(slot)];
      inputs.push_back(storageView(f, io.inputs[1 + slot], concrete(*f.shape)));
    }
    try {
      runner->run(inputs, [&](std::span<const Tensor> results) {
        for (std::size_t o = 0; o < outputs_.size(); ++o) {
          // A null output pointer marks a result that is not wanted.
          if (!io.outputs[o]) continue;
          // The output buffer was planned for this shape, and copyOut goes by the size of the
          // result, so a mismatch has to throw before the copy.
          if (results[o].shape() != concrete(*outputs_[o].shape)) {
            throw OnnxError(OnnxError::Kind::runFailed, "the branch gives output " + std::to_string(o) + " of shape " +
                                                            toString(results[o].shape()) + ", planned as " +
                                                            toString(concrete(*outputs_[o].shape)));
          }
          copyOut(results[o], io.outputs[o]);
        }
      });
    } catch (const OnnxError& e) {
      throw inBranch(e, which);
    }
  }

 private:
  std::vector<Fact> captured_;
  std::vector<Fact> outputs_;
  std::shared_ptr<PlanRunner> then_, else_;
  const Subgraph* thenGraph_;
  const Subgraph* elseGraph_;
  DataType condType_;
  // Why a branch has no plan, when it could not be planned.
  std::string thenFailure_, elseFailure_;
};

class IfOp final : public Op {
 public:
  IfOp(SubgraphPtr thenBranch, SubgraphPtr elseBranch, int outputs)
      : then_(std::move(thenBranch)), else_(std::move(elseBranch)), outputs_(outputs) {}
  std::string_view type() const override { return "If"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const Fact& cond = inputs[0];
    requireScalarish(cond, "the condition");
    const auto captured = inputs.subspan(1);
    // With a constant condition just the chosen branch is analysed, so the other may be invalid
    // for these inputs without harm.
    if (auto branch = settledBranch(cond)) {
      try {
        // The three stars go through the optional, the pointer to the member and the shared
        // pointer, down to the subgraph.
        return checkedCount(subgraphOutputFacts(analyse(***branch, captured)));
      } catch (const OnnxError& e) {
        // settledBranch points at one of the two members, so comparing addresses tells which
        // branch it was.
        throw inBranch(e, *branch == &then_);
      }
    }
    // A branch that cannot be typed at these facts may never be taken (a
    // model that picks a subgraph per sample rate): the other one types the
    // outputs, and taking it fails at run time.
    auto outputsOf = [&](const Subgraph& branch) -> std::optional<std::vector<Fact>> {
      try {
        return checkedCount(subgraphOutputFacts(analyse(branch, captured)));
      } catch (const OnnxError&) {
        return std::nullopt;
      }
    };
    const auto a = outputsOf(*then_);
    const auto b = outputsOf(*else_);
    if (!a && !b) checkedCount(subgraphOutputFacts(analyse(*then_, captured)));  // throws its error
    // With one branch typed, its facts stand for the node as they are; nothing is merged.
    if (!a || !b) return a ? *a : *b;
    std::vector<Fact> out;
    // Both lists have outputs_ entries here, because checkedCount trims them.
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(mergeFacts((*a)[i], (*b)[i]));
    return out;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    if (elementCount(concreteShape(inputs[0])) != 1) failNode("the condition must hold one element");
    const auto captured = inputs.subspan(1);
    // Relies on a 64-bit size_t; in 32 bits the shift would give 0.
    const std::size_t limit = std::size_t{4} << 30;
    std::shared_ptr<PlanRunner> thenPlan, elsePlan;
    std::string thenFailure, elseFailure;
    // Analyses the branch again with the facts given to compile, which may be more exact than
    // those inference saw, and wraps the plan in a runner of its own.
    auto planFor = [&](const Subgraph& branch) {
      return std::make_shared<PlanRunner>(planSubgraph(analyse(branch, captured), limit));
    };
    auto branch = settledBranch(inputs[0]);
    if (branch) {
      try {
        (*branch == &then_ ? thenPlan : elsePlan) = planFor(***branch);
      } catch (const OnnxError& e) {
        // The condition is constant, so this branch is certain to be taken and its failure is
        // raised now instead of being kept for the run.
        throw inBranch(e, *branch == &then_);
      }
    } else {
      // Planned for a condition known only at run time: a branch that cannot
      // be planned is an error only when it is taken.
      auto tryPlan = [&](const Subgraph& sub, std::shared_ptr<PlanRunner>& plan, std::string& failure) {
        try {
          plan = planFor(sub);
        } catch (const OnnxError& e) {
          failure = e.what();
        }
      };
      tryPlan(*then_, thenPlan, thenFailure);
      tryPlan(*else_, elsePlan, elseFailure);
      // Neither branch can run, so planning the first again outside the catch lets its error out.
      if (!thenPlan && !elsePlan) planFor(*then_);  // throws its error
    }
    // The facts are copied because the spans belong to the caller, while the kernel needs the
    // shapes on each run.
    return std::make_unique<IfKernel>(std::vector<Fact>(captured.begin(), captured.end()),
                                      std::vector<Fact>(outputs.begin(), outputs.end()), thenPlan, elsePlan,
                                      then_.get(), else_.get(), *inputs[0].type, std::move(thenFailure),
                                      std::move(elseFailure));
  }

  // The condition decides the output shapes when the branches differ.
  std::vector<int> valueInputs() const override { return {0}; }

  StreamDecision stream(const StreamContext&) const override {
    // Nothing is returned after this call, so rejectStreaming must not come back.
    rejectStreaming("its branch is chosen while the graph runs");
  }

  // The branch a constant condition selects, if it is constant.
  std::optional<const SubgraphPtr*> settledBranch(const Fact& cond) const {
    if (!cond.value) return std::nullopt;
    if (cond.value->elementCount() != 1) failNode("the condition must hold one element");
    return truthOf(cond.value->rawData(), cond.value->type()) ? &then_ : &else_;
  }

 private:
  static GraphData analyse(const Subgraph& branch, std::span<const Fact> captured) {
    // The middle argument is empty because a branch has no formal inputs; what it reads comes
    // through captures.
    return analyseSubgraph(branch, subgraphInputFacts(branch, {}, captured));
  }
  std::vector<Fact> checkedCount(std::vector<Fact> facts) const {
    // Extra branch outputs are dropped by the resize below; too few are an error.
    if (static_cast<int>(facts.size()) < outputs_) failNode("a branch gives fewer outputs than the node has");
    facts.resize(static_cast<std::size_t>(outputs_));
    return facts;
  }

  SubgraphPtr then_, else_;
  int outputs_;
};

// ---------------------------------------------------------------- slices

// The slice at `index` along `axis` (the axis removed).
Tensor takeSlice(const Tensor& t, int axis, std::int64_t index) {
  Shape shape = t.shape();
  const std::int64_t length = shape[static_cast<std::size_t>(axis)];
  std::int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= shape[static_cast<std::size_t>(d)];
  for (std::size_t d = static_cast<std::size_t>(axis) + 1; d < shape.size(); ++d) inner *= shape[d];
  // The length was read above because this erase takes it out of the shape.
  shape.erase(shape.begin() + axis);
  Tensor out(t.type(), shape);
  const std::size_t bytes = static_cast<std::size_t>(inner) * elementSize(t.type());
  const auto* src = static_cast<const std::byte*>(t.rawData());
  auto* dst = static_cast<std::byte*>(out.rawData());
  for (std::int64_t o = 0; o < outer; ++o) {
    std::memcpy(dst + static_cast<std::size_t>(o) * bytes,
                src + (static_cast<std::size_t>(o * length + index)) * bytes, bytes);
  }
  return out;
}

// Stacks equal-shaped slices along a new `axis`.
void stackSlices(const std::vector<Tensor>& slices, int axis, void* out) {
  if (slices.empty()) return;
  const Shape& shape = slices[0].shape();
  const std::int64_t length = static_cast<std::int64_t>(slices.size());
  std::int64_t outer = 1, inner = 1;
  for (int d = 0; d < axis; ++d) outer *= shape[static_cast<std::size_t>(d)];
  // Starts at the axis itself, not one past it, since the slices do not have the new axis yet.
  for (std::size_t d = static_cast<std::size_t>(axis); d < shape.size(); ++d) inner *= shape[d];
  const std::size_t bytes = static_cast<std::size_t>(inner) * elementSize(slices[0].type());
  auto* dst = static_cast<std::byte*>(out);
  for (std::int64_t k = 0; k < length; ++k) {
    const auto* src = static_cast<const std::byte*>(slices[static_cast<std::size_t>(k)].rawData());
    for (std::int64_t o = 0; o < outer; ++o) {
      std::memcpy(dst + static_cast<std::size_t>(o * length + k) * bytes, src + static_cast<std::size_t>(o) * bytes,
                  bytes);
    }
  }
}

// [2, 4] with axis 1 and length 3 becomes [2, 3, 4]. The axis may equal the rank, which appends
// it.
Shape stackedShape(Shape slice, int axis, std::int64_t length) {
  slice.insert(slice.begin() + axis, length);
  return slice;
}

// Plans of a body for the shapes it is run with; a new plan only when the
// shapes (or the logical types) change from one iteration to the next.
class BodyRunner {
 public:
  // Keeps a reference to the body, so the subgraph must outlive the runner. Unlike PlanRunner it
  // takes no lock around its plan and facts, so one thread at a time may use it.
  BodyRunner(const Subgraph& body, std::size_t limit) : body_(body), limit_(limit) {}

  // Inputs: formal then captured (in the subgraph's order).
  template <class Take>
  void run(const std::vector<Tensor>& inputs, const std::vector<Fact>& facts, Take&& take) {
    // Known values count along with shape and type, because analysis may have built the plan
    // around them.
    bool same = runner_ && facts.size() == facts_.size();
    for (std::size_t i = 0; same && i < facts.size(); ++i) {
      same = *facts[i].shape == *facts_[i].shape && *facts[i].type == *facts_[i].type &&
             (facts[i].value == facts_[i].value);
    }
    if (!same) {
      // Analysis and planning finish before the old runner is replaced, and the facts follow after
      // that. If planning throws, the old runner and its facts still belong together.
      runner_ = std::make_unique<PlanRunner>(planSubgraph(analyseSubgraph(body_, facts), limit_));
      facts_ = facts;
    }
    runner_->run(inputs, take);
  }

 private:
  const Subgraph& body_;
  std::size_t limit_;
  std::unique_ptr<PlanRunner> runner_;
  std::vector<Fact> facts_;
};

// ---------------------------------------------------------------- Loop

class LoopOp final : public Op {
 public:
  // The explicit inputs are the trip count, the condition and the carried values; the outputs are
  // the carried values, then the scan outputs. With 4 inputs and 3 outputs there are 2 carried
  // values and 1 scan output. Captured values come after the explicit inputs.
  LoopOp(SubgraphPtr body, int explicitInputs, int outputs)
      : body_(std::move(body)), explicit_(explicitInputs), outputs_(outputs) {}
  std::string_view type() const override { return "Loop"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    check(inputs);
    bool allValues = true;
    for (const Fact& f : inputs) allValues = allValues && (f.absent || f.value);
    // With known inputs the loop runs right here, during inference, and its outputs become
    // constants. That is how the row count of a scan output gets known, and compile then has no
    // loop left to run.
    if (allValues) {
      std::vector<Fact> out;
      for (Tensor& t : evaluate(inputs, valuesOf(inputs))) {
        const DataType logical = t.type();
        out.push_back(Fact::constant(std::move(t), logical));
      }
      return out;
    }
    const int carried = explicit_ - 2;
    std::vector<Fact> formal{Fact(DataType::int64, {}), Fact(DataType::boolean, {})};
    // The initial value holds for the first iteration alone, so the body is analysed without it.
    for (int i = 0; i < carried; ++i) formal.push_back(withoutValue(inputs[static_cast<std::size_t>(2 + i)]));
    const auto body = subgraphOutputFacts(
        analyseSubgraph(*body_, subgraphInputFacts(*body_, formal, inputs.subspan(static_cast<std::size_t>(explicit_)))));
    // The body gives one output more than the node: its first is the condition for the next
    // iteration.
    if (static_cast<int>(body.size()) != 1 + outputs_) failNode("the body gives the wrong number of outputs");
    std::vector<Fact> out;
    for (int i = 0; i < outputs_; ++i) {
      const Fact& b = body[static_cast<std::size_t>(1 + i)];
      if (i < carried) {
        // A dimension survives if the body provably keeps it: an initial [1, 4] with a body output
        // of unknown first size gives [?, 4].
        out.push_back(mergeFacts(formal[static_cast<std::size_t>(2 + i)], withoutValue(b)));
      } else {
        // One row per iteration: how many, the run tells.
        Fact f = Fact::typeOnly(*b.type);
        DimShape shape{Dim::unknown()};
        shape.insert(shape.end(), b.shape->begin(), b.shape->end());
        f.shape = std::move(shape);
        out.push_back(std::move(f));
      }
    }
    return out;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override;

  // The trip count, the condition and what the body reads decide how many
  // rows the scan outputs get: the run works them out from the values.
  std::vector<int> valueInputs() const override {
    // Captured inputs are listed too, since the body may compute its condition from them. The
    // operator cannot count them itself, so the factory passes the total through setInputCount;
    // until then the list is empty.
    std::vector<int> all;
    for (int i = 0; i < inputCount_; ++i) all.push_back(i);
    return all;
  }
  void setInputCount(int n) { inputCount_ = n; }

  // Shared by inference, with constants, and by the kernel, with views of its inputs. Facts and
  // values run in step, and an absent input keeps its place with an empty tensor. Returns the
  // final carried values followed by the stacked scan outputs.
  std::vector<Tensor> evaluate(std::span<const Fact> facts, const std::vector<Tensor>& values) const {
    const int carried = explicit_ - 2;
    std::int64_t trips = maxIterations;
    bool limited = false;
    if (!facts[0].absent) {
      if (values[0].elementCount() != 1) failNode("the trip count must hold one element");
      // Zero or a negative count runs no iteration, and the carried values come back as they went
      // in.
      trips = values[0].toInt64s()[0];
      limited = true;
      if (trips > maxIterations) {
        throw OnnxError(OnnxError::Kind::limitExceeded, "the loop would run " + std::to_string(trips) + " times");
      }
    }
    // An absent condition counts as true.
    bool cond = true;
    if (!facts[1].absent) {
      if (values[1].elementCount() != 1) failNode("the condition must hold one element");
      cond = truthOf(values[1].rawData(), values[1].type());
    }
    // Starts with the tensors passed in; later iterations replace them with copies of the body's
    // results. The logical types are kept beside them because the copies are in storage types.
    std::vector<Tensor> state;
    std::vector<DataType> logical;
    for (int i = 0; i < carried; ++i) {
      state.push_back(values[static_cast<std::size_t>(2 + i)]);
      logical.push_back(*facts[static_cast<std::size_t>(2 + i)].type);
    }
    std::vector<Tensor> captured;
    std::vector<Fact> capturedFacts;
    // Slots count from the first captured input, which follows the explicit ones.
    for (int slot : body_->captureSlots) {
      const std::size_t k = static_cast<std::size_t>(explicit_ + slot);
      captured.push_back(values[k]);
      capturedFacts.push_back(facts[k]);
    }
    const int scans = outputs_ - carried;
    std::vector<std::vector<Tensor>> rows(static_cast<std::size_t>(std::max(0, scans)));
    std::vector<Shape> rowShapes(rows.size());
    std::uint64_t rowBytes = 0;
    // Lives for the whole loop, so iterations with the same shapes share one plan.
    BodyRunner runner(*body_, std::size_t{4} << 30);
    for (std::int64_t i = 0; i < trips && cond; ++i) {
      if (!limited && i >= maxIterations) {
        throw OnnxError(OnnxError::Kind::limitExceeded, "the loop runs more than " + std::to_string(maxIterations) + " times");
      }
      // The order has to match the body's inputs: iteration number, condition, carried values,
      // then captures.
      std::vector<Tensor> inputs{Tensor::scalar(i), Tensor::of<bool>({}, {cond})};
      // The iteration number and the condition are described without their values; otherwise the
      // facts would differ in each iteration and force a new plan.
      std::vector<Fact> inputFacts{Fact(DataType::int64, {}), Fact(DataType::boolean, {})};
      for (int k = 0; k < carried; ++k) {
        inputs.push_back(state[static_cast<std::size_t>(k)]);
        // The shape is taken afresh from the state, so a carried value may grow between
        // iterations, at the price of planning again.
        inputFacts.push_back(factOf(state[static_cast<std::size_t>(k)], logical[static_cast<std::size_t>(k)]));
      }
      inputs.insert(inputs.end(), captured.begin(), captured.end());
      inputFacts.insert(inputFacts.end(), capturedFacts.begin(), capturedFacts.end());
      runner.run(inputs, inputFacts, [&](std::span<const Tensor> results) {
        // Takes effect at the next loop test. The iteration that turns it false still stores its
        // state and rows, so a condition that is false after the third iteration leaves 3 rows.
        cond = truthOf(results[0].rawData(), results[0].type());
        for (int k = 0; k < carried; ++k) {
          // Copied because the session reuses its output memory in the next iteration.
          Tensor next = ownedCopy(results[static_cast<std::size_t>(1 + k)]);
          // Compared as storage types, since the copy no longer shows that a value was float16.
          if (storageType(next.type()) != storageType(logical[static_cast<std::size_t>(k)])) {
            throw OnnxError(OnnxError::Kind::runFailed, "the body changes the type of a loop-carried value");
          }
          state[static_cast<std::size_t>(k)] = std::move(next);
        }
        for (int k = 0; k < scans; ++k) {
          Tensor row = ownedCopy(results[static_cast<std::size_t>(1 + carried + k)]);
          auto& list = rows[static_cast<std::size_t>(k)];
          // Stacking takes its sizes from the first row, so a row of another shape has to be
          // refused here.
          if (!list.empty() && row.shape() != rowShapes[static_cast<std::size_t>(k)]) {
            throw OnnxError(OnnxError::Kind::runFailed, "the rows of a scan output change shape");
          }
          rowShapes[static_cast<std::size_t>(k)] = row.shape();
          rowBytes += row.byteSize();
          // What the loop stacks up counts against the same limit as values.
          requireWorkingBytes(rowBytes, 1);
          list.push_back(std::move(row));
        }
      });
    }
    std::vector<Tensor> out = std::move(state);
    for (int k = 0; k < scans; ++k) {
      const auto& list = rows[static_cast<std::size_t>(k)];
      const DataType type = list.empty() ? DataType::float32 : list[0].type();
      // Rows go along a new first axis: 3 rows of shape [4] give [3, 4].
      Tensor stacked(type, stackedShape(rowShapes[static_cast<std::size_t>(k)], 0, static_cast<std::int64_t>(list.size())));
      stackSlices(list, 0, stacked.rawData());
      out.push_back(std::move(stacked));
    }
    return out;
  }

  static std::vector<Tensor> valuesOf(std::span<const Fact> facts) {
    std::vector<Tensor> values;
    for (const Fact& f : facts) values.push_back(f.value ? *f.value : Tensor());
    return values;
  }

 private:
  // Type and shape stay. The value belongs to the state before the first iteration and would be
  // wrong as a fact for later ones.
  static Fact withoutValue(Fact f) {
    f.value.reset();
    f.dims.reset();
    return f;
  }
  void check(std::span<const Fact> inputs) const {
    if (static_cast<int>(inputs.size()) < explicit_) failNode("the node lacks inputs");
    if (!inputs[0].absent) requireScalarish(inputs[0], "the trip count");
    if (!inputs[1].absent) requireScalarish(inputs[1], "the condition");
  }

  SubgraphPtr body_;
  int explicit_;
  int outputs_;
  int inputCount_ = 0;
};

// Runs a loop from the data the kernel is handed.
class LoopKernel final : public Kernel {
 public:
  // Keeps a reference to the operator, which has to outlive the kernel.
  LoopKernel(const LoopOp& op, std::vector<Fact> inputs, std::vector<Fact> outputs)
      : op_(op), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  void run(const KernelIo& io) const override {
    std::vector<Tensor> values;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      const Fact& f = inputs_[i];
      values.push_back(f.absent ? Tensor() : storageView(f, io.inputs[i], concrete(*f.shape)));
    }
    const std::vector<Tensor> results = op_.evaluate(inputs_, values);
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
      if (!io.outputs[o]) continue;
      // The row count depends on the data, so a run may end with another shape than the one its
      // output buffer was planned for; copying would then overrun or underfill it.
      if (results[o].shape() != concrete(*outputs_[o].shape)) {
        throw OnnxError(OnnxError::Kind::runFailed, "output " + std::to_string(o) + " computes to shape " +
                                                        toString(results[o].shape()) + ", planned as " +
                                                        toString(concrete(*outputs_[o].shape)));
      }
      copyOut(results[o], io.outputs[o]);
    }
  }

 private:
  const LoopOp& op_;
  std::vector<Fact> inputs_, outputs_;
};

// Outputs analysis already computed (inputs given as values).
class ValuesKernel final : public Kernel {
 public:
  explicit ValuesKernel(std::vector<Fact> outputs) : outputs_(std::move(outputs)) {}
  void run(const KernelIo& io) const override {
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
      if (io.outputs[o] && outputs_[o].value) copyOut(*outputs_[o].value, io.outputs[o]);
    }
  }

 private:
  std::vector<Fact> outputs_;
};

std::unique_ptr<Kernel> LoopOp::compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const {
  // Starts false for a node without outputs, so that one is not taken for already computed. A
  // single output without a value is enough to need the real loop.
  bool computed = !outputs.empty();
  for (const Fact& f : outputs) computed = computed && f.value;
  if (computed) return std::make_unique<ValuesKernel>(std::vector<Fact>(outputs.begin(), outputs.end()));
  std::vector<Fact> facts(inputs.begin(), inputs.end());
  // The kernel reads its data from the run's inputs, so the facts it keeps describe type and shape
  // alone.
  for (Fact& f : facts) f.value.reset();
  return std::make_unique<LoopKernel>(*this, std::move(facts), std::vector<Fact>(outputs.begin(), outputs.end()));
}

// ---------------------------------------------------------------- Scan

struct ScanLayout {
  // States come first among the inputs and outputs, scanned ones after them. The attribute lists
  // may be shorter than the inputs or outputs they describe: a missing axis means 0 and a missing
  // direction means forwards, while a non-zero direction means reversed.
  int states = 0;
  int scanInputs = 0;
  std::vector<std::int64_t> inputAxes, inputDirections, outputAxes, outputDirections;
};

class ScanOp final : public Op {
 public:
  // explicitInputs counts states and scanned inputs but not captures, which follow them in the
  // node's input list.
  ScanOp(SubgraphPtr body, ScanLayout layout, int explicitInputs, int outputs)
      : body_(std::move(body)), layout_(std::move(layout)), explicit_(explicitInputs), outputs_(outputs) {}
  std::string_view type() const override { return "Scan"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const Layout l = layout(inputs);
    std::vector<Fact> formal;
    for (int i = 0; i < layout_.states; ++i) formal.push_back(plain(inputs[static_cast<std::size_t>(i)]));
    for (int j = 0; j < layout_.scanInputs; ++j) {
      Fact f = plain(inputs[static_cast<std::size_t>(layout_.states + j)]);
      // The body sees one step at a time, so the scanned axis goes: a [5, 8] sequence on axis 0
      // reaches it as [8].
      f.shape->erase(f.shape->begin() + l.inputAxes[static_cast<std::size_t>(j)]);
      formal.push_back(std::move(f));
    }
    const auto body = subgraphOutputFacts(
        analyseSubgraph(*body_, subgraphInputFacts(*body_, formal, inputs.subspan(static_cast<std::size_t>(explicit_)))));
    if (static_cast<int>(body.size()) != outputs_) failNode("the body gives the wrong number of outputs");
    std::vector<Fact> out;
    for (int i = 0; i < outputs_; ++i) {
      Fact b = plain(body[static_cast<std::size_t>(i)]);
      if (i < layout_.states) {
        // A state is both the initial input and the body's result, so just the dimensions the two
        // agree on are kept.
        out.push_back(mergeFacts(formal[static_cast<std::size_t>(i)], b));
        continue;
      }
      const int k = i - layout_.states;
      // Counts the new axis as well, so that negative axes come out right: a body output [4] with
      // axis -1 has rank 2, axis 1, and shape [4, length].
      const int rank = static_cast<int>(b.shape->size()) + 1;
      const std::int64_t axis = k < static_cast<int>(layout_.outputAxes.size()) ? layout_.outputAxes[static_cast<std::size_t>(k)] : 0;
      const int a = normaliseAxis(axis, rank);
      b.shape->insert(b.shape->begin() + a, l.length);
      out.push_back(std::move(b));
    }
    return out;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override;

  std::vector<Tensor> evaluate(std::span<const Fact> facts, const std::vector<Tensor>& values) const {
    // Plans the body anew for this call, which suits callers whose shapes vary from call to call.
    BodyRunner runner(*body_, bodyLimit);
    return evaluate(facts, values, runner);
  }

  // With a runner that keeps the body's plan from an earlier run of the
  // same shapes.
  std::vector<Tensor> evaluate(std::span<const Fact> facts, const std::vector<Tensor>& values,
                               BodyRunner& runner) const {
    const Layout l = layout(facts);
    // Reads the length without testing that it is known, so the facts must have concrete shapes by
    // now.
    const std::int64_t length = *l.length.constant();
    std::vector<Tensor> state;
    for (int i = 0; i < layout_.states; ++i) state.push_back(values[static_cast<std::size_t>(i)]);
    std::vector<Tensor> captured;
    std::vector<Fact> capturedFacts;
    for (int slot : body_->captureSlots) {
      const std::size_t k = static_cast<std::size_t>(explicit_ + slot);
      captured.push_back(values[k]);
      capturedFacts.push_back(facts[k]);
    }
    const int scans = outputs_ - layout_.states;
    std::vector<std::vector<Tensor>> rows(static_cast<std::size_t>(scans));
    for (std::int64_t t = 0; t < length; ++t) {
      // States first, then the slices, then the captures: the order in which the body takes them.
      std::vector<Tensor> inputs = state;
      std::vector<Fact> inputFacts;
      for (int i = 0; i < layout_.states; ++i) {
        inputFacts.push_back(factOf(state[static_cast<std::size_t>(i)], *facts[static_cast<std::size_t>(i)].type));
      }
      for (int j = 0; j < layout_.scanInputs; ++j) {
        const std::size_t k = static_cast<std::size_t>(layout_.states + j);
        const bool reverse = j < static_cast<int>(layout_.inputDirections.size()) && layout_.inputDirections[static_cast<std::size_t>(j)] != 0;
        // Reversed inputs are read from the end: with length 5, step 0 takes slice 4 and step 4
        // takes slice 0.
        Tensor slice = takeSlice(values[k], l.inputAxes[static_cast<std::size_t>(j)], reverse ? length - 1 - t : t);
        inputFacts.push_back(factOf(slice, *facts[k].type));
        inputs.push_back(std::move(slice));
      }
      inputs.insert(inputs.end(), captured.begin(), captured.end());
      inputFacts.insert(inputFacts.end(), capturedFacts.begin(), capturedFacts.end());
      runner.run(inputs, inputFacts, [&](std::span<const Tensor> results) {
        // Copied out inside the callback, while the session still holds the results; the next step
        // may overwrite them.
        for (int i = 0; i < layout_.states; ++i) state[static_cast<std::size_t>(i)] = ownedCopy(results[static_cast<std::size_t>(i)]);
        for (int k = 0; k < scans; ++k) rows[static_cast<std::size_t>(k)].push_back(ownedCopy(results[static_cast<std::size_t>(layout_.states + k)]));
      });
    }
    std::vector<Tensor> out = std::move(state);
    for (int k = 0; k < scans; ++k) {
      auto& list = rows[static_cast<std::size_t>(k)];
      // Without a row there is no shape to stack. A scan that has states and no scan outputs does
      // not get here, and returns its initial states when the length is 0.
      if (list.empty()) unsupported("a scan of no iterations");
      const bool reverse = k < static_cast<int>(layout_.outputDirections.size()) && layout_.outputDirections[static_cast<std::size_t>(k)] != 0;
      // Turning the list round puts the row of the last step first in the stacked output.
      if (reverse) std::reverse(list.begin(), list.end());
      const int rank = list[0].rank() + 1;
      const std::int64_t axis = k < static_cast<int>(layout_.outputAxes.size()) ? layout_.outputAxes[static_cast<std::size_t>(k)] : 0;
      // Has to resolve to the same axis as in infer, or the result would not match the planned
      // shape.
      const int a = normaliseAxis(axis, rank);
      Tensor stacked(list[0].type(), stackedShape(list[0].shape(), a, length));
      stackSlices(list, a, stacked.rawData());
      out.push_back(std::move(stacked));
    }
    return out;
  }

 private:
  // The attributes resolved against actual inputs: axes made non-negative and the shared sequence
  // length. It is worked out on each call, while layout_ keeps the attributes as given.
  struct Layout {
    std::vector<int> inputAxes;
    Dim length;
  };
  static Fact plain(Fact f) {
    f.value.reset();
    f.dims.reset();
    return f;
  }
  Layout layout(std::span<const Fact> inputs) const {
    if (static_cast<int>(inputs.size()) < explicit_) failNode("the node lacks inputs");
    if (layout_.scanInputs < 1) failNode("Scan needs a scanned input");
    Layout l;
    for (int j = 0; j < layout_.scanInputs; ++j) {
      const Fact& f = inputs[static_cast<std::size_t>(layout_.states + j)];
      const std::int64_t axis = j < static_cast<int>(layout_.inputAxes.size()) ? layout_.inputAxes[static_cast<std::size_t>(j)] : 0;
      const int a = normaliseAxis(axis, f.rank());
      l.inputAxes.push_back(a);
      const Dim& d = (*f.shape)[static_cast<std::size_t>(a)];
      if (j == 0) {
        l.length = d;
      } else if (!provablyEqual(l.length, d)) {
        failNode("the scanned inputs differ in length");
      }
    }
    return l;
  }

  SubgraphPtr body_;
  ScanLayout layout_;
  int explicit_;
  int outputs_;

 public:
  static constexpr std::size_t bodyLimit = std::size_t{4} << 30;
  // Lets the kernel keep runners without reaching the body, which is private here. The runner
  // refers to that body, so the operator has to outlive it.
  std::unique_ptr<BodyRunner> makeRunner() const { return std::make_unique<BodyRunner>(*body_, bodyLimit); }
};

class ScanKernel final : public Kernel {
 public:
  // The operator is held by reference and must outlive the kernel, also because idle runners refer
  // to its body.
  ScanKernel(const ScanOp& op, std::vector<Fact> inputs, std::vector<Fact> outputs)
      : op_(op), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  void run(const KernelIo& io) const override {
    std::vector<Tensor> values;
    // No test for absent inputs, unlike Loop: the factory requires each explicit input to be
    // present.
    for (std::size_t i = 0; i < inputs_.size(); ++i) values.push_back(storageView(inputs_[i], io.inputs[i], concrete(*inputs_[i].shape)));
    // The body is planned once and its runner kept between runs (planning
    // it on every run cost more than running it); runs on other threads at
    // once take runners of their own.
    std::unique_ptr<BodyRunner> runner;
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        runner = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!runner) runner = op_.makeRunner();
    // Runs outside the lock. If it throws, the runner is destroyed with the stack and a later run
    // plans the body again.
    const std::vector<Tensor> results = op_.evaluate(inputs_, values, *runner);
    {
      const std::lock_guard lock(mutex_);
      // May go back before the results are copied out, because evaluate returns tensors that do
      // not lie in the runner's sessions.
      idle_.push_back(std::move(runner));
    }
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
      if (!io.outputs[o]) continue;
      if (results[o].shape() != concrete(*outputs_[o].shape)) {
        throw OnnxError(OnnxError::Kind::runFailed, "output " + std::to_string(o) + " computes to shape " +
                                                        toString(results[o].shape()));
      }
      copyOut(results[o], io.outputs[o]);
    }
  }

 private:
  const ScanOp& op_;
  std::vector<Fact> inputs_, outputs_;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<BodyRunner>> idle_;
};

std::unique_ptr<Kernel> ScanOp::compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const {
  std::vector<Fact> facts(inputs.begin(), inputs.end());
  // The run supplies the data, so values known at planning are dropped and the facts keep type and
  // shape.
  for (Fact& f : facts) f.value.reset();
  return std::make_unique<ScanKernel>(*this, std::move(facts), std::vector<Fact>(outputs.begin(), outputs.end()));
}

// ---------------------------------------------------------------- Scan of operator set 8

// The first operator set's Scan: a batch axis in front of every state and
// scanned input, the sequence axis second, and an optional length per batch
// entry. Each entry runs as a Scan of the later sets; scan outputs of a
// shorter entry are zero past its length.
class BatchScanOp final : public Op {
 public:
  // explicitInputs includes sequence_lens. With 1 state and 1 scanned input it is 3: the lengths
  // at 0, the state at 1, the scanned input at 2 and captures from 3. The inner Scan has no
  // lengths input, so its indices are one lower.
  BatchScanOp(std::shared_ptr<const ScanOp> inner, int states, int scans, int explicitInputs, int outputs)
      : inner_(std::move(inner)), states_(states), scans_(scans), explicit_(explicitInputs), outputs_(outputs) {}
  std::string_view type() const override { return "Scan"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (static_cast<int>(inputs.size()) < explicit_) failNode("the node lacks inputs");
    if (!inputs[0].absent) {
      const DataType t = typeOf(inputs[0]);
      if ((t != DataType::int32 && t != DataType::int64) || inputs[0].rank() != 1) {
        failNode("sequence_lens must be one integer per batch entry");
      }
    }
    Dim batch = Dim::unknown();
    std::vector<Fact> formal;
    for (int i = 1; i < static_cast<int>(inputs.size()); ++i) {
      Fact f = inputs[static_cast<std::size_t>(i)];
      f.value.reset();
      f.dims.reset();
      if (i < explicit_) {
        // A state needs the batch axis at least, a scanned input the batch and the sequence axis.
        // Input 0 is the lengths, so the states are inputs 1 to states_.
        if (f.rank() < (i <= states_ ? 1 : 2)) failNode("input " + std::to_string(i) + " lacks the batch axis");
        const Dim d = (*f.shape)[0];
        if (i == 1) batch = d;
        else if (!provablyEqual(batch, d)) failNode("the inputs differ in batch size");
        // The inner Scan works on one batch entry, so it must not see this axis; the batch size is
        // put back in front of its outputs below. Captured inputs have no batch axis and pass
        // through whole.
        f.shape->erase(f.shape->begin());
      }
      formal.push_back(std::move(f));
    }
    std::vector<Fact> out = inner_->infer(formal);
    for (Fact& f : out) f.shape->insert(f.shape->begin(), batch);
    return out;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override;

  // Runs the batch entries one after another and stacks their results. The planned outputs are
  // needed because the shape to pad to cannot be read off an entry that is short or empty.
  std::vector<Tensor> evaluate(std::span<const Fact> facts, const std::vector<Tensor>& values,
                               std::span<const Fact> outputs) const {
    const std::int64_t batch = values[1].shape()[0];
    // The first scanned input is [batch, sequence, ...], so its second axis is the longest length
    // an entry may have; without sequence_lens it holds for all entries.
    const std::int64_t longest = values[static_cast<std::size_t>(1 + states_)].shape()[1];
    std::vector<std::int64_t> lengths(static_cast<std::size_t>(batch), longest);
    if (!facts[0].absent) {
      const Tensor& l = values[0];
      if (l.elementCount() != batch) {
        throw OnnxError(OnnxError::Kind::runFailed, "sequence_lens holds " + std::to_string(l.elementCount()) +
                                                        " lengths for a batch of " + std::to_string(batch));
      }
      for (std::int64_t b = 0; b < batch; ++b) {
        const std::int64_t n = l.type() == DataType::int32 ? l.data<std::int32_t>()[b] : l.data<std::int64_t>()[b];
        // Keeps prefix from copying past the end of an entry.
        if (n < 0 || n > longest) {
          throw OnnxError(OnnxError::Kind::runFailed, "sequence length " + std::to_string(n) + " is outside 0.." +
                                                          std::to_string(longest));
        }
        lengths[static_cast<std::size_t>(b)] = n;
      }
    }
    std::vector<std::vector<Tensor>> perOutput(static_cast<std::size_t>(outputs_));
    for (std::int64_t b = 0; b < batch; ++b) {
      const std::int64_t length = lengths[static_cast<std::size_t>(b)];
      std::vector<Tensor> entry;
      std::vector<Fact> entryFacts;
      for (int i = 1; i < static_cast<int>(values.size()); ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        Tensor v = i < explicit_ ? takeSlice(values[k], 0, b) : values[k];
        // Only scanned inputs are cut to the entry's length; states have no sequence axis and
        // captures are shared by the batch.
        if (i > states_ && i < explicit_) v = prefix(v, length);
        entryFacts.push_back(factOf(v, *facts[k].type));
        entry.push_back(std::move(v));
      }
      std::vector<Tensor> results;
      // The inner Scan refuses scan outputs over no steps, so an entry of length 0 has to bypass
      // it.
      if (length > 0) {
        results = inner_->evaluate(entryFacts, entry);
      } else {
        // No step: the states stay, the scan outputs are all zeros.
        for (int i = 0; i < states_; ++i) results.push_back(entry[static_cast<std::size_t>(i)]);
      }
      for (int o = 0; o < outputs_; ++o) {
        Shape full = concrete(*outputs[static_cast<std::size_t>(o)].shape);
        // The planned shape without its batch axis is what one entry has to fill.
        full.erase(full.begin());
        const std::size_t k = static_cast<std::size_t>(o);
        // Full-length scan outputs and states normally match. For an entry of length 0 the results
        // hold states alone, so its scan outputs fall through to the zeros.
        if (o < static_cast<int>(results.size()) && results[k].shape() == full) {
          perOutput[k].push_back(ownedCopy(results[k]));
          continue;
        }
        // A shorter entry's rows, then zeros.
        Tensor padded(storageType(*outputs[k].type), full);
        std::memset(padded.rawData(), 0, padded.byteSize());
        if (o < static_cast<int>(results.size())) {
          Tensor rows = ownedCopy(results[k]);
          // Copying a leading block is enough because the inner Scan of this form has no output
          // axes and stacks on axis 0. With a longest length of 4, a length of 2 and rows of 3
          // floats, 24 of 48 bytes are copied and the rest stay zero.
          std::memcpy(padded.rawData(), rows.rawData(), std::min(rows.byteSize(), padded.byteSize()));
        }
        perOutput[k].push_back(std::move(padded));
      }
    }
    std::vector<Tensor> out;
    for (auto& list : perOutput) {
      Tensor stacked(list[0].type(), stackedShape(list[0].shape(), 0, batch));
      stackSlices(list, 0, stacked.rawData());
      out.push_back(std::move(stacked));
    }
    return out;
  }

 private:
  // The first `rows` entries along axis 0.
  static Tensor prefix(const Tensor& t, std::int64_t rows) {
    Shape shape = t.shape();
    // A full-length entry is returned as it is. Past this line rows is smaller than shape[0], so
    // shape[0] is at least 1 and the division below is defined.
    if (shape[0] == rows) return t;
    const std::size_t rowBytes = t.byteSize() / static_cast<std::size_t>(shape[0]);
    shape[0] = rows;
    Tensor out(t.type(), shape);
    if (rows > 0) std::memcpy(out.rawData(), t.rawData(), rowBytes * static_cast<std::size_t>(rows));
    return out;
  }

  std::shared_ptr<const ScanOp> inner_;
  int states_, scans_, explicit_, outputs_;
};

class BatchScanKernel final : public Kernel {
 public:
  // The operator is held by reference and must outlive the kernel.
  BatchScanKernel(const BatchScanOp& op, std::vector<Fact> inputs, std::vector<Fact> outputs)
      : op_(op), inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  void run(const KernelIo& io) const override {
    std::vector<Tensor> values;
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
      values.push_back(inputs_[i].absent ? Tensor() : storageView(inputs_[i], io.inputs[i], concrete(*inputs_[i].shape)));
    }
    const std::vector<Tensor> results = op_.evaluate(inputs_, values, outputs_);
    for (std::size_t o = 0; o < outputs_.size(); ++o) {
      // No shape test as in the other kernels, since evaluate fits each entry to the planned shape
      // before stacking.
      if (io.outputs[o]) copyOut(results[o], io.outputs[o]);
    }
  }

 private:
  const BatchScanOp& op_;
  std::vector<Fact> inputs_, outputs_;
};

std::unique_ptr<Kernel> BatchScanOp::compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const {
  std::vector<Fact> facts(inputs.begin(), inputs.end());
  for (Fact& f : facts) f.value.reset();
  return std::make_unique<BatchScanKernel>(*this, std::move(facts), std::vector<Fact>(outputs.begin(), outputs.end()));
}

// A missing attribute fails while the operator is being built, before inference. The returned
// pointer shares ownership of the graph.
SubgraphPtr requireGraph(const OpRequest& s, const char* name) {
  if (!s.subgraphs) failNode("the node needs its graph attribute " + std::string(name));
  auto it = s.subgraphs->find(name);
  if (it == s.subgraphs->end()) failNode("the node needs its graph attribute " + std::string(name));
  return it->second;
}

}  // namespace

SubgraphPtr settledIfBranch(const Op& op, const Fact& condition) {
  auto* i = dynamic_cast<const IfOp*>(&op);
  // The element count is tested first, because settledBranch raises an error for a constant of
  // several elements, whereas here null just means undecided.
  if (!i || !condition.value || condition.value->elementCount() != 1) return nullptr;
  return **i->settledBranch(condition);
}

void addControlFlowOps(OpTable& table) {
  table["If"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<IfOp>(requireGraph(s, "then_branch"), requireGraph(s, "else_branch"), s.outputCount);
  };
  table["Loop"] = [](const OpRequest& s) -> OpPtr {
    // The trip count and the condition may both be left out.
    if (s.inputCount < 2) failNode("Loop takes a trip count and a condition, each of which may be left out");
    SubgraphPtr body = requireGraph(s, "body");
    // The counts agree because the body takes the iteration number where the node takes its trip
    // count; the condition and the carried values match one to one.
    if (body->formalInputs != s.inputCount) failNode("the body takes " + std::to_string(body->formalInputs) +
                                                     " inputs for the node's " + std::to_string(s.inputCount));
    auto op = std::make_shared<LoopOp>(body, s.inputCount, s.outputCount);
    int captured = 0;
    // The highest slot sets how many extra inputs the node has: slots 0 and 2 mean 3, even though
    // slot 1 is not read by this body.
    for (int slot : body->captureSlots) captured = std::max(captured, slot + 1);
    op->setInputCount(s.inputCount + captured);
    return op;
  };
  table["Scan"] = [](const OpRequest& s) -> OpPtr {
    // Operator set 8 puts sequence_lens first and a batch axis on every input.
    const bool batched = s.opset < 9;
    const int first = batched ? 1 : 0;
    if (s.inputCount < first + 1) failNode("Scan needs a scanned input");
    for (int i = first; i < s.inputCount; ++i) {
      // Starts past sequence_lens, the one input that may be left out.
      if (!s.has(i)) failNode("input " + std::to_string(i) + " is required");
    }
    const int formal = s.inputCount - first;
    ScanLayout layout;
    const auto m = s.attributes.findInt("num_scan_inputs");
    if (!m || *m < 1 || *m > formal) failNode("Scan needs num_scan_inputs between 1 and its inputs");
    layout.scanInputs = static_cast<int>(*m);
    // With 3 formal inputs and num_scan_inputs 2, the first is a state and the other two are
    // scanned.
    layout.states = formal - layout.scanInputs;
    if (batched) {
      // This form has no axis attributes. With the lists left empty the axes default to 0, which
      // is the sequence axis once the batch axis is taken off.
      layout.inputDirections = s.attributes.getInts("directions");
    } else {
      layout.inputAxes = s.attributes.getInts("scan_input_axes");
      layout.inputDirections = s.attributes.getInts("scan_input_directions");
      layout.outputAxes = s.attributes.getInts("scan_output_axes");
      layout.outputDirections = s.attributes.getInts("scan_output_directions");
    }
    SubgraphPtr body = requireGraph(s, "body");
    if (body->formalInputs != formal) failNode("the body takes " + std::to_string(body->formalInputs) +
                                               " inputs for the node's " + std::to_string(formal));
    if (batched) {
      // Read before the layout is moved into the inner operator on the next line.
      const int states = layout.states, scans = layout.scanInputs;
      // Takes `formal`, which leaves out sequence_lens, because BatchScanOp drops that input
      // before handing facts and values on; captures then start at the right index for the inner
      // Scan.
      auto inner = std::make_shared<ScanOp>(body, std::move(layout), formal, s.outputCount);
      return std::make_shared<BatchScanOp>(std::move(inner), states, scans, s.inputCount, s.outputCount);
    }
    return std::make_shared<ScanOp>(body, std::move(layout), formal, s.outputCount);
  };
}

}  // namespace platform::onnxrt
