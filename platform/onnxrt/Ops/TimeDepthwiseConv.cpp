/*
 * Convolves each channel of [batch, frames, channels] data with its own filter along time. The op
 * checks shapes and works out the output length, then compile packs the sizes into a Geometry for
 * the kernel. The kernel reorders the weights so that the values of one tap lie together for all
 * channels, and hands ranges of output rows to dwtime::rows on the session's threads. A separate
 * function folds a following activation into the op by building a new one.
 */
#include "platform/onnxrt/Ops/TimeDepthwiseConv.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"
#include "platform/onnxrt/Ops/Fusions.h"

#include <algorithm>
#include <vector>

namespace platform::onnxrt {
namespace {

class TimeDepthwiseConvKernel final : public Kernel {
 public:
  // The weights pointer is used during construction only, as the values are copied in new order.
  // Whether tapMajor_ is empty then tells scratchBytes, holdsInput and run which of the two cases
  // applies, so the three must keep testing the same thing.
  TimeDepthwiseConvKernel(std::int64_t batch, dwtime::Geometry g, dwtime::Activation act, const Tensor* weights)
      : batch_(batch), g_(g), act_(act) {
    // Constant taps are laid out tap-major once; others at each run.
    if (weights) {
      tapMajor_.resize(static_cast<std::size_t>(g_.kernel * g_.channels));
      toTapMajor(weights->data<float>(), tapMajor_.data());
    }
  }

  // Room for one reordered copy of the weights, needed when they are known only at run time.
  std::size_t scratchBytes() const override {
    return tapMajor_.empty() ? static_cast<std::size_t>(g_.kernel * g_.channels) * sizeof(float) : 0;
  }
  // Once the constant weights are copied, run no longer reads input 1.
  bool holdsInput(std::size_t index) const override { return index == 1 && !tapMajor_.empty(); }

  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* bias = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    const float* w = tapMajor_.data();
    if (tapMajor_.empty()) {
      float* laid = reinterpret_cast<float*>(io.scratch);
      toTapMajor(static_cast<const float*>(io.inputs[1]), laid);
      w = laid;
    }
    const std::int64_t inPlane = g_.frames * g_.channels, outPlane = g_.outFrames * g_.channels;
    // Rows of all images in one range; a row of 1024 channels is about 20k
    // multiply-adds, so a few rows make a worthwhile chunk.
    const std::int64_t grain = std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, g_.channels * g_.kernel));
    // A range may cross image borders, and each pass of the loop handles the part within one
    // image. With 100 output frames, the range 250 to 420 becomes rows 50 to 100 of image 2, 0 to
    // 100 of image 3 and 0 to 20 of image 4. Chunks write separate rows and share just the
    // read-only input, weights and bias.
    io.parallel.forRange(batch_ * g_.outFrames, grain, [&](std::int64_t b, std::int64_t e) {
      while (b < e) {
        const std::int64_t n = b / g_.outFrames, t0 = b % g_.outFrames;
        const std::int64_t t1 = std::min(g_.outFrames, t0 + (e - b));
        dwtime::rows(g_, x + n * inPlane, w, bias, y + n * outPlane, t0, t1, act_);
        b += t1 - t0;
      }
    });
  }

 private:
  // Transposes [channels, kernel] to [kernel, channels]. For 3 channels and 2 taps the output
  // takes the input positions 0, 2, 4, 1, 3, 5.
  void toTapMajor(const float* w, float* out) const {
    for (std::int64_t c = 0; c < g_.channels; ++c)
      for (std::int64_t k = 0; k < g_.kernel; ++k) out[k * g_.channels + c] = w[c * g_.kernel + k];
  }

  std::int64_t batch_;
  dwtime::Geometry g_;
  dwtime::Activation act_;
  std::vector<float> tapMajor_;
};

