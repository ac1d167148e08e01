// Operators the runtime adds to graphs itself; they have no ONNX name.
#pragma once

#include "platform/onnxrt/Ops/Op.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::onnxrt {

// Copies its input (a graph output that would otherwise alias an input or
// a constant).
OpPtr makeCopyOp();
OpPtr makeIdentityOp();
// A float32 value as float16 in the same memory (a cast to float16 that
// only a graph output reads: its halves are rounded as they are written).
OpPtr makeHalfViewOp();

// Streaming forms. `axis` is the streaming axis of the input.
// Output at call n = input of call n - frames.
OpPtr makeDelayLineOp(int axis, std::int64_t frames);
// Output at call n = input of call n - frames, or `fill` while that call
// came before `validFrom` (frames before the start of the signal).
OpPtr makeMaskedDelayOp(int axis, std::int64_t frames, std::int64_t validFrom, float fill);

// A kernel from a function of the io and the facts it was compiled for.
class FunctionKernel final : public Kernel {
 public:
  using Run = std::function<void(const KernelIo&)>;
  explicit FunctionKernel(Run run, std::size_t scratch = 0) : run_(std::move(run)), scratch_(scratch) {}
  void run(const KernelIo& io) const override { run_(io); }
  std::size_t scratchBytes() const override { return scratch_; }

 private:
  Run run_;
  std::size_t scratch_;
};

inline std::unique_ptr<Kernel> kernelOf(FunctionKernel::Run run, std::size_t scratch = 0) {
  return std::make_unique<FunctionKernel>(std::move(run), scratch);
}

}  // namespace platform::onnxrt
