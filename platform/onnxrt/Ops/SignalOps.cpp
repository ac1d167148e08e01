// Signal operators: DFT and STFT through FFTW (platform/dsp), the Hann,
// Hamming and Blackman windows, and MelWeightMatrix. Shapes that depend on
// scalar inputs (lengths, steps) settle from their values.

#include "platform/dsp/Fft/Fft.h"
#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <numbers>

namespace platform::onnxrt {
namespace {

// A scalar input's value, if the fact holds it.
std::optional<double> scalarOf(const Fact& f) {
  // No value is not an error here. The infer methods turn it into an unknown dimension where they
  // can, and the compile methods throw, as they need the number.
  if (f.absent || !f.value) return std::nullopt;
  // The shape does not matter, so a one-element tensor of shape [1] is taken as a scalar.
  if (f.value->elementCount() != 1) failNode("a scalar input holds " + std::to_string(f.value->elementCount()) + " values");
  double v = 0;
  withNumericType(f.value->type(), [&](auto tag) {
    using T = decltype(tag);
    // A double holds every integer up to 2^53 exactly, far above the largest length that lengthOf
    // accepts.
    v = static_cast<double>(*static_cast<const T*>(f.value->rawData()));
  });
  return v;
}

// Accepts 1 to 2^30 and drops any fraction, so 400.7 becomes 400 and 0.5 is refused. The text in
// what names the quantity in the error.
std::int64_t lengthOf(double v, const char* what) {
  // Written as a negated comparison so that a NaN is refused as well. The upper bound keeps the
  // conversion below, and later sums of lengths, within range.
  if (!(v >= 1) || v > static_cast<double>(std::int64_t{1} << 30)) {
    failNode(std::string(what) + " is out of range");
  }
  return static_cast<std::int64_t>(v);
}

// One DFT of n points over FFTW: input of `points` complex values (zero
// padded or cut to n), output of `bins` values.
class Transform {
 public:
  explicit Transform(std::int64_t n) : fft_(static_cast<int>(n)), n_(n), in_(static_cast<std::size_t>(n)), out_(static_cast<std::size_t>(n)) {}
  // The buffer keeps what the last use left in it, so a caller must set all n values before each
  // run, padding included.
  std::complex<float>* input() { return in_.data(); }
  // The result points into out_ and holds only until the next run, so callers copy it out first.
  const std::complex<float>* run(bool inverse) {
    if (inverse) {
      fft_.inverse(in_, out_);
      // FFTW leaves the inverse unscaled. Four ones transform to 4, 0, 0, 0 and back to four 4s;
      // the factor 1/4 restores the ones.
      const float scale = 1.0f / static_cast<float>(n_);
      for (auto& v : out_) v *= scale;
    } else {
      fft_.forward(in_, out_);
    }
    return out_.data();
  }

 private:
  dsp::ComplexFft fft_;
  std::int64_t n_;
  std::vector<std::complex<float>> in_, out_;
};

// ---------------------------------------------------------------- DFT

class DftOp final : public Op {
 public:
  DftOp(std::optional<std::int64_t> axis, bool inverse, bool onesided) : axis_(axis), inverse_(inverse), onesided_(onesided) {}
  std::string_view type() const override { return "DFT"; }
  // The length in input 1 and the axis in input 2 both decide the output's shape.
  std::vector<int> valueInputs() const override { return {1, 2}; }

