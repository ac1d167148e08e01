// BatchNormalization (inference), LayerNormalization, Softmax and
// LogSoftmax.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Broadcast.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/Fusions.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <cmath>
#include <limits>

namespace platform::onnxrt {
namespace {

// Builds batch and layer normalisation and the two softmax forms, each as an op that checks types
// and shapes and a kernel that works on flat float arrays. compile folds the concrete shape into
// two or three lengths, so the kernels do not deal with axes. Work space is announced by
// scratchBytes and arrives as io.scratch in run, and the two methods must agree on its layout. The
// ops also refuse streaming along axes their results cannot be split on. Two functions near the
// end let other code recognise these ops, whose classes are local to this namespace.
void requireFloat(const Fact& f, const char* op) {
  if (!isFloating(typeOf(f))) unsupported(std::string(op) + " of " + std::string(name(typeOf(f))));
}

// Reduces the formula to y = a * x + b with one pair per channel, worked out before the planes are
// visited. With scale 2, shift 1, mean 3, variance 4 and epsilon 0, a is 1 and b is -2, so x = 5
// gives 3, the same as 2 * (5 - 3) / 2 + 1.
class BatchNormKernel final : public Kernel {
 public:
  BatchNormKernel(std::int64_t batch, std::int64_t channels, std::int64_t plane, float epsilon)
      : batch_(batch), channels_(channels), plane_(plane), epsilon_(epsilon) {}
  // Holds the channels' a values followed by their b values, which is how run splits the memory.
  std::size_t scratchBytes() const override { return static_cast<std::size_t>(2 * channels_) * sizeof(float); }
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* scale = static_cast<const float*>(io.inputs[1]);
    const float* shift = static_cast<const float*>(io.inputs[2]);
    const float* mean = static_cast<const float*>(io.inputs[3]);
    const float* var = static_cast<const float*>(io.inputs[4]);
    float* y = static_cast<float*>(io.outputs[0]);
    float* a = reinterpret_cast<float*>(io.scratch);
    float* b = a + channels_;
    for (std::int64_t c = 0; c < channels_; ++c) {
      // epsilon_ is added under the root, so a channel of zero variance does not divide by zero
      // when epsilon_ is positive.
      a[c] = scale[c] / std::sqrt(var[c] + epsilon_);
      b[c] = shift[c] - mean[c] * a[c];
    }
    // The unit of work is one plane, and the grain shrinks as planes grow: planes of 1024 elements
    // go 16 to a range, and those above 16384 go singly. The inner max avoids dividing by zero for
    // empty planes.
    io.parallel.forRange(batch_ * channels_, std::max<std::int64_t>(1, 16384 / std::max<std::int64_t>(1, plane_)),
                         [&](std::int64_t first, std::int64_t last) {
                           for (std::int64_t i = first; i < last; ++i) {
                             // Planes are stored batch by batch, so the channel is the remainder:
                             // with 3 channels, plane 7 is channel 1 of batch 2.
                             const std::int64_t c = i % channels_;
                             vmath::scaleShift(x + i * plane_, y + i * plane_, plane_, a[c], b[c]);
                           }
                         });
  }

 private:
  std::int64_t batch_, channels_, plane_;
  float epsilon_;
};

class BatchNormOp final : public Op {
 public:
  explicit BatchNormOp(float epsilon) : epsilon_(epsilon) {}
  std::string_view type() const override { return "BatchNormalization"; }
  float epsilon() const { return epsilon_; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "BatchNormalization");
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() < 2) failNode("BatchNormalization needs a channel axis");
    for (std::size_t i = 1; i < 5; ++i) {
      const DimShape& s = shapeOf(inputs[i]);
      // Lengths are compared only when both are constant, so a symbolic channel count passes here.
      if (s.size() != 1 || (x[1].isConstant() && s[0].isConstant() && s[0].value() != x[1].value())) {
        failNode("scale, bias, mean and variance need one value per channel");
      }
    }
    return {Fact(typeOf(inputs[0]), x)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    std::int64_t plane = 1;
    // All axes after the channel axis are folded into one plane. A rank 2 input has none, so its
    // planes hold one element.
    for (std::size_t i = 2; i < x.size(); ++i) plane *= x[i];
    return std::make_unique<BatchNormKernel>(x[0], x[1], plane, epsilon_);
  }
  int inPlaceInput(std::span<const Fact>, std::span<const Fact>) const override { return 0; }
  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      // a and b are computed once per run, so the four parameter inputs must not vary along the
      // stream.
      if (c.streams[i].streamed()) rejectStreaming("the statistics change along the streaming axis");
    }
    if (c.streams[0].axis == 1) rejectStreaming("the channels are the streaming axis");
    return StreamDecision::frameLocal();
  }

 private:
  float epsilon_;
};

