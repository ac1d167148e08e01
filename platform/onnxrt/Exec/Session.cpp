/*
 * Runs a plan: binds the caller's tensors to slots, executes the steps in order on planned
 * buffers, and publishes the outputs. `slotData_` is the centre of it: it holds the current
 * address of every value, and binding, dynamic steps, in-place updates and skipped regions all
 * work by changing entries in it. The constructor analyses the plan once to find copies that can
 * be avoided, inputs that can be updated in their own memory, and regions that depend on a single
 * input. During a run, steps without fixed shapes are settled just before they execute. If a step
 * fails, changes recorded in the caller's memory are put back before the error leaves. Outputs may
 * refer to session buffers or to the caller's inputs, so a later run can change what they show.
 */
#include "platform/onnxrt/Exec/Session.h"

#include "platform/onnxrt/Kernels/PackedGemm.h"

#include "platform/onnxrt/Core/LargeMemory.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Exec/PlanData.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace platform::onnxrt {

// What a step of kind dynamic was last settled for: the input shapes and values it saw, and the
// output shapes and kernel that came out. `prepareDynamic` reuses all of it while the inputs still
// match.
struct Session::DynamicStep {
  std::vector<Shape> inputShapes;
  // Indexed by position in the step's `valueInputs`, not by input number.
  std::vector<std::vector<std::byte>> inputValues;
  std::vector<Shape> outputShapes;
  std::unique_ptr<Kernel> kernel;
  // False until a settlement has gone through completely, so a half-finished one is not reused.
  bool ready = false;
};

namespace {

// Opt-in wall time per operator type over the process (environment
// TIRLOW_ONNX_STEP_TIMES set; `nodes`: per node, by type and name), written
// to stderr at exit: for profiling which operators a model's runs spend
// their time in. Off, it costs one test of a flag per step.
class StepTimes {
 public:
  // The variable is set up once, also when several threads ask at the same time. The object is
  // never destroyed, so the exit handler can still use it.
  static StepTimes* active() {
    static StepTimes* const times = [] {
      const char* mode = std::getenv("TIRLOW_ONNX_STEP_TIMES");
      return mode ? new StepTimes(std::strcmp(mode, "nodes") == 0) : nullptr;
    }();
    return times;
  }
  bool byNode() const noexcept { return byNode_; }
  // The times are shared by the process, and sessions on different threads may add to them at
  // once.
  void add(const std::string& type, double seconds) {
    const std::lock_guard lock(mutex_);
    Entry& e = entries_[type];
    e.seconds += seconds;
    ++e.calls;
  }