  // The output has the input's shape except on two axes: the transformed one takes the number of
  // bins and the last one becomes 2.
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("DFT of " + std::string(name(typeOf(inputs[0]))));
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() < 3 || !x.back().isConstant() || (x.back().value() != 1 && x.back().value() != 2)) {
      failNode("the signal needs a batch axis and a last axis of 1 (real) or 2 (complex)");
    }
    const int axis = signalAxis(inputs, static_cast<int>(x.size()));
    DimShape out = x;
    // The result is complex even when the signal is real.
    out.back() = Dim(2);
    Dim n = x[static_cast<std::size_t>(axis)];
    if (inputs.size() > 1 && !inputs[1].absent) {
      auto v = scalarOf(inputs[1]);
      // A length that is given but not settled must not fall back to the signal's own, so the
      // dimension becomes unknown.
      n = v ? Dim(lengthOf(*v, "the DFT length")) : Dim::unknown();
    }
    // A one-sided result keeps bins 0 to n / 2, so a length of 400 gives 201. For a real signal
    // the others are complex conjugates of these.
    if (onesided_ && n.isConstant()) n = Dim(n.value() / 2 + 1);
    else if (onesided_) n = Dim::unknown();
    out[static_cast<std::size_t>(axis)] = n;
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape y = concreteShape(outputs[0]);
    const int axis = signalAxis(inputs, static_cast<int>(x.size()));
    std::int64_t n = x[static_cast<std::size_t>(axis)];
    if (inputs.size() > 1 && !inputs[1].absent) {
      auto v = scalarOf(inputs[1]);
      if (!v) throw OnnxError(OnnxError::Kind::unsettledGraph, "the DFT length is not known");
      n = lengthOf(*v, "the DFT length");
    }
    // Asked before any kernel exists, so an excessive length fails at compile time and not in the
    // middle of a run.
    requireWorkingBytes(static_cast<std::uint64_t>(n) * 4, sizeof(std::complex<float>));
    // The data is seen as [outer, length, inner, channels]. For [2, 400, 5, 1] and axis 1, outer
    // is 2 and inner is 5; the last axis holds the parts of one value and is left out of inner.
    std::int64_t outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis) + 1; i + 1 < x.size(); ++i) inner *= x[i];
    const std::int64_t length = x[static_cast<std::size_t>(axis)], channels = x.back();
    // Taken from the output's shape, so the one-sided rule stays in infer alone.
    const std::int64_t bins = y[static_cast<std::size_t>(axis)];
    // A local copy, so that the lambda captures the flag and not this, and the kernel can outlive
    // the operator.
    const bool inverse = inverse_;
    return std::make_unique<FunctionKernel>([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      float* out = static_cast<float*>(io.outputs[0]);
      // Made anew in each run: a Transform changes as it is used, and the kernel itself keeps no
      // working state between runs.
      Transform t(n);
      for (std::int64_t o = 0; o < outer; ++o) {
        for (std::int64_t j = 0; j < inner; ++j) {
          std::complex<float>* buffer = t.input();
          for (std::int64_t k = 0; k < n; ++k) {
            // A transform longer than the signal is padded with zeros. A shorter one needs no
            // test, since k stops at n and the rest of the signal is not read.
            if (k >= length) {
              buffer[k] = {};
              continue;
            }
            // Neighbours along the transformed axis lie inner * channels floats apart, so each
            // signal is gathered into the buffer first.
            const float* p = in + ((o * length + k) * inner + j) * channels;
            buffer[k] = {p[0], channels == 2 ? p[1] : 0.0f};
          }
          const std::complex<float>* result = t.run(inverse);
          // All n bins were computed; a one-sided output takes just the first ones.
          for (std::int64_t k = 0; k < bins; ++k) {
            float* q = out + ((o * bins + k) * inner + j) * 2;
            q[0] = result[k].real();
            q[1] = result[k].imag();
          }
        }
      }
    });
  }

 private:
  // The axis comes from the attribute, else from input 2, else it is -2, the last axis before the
  // one with the parts: axis 1 for a signal of rank 3. Both infer and compile call this, so they
  // agree on it.
  int signalAxis(std::span<const Fact> inputs, int rank) const {
    std::int64_t axis = axis_ ? *axis_ : -2;
    if (!axis_ && inputs.size() > 2 && !inputs[2].absent) {
      auto v = scalarOf(inputs[2]);
      // Unlike an unknown length, an unknown axis leaves no way to say which dimension changes, so
      // this throws during inference too.
      if (!v) throw OnnxError(OnnxError::Kind::unsettledGraph, "the DFT axis is not known");
      axis = static_cast<std::int64_t>(*v);
    }
    const int a = normaliseAxis(axis, rank);
    // Axis 0 is the batch and the last axis holds the real and imaginary parts; neither can be
    // transformed.
    if (a == 0 || a == rank - 1) failNode("the DFT axis must be a signal axis");
    return a;
  }

  // Set for operator sets before 20, where the axis is an attribute. Without a value signalAxis
  // looks at the inputs.
  std::optional<std::int64_t> axis_;
  bool inverse_, onesided_;
};

// ---------------------------------------------------------------- STFT

class StftOp final : public Op {
 public:
  explicit StftOp(bool onesided) : onesided_(onesided) {}
  std::string_view type() const override { return "STFT"; }
  // The step and the frame length are needed as values. The window, input 2, matters here only
  // through its shape.
  std::vector<int> valueInputs() const override { return {1, 3}; }

  // The sizes that infer and compile share: step and length in samples, then the number of frames
  // and the bins kept for each.
  struct Layout {
    std::int64_t step = 0, length = 0, frames = 0, bins = 0;
  };

