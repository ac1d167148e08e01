// Operators that keep the data or read only its type and size: Dropout
// (the data itself at inference), CastLike and Size.

#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <cstring>

namespace platform::onnxrt {
namespace {

// ---------------------------------------------------------------- Dropout

// Inference: the data passes, the mask is all true.
class DropoutOp final : public Op {
 public:
  std::string_view type() const override { return "Dropout"; }
  std::vector<int> valueInputs() const override { return {2}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.size() > 2 && !inputs[2].absent) {
      if (!inputs[2].value) unsupported("Dropout whose training mode is known only at run time");
      if (inputs[2].value->toInt64s().at(0) != 0) unsupported("Dropout in training mode");
    }
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0])), Fact(DataType::boolean, shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const std::int64_t n = elementCount(concreteShape(inputs[0]));
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    return kernelOf([=](const KernelIo& io) {
      copyElements(io.outputs[0], io.inputs[0], n, size);
      if (io.outputs[1]) std::memset(io.outputs[1], 1, static_cast<std::size_t>(n));
    });
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};


// ---------------------------------------------------------------- CastLike

class CastLikeOp final : public Op {
 public:
  std::string_view type() const override { return "CastLike"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    typeOf(inputs[0]);
    return {Fact(typeOf(inputs[1]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const std::int64_t n = elementCount(concreteShape(inputs[0]));
    const DataType to = *inputs[1].type;
    const bool toHalf = to == DataType::float16;
    return withStorageType(*inputs[0].type, [&](auto from) -> std::unique_ptr<Kernel> {
      using F = decltype(from);
      return withStorageType(to, [&](auto target) -> std::unique_ptr<Kernel> {
        using T = decltype(target);
        return kernelOf([=](const KernelIo& io) {
          const F* x = static_cast<const F*>(io.inputs[0]);
          T* y = static_cast<T*>(io.outputs[0]);
          for (std::int64_t i = 0; i < n; ++i) {
            if constexpr (std::is_same_v<T, std::uint8_t>) {
              y[i] = x[i] != F(0) ? 1 : 0;
            } else if constexpr (std::is_floating_point_v<T>) {
              const float f = static_cast<float>(x[i]);
              y[i] = toHalf ? roundToHalf(f) : f;
            } else if constexpr (std::is_floating_point_v<F>) {
              const double v = x[i];
              y[i] = !(v == v) ? T(0)
                     : v <= static_cast<double>(std::numeric_limits<T>::min()) ? std::numeric_limits<T>::min()
                     : v >= static_cast<double>(std::numeric_limits<T>::max()) ? std::numeric_limits<T>::max()
                                                                              : static_cast<T>(v);
            } else {
              y[i] = static_cast<T>(x[i]);
            }
          }
        });
      });
    });
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};


// ---------------------------------------------------------------- Size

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
    if (count.isKnown()) out.dims = std::vector<Dim>{count};
    return {out};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<SizeKernel>(elementCount(concreteShape(inputs[0])));
  }
};

}  // namespace

void addTypeAndSizeOps(OpTable& table) {
  table["Size"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<SizeOp>();
  };
  table["Dropout"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 3);
    s.expectOutputs(1, 2);
    return std::make_shared<DropoutOp>();
  };
  table["CastLike"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<CastLikeOp>();
  };
}

}  // namespace platform::onnxrt