// The getters exist beside the Op interface so that fuseActivationIntoTimeConv can copy the
// settings into a new op.
class TimeDepthwiseConvOp final : public Op {
 public:
  TimeDepthwiseConvOp(std::int64_t kernel, std::int64_t dilation, std::int64_t padBegin, std::int64_t padEnd,
                      dwtime::Activation act)
      : kernel_(kernel), dilation_(dilation), padBegin_(padBegin), padEnd_(padEnd), act_(act) {}
  std::string_view type() const override { return "TimeDepthwiseConv"; }
  std::int64_t kernel() const { return kernel_; }
  std::int64_t dilation() const { return dilation_; }
  std::int64_t padBegin() const { return padBegin_; }
  std::int64_t padEnd() const { return padEnd_; }
  dwtime::Activation activation() const { return act_; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.size() < 2) failNode("takes the input and the weights");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // The kernel reads its inputs as float without looking at their type.
      if (!inputs[i].absent && typeOf(inputs[i]) != DataType::float32) failNode("takes float32 inputs");
    }
    const DimShape& x = shapeOf(inputs[0]);
    const DimShape& w = shapeOf(inputs[1]);
    if (x.size() != 3 || w.size() != 3) failNode("takes [batch, frames, channels] and [channels, 1, kernel]");
    // The weight shape must be constant even where the weight values are not, and its last axis
    // must agree with the kernel length given at creation, which the output length below relies
    // on.
    if (!w[0].isConstant() || !w[1].isConstant() || !w[2].isConstant() || w[1].value() != 1 ||
        w[2].value() != kernel_) {
      failNode("the weights must be [channels, 1, kernel]");
    }
    // Batch and frames may stay symbolic, but the channel counts have to be provably the same.
    if (!provablyEqual(x[2], w[0])) failNode("the input's channels do not match the weights");
    if (inputs.size() > 2 && !inputs[2].absent) {
      const DimShape& b = shapeOf(inputs[2]);
      if (b.size() != 1 || !provablyEqual(b[0], w[0])) failNode("the bias must have one value per channel");
    }
    // Number of input frames one output frame reaches across: 9 taps with dilation 2 span 17.
    const std::int64_t span = (kernel_ - 1) * dilation_ + 1;
    // With 100 frames, padding 8 + 8 and a span of 17 this gives 100 + 16 - 17 + 1 = 100. A
    // symbolic length cannot be tested against 1 here and passes through.
    const Dim frames = x[1] + Dim(padBegin_ + padEnd_ - span + 1);
    if (frames.isConstant() && frames.value() < 1) failNode("the kernel is larger than the padded input");
    return {Fact(DataType::float32, DimShape{x[0], frames, x[2]})};
  }

  // The end padding is not copied into the Geometry; it takes effect through outFrames, which
  // comes from the output fact that infer computed.
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape out = concreteShape(outputs[0]);
    dwtime::Geometry g;
    g.frames = x[1];
    g.outFrames = out[1];
    g.channels = x[2];
    g.kernel = kernel_;
    g.dilation = dilation_;
    g.padBegin = padBegin_;
    // Null when the weights are not constant, which makes the kernel reorder them at each run.
    const Tensor* weights = inputs[1].value ? &*inputs[1].value : nullptr;
    return std::make_unique<TimeDepthwiseConvKernel>(x[0], g, act_, weights);
  }

 private:
  std::int64_t kernel_, dilation_, padBegin_, padEnd_;
  dwtime::Activation act_;
};

}  // namespace

OpPtr makeTimeDepthwiseConvOp(std::int64_t kernel, std::int64_t dilation, std::int64_t padBegin, std::int64_t padEnd,
                              dwtime::Activation activation) {
  return std::make_shared<TimeDepthwiseConvOp>(kernel, dilation, padBegin, padEnd, activation);
}

// Returns a new op that does both steps, or nullptr when the pair cannot be merged; neither
// argument is changed. It judges by the two ops alone, so how their results are used elsewhere in
// the graph is for the caller to consider.
OpPtr fuseActivationIntoTimeConv(const Op& producer, const Op& activation) {
  auto* c = dynamic_cast<const TimeDepthwiseConvOp*>(&producer);
  const auto kind = unaryKindOf(activation);
  // The op has room for a single activation, so a convolution that already carries one is left as
  // it is.
  if (!c || !kind || c->activation() != dwtime::Activation::none) return nullptr;
  dwtime::Activation act;
  switch (*kind) {
    case UnaryKind::relu: act = dwtime::Activation::relu; break;
    case UnaryKind::sigmoid: act = dwtime::Activation::sigmoid; break;
    case UnaryKind::tanh: act = dwtime::Activation::tanh; break;
    case UnaryKind::swish: act = dwtime::Activation::swish; break;
    // A unary kind with no counterpart in dwtime::Activation stays a separate op. A new case here
    // needs dwtime::rows to handle the matching value.
    default: return nullptr;
  }
  return makeTimeDepthwiseConvOp(c->kernel(), c->dilation(), c->padBegin(), c->padEnd(), act);
}

}  // namespace platform::onnxrt