  // Checks the signal's shape and works out the sizes, or returns nothing while the step, the
  // length or the signal's length is open. Infer then leaves two unknown dimensions, and compile
  // throws.
  std::optional<Layout> layout(std::span<const Fact> inputs) const {
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() != 3 || !x[2].isConstant() || (x[2].value() != 1 && x[2].value() != 2)) {
      failNode("the signal must be [batch, length, 1 or 2]");
    }
    auto step = scalarOf(inputs[1]);
    std::optional<double> length;
    if (inputs.size() > 3 && !inputs[3].absent) length = scalarOf(inputs[3]);
    // The window's length stands in when the frame length is not given or not yet known. If both
    // become known and differ, compile refuses them.
    if (!length && inputs.size() > 2 && !inputs[2].absent) {
      const DimShape& w = shapeOf(inputs[2]);
      if (w.size() != 1) failNode("the window must have one axis");
      if (w[0].isConstant()) length = static_cast<double>(w[0].value());
    }
    if (!step || !length || !x[1].isConstant()) return std::nullopt;
    Layout l;
    l.step = lengthOf(*step, "the frame step");
    l.length = lengthOf(*length, "the frame length");
    // Also keeps the subtraction below from going negative, so there is at least one frame.
    if (l.length > x[1].value()) failNode("the frame is longer than the signal");
    // Only full frames count: 16000 samples with length 400 and step 160 give 15600 / 160 = 97,
    // plus the first one, 98 frames. Samples left over at the end are not used.
    l.frames = (x[1].value() - l.length) / l.step + 1;
    l.bins = onesided_ ? l.length / 2 + 1 : l.length;
    return l;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("STFT of " + std::string(name(typeOf(inputs[0]))));
    const DimShape& x = shapeOf(inputs[0]);
    auto l = layout(inputs);
    if (!l) return {Fact(typeOf(inputs[0]), {x[0], Dim::unknown(), Dim::unknown(), Dim(2)})};
    return {Fact(typeOf(inputs[0]), {x[0], Dim(l->frames), Dim(l->bins), Dim(2)})};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    auto l = layout(inputs);
    if (!l) throw OnnxError(OnnxError::Kind::unsettledGraph, "the frame step or length is not known");
    const bool windowed = inputs.size() > 2 && !inputs[2].absent;
    // The kernel reads one window value for each sample of a frame, so a shorter window would be
    // read past its end.
    if (windowed && concreteShape(inputs[2])[0] != l->length) failNode("the window's length differs from the frame length");
    requireWorkingBytes(static_cast<std::uint64_t>(l->length) * 4, sizeof(std::complex<float>));
    const Layout lay = *l;
    const std::int64_t batch = x[0], samples = x[1], channels = x[2];
    return std::make_unique<FunctionKernel>([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      const float* window = windowed ? static_cast<const float*>(io.inputs[2]) : nullptr;
      float* out = static_cast<float*>(io.outputs[0]);
      Transform t(lay.length);
      for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t f = 0; f < lay.frames; ++f) {
          std::complex<float>* buffer = t.input();
          // Frames overlap when the step is smaller than the length: with a step of 160, frame 2
          // starts at sample 320. The input is left unchanged, as the windowed samples go to the
          // buffer.
          const float* frame = in + (b * samples + f * lay.step) * channels;
          // The common case of a real signal with a window gets its own loop, free of the choices
          // made for each sample in the general one.
          if (channels == 1 && window) {
            for (std::int64_t k = 0; k < lay.length; ++k) buffer[k] = {frame[k] * window[k], 0.0f};
          } else {
            for (std::int64_t k = 0; k < lay.length; ++k) {
              const float* p = frame + k * channels;
              const float w = window ? window[k] : 1.0f;
              buffer[k] = {p[0] * w, channels == 2 ? p[1] * w : 0.0f};
            }
          }
          // The output's (real, imaginary) pairs are laid out as the bins.
          const std::complex<float>* result = t.run(false);
          // The copy is valid because the C++ standard lays out a complex<float> as two floats. It
          // takes the first bins of the result, and must come before the next run overwrites them.
          std::memcpy(out + (b * lay.frames + f) * lay.bins * 2, result,
                      static_cast<std::size_t>(lay.bins) * sizeof(std::complex<float>));
        }
      }
    });
  }

 private:
  bool onesided_;
};

// ---------------------------------------------------------------- windows

enum class Window { hann, hamming, blackman };

