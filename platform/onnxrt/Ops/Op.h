// The operation of a graph node. An Op is immutable and shared by every
// graph and plan that holds the node; it infers its outputs' facts and
// compiles kernels for concrete shapes. A Kernel is immutable too: what a
// run needs (scratch memory, streaming memories) is handed in.
#pragma once

#include "platform/onnxrt/Core/Attributes.h"
#include "platform/onnxrt/Core/Fact.h"
#include "platform/onnxrt/Core/OnnxError.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::onnxrt {

class Parallel;
class Op;

struct KernelIo {
  const void* const* inputs;  // one per node input, null where the input is left out
  void* const* outputs;
  std::byte* scratch;
  std::byte* state;
  const Parallel& parallel;
};

class Kernel {
 public:
  virtual ~Kernel() = default;
  virtual void run(const KernelIo& io) const = 0;
  virtual std::size_t scratchBytes() const { return 0; }
  // Whether the kernel holds input `index` in a form of its own (packed
  // weights) and never reads the input's memory while the vector level it
  // packed for is in use: the plan then need not keep that constant.
  virtual bool holdsInput(std::size_t /*index*/) const { return false; }
  // Memory kept from one run to the next (streaming state), set up by
  // resetState before the first run.
  virtual std::size_t stateBytes() const { return 0; }
  virtual void resetState(std::byte* /*state*/) const {}
  // For a kernel that updates input 0 in place when output 0 is given its
  // memory: appends the byte ranges [begin, end) of output 0 a run on
  // these inputs writes, checking the inputs as the run would, so that
  // nothing is written when they are bad. False where it cannot tell.
  virtual bool updatedRanges(const KernelIo& /*io*/,
                             std::vector<std::pair<std::size_t, std::size_t>>& /*ranges*/) const {
    return false;
  }
};

// How a value relates to the streaming axis during streaming conversion.
struct StreamInfo {
  int axis = -1;                   // -1: the value has no streaming axis
  bool constantAlongAxis = false;  // the same at every frame
  std::int64_t delay = 0;          // frames: at call n the value holds frame n - delay
  bool streamed() const noexcept { return axis >= 0; }
  bool delayed() const noexcept { return axis >= 0 && !constantAlongAxis; }
};

struct StreamArg {
  enum class Kind { input, previous, constant };
  Kind kind = Kind::input;
  int index = 0;  // input: the node's input index
  Tensor constant;
  static StreamArg input(int i) { return {Kind::input, i, {}}; }
  static StreamArg previous() { return {Kind::previous, 0, {}}; }
  static StreamArg of(Tensor t) { return {Kind::constant, 0, std::move(t)}; }
};

struct StreamStep {
  std::shared_ptr<const Op> op;
  std::vector<StreamArg> args;
};

struct StreamContext {
  Symbol symbol;
  const SymbolTable& symbols;
  std::span<const Fact> inputs;   // facts along the symbolic axis
  std::span<const Fact> outputs;
  std::span<const StreamInfo> streams;  // after alignment, when the op asks for it
  std::vector<bool> outputsUsed;        // whether anything reads each output
  // Common delay of the streamed inputs (after alignment).
  std::int64_t delay = 0;
};

struct StreamDecision {
  // Not replaced: the node runs frame by frame unchanged.
  bool replace = false;
  std::vector<StreamStep> steps;             // replace: in order; the last gives the node's outputs
  std::vector<std::int64_t> outputDelays;    // replace: one per output
  static StreamDecision frameLocal() { return {}; }
};

[[noreturn]] void rejectStreaming(const std::string& reason);

class Op {
 public:
  virtual ~Op() = default;
  virtual std::string_view type() const = 0;

  // Output facts from complete input facts (type and shape; values where
  // known). Throws OnnxError(invalidNode) when the inputs do not fit.
  virtual std::vector<Fact> infer(std::span<const Fact> inputs) const = 0;
  // A kernel for concrete input and output facts.
  virtual std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const = 0;

  // Inputs whose contents, not only their shapes, decide the output shapes.
  virtual std::vector<int> valueInputs() const { return {}; }
  // The output is input 0 under another shape, sharing its memory.
  virtual bool isView() const { return false; }
  // An input whose memory the output may take over when nothing else
  // reads it afterwards; -1 for none.
  virtual int inPlaceInput(std::span<const Fact> /*inputs*/, std::span<const Fact> /*outputs*/) const { return -1; }
  // Keeps memories between runs (streaming forms); never folded.
  virtual bool isStateful() const { return false; }
  // The input whose value the output always equals, or -1 (for removal of
  // no-op nodes).
  virtual int passThrough(std::span<const Fact> /*inputs*/, std::span<const Fact> /*outputs*/) const { return -1; }
  // The input whose stored elements the output's equal one for one (a
  // view, a no-op, a cast that changes no stored value), or -1: a folded
  // constant output then shares that input's memory instead of a copy.
  virtual int sharesElements(std::span<const Fact> inputs, std::span<const Fact> outputs) const {
    return isView() ? 0 : passThrough(inputs, outputs);
  }

  // With no streamed input, an output that gains the streaming axis (from
  // shape values) is the same at every frame (ConstantOfShape, Expand).
  virtual bool constantAlongNewAxes() const { return false; }

  // How the node runs frame by frame along a streaming axis. The default
  // rejects it.
  virtual StreamDecision stream(const StreamContext& context) const;
  // Whether stream() wants the delays of its streamed inputs equalised.
  virtual bool alignsStreams() const { return true; }
};

using OpPtr = std::shared_ptr<const Op>;

// --- Helpers for op implementations -------------------------------------

[[noreturn]] void failNode(const std::string& detail);
[[noreturn]] void unsupported(const std::string& detail);

const DimShape& shapeOf(const Fact& fact);
DataType typeOf(const Fact& fact);
std::vector<std::int64_t> concreteShape(const Fact& fact);

// An axis in [-rank, rank) made non-negative.
int normaliseAxis(std::int64_t axis, int rank);
// Multidirectional (numpy) broadcasting of shapes.
DimShape broadcastShapes(std::span<const DimShape> shapes);
// Concrete version.
Shape broadcastShapes(std::span<const Shape> shapes);

// Working arrays a kernel builds while it is compiled count against the
// same limit as the values of the plan or run that compiles it: the scope
// sets that limit on its thread (4 GiB outside any scope).
class WorkingLimit {
 public:
  explicit WorkingLimit(std::size_t bytes) noexcept;
  ~WorkingLimit();
  WorkingLimit(const WorkingLimit&) = delete;
  WorkingLimit& operator=(const WorkingLimit&) = delete;

 private:
  std::size_t previous_;
};
// Throws OnnxError(limitExceeded) when count elements of elementBytes each
// would pass the limit.
void requireWorkingBytes(std::uint64_t count, std::size_t elementBytes);

// Index of the dimension holding the streaming symbol; -1 when none.
// Rejects a shape where it appears more than once or scaled.
int streamingAxisOf(const Fact& fact, Symbol symbol);

}  // namespace platform::onnxrt
