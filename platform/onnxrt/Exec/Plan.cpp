/*
 * Turns a typed graph into the fixed data that sessions run from. The constructor takes the graph
 * over, gives outputs their own memory, lays out one slot per value, compiles one step per node,
 * and then shares intermediate buffers between values by their lifetimes. The phases build on each
 * other: slots need the copies added for outputs, steps need the slots, and lifetimes need every
 * step and the `root` table that folds views into the value they look at. Constants are let go on
 * the way, once the kernels that read them hold their own packed form. The finished data is kept
 * behind a pointer to const.
 */
#include "platform/onnxrt/Exec/Plan.h"

#include "platform/onnxrt/Kernels/PackedGemm.h"

#include "platform/onnxrt/Exec/PlanData.h"
#include "platform/onnxrt/Graph/GraphData.h"
#include "platform/onnxrt/Kernels/Gemm.h"
#include "platform/onnxrt/Ops/InternalOps.h"

#include <algorithm>
#include <climits>
#include <numeric>

namespace platform::onnxrt {
namespace {

// Rounds up to a multiple of 64: 0 stays 0, 1 and 64 give 64, 65 gives 128.
constexpr std::size_t alignUp(std::size_t n) { return (n + 63) / 64 * 64; }

// Counts in the storage type, not the logical one, since that is what a buffer holds during a run.
// A fact that is not concrete gives 0, which later means "sized at run time"; a fixed shape with a
// zero dimension also gives 0, so `fixed` tells the two apart.
std::size_t bytesOf(const Fact& f) {
  if (!f.isConcrete()) return 0;
  const std::int64_t count = elementCount(concrete(*f.shape));
  const std::size_t size = elementSize(storageType(*f.type));
  return static_cast<std::size_t>(count) * size;
}

// Graph outputs get memory of their own: an output that is an input or a
// constant (or a view of one) is copied.
void giveOutputsOwnMemory(GraphData& g) {
  // The test on `producer` below depends on these links being up to date.
  g.linkProducers();
  std::vector<int> root(g.values.size());
  std::iota(root.begin(), root.end(), 0);
  for (const NodeData& n : g.nodes) {
    // Nodes come in execution order, so the root of a view's input is already final and a chain of
    // views collapses to its first value in one pass.
    if (n.op->isView() && n.inputs[0] >= 0) root[n.outputs[0]] = root[n.inputs[0]];
  }
  for (int& out : g.outputs) {
    const int r = root[out];
    // A root that some node computes already lies in memory the session owns, so the output can be
    // published from there.
    if (g.values[r].producer >= 0) continue;
    NodeData copy;
    copy.name = g.values[out].name + ".copy";
    copy.op = makeCopyOp();
    copy.inputs = {out};
    const int v = g.addValue(g.uniqueName(g.values[out].name + ".copy"), g.values[out].fact);
    // The fact was copied together with any constant value; the new value is computed by a node,
    // so it carries type and shape alone.
    g.values[v].fact.value.reset();
    copy.outputs = {v};
    g.nodes.push_back(std::move(copy));
    // Replaces the entry in `g.outputs` itself. If an input x is listed as an output twice, each
    // entry is visited separately and gets its own copy. `root` has no entry for `v`, which does
    // no harm because `out` is looked up before it is replaced.
    out = v;
  }
  // The copies are new producers, and the slot layout later decides by `producer` what is a
  // constant.
  g.linkProducers();
}

// Whether the node's planned output facts follow from its inputs. A
// declaration may have filled what inference left open (a shape taken
// from a value handed in at run time); such a node is worked out again at
// run time rather than trusted to size its copies.
bool outputsFollow(const Op& op, const std::vector<Fact>& inputs, const std::vector<Fact>& outputs) {
  // Precondition: the planned outputs are concrete, because their shapes and types are
  // dereferenced below without a test. The computed ones are tested first.
  std::vector<Fact> computed;
  try {
    computed = op.infer(inputs);
  } catch (const OnnxError&) {
    return false;  // the run names the failure
  }
  // Fewer computed facts than outputs would leave some planned shape unconfirmed; extra ones are
  // ignored.
  if (computed.size() < outputs.size()) return false;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Fact& c = computed[i];
    const Fact& planned = outputs[i];
    if (!c.isConcrete() || concrete(*c.shape) != concrete(*planned.shape)) return false;
    if (storageType(*c.type) != storageType(*planned.type)) return false;
  }
  return true;
}

}  // namespace