class WindowOp final : public Op {
 public:
  WindowOp(Window kind, bool periodic, DataType type) : kind_(kind), periodic_(periodic), type_(type) {}
  std::string_view type() const override {
    return kind_ == Window::hann ? "HannWindow" : kind_ == Window::hamming ? "HammingWindow" : "BlackmanWindow";
  }
  std::vector<int> valueInputs() const override { return {0}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    auto size = scalarOf(inputs[0]);
    return {Fact(type_, {size ? Dim(lengthOf(*size, "the window size")) : Dim::unknown()})};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact>, std::span<const Fact> outputs) const override {
    const std::int64_t size = concreteShape(outputs[0])[0];
    // A periodic window divides by its size, a symmetric one by one less, so that its last value
    // mirrors the first. Hann of size 4, periodic, is 0, 0.5, 1, 0.5; symmetric of size 5 it is
    // the same with a 0 at the end.
    const double n = static_cast<double>(periodic_ ? size : size - 1);
    std::vector<double> w(static_cast<std::size_t>(size));
    for (std::int64_t i = 0; i < size; ++i) {
      const double x = 2 * std::numbers::pi * static_cast<double>(i) / n;
      switch (kind_) {
        case Window::hann: w[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(x); break;
        // The ratios are used unrounded, about 0.543 and 0.457, and sum to 1. The window starts at
        // 4 / 46, about 0.087, and not at 0.
        case Window::hamming: w[static_cast<std::size_t>(i)] = 25.0 / 46.0 - 21.0 / 46.0 * std::cos(x); break;
        case Window::blackman: w[static_cast<std::size_t>(i)] = 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2 * x); break;
      }
    }
    const DataType t = type_;
    // The values are worked out once in double and copied into the kernel; a run only converts
    // them to the output type.
    return std::make_unique<FunctionKernel>([w, t](const KernelIo& io) {
      withNumericType(t, [&](auto tag) {
        using T = decltype(tag);
        T* out = static_cast<T*>(io.outputs[0]);
        for (std::size_t i = 0; i < w.size(); ++i) out[i] = static_cast<T>(w[i]);
      });
    });
  }

 private:
  Window kind_;
  bool periodic_;
  DataType type_;
};

// ---------------------------------------------------------------- MelWeightMatrix

class MelWeightMatrixOp final : public Op {
 public:
  explicit MelWeightMatrixOp(DataType type) : type_(type) {}
  std::string_view type() const override { return "MelWeightMatrix"; }
  // Two inputs set the shape and the other three the contents, so compile needs all five as
  // values.
  std::vector<int> valueInputs() const override { return {0, 1, 2, 3, 4}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    auto mel = scalarOf(inputs[0]);
    auto dft = scalarOf(inputs[1]);
    // One row for each bin of a one-sided spectrum, so a DFT length of 512 gives 257 rows, and one
    // column for each mel band.
    const Dim rows = dft ? Dim(lengthOf(*dft, "the DFT length") / 2 + 1) : Dim::unknown();
    const Dim cols = mel ? Dim(lengthOf(*mel, "the number of mel bins")) : Dim::unknown();
    return {Fact(type_, {rows, cols})};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) {
      // The order in v is that of the inputs: number of mel bins, DFT length, sample rate, lower
      // edge and upper edge.
      auto s = scalarOf(inputs[static_cast<std::size_t>(i)]);
      if (!s) throw OnnxError(OnnxError::Kind::unsettledGraph, "the mel parameters are not known");
      v.push_back(*s);
    }
    const std::int64_t mels = lengthOf(v[0], "the number of mel bins");
    const std::int64_t dft = lengthOf(v[1], "the DFT length");
    const double rate = v[2], low = v[3], high = v[4];
    // The negated comparisons also refuse NaN. An upper edge above the lower one keeps the mel
    // step positive, so the points below never decrease.
    if (!(rate > 0) || !(low >= 0) || !(high > low)) failNode("the sample rate or edge frequencies are out of range");
    const std::int64_t rows = dft / 2 + 1;
    // Comes before the matrix is allocated, since both of its dimensions come from the model.
    requireWorkingBytes(static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(mels), sizeof(double));
    // Triangles between mel-spaced points on the DFT bins.
    auto toMel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const double lowMel = toMel(low), highMel = toMel(high);
    // There are mels + 2 points, three for each triangle with neighbours sharing two. The range is
    // divided by their number, so the last point lies one step below the upper edge.
    const double step = (highMel - lowMel) / static_cast<double>(mels + 2);
    std::vector<std::int64_t> points;
    for (std::int64_t i = 0; i < mels + 2; ++i) {
      const double hz = 700.0 * (std::pow(10.0, (static_cast<double>(i) * step + lowMel) / 2595.0) - 1.0);
      // Takes the mel value back to hertz by the inverse of toMel, then to a bin, rounded down:
      // 1000 Hz at a rate of 16000 with length 512 gives 513 * 1000 / 16000 = 32.06, bin 32.
      points.push_back(static_cast<std::int64_t>(std::floor(static_cast<double>(dft + 1) * hz / rate)));
    }
    std::vector<double> m(static_cast<std::size_t>(rows * mels), 0.0);
    auto at = [&](std::int64_t r, std::int64_t c) -> double& {
      // High edge frequencies can put points beyond the last row. Those fail here instead of
      // writing outside the matrix.
      if (r < 0 || r >= rows) failNode("a mel point falls outside the DFT bins");
      return m[static_cast<std::size_t>(r * mels + c)];
    };
    for (std::int64_t i = 0; i < mels; ++i) {
      const std::int64_t left = points[static_cast<std::size_t>(i)], center = points[static_cast<std::size_t>(i + 1)],
                         right = points[static_cast<std::size_t>(i + 2)];
      // Narrow low bands can have both points in one bin. The slope would then divide by zero, so
      // the bin gets the peak value directly.
      if (center == left) {
        at(center, i) = 1;
      } else {
        // Rises from 0 at left to 1 at center: bins 10 to 14 get 0, 0.25, 0.5, 0.75 and 1.
        for (std::int64_t j = left; j <= center; ++j) at(j, i) = static_cast<double>(j - left) / static_cast<double>(center - left);
      }
      if (right > center) {
        // Falls from 1 at center and stops before right, where it would be 0: center 14 and right
        // 18 give 1, 0.75, 0.5 and 0.25. Center is written by both slopes with the same value.
        for (std::int64_t j = center; j < right; ++j) at(j, i) = static_cast<double>(right - j) / static_cast<double>(right - center);
      }
    }
    const DataType t = type_;
    return std::make_unique<FunctionKernel>([m, t](const KernelIo& io) {
      withNumericType(t, [&](auto tag) {
        using T = decltype(tag);
        T* out = static_cast<T*>(io.outputs[0]);
        for (std::size_t i = 0; i < m.size(); ++i) out[i] = static_cast<T>(m[i]);
      });
    });
  }

 private:
  DataType type_;
};