 private:
  // The handler calls `active()` at exit, not now, so it does not re-enter the initialisation that
  // is constructing this object.
  explicit StepTimes(bool byNode) : byNode_(byNode) { std::atexit([] { active()->write(); }); }
  void write() {
    const std::lock_guard lock(mutex_);
    double total = 0;
    for (const auto& [type, e] : entries_) total += e.seconds;
    std::fprintf(stderr, "step times (s, calls, share) over %.3f s\n", total);
    for (const auto& [type, e] : entries_) {
      std::fprintf(stderr, "  %-28s %10.3f %9lld %6.1f%%\n", type.c_str(), e.seconds, static_cast<long long>(e.calls),
                   total > 0 ? 100.0 * e.seconds / total : 0.0);
    }
  }
  struct Entry {
    double seconds = 0;
    long long calls = 0;
  };
  bool byNode_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Gives zeroed memory in multiples of 64 bytes: a request of 0 gives 64, one of 100 gives 128. The
// block's own deleter moves into the shared pointer, so the memory is returned the way it was
// obtained.
std::shared_ptr<void> allocateAligned(std::size_t bytes) {
  const std::size_t rounded = (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64;
  LargeBlock block = allocateLarge(rounded, 64);
  if (!block) throw std::bad_alloc();
  // Memory that is known to be zero already is not written again.
  if (!isZeroed(block)) std::memset(block.get(), 0, rounded);
  const LargeFree free = block.get_deleter();
  return std::shared_ptr<void>(block.release(), free);
}

std::string describe(const Fact& fact, const SymbolTable& symbols) { return "[" + fact.toString(symbols) + "]"; }

}  // namespace

// Grows and never shrinks. Old contents are not carried over, and the address may change, so
// addresses kept elsewhere must be refreshed. An output that shares the old block keeps it alive.
// If the allocation throws, the buffer is still as it was.
void Session::Buffer::ensure(std::size_t need) {
  if (memory && bytes >= need) return;
  memory = allocateAligned(need);
  bytes = need;
}

// The session keeps its own `Plan`, which shares ownership of the data, so the raw pointer `data_`
// stays valid as long as the session, also after a move.
Session::Session(const Plan& plan, SessionOptions options) try
    : plan_(plan), data_(plan_.data_.get()), options_(options) {
  parallel_ = std::make_unique<Parallel>(data_->threads);
  buffers_.resize(data_->bufferBytes.size());
  // Every buffer exists, even for empty values: kernels never see null.
  for (std::size_t b = 0; b < buffers_.size(); ++b) buffers_[b].ensure(std::max<std::size_t>(64, data_->bufferBytes[b]));
  slotData_.assign(data_->slots.size(), nullptr);
  slotShapes_.resize(data_->slots.size());
  for (std::size_t s = 0; s < data_->slots.size(); ++s) {
    const SlotPlan& slot = data_->slots[s];
    slotShapes_[s] = slot.shape;
    if (slot.source == SlotPlan::Source::constant) {
      // Null for weights the plan let go of once a kernel packed them.
      slotData_[s] = slot.constant ? const_cast<void*>(slot.constant->rawData()) : nullptr;
    } else if (slot.source == SlotPlan::Source::buffer && slot.index >= 0) {
      // A slot with index -1 was given no buffer and stays null.
      slotData_[s] = buffers_[static_cast<std::size_t>(slot.index)].memory.get();
    }
  }
  inputConversions_.resize(data_->inputSlots.size());
  outputConversions_.resize(data_->outputSlots.size());
  // The order matters: `findUnchangedRegions` leaves out the steps the other two have marked, and
  // reads `inputRead_` from the first.
  findCopiedInputs();
  findUpdates();
  findUnchangedRegions();
  // Eight entries more than the widest step has, null unless a step sets them, so that a kernel
  // looking for an optional argument past its node's last finds null.
  inputPointers_.resize(data_->maxInputs + 8);
  outputPointers_.resize(data_->maxOutputs + 8);
  scratch_.ensure(data_->scratchBytes);
  state_.ensure(data_->stateBytes);
  dynamic_.resize(data_->steps.size());
  for (std::size_t s = 0; s < data_->steps.size(); ++s) {
    if (data_->steps[s].kind == StepPlan::Kind::dynamic) dynamic_[s] = std::make_unique<DynamicStep>();
  }
  outputs_.resize(data_->outputSlots.size());
  // -1 means the symbol has no value yet in this run.
  symbolValues_.assign(static_cast<std::size_t>(data_->symbols.size()), -1);
  // Last, because it writes the starting memories into `state_`, which must exist by now.
  reset();
} catch (const std::bad_alloc&) {
  throw outOfMemory();
}

// Finds half-precision inputs that go straight to a graph output. Such a copy can take the
// caller's halves as they are, and an input with no other reader need not be widened to floats at
// all.
void Session::findCopiedInputs() {
  const std::vector<SlotPlan>& slots = data_->slots;
  // The input each slot is (or views), if any.
  std::vector<int> rootInput(slots.size(), -1);
  for (std::size_t s = 0; s < slots.size(); ++s) {
    // The planner stores the root slot in a view's index, so one lookup is enough for a chain of
    // views.
    const SlotPlan& root = slots[s].source == SlotPlan::Source::view ? slots[static_cast<std::size_t>(slots[s].index)] : slots[s];
    if (root.source == SlotPlan::Source::input) rootInput[s] = root.index;
  }
  auto isHalf = [&](int slot) { return slots[static_cast<std::size_t>(slot)].logical == DataType::float16; };
  inputRead_.assign(data_->inputSlots.size(), 0);
  stepCopiesInput_.assign(data_->steps.size(), -1);
  outputCopiesInput_.assign(data_->outputSlots.size(), -1);
  for (std::size_t s = 0; s < data_->steps.size(); ++s) {
    const StepPlan& step = data_->steps[s];
    if (step.op->type() == "Copy" && step.inputs.size() == 1 && step.inputs[0] >= 0 && step.outputs.size() == 1) {
      const int input = rootInput[static_cast<std::size_t>(step.inputs[0])];
      const auto output = std::find(data_->outputSlots.begin(), data_->outputSlots.end(), step.outputs[0]);
      if (input >= 0 && output != data_->outputSlots.end() && isHalf(step.inputs[0]) && isHalf(step.outputs[0])) {
        stepCopiesInput_[s] = input;
        outputCopiesInput_[static_cast<std::size_t>(output - data_->outputSlots.begin())] = input;
        // Skips the marking below: this step alone does not count as reading the input.
        continue;
      }
    }
    for (std::size_t k = 0; k < step.inputs.size(); ++k) {
      const int in = step.inputs[k];
      if (in < 0 || rootInput[static_cast<std::size_t>(in)] < 0) continue;
      // Whoever reads the view is credited to the same input through `rootInput`. The other inputs
      // of a view, such as a shape, are really read.
      if (step.op->isView() && k == 0) continue;  // takes the address only
      inputRead_[static_cast<std::size_t>(rootInput[static_cast<std::size_t>(in)])] = 1;
    }
  }
  boundHalves_.resize(data_->inputSlots.size());
}

// Finds the steps whose results follow from one input and constants, so that they can be skipped
// while that input stays the same. A region's frontier is the set of its values that steps outside
// it read; those are the ones a session keeps copies of.
void Session::findUnchangedRegions() {
  const std::vector<SlotPlan>& slots = data_->slots;
  const std::vector<StepPlan>& steps = data_->steps;
  // What each slot depends on: constants alone, one input (its index), or
  // more (or on something a run may change besides its inputs).
  constexpr int constantsAlone = -1, more = -2;
  // Starts from the cautious answer, so an input without a fixed shape, or a slot nobody fills,
  // counts as depending on more.
  std::vector<int> dependency(slots.size(), more);
  for (std::size_t s = 0; s < slots.size(); ++s) {
    if (slots[s].source == SlotPlan::Source::constant) dependency[s] = constantsAlone;
    if (slots[s].source == SlotPlan::Source::input && slots[s].fixed) dependency[s] = slots[s].index;
  }
  std::vector<int> stepDependency(steps.size(), more);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const StepPlan& step = steps[i];
    const std::string_view type = step.op->type();
    int d = constantsAlone;
    for (const int in : step.inputs) {
      if (in < 0) continue;
      const int e = dependency[static_cast<std::size_t>(in)];
      if (e == constantsAlone) continue;
      // Constants with input 2 give 2, input 2 twice stays 2, inputs 2 and 3 give `more`, and
      // nothing leads back from `more`.
      d = d == constantsAlone || d == e ? e : more;
    }
    // Shapes settled at run time, memories, subgraphs and inputs passed on
    // as halves stay out, and so do graph outputs: each is published in
    // memory that owns it.
    if (step.kind == StepPlan::Kind::dynamic || step.op->isStateful() || type == "If" || type == "Loop" ||
        type == "Scan" || stepCopiesInput_[i] >= 0 || stepUpdatesInput_[i] >= 0 || stepPassesInput_[i] >= 0)
      d = more;
    for (const int out : step.outputs) {
      if (out < 0) continue;
      if (!slots[static_cast<std::size_t>(out)].fixed ||
          std::find(data_->outputSlots.begin(), data_->outputSlots.end(), out) != data_->outputSlots.end())
        d = more;
    }
    // Steps are in execution order, so each finds the dependencies of its inputs already settled.
    stepDependency[i] = d;
    for (const int out : step.outputs) {
      if (out >= 0) dependency[static_cast<std::size_t>(out)] = d;
    }
  }
  stepRegion_.assign(steps.size(), -1);
  stepFrontier_.assign(steps.size(), {});
  auto elements = [&](int slot) { return elementCount(slots[static_cast<std::size_t>(slot)].shape); };
  for (std::size_t input = 0; input < data_->inputSlots.size(); ++input) {
    const int in = static_cast<int>(input);
    // An input updated in place changes within the run.
    if (input < options_.updatableInputs.size() && options_.updatableInputs[input]) continue;
    // Only where other inputs change between runs beside this one.
    bool others = false;
    // `checkUnchangedRegions` reuses a region if another input has changed. With no other input
    // being read that could not happen, and the copies would be wasted.
    for (std::size_t j = 0; j < inputRead_.size(); ++j) others = others || (j != input && inputRead_[j]);
    if (!others) continue;
    double work = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const StepPlan& step = steps[i];
      if (stepDependency[i] != in) continue;
      // Multiply-adds of the region's products.
      const std::string_view type = step.op->type();
      if ((type == "MatMul" || type == "Gemm") && step.inputs.size() >= 2 && step.inputs[0] >= 0 &&
          !step.outputs.empty()) {
        // Counts elements of the result times the inner dimension. For MatMul, [8,16] by [16,32]
        // gives 256 results of depth 16, so 4096. For Gemm the depth is the size of the first
        // input over the result's rows, 128 / 8 = 16, which holds whether or not that input is
        // transposed.
        const Shape& a = slots[static_cast<std::size_t>(step.inputs[0])].shape;
        const Shape& c = slots[static_cast<std::size_t>(step.outputs[0])].shape;
        if (a.empty() || c.empty()) continue;
        const double depth = type == "MatMul" ? static_cast<double>(a.back())
                                              : static_cast<double>(elementCount(a)) / static_cast<double>(c[0]);
        work += static_cast<double>(elementCount(c)) * depth;
      }
    }
    // Without products there is nothing costly to skip.
    if (work == 0) continue;
    // The slots the rest of the graph reads from the region, in the order
    // they are produced.
    std::vector<char> readOutside(slots.size(), 0);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (stepDependency[i] == in) continue;
      for (const int s : steps[i].inputs) {
        if (s >= 0) readOutside[static_cast<std::size_t>(s)] = 1;
      }
    }
    Region region;
    region.input = in;
    // Counts elements held or compared: the input, then each frontier value. An input of 128
    // elements and one kept value of 256 make 384, so the region needs at least 256 × 384 = 98304
    // multiply-adds to be worth it.
    double kept = static_cast<double>(elements(data_->inputSlots[input]));
    std::vector<std::pair<std::size_t, int>> produced;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (stepDependency[i] != in) continue;
      for (const int out : steps[i].outputs) {
        if (out < 0 || !readOutside[static_cast<std::size_t>(out)]) continue;
        // Remembers which step makes which frontier value, so that it can be copied as soon as
        // that step is done.
        produced.emplace_back(i, static_cast<int>(region.frontier.size()));
        region.frontier.push_back(out);
        kept += static_cast<double>(elements(out));
      }
    }
    // Comparing the input and keeping the values must cost little beside
    // the products skipped, even where the input changes at every run.
    if (work < 256.0 * kept) continue;
    const int r = static_cast<int>(regions_.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (stepDependency[i] == in) stepRegion_[i] = r;
    }
    for (const auto& [step, f] : produced) stepFrontier_[step].emplace_back(r, f);
    // Still empty buffers; `checkUnchangedRegions` allocates them at the first run.
    region.kept.resize(region.frontier.size());
    regions_.push_back(std::move(region));
  }
  // `run` tests `regions_` alone and then leaves the whole mechanism out.
  if (regions_.empty()) {
    stepRegion_.clear();
    stepFrontier_.clear();
  }
}

