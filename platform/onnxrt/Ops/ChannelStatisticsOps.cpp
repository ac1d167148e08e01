// Operators over the statistics of each channel's values:
// InstanceNormalization, MeanVarianceNormalization, LRN (over neighbouring
// channels) and GlobalMaxPool. Float only (float16 computed in float32).

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/Fusions.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace platform::onnxrt {
namespace {

// Lets an operator supply its kernel as a lambda. The lambdas given to it in this file copy what
// they need, so the kernel does not lean on the operator that compiled it.
class FloatKernel final : public Kernel {
 public:
  using Run = std::function<void(const KernelIo&)>;
  explicit FloatKernel(Run run) : run_(std::move(run)) {}
  void run(const KernelIo& io) const override { run_(io); }

 private:
  Run run_;
};

void requireFloat(const Fact& f, std::string_view op) {
  if (!isFloating(typeOf(f))) unsupported(std::string(op) + " of " + std::string(name(typeOf(f))));
}

// Immutable once built: fusing the GELU makes a new operator with the flag set.
class InstanceNormOp final : public Op {
 public:
  // `erfGelu`: the erf GELU of its output fused, written with each plane.
  explicit InstanceNormOp(float epsilon, bool erfGelu = false) : epsilon_(epsilon), erfGelu_(erfGelu) {}
  float epsilon() const { return epsilon_; }
  bool erfGelu() const { return erfGelu_; }
  std::string_view type() const override { return "InstanceNormalization"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], type());
    if (inputs[0].rank() < 3) failNode("the input needs a batch, channels and at least one more axis");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    // Values per plane: [2, 3, 4, 5] gives 120 / 6 = 20. The max avoids dividing by zero when the
    // batch or the channels are empty.
    const std::int64_t n = x[0], c = x[1], spatial = elementCount(x) / std::max<std::int64_t>(1, n * c);
    // Checked here because the element counts need concrete shapes, which inference may not have
    // yet.
    if (elementCount(concreteShape(inputs[1])) != c || elementCount(concreteShape(inputs[2])) != c) {
      failNode("scale and bias need one value per channel");
    }
    // Copied to locals because [=] would capture `this` if the lambda named the members, tying the
    // kernel to the operator's lifetime.
    const float eps = epsilon_;
    const bool gelu = erfGelu_;
    return std::make_unique<FloatKernel>([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      const float* scale = static_cast<const float*>(io.inputs[1]);
      const float* bias = static_cast<const float*>(io.inputs[2]);
      float* out = static_cast<float*>(io.outputs[0]);
      // Planes (a signal's channels) spread over the threads; each sum in
      // running parts, so the additions do not wait on one another.
      const std::int64_t grain = std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, spatial));
      // Planes of 1024 values give a grain of 16384 / 1024 = 16 planes; planes longer than 16384
      // go one by one.
      io.parallel.forRange(n * c, grain, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t plane = first; plane < last; ++plane) {
          // Planes are numbered across the batch: with 3 channels, plane 4 is channel 1 of the
          // second entry.
          const std::int64_t ch = plane % c;
          const float* p = in + plane * spatial;
          float* q = out + plane * spatial;
          // Two passes, since the squared deviations of the second are taken about the mean from
          // the first. Both stay in double until the values are written.
          const double mean = vmath::sumInParts(p, spatial, false) / static_cast<double>(spatial);
          const double var = vmath::sumInParts(p, spatial, true, mean) / static_cast<double>(spatial);
          // Scale and deviation join in one factor, so a value becomes (v - mean) * k + bias.
          // Epsilon sits inside the root, so with a positive epsilon a constant plane (var 0) does
          // not divide by zero.
          const double k = scale[ch] / std::sqrt(var + eps);
          // The GELU a block at a time, while the block is still in the
          // first-level cache.
          constexpr std::int64_t block = 2048;
          // A plane of 5000 values goes as 2048, 2048 and 904. Mean and factor were taken over the
          // whole plane, so cutting it does not change the statistics.
          for (std::int64_t at = 0; at < spatial; at += block) {
            const std::int64_t len = std::min(block, spatial - at);
            vmath::normaliseInDouble(p + at, q + at, len, mean, k, bias[ch]);
            // Works in place on the block just normalised, so it has to follow that call.
            if (gelu) vmath::erfGelu(q + at, q + at, len);
          }
        }
      });
    });
  }

 private:
  float epsilon_;
  bool erfGelu_;
};