// Normalises each row of cols_ elements by its own mean and variance, then applies scale and the
// optional bias element by element. An empty map means that the parameter already has one value
// per column and is read directly.
class LayerNormKernel final : public Kernel {
 public:
  LayerNormKernel(std::int64_t rows, std::int64_t cols, float epsilon, std::vector<std::int64_t> scaleMap,
                  std::vector<std::int64_t> biasMap, bool bias, std::size_t outputs)
      : rows_(rows), cols_(cols), epsilon_(epsilon), scaleMap_(std::move(scaleMap)), biasMap_(std::move(biasMap)),
        bias_(bias), outputs_(outputs) {}
  std::size_t scratchBytes() const override {
    // Room for both parameters is reserved as soon as either needs expanding. Scale takes the
    // first cols_ floats and bias the next, so the two places stay fixed.
    const bool expand = !scaleMap_.empty() || !biasMap_.empty();
    return expand ? static_cast<std::size_t>(2 * cols_) * sizeof(float) : 0;
  }
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* scale = static_cast<const float*>(io.inputs[1]);
    const float* bias = bias_ ? static_cast<const float*>(io.inputs[2]) : nullptr;
    float* y = static_cast<float*>(io.outputs[0]);
    float* meanOut = outputs_ >= 2 ? static_cast<float*>(io.outputs[1]) : nullptr;
    float* invOut = outputs_ >= 3 ? static_cast<float*>(io.outputs[2]) : nullptr;
    // Scale and bias of a smaller shape are broadcast once per run.
    if (!scaleMap_.empty()) {
      float* s = reinterpret_cast<float*>(io.scratch);
      for (std::int64_t i = 0; i < cols_; ++i) s[i] = scale[scaleMap_[static_cast<std::size_t>(i)]];
      scale = s;
    }
    if (bias && !biasMap_.empty()) {
      float* b = reinterpret_cast<float*>(io.scratch) + cols_;
      for (std::int64_t i = 0; i < cols_; ++i) b[i] = bias[biasMap_[static_cast<std::size_t>(i)]];
      bias = b;
    }
    io.parallel.forRange(rows_, std::max<std::int64_t>(1, 8192 / std::max<std::int64_t>(1, cols_)),
                         [&](std::int64_t first, std::int64_t last) {
                           for (std::int64_t r = first; r < last; ++r) {
                             const float* xr = x + r * cols_;
                             const float mean = vmath::sumOf(xr, cols_) / static_cast<float>(cols_);
                             // Divides by the number of elements, not by one less. The row [1, 3]
                             // has mean 2 and variance 1, so with epsilon 0 it becomes [-1, 1]
                             // before scale and bias.
                             const float var = vmath::squaredDeviationSum(xr, cols_, mean) / static_cast<float>(cols_);
                             const float inverse = 1.0f / std::sqrt(var + epsilon_);
                             vmath::normaliseAffine(xr, y + r * cols_, cols_, mean, inverse, scale, bias);
                             // The statistics are optional outputs, one value per row. The third
                             // is the inverse deviation with epsilon included, not the variance.
                             if (meanOut) meanOut[r] = mean;
                             if (invOut) invOut[r] = inverse;
                           }
                         });
  }

 private:
  std::int64_t rows_, cols_;
  float epsilon_;
  std::vector<std::int64_t> scaleMap_, biasMap_;
  bool bias_;
  std::size_t outputs_;
};