// False until `take` was called once. Type and shape are compared as well, since equal bytes may
// mean different values. Empty tensors skip the comparison of bytes, as they may have no storage.
bool Session::InputCopy::matches(const Tensor& t) const {
  const std::size_t n = t.byteSize();
  return seen && t.type() == type && t.shape() == shape && bytes.size() == n &&
         (n == 0 || std::memcmp(bytes.data(), t.rawData(), n) == 0);
}

// Copies the bytes, because the caller may write new values into the same tensor before the next
// run.
void Session::InputCopy::take(const Tensor& t) {
  const auto* data = static_cast<const std::byte*>(t.rawData());
  seen = true;
  type = t.type();
  shape = t.shape();
  bytes.assign(data, data + t.byteSize());
}

// Decides for each region whether this run may skip it, and points its frontier slots at the kept
// copies or back at the planned buffers. Needs inputs that `bindInputs` has already checked.
void Session::checkUnchangedRegions(std::span<const Tensor> inputs) {
  // Which small inputs (a step's token or position) differ from the last
  // run's. A region is skipped only beside one that does: a run repeated
  // whole computes anew, as it would without regions.
  constexpr std::size_t smallBytes = 4096;
  if (lastSmall_.size() != inputs.size()) lastSmall_.assign(inputs.size(), {});
  std::vector<char>& changed = smallChanged_;
  changed.assign(inputs.size(), 0);
  int changes = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // Inputs above the limit are not compared and do not count as changed, so a run that differs
    // in a large input alone reuses no region.
    if (i >= inputRead_.size() || !inputRead_[i] || inputs[i].byteSize() > smallBytes) continue;
    changed[i] = !lastSmall_[i].matches(inputs[i]);
    if (changed[i]) lastSmall_[i].take(inputs[i]);
    changes += changed[i];
  }
  for (Region& region : regions_) {
    const auto input = static_cast<std::size_t>(region.input);
    const Tensor& t = inputs[input];
    // True if some input other than the region's own changed. If the region's input is the one
    // change, both sides are 1 and the answer is no; if another small input changed, it is 1 > 0.
    const bool besideChange = changes > changed[input];
    region.reuse = region.valid && besideChange && region.last.matches(t);
    if (region.reuse) {
      for (std::size_t f = 0; f < region.frontier.size(); ++f) {
        slotData_[static_cast<std::size_t>(region.frontier[f])] = region.kept[f].memory.get();
      }
      continue;
    }
    // Stays false until `run` has completed every step, so copies from a run that failed halfway
    // are not reused.
    region.valid = false;
    region.last.take(t);
    // A run before may have left these slots pointing at the copies. They must go back to the
    // planned buffers, or the kernels would write into the kept values and the copy made
    // afterwards would have the same source and target.
    for (std::size_t f = 0; f < region.frontier.size(); ++f) {
      const std::size_t s = static_cast<std::size_t>(region.frontier[f]);
      const SlotPlan& slot = data_->slots[s];
      region.kept[f].ensure(static_cast<std::size_t>(elementCount(slot.shape)) * elementSize(slot.storage));
      if (slot.source == SlotPlan::Source::buffer && slot.index >= 0) {
        slotData_[s] = buffers_[static_cast<std::size_t>(slot.index)].memory.get();
      }
    }
  }
}