namespace {

// Weights every reader of which holds them packed need not stay in the plan
// as well. Each is let go as soon as its last reader is compiled: the
// file's copy of a 0.6-billion-weight encoder then never sits whole beside
// the packed one, not even while the plan is made.
class HeldConstants {
 public:
  // Counts the reads still to come per value, one for each input position, so a node that reads a
  // weight twice adds two. `stepAdded` takes them off in the same unit, and the two must stay
  // matched for the count to reach zero at the last reader.
  explicit HeldConstants(const GraphData& g)
      : pending_(g.values.size(), 0), needed_(g.values.size(), 0), readers_(g.values.size()) {
    for (int v : g.outputs) needed_[static_cast<std::size_t>(v)] = 1;
    for (const NodeData& node : g.nodes) {
      for (int v : node.inputs) {
        if (v < 0) continue;
        // A view of a constant reads it for as long as the plan lives.
        if (node.op->isView()) {
          needed_[static_cast<std::size_t>(v)] = 1;
        } else {
          ++pending_[static_cast<std::size_t>(v)];
        }
      }
    }
  }

  // Step `s`, the last one added, is compiled (or left to run time).
  void stepAdded(PlanData& data, GraphData& g, std::size_t s) {
    StepPlan& step = data.steps[s];
    // A view whose facts are not concrete has kind dynamic and goes on past this test. Its input
    // was marked needed in the constructor, so taking off a read that was never counted cannot
    // release it.
    if (step.kind == StepPlan::Kind::view) return;
    for (std::size_t i = 0; i < step.inputs.size(); ++i) {
      const int v = step.inputs[i];
      if (v < 0 || data.slots[static_cast<std::size_t>(v)].source != SlotPlan::Source::constant) continue;
      const auto value = static_cast<std::size_t>(v);
      readers_[value].emplace_back(s, i);
      // A step without a planned kernel compiles during a run and needs the weight then; a kernel
      // that does not hold the input reads it at each run. One such reader is enough to keep the
      // value for good.
      if (step.kind != StepPlan::Kind::kernel || !step.kernel || !step.kernel->holdsInput(i)) needed_[value] = 1;
      // The mark above must be set before this test, since the last reader may be the one that
      // needs the value.
      if (--pending_[value] == 0 && !needed_[value]) release(data, g, value);
    }
  }

 private:
  // Drops each reference the plan and graph keep: the slot, both facts of the graph value, and the
  // input facts recorded in the steps that read it. One left behind would keep the whole weight in
  // memory.
  void release(PlanData& data, GraphData& g, std::size_t v) {
    data.slots[v].constant.reset();
    g.values[v].fact.value.reset();
    g.values[v].declared.value.reset();
    for (const auto& [s, i] : readers_[v]) data.steps[s].inputFacts[i].value.reset();
  }

  std::vector<int> pending_;
  std::vector<char> needed_;
  // Per value, the (step, input position) pairs whose recorded facts refer to it.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> readers_;
};

}  // namespace

// Works on a copy of the graph, so the caller's graph stays usable.
Plan::Plan(const TypedGraph& graph, const PlanOptions& options) : Plan(TypedGraph(graph), options) {}