// For a parameter broadcast over the normalised axes: the element of it
// that meets each element of one row, or empty when the shapes are equal.
std::vector<std::int64_t> broadcastMap(const Shape& normalised, const Shape& param) {
  if (param == normalised) return {};
  const std::vector<Shape> shapes{param};
  const BroadcastLayout layout = planBroadcast(normalised, shapes);
  std::vector<std::int64_t> map;
  forEachRow<1>(layout, 0, layout.rows(), [&](const auto& off, std::int64_t, std::int64_t n, const auto& s) {
    for (std::int64_t i = 0; i < n; ++i) map.push_back(off[0] + i * s[0]);
  });
  return map;
}

class LayerNormOp final : public Op {
 public:
  LayerNormOp(std::int64_t axis, float epsilon) : axis_(axis), epsilon_(epsilon) {}
  std::string_view type() const override { return "LayerNormalization"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "LayerNormalization");
    const DimShape& x = shapeOf(inputs[0]);
    const int rank = static_cast<int>(x.size());
    const int axis = normaliseAxis(axis_, rank);
    const DimShape normalised(x.begin() + axis, x.end());
    // An absent optional input is skipped. A parameter with more axes than the normalised part
    // would widen the broadcast rank and is refused.
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      if (inputs[i].absent) continue;
      const std::vector<DimShape> shapes{normalised, shapeOf(inputs[i])};
      if (broadcastShapes(shapes).size() != normalised.size()) failNode("scale and bias must fit the normalised axes");
    }
    // The normalised axes are kept with length 1: for x [2, 5, 8] and axis 2 the statistics have
    // shape [2, 5, 1]. They are float32 even if the input is float16.
    DimShape stats(x.begin(), x.begin() + axis);
    stats.resize(x.size(), Dim(1));
    return {Fact(typeOf(inputs[0]), x), Fact(DataType::float32, stats), Fact(DataType::float32, stats)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(x.size()));
    std::int64_t rows = 1;
    std::int64_t cols = 1;
    // The conditional picks which product to multiply into: for [2, 5, 8] and axis 2, rows becomes
    // 10 and cols 8.
    for (int i = 0; i < static_cast<int>(x.size()); ++i) (i < axis ? rows : cols) *= x[static_cast<std::size_t>(i)];
    const Shape normalised(x.begin() + axis, x.end());
    // Bias may be missing in two ways: the input list ends early, or the entry is there but marked
    // absent.
    const bool bias = inputs.size() > 2 && !inputs[2].absent;
    return std::make_unique<LayerNormKernel>(rows, cols, epsilon_, broadcastMap(normalised, concreteShape(inputs[1])),
                                             bias ? broadcastMap(normalised, concreteShape(inputs[2])) : std::vector<std::int64_t>{},
                                             bias, outputs.size());
  }
  StreamDecision stream(const StreamContext& c) const override {
    const int axis = normaliseAxis(axis_, c.inputs[0].rank());
    if (c.streams[0].axis >= axis) rejectStreaming("the normalisation runs over the streaming axis");
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("scale or bias change along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_;
  float epsilon_;
};

// Subtracts the maximum before taking exponentials, so every exponent is 0 or less and large
// inputs do not overflow: [1000, 1000] becomes [0, 0] and gives [0.5, 0.5]. Rows contiguous in
// memory go through row(); when inner_ is above 1, whole inner_-wide slices are handled together.
class SoftmaxKernel final : public Kernel {
 public:
  SoftmaxKernel(std::int64_t outer, std::int64_t length, std::int64_t inner, bool log)
      : outer_(outer), length_(length), inner_(inner), log_(log) {}
  std::size_t scratchBytes() const override {
    // The scratch holds the maxima m and the sums s, inner_ floats each. The log form adds a third
    // row for its exponentials.
    return inner_ > 1 ? static_cast<std::size_t>((log_ ? 3 : 2) * inner_) * sizeof(float) : 0;
  }
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    if (inner_ == 1) {
      io.parallel.forRange(outer_, std::max<std::int64_t>(1, 4096 / std::max<std::int64_t>(1, length_)),
                           [&](std::int64_t first, std::int64_t last) {
                             for (std::int64_t r = first; r < last; ++r) row(x + r * length_, y + r * length_);
                           });
      return;
    }
    // y may be x's memory: each element of x is read before its own element
    // of y is written, and the log form, which reads x again, sums its
    // terms in a scratch row instead of y.
    float* m = reinterpret_cast<float*>(io.scratch);
    float* s = m + inner_;
    for (std::int64_t o = 0; o < outer_; ++o) {
      const float* xb = x + o * length_ * inner_;
      float* yb = y + o * length_ * inner_;
      std::fill_n(m, inner_, -std::numeric_limits<float>::infinity());
      std::fill_n(s, inner_, 0.0f);
      for (std::int64_t k = 0; k < length_; ++k) {
        // Walks memory in order, updating all inner_ maxima for each k, instead of striding along
        // the axis for one j at a time.
        for (std::int64_t j = 0; j < inner_; ++j) m[j] = std::max(m[j], xb[k * inner_ + j]);
      }
      for (std::int64_t k = 0; k < length_; ++k) {
        float* t = log_ ? s + inner_ : yb + k * inner_;
        for (std::int64_t j = 0; j < inner_; ++j) t[j] = xb[k * inner_ + j] - m[j];
        vmath::exp(t, t, inner_);
        for (std::int64_t j = 0; j < inner_; ++j) s[j] += t[j];
      }
      if (log_) {
        // From here on s holds the log of the sum of exponentials, with the maximum added back, so
        // the log form needs only x - s. Two inputs of 1000 give 1000 - (1000 + log 2), about
        // -0.693.
        for (std::int64_t j = 0; j < inner_; ++j) s[j] = m[j] + std::log(s[j]);
      }
      for (std::int64_t k = 0; k < length_; ++k) {
        for (std::int64_t j = 0; j < inner_; ++j) {
          const std::int64_t i = k * inner_ + j;
          yb[i] = log_ ? xb[i] - s[j] : yb[i] / s[j];
        }
      }
    }
  }

 private:
  void row(const float* x, float* y) const {
    if (!log_) {
      vmath::softmax(x, y, length_);
      return;
    }
    const float max = vmath::maxOf(x, length_);
    // y may be x's memory: the log form reads x again, so writes no terms.
    const float shift = max + std::log(vmath::expShiftedSum(x, nullptr, length_, max));
    for (std::int64_t i = 0; i < length_; ++i) y[i] = x[i] - shift;
  }
  std::int64_t outer_, length_, inner_;
  bool log_;
};