// Finds where an input the caller allows to be updated can serve as the output's memory. Either
// the input is merely copied to an output and the copy is dropped, or a kernel changes it and
// writes into it directly.
void Session::findUpdates() {
  const std::vector<SlotPlan>& slots = data_->slots;
  const std::size_t inputCount = data_->inputSlots.size();
  boundData_.assign(inputCount, nullptr);
  boundTypes_.assign(inputCount, DataType::float32);
  stepUpdatesInput_.assign(data_->steps.size(), -1);
  outputUpdatesInput_.assign(data_->outputSlots.size(), -1);
  stepPassesInput_.assign(data_->steps.size(), -1);
  outputPassesInput_.assign(data_->outputSlots.size(), -1);
  publishedInInput_.assign(data_->outputSlots.size(), 0);
  // The option list may be shorter than the inputs; those past its end may not be updated.
  auto updatable = [&](int input) {
    return input >= 0 && static_cast<std::size_t>(input) < options_.updatableInputs.size() &&
           options_.updatableInputs[static_cast<std::size_t>(input)];
  };
  // The input each slot is (or views), if any; the last step reading it.
  std::vector<int> rootInput(slots.size(), -1);
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const SlotPlan& root =
        slots[s].source == SlotPlan::Source::view ? slots[static_cast<std::size_t>(slots[s].index)] : slots[s];
    if (root.source == SlotPlan::Source::input) rootInput[s] = root.index;
  }
  // Steps are visited in order, so the highest one remains. Only that step may overwrite the
  // input: all others that need the old contents, also through views, have run by then.
  std::vector<int> lastReader(inputCount, -1);
  for (std::size_t s = 0; s < data_->steps.size(); ++s) {
    for (const int in : data_->steps[s].inputs) {
      if (in >= 0 && rootInput[static_cast<std::size_t>(in)] >= 0) {
        lastReader[static_cast<std::size_t>(rootInput[static_cast<std::size_t>(in)])] = static_cast<int>(s);
      }
    }
  }
  auto outputOf = [&](int slot) {
    const auto at = std::find(data_->outputSlots.begin(), data_->outputSlots.end(), slot);
    return at == data_->outputSlots.end() ? -1 : static_cast<int>(at - data_->outputSlots.begin());
  };
  for (std::size_t i = 0; i < inputCount; ++i) {
    if (!updatable(static_cast<int>(i)) || lastReader[i] < 0) continue;
    const auto s = static_cast<std::size_t>(lastReader[i]);
    const StepPlan& step = data_->steps[s];
    // A copy is passed on only if its result is a graph output; otherwise it runs as usual.
    if (step.op->type() == "Copy" && step.inputs.size() == 1 && step.outputs.size() == 1) {
      const int output = outputOf(step.outputs[0]);
      if (output >= 0) {
        stepPassesInput_[s] = static_cast<int>(i);
        outputPassesInput_[static_cast<std::size_t>(output)] = static_cast<int>(i);
      }
      continue;
    }
    // The input itself as the data, read by no other input of the step, and
    // an output of the same storage and shape.
    if (step.kind != StepPlan::Kind::kernel || !step.kernel || step.inputs.empty() || step.outputs.empty()) continue;
    const int data = step.inputs[0];
    // The input must be the data itself and not a view of it, since the kernel's target is taken
    // from the input's own slot.
    if (data != data_->inputSlots[i]) continue;
    // If the step read the same memory through another input, it could see values it had already
    // overwritten.
    bool alone = true;
    for (std::size_t k = 1; k < step.inputs.size(); ++k) {
      const int in = step.inputs[k];
      if (in >= 0 && rootInput[static_cast<std::size_t>(in)] == static_cast<int>(i)) alone = false;
    }
    const SlotPlan& in = slots[static_cast<std::size_t>(data)];
    const SlotPlan& out = slots[static_cast<std::size_t>(step.outputs[0])];
    // The output must also have a planned buffer, which is the fallback when the kernel declines
    // at run time.
    if (!alone || out.source != SlotPlan::Source::buffer || out.index < 0 || !in.fixed || !out.fixed ||
        in.shape != out.shape || in.storage != out.storage) {
      continue;
    }
    stepUpdatesInput_[s] = static_cast<int>(i);
    // Also finds graph outputs that are views of the updated value; they are published from the
    // same memory.
    for (std::size_t o = 0; o < data_->outputSlots.size(); ++o) {
      const int slot = data_->outputSlots[o];
      const SlotPlan& published = slots[static_cast<std::size_t>(slot)];
      const int root = published.source == SlotPlan::Source::view ? published.index : slot;
      if (root == step.outputs[0]) outputUpdatesInput_[o] = static_cast<int>(i);
    }
  }
}

// Does two jobs at the boundary before step `index`. It first saves the frontier values the
// previous step made, then tells whether this step belongs to a region being reused. The saving
// cannot wait, because later steps may overwrite the buffer. `run` calls it once more past the
// last step, where the first half applies and the second gives false.
bool Session::keepOrSkip(std::size_t index) {
  if (index > 0) {
    for (const auto& [r, f] : stepFrontier_[index - 1]) {
      Region& region = regions_[static_cast<std::size_t>(r)];
      // The step before was skipped, so its value is the kept copy already.
      if (region.reuse) continue;
      const std::size_t s = static_cast<std::size_t>(region.frontier[static_cast<std::size_t>(f)]);
      const SlotPlan& slot = data_->slots[s];
      const std::size_t bytes = static_cast<std::size_t>(elementCount(slot.shape)) * elementSize(slot.storage);
      if (bytes > 0) std::memcpy(region.kept[static_cast<std::size_t>(f)].memory.get(), slotData_[s], bytes);
    }
  }
  return index < stepRegion_.size() && stepRegion_[index] >= 0 &&
         regions_[static_cast<std::size_t>(stepRegion_[index])].reuse;
}