// Reads the output type shared by the windows and the mel matrix. A code without a matching type,
// or boolean, is refused when the operator is made.
DataType outputType(const OpRequest& s) {
  const int code = static_cast<int>(s.attributes.getInt("output_datatype", 1));
  const auto t = dataTypeFromOnnx(code);
  if (!t || *t == DataType::boolean) unsupported("output_datatype " + std::string(onnxTypeName(code)));
  return *t;
}

}  // namespace

void addSignalOps(OpTable& table) {
  table["DFT"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 3);
    std::optional<std::int64_t> axis;
    // From operator set 20 on the axis is an optional input, so the attribute is read only before
    // that and axis otherwise stays empty.
    if (s.opset < 20) axis = s.attributes.getInt("axis", 1);
    const bool inverse = s.attributes.getInt("inverse", 0) != 0;
    const bool onesided = s.attributes.getInt("onesided", 0) != 0;
    // DftOp makes a one-sided result by cutting the output; it has no step that rebuilds a full
    // spectrum from half of one.
    if (inverse && onesided) unsupported("an inverse one-sided DFT");
    return std::make_shared<DftOp>(axis, inverse, onesided);
  };
  table["STFT"] = [](const OpRequest& s) -> OpPtr {
    // The window and the frame length are each optional, but layout needs one of them to know the
    // length of a frame.
    s.expectInputs(2, 4);
    return std::make_shared<StftOp>(s.attributes.getInt("onesided", 1) != 0);
  };
  for (const auto& entry : {std::pair{"HannWindow", Window::hann}, std::pair{"HammingWindow", Window::hamming},
                            std::pair{"BlackmanWindow", Window::blackman}}) {
    // Copied by value because the factory stays in the table after the loop and its list are gone.
    const Window kind = entry.second;
    table[entry.first] = [kind](const OpRequest& s) -> OpPtr {
      s.expectInputs(1, 1);
      return std::make_shared<WindowOp>(kind, s.attributes.getInt("periodic", 1) != 0, outputType(s));
    };
  }
  table["MelWeightMatrix"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(5, 5);
    return std::make_shared<MelWeightMatrixOp>(outputType(s));
  };
}

}  // namespace platform::onnxrt