class SoftmaxOp final : public Op {
 public:
  // Before operator set 13 the input is taken as a matrix split at `axis`.
  SoftmaxOp(std::int64_t axis, bool log, bool flattened) : axis_(axis), log_(log), flattened_(flattened) {}
  std::string_view type() const override { return log_ ? "LogSoftmax" : "Softmax"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], log_ ? "LogSoftmax" : "Softmax");
    const DimShape& x = shapeOf(inputs[0]);
    const int rank = static_cast<int>(x.size());
    // The flattened form also allows axis == rank: length is then 1, and each element is
    // normalised alone. The later form needs at least one axis.
    if (flattened_ ? (axis_ < -rank || axis_ > rank) : (rank == 0)) failNode("the axis is out of range");
    if (!flattened_) normaliseAxis(axis_, rank);
    return {Fact(typeOf(inputs[0]), x)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const int rank = static_cast<int>(x.size());
    std::int64_t outer = 1;
    std::int64_t length = 1;
    std::int64_t inner = 1;
    // For x [2, 3, 4] and axis 1 the flattened form gives outer 2, length 12, inner 1, and the
    // single-axis form gives 2, 3, 4. Flattened inputs therefore always take the kernel's row
    // path.
    if (flattened_) {
      const int axis = static_cast<int>(axis_ < 0 ? axis_ + rank : axis_);
      for (int i = 0; i < rank; ++i) (i < axis ? outer : length) *= x[static_cast<std::size_t>(i)];
    } else {
      const int axis = normaliseAxis(axis_, rank);
      for (int i = 0; i < rank; ++i) {
        if (i < axis) outer *= x[static_cast<std::size_t>(i)];
        else if (i == axis) length = x[static_cast<std::size_t>(i)];
        else inner *= x[static_cast<std::size_t>(i)];
      }
    }
    return std::make_unique<SoftmaxKernel>(outer, length, inner, log_);
  }
  int inPlaceInput(std::span<const Fact>, std::span<const Fact>) const override { return 0; }
  // Whether it normalises over the last axis alone, for a rank.
  bool overLastAxis(int rank) const {
    // False for LogSoftmax as well, whatever its axis.
    if (log_ || rank < 1) return false;
    if (flattened_) return (axis_ < 0 ? axis_ + rank : axis_) == rank - 1;
    return axis_ == -1 || axis_ == rank - 1;
  }
  StreamDecision stream(const StreamContext& c) const override {
    const int rank = c.inputs[0].rank();
    const int axis = flattened_ ? static_cast<int>(axis_ < 0 ? axis_ + rank : axis_) : normaliseAxis(axis_, rank);
    // Flattened, every axis from the split on is summed over, so streaming along any of them is
    // refused; otherwise only the one axis matters.
    const bool along = flattened_ ? c.streams[0].axis >= axis : c.streams[0].axis == axis;
    if (along) rejectStreaming("the softmax runs over the streaming axis");
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_;
  bool log_, flattened_;
};

}  // namespace