// Tries to run the step with its output in the input's memory. Returns false with the planned
// output restored if the kernel does not name the ranges it would write; the caller then runs it
// normally. `io` points at `outputPointers_`, so changing the entry here changes what the kernel
// gets.
bool Session::runInPlace(std::size_t index, const KernelIo& io) {
  const StepPlan& step = data_->steps[index];
  const std::size_t input = static_cast<std::size_t>(stepUpdatesInput_[index]);
  const auto out = static_cast<std::size_t>(step.outputs[0]);
  void* target = slotData_[static_cast<std::size_t>(data_->inputSlots[input])];
  // The planned buffer unless this run goes in place.
  void* const planned = buffers_[static_cast<std::size_t>(data_->slots[out].index)].memory.get();
  // The slot may still hold the address of an earlier run's input.
  slotData_[out] = planned;
  outputPointers_[0] = target;
  ranges_.clear();
  if (!step.kernel->updatedRanges(io, ranges_)) {
    outputPointers_[0] = planned;
    return false;
  }
  // Only the caller's memory needs putting back; a conversion is made anew.
  if (target == boundData_[input]) {
    auto* base = static_cast<std::byte*>(target);
    for (const auto& [begin, end] : ranges_) {
      // Saves the old bytes before the kernel runs. The record keeps an offset rather than a
      // pointer, because `undoBytes_` may move as it grows.
      const std::size_t saved = undoBytes_.size();
      undoBytes_.insert(undoBytes_.end(), base + begin, base + end);
      undo_.push_back({input, base + begin, end - begin, saved});
    }
  }
  // From here on, later steps and `publishOutputs` read the updated input as this value.
  slotData_[out] = target;
  step.kernel->run(io);
  return true;
}

// Rounds just the recorded ranges, as the rest of the input was not written. The values go through
// a small stack buffer, 256 at a time: 600 floats take passes of 256, 256 and 88, with no
// allocation.
void Session::roundUpdates(std::size_t input) noexcept {
  // A half value given as floats holds what its halves would, as an output
  // converted to halves would.
  std::uint16_t halves[256];
  for (const Undo& u : undo_) {
    if (u.input != input) continue;
    auto* values = reinterpret_cast<float*>(u.at);
    const auto count = static_cast<std::int64_t>(u.bytes / sizeof(float));
    for (std::int64_t done = 0; done < count; done += 256) {
      const std::int64_t n = std::min<std::int64_t>(256, count - done);
      floatsToHalves(values + done, halves, n);
      halvesToFloats(halves, values + done, n);
    }
  }
}

// Goes backwards, so where two records cover the same bytes the ones saved first are written last
// and win. Clearing the lists makes a second call do nothing.
void Session::undoUpdates() noexcept {
  for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
    std::memcpy(it->at, undoBytes_.data() + it->saved, it->bytes);
  }
  undo_.clear();
  undoBytes_.clear();
}

// The destructor and the moves are defined here because destroying the dynamic steps needs the
// complete `DynamicStep`, which exists in this file alone.
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

// Sets the memories of stateful nodes to their starting values, each at the offset the plan gave
// it. Buffers, settled dynamic steps and kept regions stay, since they follow from the inputs and
// not from earlier runs.
void Session::reset() {
  for (const StepPlan& step : data_->steps) {
    if (step.op->isStateful() && step.kernel) step.kernel->resetState(static_cast<std::byte*>(state_.memory.get()) + step.stateOffset);
  }
  runs_ = 0;
}

// Checks the tensors against the graph's declared inputs and points their slots at the data.
// Nothing is copied unless halves must be widened to floats, so the caller's memory has to stay
// valid during the run, and beyond it for outputs published in place.
void Session::bindInputs(std::span<const Tensor> inputs) {
  if (inputs.size() != data_->inputSlots.size()) {
    throw OnnxError(OnnxError::Kind::invalidInput, "the graph takes " + std::to_string(data_->inputSlots.size()) +
                                                       " inputs, the run has " + std::to_string(inputs.size()));
  }
  std::fill(symbolValues_.begin(), symbolValues_.end(), -1);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Tensor& t = inputs[i];
    const Fact& fact = data_->inputFacts[i];
    const std::string& name = data_->inputNames[i];
    const DataType declared = *fact.type;
    const bool widen = declared == DataType::float16 && t.type() == DataType::float16;
    // An input declared as halves also accepts floats, which is how it is computed anyway. No
    // other mismatch is let through.
    if (t.type() != declared && !(declared == DataType::float16 && t.type() == DataType::float32)) {
      throw OnnxError(OnnxError::Kind::invalidInput, "input \"" + name + "\" must hold " +
                                                         std::string(onnxrt::name(declared)) + ", not " +
                                                         std::string(onnxrt::name(t.type())));
    }
    const DimShape& dims = *fact.shape;
    // The rank is compared first, and the loop stops at the first misfit, so `t.shape()[d]` is not
    // read past its end.
    bool fits = static_cast<std::size_t>(t.rank()) == dims.size();
    for (std::size_t d = 0; fits && d < dims.size(); ++d) {
      const std::int64_t actual = t.shape()[d];
      if (dims[d].isConstant()) {
        fits = dims[d].value() == actual;
      } else if (dims[d].terms().size() == 1 && dims[d].terms()[0].second == 1) {
        // symbol + offset: the symbol takes one value per run.
        const int id = dims[d].terms()[0].first;
        // With a dimension N+1 and an actual size of 5, N becomes 4. Another input with dimension
        // N must then have 4, and a size of 0 for N+1 is refused because N would be -1. Dimensions
        // with several terms or another factor are not checked here.
        const std::int64_t value = actual - dims[d].offset();
        std::int64_t& bound = symbolValues_[static_cast<std::size_t>(id)];
        fits = value >= 0 && (bound < 0 || bound == value);
        bound = value;
      }
    }
    if (!fits) {
      throw OnnxError(OnnxError::Kind::invalidInput, "input \"" + name + "\" has shape " + toString(t.shape()) +
                                                         ", the graph expects " + describe(fact, data_->symbols));
    }
    const int slot = data_->inputSlots[i];
    slotShapes_[static_cast<std::size_t>(slot)] = t.shape();
    boundData_[i] = t.rawData();
    boundTypes_[i] = t.type();
    // Set only when the caller gave halves. Given floats it is null, and the copy to the output
    // runs as an ordinary step.
    boundHalves_[i] = widen ? t.rawData() : nullptr;
    if (widen && !inputRead_[i]) {
      // Only copied to outputs, from the halves themselves.
      slotData_[static_cast<std::size_t>(slot)] = const_cast<void*>(t.rawData());
    } else if (widen) {
      Buffer& conversion = inputConversions_[i];
      conversion.ensure(static_cast<std::size_t>(t.elementCount()) * sizeof(float));
      float* out = static_cast<float*>(conversion.memory.get());
      const auto* in = static_cast<const std::uint16_t*>(t.rawData());
      halvesToFloats(in, out, t.elementCount());  // the processor's conversion where it has one
      // The conversion buffer is rewritten at each run, so a kernel may update it in place with
      // nothing to put back.
      slotData_[static_cast<std::size_t>(slot)] = out;
    } else {
      // The constness is cast away for the slot table; writing there is left to `runInPlace`, on
      // inputs the options allow.
      slotData_[static_cast<std::size_t>(slot)] = const_cast<void*>(t.rawData());
    }
  }
}

