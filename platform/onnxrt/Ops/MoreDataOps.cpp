// Data operators of the second set: Size and the gathers, scatters and
// rearrangements exporters write.

#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cstring>

namespace platform::onnxrt {
namespace {

// Answers the number of elements in a tensor from its shape alone, without reading the data: infer
// multiplies the dims, and compile bakes the concrete count into a kernel that writes one int64.
class SizeKernel final : public Kernel {
 public:
  explicit SizeKernel(std::int64_t count) : count_(count) {}
  void run(const KernelIo& io) const override { *static_cast<std::int64_t*>(io.outputs[0]) = count_; }

 private:
  std::int64_t count_;
};

class SizeOp final : public Op {
 public:
  std::string_view type() const override { return "Size"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    Dim count(1);
    for (const Dim& d : in) count = count * d;
    Fact out(DataType::int64, {});
    // When the product is known, the fact carries the count itself and not only its type and
    // scalar shape. An input of rank 0 leaves the product at 1, and a zero dim makes it 0.
    if (count.isKnown()) out.dims = std::vector<Dim>{count};
    return {out};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<SizeKernel>(elementCount(concreteShape(inputs[0])));
  }
};

}  // namespace

void addMoreDataOps(OpTable& table) {
  table["Size"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<SizeOp>();
  };
}

}  // namespace platform::onnxrt