// The try covers the whole constructor, so memory running out in any phase surfaces as the
// library's own error.
Plan::Plan(TypedGraph&& graph, const PlanOptions& options) try {
  useSingleThreadedBlas();
  // These two and `packing` below are scopes that must outlive the compile loop: shape inference
  // and kernel compilation happen while they are in force. `Session::prepareDynamic` sets up the
  // same three for kernels compiled during a run.
  const WorkingLimit working(options.maxTensorBytes);
  const ReducedPrecision precision(options.reducedPrecision);
  GraphData g = std::move(*graph.data_);
  // The caller's graph is left with empty data rather than a null pointer.
  graph.data_ = std::make_unique<GraphData>();
  g.prune();
  auto data = std::make_shared<PlanData>();
  data->packedWeights->useStored(options.storedWeights);
  if (options.recordPackings) data->packedWeights->record();
  const PackedWeights::Scope packing(data->packedWeights.get());
  data->symbols = g.symbols;
  // Zero or a negative count means one thread.
  data->threads = std::max(1, options.intraOpThreads);
  data->maxTensorBytes = options.maxTensorBytes;
  data->reducedPrecision = options.reducedPrecision;
  for (int v : g.inputs) {
    data->inputNames.push_back(g.values[v].name);
    data->inputFacts.push_back(g.values[v].fact);
  }
  // Names and facts are taken before the copies are added, so callers see the model's own output
  // names and not the ".copy" ones.
  for (int v : g.outputs) {
    data->outputNames.push_back(g.values[v].name);
    data->outputFacts.push_back(g.values[v].fact);
  }
  giveOutputsOwnMemory(g);

  // Slots, one per value.
  data->slots.resize(g.values.size());
  for (std::size_t v = 0; v < g.values.size(); ++v) {
    const ValueData& value = g.values[v];
    SlotPlan& slot = data->slots[v];
    if (!value.fact.type) continue;  // never read (an unused optional output of an unsettled node)
    slot.logical = *value.fact.type;
    slot.storage = storageType(slot.logical);
    slot.fixed = value.fact.isConcrete();
    // A value without a fixed shape keeps 0 bytes here; its buffer grows when a run settles the
    // shape.
    if (slot.fixed) {
      slot.shape = concrete(*value.fact.shape);
      slot.bytes = bytesOf(value.fact);
      if (slot.bytes > options.maxTensorBytes) {
        throw OnnxError(OnnxError::Kind::limitExceeded, "value \"" + value.name + "\" of shape " +
                                                            toString(slot.shape) + " is too large");
      }
    }
  }
  for (std::size_t i = 0; i < g.inputs.size(); ++i) {
    SlotPlan& slot = data->slots[g.inputs[i]];
    slot.source = SlotPlan::Source::input;
    slot.index = static_cast<int>(i);
  }
  for (std::size_t v = 0; v < g.values.size(); ++v) {
    // No producer and not an input: a constant if it carries a value. Otherwise the slot keeps the
    // default source and index -1, and no memory is bound to it.
    if (g.values[v].producer < 0 && !g.isInput(static_cast<int>(v))) {
      if (!g.values[v].fact.value) continue;
      data->slots[v].source = SlotPlan::Source::constant;
      data->slots[v].constant = g.values[v].fact.value;
    }
  }
  data->inputSlots = g.inputs;
  data->outputSlots = g.outputs;

  // Steps.
  std::vector<int> root(g.values.size());
  // Sized after the output copies were added, so each of them has an entry too.
  std::iota(root.begin(), root.end(), 0);
  std::size_t stateBytes = 0;
  HeldConstants held(g);
  for (const NodeData& node : g.nodes) {
    StepPlan step;
    step.name = node.name;
    step.op = node.op;
    step.inputs = node.inputs;
    step.outputs = node.outputs;
    step.valueInputs = node.op->valueInputs();
    bool concreteFacts = true;
    for (int in : node.inputs) {
      // An input left out does not make the step dynamic; its absence is already known.
      if (in < 0) {
        step.inputFacts.push_back(Fact::missing());
      } else {
        step.inputFacts.push_back(g.values[in].fact);
        if (!g.values[in].fact.isConcrete()) concreteFacts = false;
      }
    }
    for (int out : node.outputs) {
      step.outputFacts.push_back(g.values[out].fact);
      if (!g.values[out].fact.isConcrete()) concreteFacts = false;
    }
    if (concreteFacts && !outputsFollow(*node.op, step.inputFacts, step.outputFacts)) concreteFacts = false;
    if (node.op->isView()) {
      step.kind = StepPlan::Kind::view;
      root[node.outputs[0]] = root[node.inputs[0]];
      data->slots[node.outputs[0]].source = SlotPlan::Source::view;
      // The index is the root slot, not the direct input, so readers of a view need one hop
      // however long the chain of views is.
      data->slots[node.outputs[0]].index = root[node.inputs[0]];
      // The slot stays a view and gets no buffer; the dynamic kind makes each run work out its
      // shape.
      if (!concreteFacts) step.kind = StepPlan::Kind::dynamic;
    } else if (concreteFacts) {
      try {
        step.kernel = node.op->compile(step.inputFacts, step.outputFacts);
      } catch (const OnnxError& e) {
        // An unsettled graph is no failure here: the node is compiled again when a run has its
        // actual inputs. Other errors end planning and name the node.
        if (e.kind() != OnnxError::Kind::unsettledGraph) throw e.atNode(node.name, std::string(node.op->type()));
        step.kind = StepPlan::Kind::dynamic;
      }
    } else {
      step.kind = StepPlan::Kind::dynamic;
    }
    // Memories and working space a model asks for are bounded like its values.
    if (step.kernel && (step.kernel->stateBytes() > options.maxTensorBytes ||
                        step.kernel->scratchBytes() > options.maxTensorBytes)) {
      throw OnnxError(OnnxError::Kind::limitExceeded, "the node needs too much memory", node.name,
                      std::string(node.op->type()));
    }
    if (node.op->isStateful()) {
      // The layout of the memories and `Session::reset` both rely on a kernel compiled now; one
      // compiled during a run comes too late for either.
      if (!step.kernel) {
        throw OnnxError(OnnxError::Kind::unsettledGraph, "a node that keeps memories between runs needs fixed shapes",
                        node.name, std::string(node.op->type()));
      }
      // Offsets are multiples of 64. Nodes keeping 10 and 70 bytes get offsets 0 and 64, and the
      // total becomes 64 + 128 = 192.
      step.stateOffset = stateBytes;
      stateBytes += alignUp(step.kernel->stateBytes());
      data->stateful = true;
    }
    // Steps run one after another and share one scratch block, so the largest request is enough.
    if (step.kernel) data->scratchBytes = std::max(data->scratchBytes, step.kernel->scratchBytes());
    if (step.kind == StepPlan::Kind::dynamic) data->fixed = false;
    data->maxInputs = std::max(data->maxInputs, node.inputs.size());
    data->maxOutputs = std::max(data->maxOutputs, node.outputs.size());
    data->steps.push_back(std::move(step));
    // Must follow the push: it reads the step back from `data->steps`, and may clear the facts
    // just stored there.
    held.stepAdded(*data, g, data->steps.size() - 1);
  }
  for (int v : g.inputs) {
    if (!data->slots[v].fixed) data->fixed = false;
  }
  // A session holds every node's memories in one block.
  if (stateBytes > options.maxTensorBytes) {
    throw OnnxError(OnnxError::Kind::limitExceeded, "the memories kept between runs would take " +
                                                        std::to_string(stateBytes) + " bytes");
  }
  data->stateBytes = stateBytes;

  // Lifetimes of each storage group (a value and the views of it).
  const int stepCount = static_cast<int>(data->steps.size());
  // The last step that touches each root, -1 if none does. Reads through a view count for the
  // value it looks at, so memory is not reused while a view of it is still to be read.
  std::vector<int> last(g.values.size(), -1);
  for (int s = 0; s < stepCount; ++s) {
    for (int in : data->steps[s].inputs) {
      if (in >= 0) last[root[in]] = std::max(last[root[in]], s);
    }
    // Outputs count as a use, so a value nobody reads still holds its buffer during the step that
    // writes it.
    for (int out : data->steps[s].outputs) last[root[out]] = std::max(last[root[out]], s);
  }
  // No step has this number, so buffers of graph outputs are never freed or overwritten in place,
  // and their contents last to the end of the run.
  for (int out : g.outputs) last[root[out]] = INT_MAX;

  // Buffers: a value takes a free buffer (best fit by size) or the memory
  // of an input it may overwrite; its buffer is free again after its last
  // use.
  std::vector<int> bufferOf(g.values.size(), -1);
  std::vector<std::size_t>& sizes = data->bufferBytes;
  std::vector<char> dynamicBuffer;
  std::vector<int> freeBuffers;
  // Picks a free buffer or adds one. A fixed value takes the smallest that fits, else the largest,
  // which then grows least: with 100, 300 and 200 bytes free, a need of 150 takes 200, and a need
  // of 400 takes 300 and raises it to 400. A value of unknown size takes the largest.
  auto take = [&](std::size_t need, bool fixed) {
    int best = -1;
    for (std::size_t i = 0; i < freeBuffers.size(); ++i) {
      const int b = freeBuffers[i];
      if (best < 0) {
        best = static_cast<int>(i);
        continue;
      }
      const int cur = freeBuffers[static_cast<std::size_t>(best)];
      const bool fits = sizes[b] >= need;
      const bool curFits = sizes[cur] >= need;
      if (!fixed) {
        if (sizes[b] > sizes[cur]) best = static_cast<int>(i);
      } else if (fits && (!curFits || sizes[b] < sizes[cur])) {
        best = static_cast<int>(i);
      } else if (!fits && !curFits && sizes[b] > sizes[cur]) {
        best = static_cast<int>(i);
      }
    }
    int id;
    if (best >= 0) {
      id = freeBuffers[static_cast<std::size_t>(best)];
      freeBuffers.erase(freeBuffers.begin() + best);
    } else {
      id = static_cast<int>(sizes.size());
      sizes.push_back(0);
      dynamicBuffer.push_back(0);
    }
    sizes[id] = std::max(sizes[id], need);
    // The mark stays with the buffer even if fixed values share it later, because a run may still
    // have to grow it.
    if (!fixed) dynamicBuffer[id] = 1;
    return id;
  };
  for (int s = 0; s < stepCount; ++s) {
    const StepPlan& step = data->steps[s];
    std::vector<int> handedOver;
    if (step.kind != StepPlan::Kind::view) {
      const int inPlace = step.op->inPlaceInput(step.inputFacts, step.outputFacts);
      for (std::size_t o = 0; o < step.outputs.size(); ++o) {
        const int out = step.outputs[o];
        SlotPlan& slot = data->slots[out];
        if (slot.source != SlotPlan::Source::buffer) continue;
        if (o == 0 && inPlace >= 0 && step.inputs[static_cast<std::size_t>(inPlace)] >= 0) {
          const int r = root[step.inputs[static_cast<std::size_t>(inPlace)]];
          const SlotPlan& in = data->slots[r];
          // The memory may be handed over if this step is the last use of the value and its views,
          // it lies in a planned buffer (so it is no graph input or constant), and both sides
          // match in size and storage type.
          if (in.source == SlotPlan::Source::buffer && last[r] == s && bufferOf[r] >= 0 && in.fixed && slot.fixed &&
              in.bytes == slot.bytes && in.storage == slot.storage) {
            bufferOf[out] = bufferOf[r];
            handedOver.push_back(r);
            slot.index = bufferOf[out];
            continue;
          }
        }
        // Taken before the step's inputs are released below, so an output cannot land in a buffer
        // the kernel is still reading.
        bufferOf[out] = take(slot.bytes, slot.fixed);
        slot.index = bufferOf[out];
      }
    }
    auto release = [&](int v) {
      const int r = root[v];
      // The buffer belongs to the root, so releasing any view of it releases that one, and nothing
      // happens before the last use.
      if (last[r] != s || bufferOf[r] < 0) return;
      // This buffer now holds the step's output; it becomes free when that output is released.
      if (std::find(handedOver.begin(), handedOver.end(), r) != handedOver.end()) return;
      // A step may name one value twice, or a value and its view. A buffer listed twice would be
      // given to two live values.
      if (std::find(freeBuffers.begin(), freeBuffers.end(), bufferOf[r]) != freeBuffers.end()) return;
      freeBuffers.push_back(bufferOf[r]);
    };
    for (int in : step.inputs) {
      if (in >= 0) release(in);
    }
    for (int out : step.outputs) release(out);
  }
  // A buffer that may grow during a run means runs may allocate.
  for (std::size_t b = 0; b < sizes.size(); ++b) {
    if (dynamicBuffer[b]) data->fixed = false;
  }
  // Weights read from a file that no packing stands for are made now: runs
  // read them, and a session made later (on any thread) then only points
  // at them.
  for (const SlotPlan& slot : data->slots) {
    if (slot.source == SlotPlan::Source::constant && slot.constant) slot.constant->rawData();
  }
  data_ = std::move(data);
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

std::size_t Plan::inputCount() const { return data_->inputNames.size(); }
std::size_t Plan::outputCount() const { return data_->outputNames.size(); }
const std::vector<std::string>& Plan::inputNames() const { return data_->inputNames; }
const std::vector<std::string>& Plan::outputNames() const { return data_->outputNames; }
// An index out of range throws `std::out_of_range`, here and in `outputFact`.
const Fact& Plan::inputFact(std::size_t index) const { return data_->inputFacts.at(index); }
const Fact& Plan::outputFact(std::size_t index) const { return data_->outputFacts.at(index); }
const SymbolTable& Plan::symbols() const { return data_->symbols; }
bool Plan::isStateful() const { return data_->stateful; }
bool Plan::isStatic() const { return data_->fixed; }
// A buffer used by values of unknown size counts just what the fixed values sharing it need,
// possibly 0.
std::size_t Plan::bufferBytes() const {
  return std::accumulate(data_->bufferBytes.begin(), data_->bufferBytes.end(), std::size_t{0});
}

}  // namespace platform::onnxrt