// An empty result means that op is not a BatchNormalization made here, so the call also serves as
// a type test.
std::optional<float> batchNormEpsilon(const Op& op) {
  if (auto* b = dynamic_cast<const BatchNormOp*>(&op)) return b->epsilon();
  return std::nullopt;
}

bool isSoftmaxOverLastAxis(const Op& op, int rank) {
  auto* s = dynamic_cast<const SoftmaxOp*>(&op);
  return s && s->overLastAxis(rank);
}

void addNormalizationOps(OpTable& table) {
  table["BatchNormalization"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(5, 5);
    // Only inference is implemented, so a node that asks for more than the first output is treated
    // as training and refused.
    if (s.attributes.getInt("training_mode", 0) != 0 || s.outputCount > 1) unsupported("training mode");
    if (s.opset < 9 && s.attributes.getInt("spatial", 1) == 0) unsupported("BatchNormalization with spatial = 0");
    return std::make_shared<BatchNormOp>(s.attributes.getFloat("epsilon", 1e-5f));
  };
  table["LayerNormalization"] = [](const OpRequest& s) -> OpPtr {
    // Bias is the optional third input, and mean and inverse deviation are the optional second and
    // third outputs.
    s.expectInputs(2, 3);
    s.expectOutputs(1, 3);
    return std::make_shared<LayerNormOp>(s.attributes.getInt("axis", -1), s.attributes.getFloat("epsilon", 1e-5f));
  };
  auto softmax = [&](const char* name, bool log) {
    table[name] = [log](const OpRequest& s) -> OpPtr {
      s.expectInputs(1, 1);
      // The operator set fixes both the layout and the default axis: 1 with flattening before 13,
      // and -1 from 13 on.
      const bool flattened = s.opset < 13;
      return std::make_shared<SoftmaxOp>(s.attributes.getInt("axis", flattened ? 1 : -1), log, flattened);
    };
  };
  softmax("Softmax", false);
  softmax("LogSoftmax", true);
}

}  // namespace platform::onnxrt