class MeanVarianceNormOp final : public Op {
 public:
  explicit MeanVarianceNormOp(std::vector<std::int64_t> axes) : axes_(std::move(axes)) {}
  std::string_view type() const override { return "MeanVarianceNormalization"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], type());
    // Called for its check of the axis; the result is dropped and worked out again in compile.
    for (std::int64_t a : axes_) normaliseAxis(a, inputs[0].rank());
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    std::vector<char> reduced(x.size(), 0);
    for (std::int64_t a : axes_) reduced[static_cast<std::size_t>(normaliseAxis(a, static_cast<int>(x.size())))] = 1;
    return std::make_unique<FloatKernel>([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      float* out = static_cast<float*>(io.outputs[0]);
      const std::int64_t total = elementCount(x);
      // Group of each element: its index over the kept axes.
      std::vector<std::int64_t> group(static_cast<std::size_t>(total));
      // Product of the kept axes: [2, 3, 4, 5] reduced over 0, 2 and 3 keeps 3 groups, one per
      // channel. With every axis reduced it stays 1.
      std::int64_t groups = 1;
      for (std::size_t d = 0; d < x.size(); ++d) {
        if (!reduced[d]) groups *= x[d];
      }
      std::vector<std::int64_t> pos(x.size(), 0);
      // pos counts like an odometer with the last axis fastest, which is the order the elements
      // lie in memory.
      for (std::int64_t i = 0; i < total; ++i) {
        std::int64_t g = 0;
        for (std::size_t d = 0; d < x.size(); ++d) {
          // Row-major index over the kept axes: keeping the first two of [2, 3, 4], position (1,
          // 2, x) falls in group 1 * 3 + 2 = 5 for any x.
          if (!reduced[d]) g = g * x[d] + pos[d];
        }
        group[static_cast<std::size_t>(i)] = g;
        // The test comes before the decrement, so the unsigned index reaches 0 and stops without
        // wrapping.
        for (std::size_t d = x.size(); d-- > 0;) {
          if (++pos[d] < x[d]) break;
          pos[d] = 0;
        }
      }
      std::vector<double> sum(static_cast<std::size_t>(groups), 0), sq(static_cast<std::size_t>(groups), 0);
      std::vector<std::int64_t> count(static_cast<std::size_t>(groups), 0);
      for (std::int64_t i = 0; i < total; ++i) {
        const auto g = static_cast<std::size_t>(group[static_cast<std::size_t>(i)]);
        sum[g] += in[i];
        sq[g] += static_cast<double>(in[i]) * in[i];
        ++count[g];
      }
      // Needs a second pass because the totals of a group are complete only once all elements have
      // been added. A group looked up here holds at least this element, so its count is not zero.
      for (std::int64_t i = 0; i < total; ++i) {
        const auto g = static_cast<std::size_t>(group[static_cast<std::size_t>(i)]);
        const double mean = sum[g] / static_cast<double>(count[g]);
        // Mean of squares less the squared mean: values 1 and 3 give 10 / 2 - 4 = 1, so they come
        // out as about -1 and 1.
        const double var = sq[g] / static_cast<double>(count[g]) - mean * mean;
        // Rounding can push the variance of near-constant values slightly below zero, hence the
        // max before the root. The 1e-9 is added after the root, so a constant group divides by it
        // and gives about 0.
        out[i] = static_cast<float>((in[i] - mean) / (std::sqrt(std::max(0.0, var)) + 1e-9));
      }
    });
  }

 private:
  std::vector<std::int64_t> axes_;
};

