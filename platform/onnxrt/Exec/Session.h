// One line of execution of a plan: the intermediate buffers, the streaming
// memories and the intra-op threads. Runs on one thread at a time; make a
// session per thread to run a plan concurrently. With fixed shapes a run
// allocates nothing.
#pragma once

#include "platform/onnxrt/Core/Tensor.h"
#include "platform/onnxrt/Exec/Plan.h"

#include <initializer_list>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace platform::onnxrt {

class Parallel;
struct KernelIo;
struct PlanData;

struct SessionOptions {
  // An output that passes a float16 input on unchanged is published as the
  // caller's own halves instead of a copy of them: it then stays valid only
  // while the caller leaves that input's memory alone. For callers that
  // write results back over their inputs (a model's state).
  bool passHalvesInPlace = false;
  // Per input: whether a run may update the caller's memory of it (a
  // model's state, written back over its inputs). The last step reading
  // such an input, if it writes a new value of it (ScatterND), writes into
  // that memory, and an output passing it on unchanged is that memory: such
  // outputs are published as views of the input, in the type the caller gave
  // it (float32 for a float16 input given as float32). A failed run puts
  // back what it wrote; `undoUpdates` does so after a run the caller drops.
  std::vector<bool> updatableInputs;
};

class Session {
 public:
  explicit Session(const Plan& plan, SessionOptions options = {});
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // Runs the graph once. Inputs in the plan's order, each of its declared
  // type (a float16 input also takes float32) and shape. The outputs share
  // the session's memory: they stay valid (and are overwritten) until the
  // next run; clone one to keep it.
  std::span<const Tensor> run(std::span<const Tensor> inputs);
  std::span<const Tensor> run(std::initializer_list<Tensor> inputs) {
    return run(std::span<const Tensor>(inputs.begin(), inputs.size()));
  }
  // Runs and copies each output into the caller's tensor of the same type
  // and shape. Those may share memory with the inputs: every output is
  // complete before the first copy.
  void runInto(std::span<const Tensor> inputs, std::span<Tensor> outputs);
  // Puts back what the last run wrote into updatable inputs' memory.
  void undoUpdates() noexcept;

  // Forgets the streaming memories: the next run is the first frame again.
  void reset();
  // Runs since construction or the last reset.
  std::int64_t runCount() const noexcept { return runs_; }
  const Plan& plan() const noexcept { return plan_; }

 private:
  struct Buffer {
    std::shared_ptr<void> memory;
    std::size_t bytes = 0;
    void ensure(std::size_t need);
  };
  struct DynamicStep;

  void bindInputs(std::span<const Tensor> inputs);
  void prepareDynamic(std::size_t step);
  // Points every value kept in buffer `b` at its current memory.
  void rebindBuffer(int b);
  void publishOutputs();
  void findCopiedInputs();
  void findUpdates();
  // Runs step `index` into its input's memory if it may; false otherwise.
  bool runInPlace(std::size_t index, const KernelIo& io);
  void roundUpdates(std::size_t input) noexcept;
  void findUnchangedRegions();
  void checkUnchangedRegions(std::span<const Tensor> inputs);
  // Before step `index` (steps.size() after the last): keeps what the step
  // before produced for a region; whether step `index` is skipped.
  bool keepOrSkip(std::size_t index);

  Plan plan_;
  const PlanData* data_;
  SessionOptions options_;
  std::unique_ptr<Parallel> parallel_;
  std::vector<Buffer> buffers_;
  std::vector<void*> slotData_;
  std::vector<Shape> slotShapes_;
  std::vector<Buffer> inputConversions_;
  std::vector<Buffer> outputConversions_;
  // A float16 input that is only copied to outputs (a cache a step passes
  // on) is never widened: its outputs are copies of the caller's halves.
  // Per input: whether a node computes with it; per step: the input a
  // graph output's copy takes, or -1; per output: the same.
  std::vector<char> inputRead_;
  std::vector<int> stepCopiesInput_;
  std::vector<int> outputCopiesInput_;
  // Per input: the caller's halves of this run, or null.
  std::vector<const void*> boundHalves_;
  // Per input: the caller's memory and type of this run.
  std::vector<const void*> boundData_;
  std::vector<DataType> boundTypes_;
  // Per step: the updatable input it writes in place, or -1; per output:
  // the input whose new value it is, or -1. Per step and per output: the
  // updatable input a copy passes on, or -1.
  std::vector<int> stepUpdatesInput_;
  std::vector<int> outputUpdatesInput_;
  std::vector<int> stepPassesInput_;
  std::vector<int> outputPassesInput_;
  // Per output: whether this run published it in an input's memory.
  std::vector<char> publishedInInput_;
  // What this run's updates in place overwrote, to put back on failure.
  struct Undo {
    std::size_t input;
    std::byte* at;
    std::size_t bytes;
    std::size_t saved;  // offset in undoBytes_
  };
  std::vector<Undo> undo_;
  std::vector<std::byte> undoBytes_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
  std::vector<const void*> inputPointers_;
  std::vector<void*> outputPointers_;
  Buffer scratch_;
  Buffer state_;
  std::vector<std::unique_ptr<DynamicStep>> dynamic_;
  // An input as a run gave it: its type, shape and bytes.
  struct InputCopy {
    bool seen = false;
    DataType type = DataType::float32;
    Shape shape;
    std::vector<std::byte> bytes;
    bool matches(const Tensor& t) const;
    void take(const Tensor& t);
  };
  // The products that depend on one input alone (and constants), such as
  // a decoder's projections of encoder states fed unchanged at every
  // step: when that input's bytes equal the last run's, the region's
  // steps are skipped and its values read from their copies of that run.
  struct Region {
    int input = -1;
    std::vector<int> frontier;  // slots the rest of the graph reads
    std::vector<Buffer> kept;   // per frontier slot
    InputCopy last;
    bool valid = false;  // kept holds the values of `last`
    bool reuse = false;  // this run skips the region
  };
  std::vector<Region> regions_;
  // The last run's small inputs, to tell a step of a sequence from a run
  // repeated whole.
  std::vector<InputCopy> lastSmall_;
  std::vector<char> smallChanged_;
  std::vector<int> stepRegion_;  // per step: its region, or -1
  // Per step: the region and frontier index of each slot it produces.
  std::vector<std::vector<std::pair<int, int>>> stepFrontier_;
  std::vector<Tensor> outputs_;
  std::vector<std::int64_t> symbolValues_;
  std::int64_t runs_ = 0;
};

}  // namespace platform::onnxrt