// Settles a step whose shapes depend on the run: works out its output shapes, compiles its kernel
// and sizes its buffers. If the input shapes and the inputs whose values matter equal those of the
// last time, the earlier result is taken. It runs after all steps before it, so shapes and data in
// the slots are current.
void Session::prepareDynamic(std::size_t index) {
  const StepPlan& step = data_->steps[index];
  DynamicStep& dyn = *dynamic_[index];
  bool same = dyn.ready && dyn.inputShapes.size() == step.inputs.size();
  for (std::size_t i = 0; same && i < step.inputs.size(); ++i) {
    const int in = step.inputs[i];
    if (in >= 0 && slotShapes_[static_cast<std::size_t>(in)] != dyn.inputShapes[i]) same = false;
  }
  for (std::size_t k = 0; same && k < step.valueInputs.size(); ++k) {
    // A value input may lie past the node's last input or be left out; both give -1 and are passed
    // over.
    const int in = step.inputs.size() > static_cast<std::size_t>(step.valueInputs[k]) ? step.inputs[static_cast<std::size_t>(step.valueInputs[k])] : -1;
    if (in < 0) continue;
    const auto& stored = dyn.inputValues[k];
    // An empty value may have no storage at all: nothing to compare.
    if (!stored.empty() && std::memcmp(stored.data(), slotData_[static_cast<std::size_t>(in)], stored.size()) != 0) {
      same = false;
    }
  }
  if (!same) {
    // Until this settles, a failed attempt leaves nothing a later run could
    // take for the shapes it records.
    dyn.ready = false;
    std::vector<Fact> facts;
    dyn.inputShapes.assign(step.inputs.size(), {});
    for (std::size_t i = 0; i < step.inputs.size(); ++i) {
      const int in = step.inputs[i];
      if (in < 0) {
        facts.push_back(Fact::missing());
        continue;
      }
      const SlotPlan& slot = data_->slots[static_cast<std::size_t>(in)];
      const Shape& shape = slotShapes_[static_cast<std::size_t>(in)];
      dyn.inputShapes[i] = shape;
      Fact f(slot.logical, dimsOf(shape));
      // Uses the planned fact, which still carries the constant's value, so the kernel can be
      // compiled with the weights.
      if (slot.source == SlotPlan::Source::constant) f = step.inputFacts[i];
      facts.push_back(std::move(f));
    }
    dyn.inputValues.assign(step.valueInputs.size(), {});
    for (std::size_t k = 0; k < step.valueInputs.size(); ++k) {
      const std::size_t i = static_cast<std::size_t>(step.valueInputs[k]);
      if (i >= step.inputs.size() || step.inputs[i] < 0) continue;
      const int in = step.inputs[i];
      const SlotPlan& slot = data_->slots[static_cast<std::size_t>(in)];
      // The values are copied in storage form, because the buffer they lie in may be overwritten
      // later. One copy stays for the comparison in the next run, the other becomes a constant
      // fact that inference and compilation can read.
      Tensor copy(slot.storage, slotShapes_[static_cast<std::size_t>(in)]);
      if (copy.byteSize() > 0) std::memcpy(copy.rawData(), slotData_[static_cast<std::size_t>(in)], copy.byteSize());
      const auto* bytes = static_cast<const std::byte*>(copy.rawData());
      dyn.inputValues[k].assign(bytes, bytes + copy.byteSize());
      facts[i] = Fact::constant(std::move(copy), slot.logical);
    }
    // What the node works out from the values (a loop runs) counts
    // against the plan's limit.
    const WorkingLimit inferring(data_->maxTensorBytes);
    std::vector<Fact> outputs = step.op->infer(facts);
    // If inference gave fewer outputs than the step has, the added facts are not concrete and fail
    // in the loop below.
    outputs.resize(step.outputs.size());
    dyn.outputShapes.clear();
    for (const Fact& f : outputs) {
      if (!f.isConcrete()) throw OnnxError(OnnxError::Kind::unsettledGraph, "an output shape is not settled at run time");
      dyn.outputShapes.push_back(concrete(*f.shape));
    }
    // Fixed values were planned (and later kernels compiled) for one shape;
    // a run that computes another must not go on with it.
    for (std::size_t o = 0; o < step.outputs.size(); ++o) {
      const SlotPlan& slot = data_->slots[static_cast<std::size_t>(step.outputs[o])];
      if (slot.fixed && dyn.outputShapes[o] != slot.shape) {
        throw OnnxError(OnnxError::Kind::invalidInput, "an output is planned as " + toString(slot.shape) +
                                                           " but computes to " + toString(dyn.outputShapes[o]));
      }
    }
    // A view needs its shape but has no kernel; `run` passes its address on.
    if (step.kind == StepPlan::Kind::dynamic && !step.op->isView()) {
      const WorkingLimit working(data_->maxTensorBytes);
      const ReducedPrecision precision(data_->reducedPrecision);
      const PackedWeights::Scope packing(data_->packedWeights.get());
      dyn.kernel = step.op->compile(facts, outputs);
      if (dyn.kernel->scratchBytes() > data_->maxTensorBytes) {
        throw OnnxError(OnnxError::Kind::limitExceeded, "the node needs too much working memory");
      }
      // The block may move here; `run` reads its address after this call.
      scratch_.ensure(dyn.kernel->scratchBytes());
    }
    // Reached when nothing has thrown, so the recorded inputs, shapes and kernel belong together.
    dyn.ready = true;
  }
  // Done at each run, also when the earlier settlement was reused: the outputs need their shapes
  // and addresses set before the step executes.
  for (std::size_t o = 0; o < step.outputs.size(); ++o) {
    const std::size_t out = static_cast<std::size_t>(step.outputs[o]);
    slotShapes_[out] = dyn.outputShapes[o];
    const SlotPlan& slot = data_->slots[out];
    if (slot.source == SlotPlan::Source::buffer && slot.index >= 0) {
      Buffer& buffer = buffers_[static_cast<std::size_t>(slot.index)];
      const std::size_t need = static_cast<std::size_t>(elementCount(dyn.outputShapes[o])) * elementSize(slot.storage);
      if (need > data_->maxTensorBytes) {
        throw OnnxError(OnnxError::Kind::limitExceeded, "an output of shape " + toString(dyn.outputShapes[o]) +
                                                            " is too large");
      }
      // Growing loses the buffer's contents, which is allowed here because the plan gave the
      // buffer to this output after its previous value was last used.
      const void* before = buffer.memory.get();
      buffer.ensure(need);
      // Fixed values that share the buffer at other times hold its address.
      if (buffer.memory.get() != before) rebindBuffer(slot.index);
      slotData_[out] = buffer.memory.get();
    }
  }
}