class LrnOp final : public Op {
 public:
  LrnOp(float alpha, float beta, float bias, std::int64_t size) : alpha_(alpha), beta_(beta), bias_(bias), size_(size) {}
  std::string_view type() const override { return "LRN"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], type());
    if (inputs[0].rank() < 2) failNode("LRN needs channels");
    // Compile divides alpha by the size and builds the window from it, so zero or less has to stop
    // here.
    if (size_ < 1) failNode("the size must be positive");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const std::int64_t n = x[0], c = x[1], spatial = elementCount(x) / std::max<std::int64_t>(1, n * c);
    const float alpha = alpha_, beta = beta_, bias = bias_;
    const std::int64_t size = size_;
    return std::make_unique<FloatKernel>([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      float* out = static_cast<float*>(io.outputs[0]);
      // The channel itself plus lo before and hi after: size 5 gives 2 and 2, while an even size
      // leans forward, so 4 gives 1 and 2.
      const std::int64_t lo = (size - 1) / 2, hi = size - 1 - lo;
      for (std::int64_t b = 0; b < n; ++b) {
        for (std::int64_t ch = 0; ch < c; ++ch) {
          for (std::int64_t i = 0; i < spatial; ++i) {
            double sq = 0;
            // The window is cut at the first and last channel. It reads neighbours whose outputs
            // may already be written, so output and input must be separate buffers.
            for (std::int64_t k = std::max<std::int64_t>(0, ch - lo); k <= std::min(c - 1, ch + hi); ++k) {
              const float v = in[(b * c + k) * spatial + i];
              sq += static_cast<double>(v) * v;
            }
            const std::int64_t at = (b * c + ch) * spatial + i;
            // Alpha is divided by the full size even where the window was cut. With size 3, alpha
            // 1, bias 1, beta 0.5 and channels 1, 2, 2, the middle one has squares 9, divisor (1 +
            // 3)^0.5 = 2 and result 1.
            out[at] = static_cast<float>(in[at] / std::pow(bias + alpha / static_cast<double>(size) * sq, beta));
          }
        }
      }
    });
  }

 private:
  float alpha_, beta_, bias_;
  std::int64_t size_;
};

class GlobalMaxPoolOp final : public Op {
 public:
  std::string_view type() const override { return "GlobalMaxPool"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], type());
    DimShape s = shapeOf(inputs[0]);
    if (s.size() < 3) failNode("the input needs a batch, channels and a spatial axis");
    for (std::size_t i = 2; i < s.size(); ++i) s[i] = Dim(1);
    return {Fact(typeOf(inputs[0]), s)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const std::int64_t planes = x[0] * x[1], spatial = elementCount(x) / std::max<std::int64_t>(1, planes);
    return std::make_unique<FloatKernel>([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      float* out = static_cast<float*>(io.outputs[0]);
      for (std::int64_t p = 0; p < planes; ++p) {
        // An empty plane gives minus infinity. A NaN in the input is passed over, because std::max
        // keeps its first argument when the comparison is false.
        float m = -std::numeric_limits<float>::infinity();
        for (std::int64_t i = 0; i < spatial; ++i) m = std::max(m, in[p * spatial + i]);
        out[p] = m;
      }
    });
  }
};

}  // namespace

// Gives null when the producer is another operator or already carries the GELU, which tells the
// caller that nothing was fused. Otherwise the result is a new operator with the same epsilon; the
// producer is not modified.
OpPtr fuseErfGeluIntoInstanceNorm(const Op& producer) {
  auto* norm = dynamic_cast<const InstanceNormOp*>(&producer);
  if (!norm || norm->erfGelu()) return nullptr;
  return std::make_shared<InstanceNormOp>(norm->epsilon(), true);
}

void addChannelStatisticsOps(OpTable& table) {
  table["InstanceNormalization"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    return std::make_shared<InstanceNormOp>(s.attributes.getFloat("epsilon", 1e-5f));
  };
  table["MeanVarianceNormalization"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // On a four-axis input the default axes keep just axis 1, so each channel is normalised over
    // batch and space.
    return std::make_shared<MeanVarianceNormOp>(s.attributes.getInts("axes", {0, 2, 3}));
  };
  table["LRN"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // Unlike the other attributes, the size has no default.
    const auto size = s.attributes.findInt("size");
    if (!size) failNode("LRN needs a size");
    return std::make_shared<LrnOp>(s.attributes.getFloat("alpha", 1e-4f), s.attributes.getFloat("beta", 0.75f),
                                   s.attributes.getFloat("bias", 1.0f), *size);
  };
  table["GlobalMaxPool"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<GlobalMaxPoolOp>();
  };
}

}  // namespace platform::onnxrt