// Gives every slot planned in this buffer its new address. Slots that are views are not touched;
// they get theirs when the view step runs.
void Session::rebindBuffer(int b) {
  void* memory = buffers_[static_cast<std::size_t>(b)].memory.get();
  for (std::size_t s = 0; s < data_->slots.size(); ++s) {
    const SlotPlan& slot = data_->slots[s];
    if (slot.source == SlotPlan::Source::buffer && slot.index == b) slotData_[s] = memory;
  }
  // A skipped region's values stay in their copies, whatever buffer they
  // would have had.
  for (const Region& region : regions_) {
    if (!region.reuse) continue;
    for (std::size_t f = 0; f < region.frontier.size(); ++f) {
      slotData_[static_cast<std::size_t>(region.frontier[f])] = region.kept[f].memory.get();
    }
  }
}

// Binds, executes and publishes. The returned tensors belong to the session and are reused by the
// next run, so a caller who needs them longer must copy them, or use `runInto`.
std::span<const Tensor> Session::run(std::span<const Tensor> inputs) {
  try {
    bindInputs(inputs);
    if (!regions_.empty()) checkUnchangedRegions(inputs);
  } catch (const std::bad_alloc&) {
    throw outOfMemory();
  }
  // Starting a new run makes the updates of the last one final.
  undo_.clear();
  undoBytes_.clear();
  // Declared outside the try so that the handlers can name the step that failed.
  std::size_t index = 0;
  // How many of the pointers the last step set; all at first.
  std::size_t inputsSet = inputPointers_.size(), outputsSet = outputPointers_.size();
  try {
    for (; index < data_->steps.size(); ++index) {
      const StepPlan& step = data_->steps[index];
      // Called before any other test in the loop, since it also saves what the previous step
      // produced.
      if (!regions_.empty() && keepOrSkip(index)) continue;
      if (step.kind == StepPlan::Kind::dynamic) prepareDynamic(index);
      // Comes after `prepareDynamic`, so a copy without a fixed shape still gets its output shape
      // recorded, which `publishOutputs` reads.
      if (stepPassesInput_[index] >= 0) continue;
      const int copied = stepCopiesInput_[index];
      // The output is made from the caller's halves when publishing. If floats were given there
      // are none, and the copy runs.
      if (copied >= 0 && boundHalves_[static_cast<std::size_t>(copied)]) continue;
      if (step.op->isView()) {
        // Passed on at each run, because the address may change: inputs differ between calls, and
        // buffers can grow.
        slotData_[static_cast<std::size_t>(step.outputs[0])] = slotData_[static_cast<std::size_t>(step.inputs[0])];
        continue;
      }
      // Optional inputs past the node's last read as absent: past its own
      // count only what the step before set needs clearing.
      const std::size_t inputs = step.inputs.size(), outputs = step.outputs.size();
      for (std::size_t i = 0; i < inputs; ++i) {
        const int in = step.inputs[i];
        inputPointers_[i] = in >= 0 ? slotData_[static_cast<std::size_t>(in)] : nullptr;
      }
      // If the step before had 5 inputs and this one has 2, entries 2 to 4 are cleared; if it had
      // fewer, the range is empty. This keeps the null tail without clearing the whole array per
      // step.
      std::fill(inputPointers_.begin() + static_cast<std::ptrdiff_t>(inputs),
                inputPointers_.begin() + static_cast<std::ptrdiff_t>(std::max(inputs, inputsSet)), nullptr);
      inputsSet = inputs;
      for (std::size_t o = 0; o < outputs; ++o) outputPointers_[o] = slotData_[static_cast<std::size_t>(step.outputs[o])];
      std::fill(outputPointers_.begin() + static_cast<std::ptrdiff_t>(outputs),
                outputPointers_.begin() + static_cast<std::ptrdiff_t>(std::max(outputs, outputsSet)), nullptr);
      outputsSet = outputs;
      // A planned kernel if there is one, else the one `prepareDynamic` has just made or
      // confirmed.
      const Kernel* kernel = step.kernel ? step.kernel.get() : dynamic_[index]->kernel.get();
      KernelIo io{inputPointers_.data(), outputPointers_.data(), static_cast<std::byte*>(scratch_.memory.get()),
                  static_cast<std::byte*>(state_.memory.get()) + step.stateOffset, *parallel_};
      if (StepTimes* times = StepTimes::active()) {
        const auto start = std::chrono::steady_clock::now();
        // Must do the same as the two lines that run the kernel without timing; the `continue`
        // below keeps the step from running twice.
        if (!(stepUpdatesInput_[index] >= 0 && runInPlace(index, io))) kernel->run(io);
        std::string key(step.op->type());
        if (times->byNode()) key += " " + step.name;
        times->add(key, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        continue;
      }
      if (stepUpdatesInput_[index] >= 0 && runInPlace(index, io)) continue;
      kernel->run(io);
    }
  } catch (const OnnxError& e) {
    // The caller's inputs are restored before the error leaves, so a failed run can be repeated
    // with the same tensors.
    undoUpdates();
    const StepPlan& step = data_->steps[index];
    throw e.atNode(step.name, std::string(step.op->type()));
  } catch (const std::bad_alloc&) {
    undoUpdates();
    const StepPlan& step = data_->steps[index];
    throw outOfMemory().atNode(step.name, std::string(step.op->type()));
  } catch (...) {
    undoUpdates();
    throw;
  }
  if (!regions_.empty()) {
    // Saves the frontier values of the last step, which no later iteration would do. After that
    // all copies are complete and may be reused.
    keepOrSkip(data_->steps.size());
    for (Region& region : regions_) region.valid = true;
  }
  ++runs_;
  try {
    publishOutputs();
  } catch (const std::bad_alloc&) {
    // The caller gets no outputs in this case, so the inputs must not keep the updates either.
    undoUpdates();
    throw outOfMemory();
  }
  return outputs_;
}

// Makes each output tensor from one of four sources: the input's own memory where it was passed on
// or updated there, the caller's halves in place, a conversion to halves, or the session's buffer
// directly. Tensor objects that already describe the right memory are left alone, so repeated runs
// of the same shapes need not make new ones.
void Session::publishOutputs() {
  for (std::size_t i = 0; i < data_->outputSlots.size(); ++i) {
    const std::size_t slot = static_cast<std::size_t>(data_->outputSlots[i]);
    const SlotPlan& plan = data_->slots[slot];
    const Shape& shape = slotShapes_[slot];
    void* source = slotData_[slot];
    std::shared_ptr<void> owner;
    // Sharing ownership keeps the memory alive for the tensor even if the buffer is later replaced
    // by a larger one.
    if (plan.source == SlotPlan::Source::buffer && plan.index >= 0) owner = buffers_[static_cast<std::size_t>(plan.index)].memory;
    void* published = source;
    const int copied = outputCopiesInput_[i];
    const void* halves = copied >= 0 ? boundHalves_[static_cast<std::size_t>(copied)] : nullptr;
    const int passed = outputPassesInput_[i] >= 0 ? outputPassesInput_[i] : outputUpdatesInput_[i];
    const void* caller = passed >= 0 ? boundData_[static_cast<std::size_t>(passed)] : nullptr;
    publishedInInput_[i] = 0;
    // The addresses are equal only if the kernel really wrote into the caller's memory. If
    // `runInPlace` declined, or worked on a widened conversion, they differ and the output is
    // published the usual way.
    if (caller && (outputPassesInput_[i] >= 0 || source == caller)) {
      // The input's memory as the caller gave it.
      publishedInInput_[i] = 1;
      const DataType type = boundTypes_[static_cast<std::size_t>(passed)];
      // A passed input was not changed and needs no rounding; an updated one given as floats does,
      // so that it holds values a half can represent.
      if (outputPassesInput_[i] < 0 && plan.logical == DataType::float16 && type == DataType::float32) {
        roundUpdates(static_cast<std::size_t>(passed));
      }
      Tensor& current = outputs_[i];
      if (current.rawData() != caller || current.shape() != shape || current.type() != type) {
        current = Tensor::view(type, shape, caller);
      }
      continue;
    }
    if (halves && options_.passHalvesInPlace) {
      publishedInInput_[i] = 1;
      published = const_cast<void*>(halves);
      // The memory is the caller's, so the session's buffer must not be named as its owner.
      owner.reset();
    } else if (plan.logical == DataType::float16) {
      Buffer& conversion = outputConversions_[i];
      const std::int64_t count = elementCount(shape);
      // Two bytes per half; the values in the slot are floats and stay as they are.
      conversion.ensure(static_cast<std::size_t>(count) * 2);
      auto* out = static_cast<std::uint16_t*>(conversion.memory.get());
      if (halves) {
        // The caller's halves as they came: a round trip through floats
        // would cost time and quiet signalling NaNs.
        std::memcpy(out, halves, static_cast<std::size_t>(count) * 2);
      } else {
        floatsToHalves(static_cast<const float*>(source), out, count);
      }
      published = out;
      owner = conversion.memory;
    }
    Tensor& current = outputs_[i];
    if (current.rawData() != published || current.shape() != shape || current.type() != plan.logical) {
      current = Tensor::shared(plan.logical, shape, std::move(owner), published);
    }
  }
}

// Runs and then copies the outputs into the caller's tensors. Their number is checked before the
// run, but types and shapes after it, because some shapes are known only then; a mismatch is
// therefore reported when the run has already taken place.
void Session::runInto(std::span<const Tensor> inputs, std::span<Tensor> outputs) {
  if (outputs.size() != data_->outputSlots.size()) {
    throw OnnxError(OnnxError::Kind::invalidInput, "the graph gives " + std::to_string(data_->outputSlots.size()) +
                                                       " outputs, the run has room for " + std::to_string(outputs.size()));
  }
  run(inputs);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].type() != outputs_[i].type() || outputs[i].shape() != outputs_[i].shape()) {
      throw OnnxError(OnnxError::Kind::invalidInput, "output \"" + data_->outputNames[i] + "\" is " +
                                                         toString(outputs_[i].shape()) + " " +
                                                         std::string(name(outputs_[i].type())) + ", its tensor is " +
                                                         toString(outputs[i].shape()) + " " +
                                                         std::string(name(outputs[i].type())));
    }
  }
  // An output published in place lies in an input's memory, which an
  // earlier copy may overwrite: those are set aside first.
  std::vector<Tensor> asides;
  // Where each output is copied from: the published tensor, or its copy set aside.
  std::vector<const Tensor*> sources(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    sources[i] = &outputs_[i];
    if (!publishedInInput_[i]) continue;
    const auto* begin = static_cast<const std::byte*>(outputs_[i].rawData());
    const auto* end = begin + outputs_[i].byteSize();
    for (std::size_t j = 0; j < outputs.size(); ++j) {
      const auto* target = static_cast<const std::byte*>(outputs[j].rawData());
      // Tests half-open ranges for a common byte. [0,64) and [32,96) overlap, as 32 < 64 and 0 <
      // 96; [0,64) and [64,128) do not. An output's own target is left out, because the move below
      // copes with that overlap.
      if (j != i && target < end && begin < target + outputs[j].byteSize()) {
        if (asides.empty()) asides.reserve(outputs.size());  // pointers into it must stay valid
        asides.push_back(outputs_[i].clone());
        sources[i] = &asides.back();
        break;
      }
    }
  }
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Equal addresses mean the caller's tensor already is the published memory. Otherwise source
    // and target may still overlap in part, which `memmove` allows and `memcpy` would not.
    if (outputs[i].rawData() != sources[i]->rawData()) {
      std::memmove(outputs[i].rawData(), sources[i]->rawData(), sources[i]->byteSize());
    }
  }
}

}  // namespace platform::onnxrt
