// Resize (operator sets 10 to 19) and Upsample: nearest, linear and cubic
// interpolation, every coordinate mapping, antialiasing filters, axes and
// aspect-ratio policies. Each output axis gets, per output index, a list of
// input taps with weights; an element is the sum over all tap combinations.

#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::onnxrt {
namespace {

// Without antialiasing, nearest and linear weigh two neighbouring samples and cubic weighs four.
// Antialiasing widens linear and cubic when shrinking, while nearest ignores the flag.
enum class Mode { nearest, linear, cubic };
// How an output index becomes a position on the input axis, worked out in planAxis. Only
// tfCropAndResize reads the region of interest and can leave a position to be extrapolated.
enum class Coordinates {
  halfPixel, halfPixelSymmetric, pytorchHalfPixel, alignCorners, asymmetric, tfCropAndResize, tfHalfPixelForNn
};
// Applies to positions between two samples; the two rounding forms differ only at exactly one
// half.
enum class Nearest { roundPreferFloor, roundPreferCeil, floor, ceil };
// Matters only when the lengths come from sizes. The two policies other than stretch replace the
// ratios of the listed axes by one common ratio.
enum class AspectPolicy { stretch, notLarger, notSmaller };

// The settings of one node after its attributes are read. The defaults suit the form that takes
// the data and then scales, and an empty axes list stands for every axis in order.
struct ResizeParams {
  Mode mode = Mode::nearest;
  Coordinates coordinates = Coordinates::halfPixel;
  Nearest nearest = Nearest::roundPreferFloor;
  AspectPolicy policy = AspectPolicy::stretch;
  float cubicA = -0.75f;
  bool excludeOutside = false;
  float extrapolation = 0.0f;
  bool antialias = false;
  std::vector<std::int64_t> axes;
  // Inputs: roi, scales, sizes (-1 when the form has none).
  int roiInput = -1, scalesInput = 1, sizesInput = -1;
  std::optional<std::vector<float>> fixedScales;  // Upsample 7
  std::string name = "Resize";
};

// One input sample and its share of an output element. The index is already clamped into the axis,
// so the kernel uses it without a bounds test.
struct Tap {
  std::int64_t index;
  double weight;
};

struct AxisPlan {
  std::vector<std::vector<Tap>> taps;  // per output index; empty: extrapolate
};

// Weights for the samples around a position, where ratio is the distance from the base sample,
// above 0 and at most 1. The plain form covers offsets -1 to 2 from the base, and at ratio 1 it
// gives 0, 0, 1, 0, the sample itself.
std::vector<double> cubicCoefficients(double ratio, double scale, double a, bool antialias) {
  auto c = [a](double x) {
    x = std::fabs(x);
    if (x <= 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0.0;
  };
  std::vector<double> out;
  if (!antialias) {
    for (int k = 0; k < 4; ++k) out.push_back(c(static_cast<double>(k - 1) - ratio));
    return out;
  }
  // Capping the scale at 1 keeps the kernel at its normal width when enlarging. At scale 0.5 it
  // stretches to twice the width: start is -3 and end is 5, which makes 8 taps.
  scale = std::min(scale, 1.0);
  const int start = static_cast<int>(std::floor(-2 / scale) + 1);
  const int end = 2 - start;
  double sum = 0;
  for (int i = start; i < end; ++i) {
    out.push_back(c(scale * (i - ratio)));
    sum += out.back();
  }
  // Samples of a stretched kernel do not add up to 1 by themselves, so without this division the
  // brightness of a constant input would change.
  for (double& v : out) v /= sum;
  return out;
}

// The antialiased form is a triangle stretched by 1 / scale. At scale 0.5 and ratio 0.5 it covers
// offsets -1 to 2 with 0.25, 0.75, 0.75, 0.25, which the division by their sum turns into 0.125,
// 0.375, 0.375, 0.125.
std::vector<double> linearCoefficients(double ratio, double scale, bool antialias) {
  if (!antialias) return {1 - ratio, ratio};
  scale = std::min(scale, 1.0);
  const int start = static_cast<int>(std::floor(-1 / scale) + 1);
  const int footprint = 2 - 2 * start;
  std::vector<double> out;
  double sum = 0;
  for (int i = start; i < start + footprint; ++i) {
    out.push_back(std::clamp(1 - std::fabs((i - ratio) * scale), 0.0, 1.0));
    sum += out.back();
  }
  for (double& v : out) v /= sum;
  return out;
}

std::vector<double> nearestCoefficients(double ratio, Nearest mode) {
  // Ratio 1 means the position falls exactly on a sample, which planAxis stores as the second of
  // the pair. Without this case floor would pick the sample before it.
  if (ratio == 1.0) return {0, 1};
  switch (mode) {
    case Nearest::roundPreferFloor: return {ratio <= 0.5 ? 1.0 : 0.0, ratio > 0.5 ? 1.0 : 0.0};
    case Nearest::roundPreferCeil: return {ratio < 0.5 ? 1.0 : 0.0, ratio >= 0.5 ? 1.0 : 0.0};
    case Nearest::floor: return {1, 0};
    case Nearest::ceil: return {0, 1};
  }
  return {1, 0};
}

// Builds the taps of one axis independently of the others. Halving 4 samples with half-pixel
// mapping puts the outputs at 0.5 and 2.5, so linear mode averages samples 0 and 1, then 2 and 3.
// The scale is passed separately because the rounded output length may not equal in * scale.
AxisPlan planAxis(const ResizeParams& p, std::int64_t in, std::int64_t out, double scale, double roiStart,
                  double roiEnd) {
  AxisPlan plan;
  plan.taps.resize(static_cast<std::size_t>(out));
  for (std::int64_t o = 0; o < out; ++o) {
    const double od = static_cast<double>(o);
    const double ind = static_cast<double>(in);
    const double outd = static_cast<double>(out);
    double x = 0;
    switch (p.coordinates) {
      case Coordinates::halfPixel: x = (od + 0.5) / scale - 0.5; break;
      // Shifts the positions so that rounding the output length does not move the image off
      // centre. For 5 samples at scale 0.5 the output has 2 elements instead of 2.5; the
      // adjustment is 0.8, the shift 0.5, and the positions are 1 and 3, even around sample 2.
      case Coordinates::halfPixelSymmetric: {
        const double adjustment = outd / (scale * ind);
        const double center = ind / 2;
        x = center * (1 - adjustment) + (od + 0.5) / scale - 0.5;
        break;
      }
      // A single output element reads position 0 rather than the middle of the axis.
      case Coordinates::pytorchHalfPixel: x = out > 1 ? (od + 0.5) / scale - 0.5 : 0; break;
      case Coordinates::alignCorners: {
        // Against the unrounded output length, as scales give it.
        const double length = scale * ind;
        // A length of 1 would divide by zero. For 4 samples at scale 2 the length is 8, so output
        // 7 lands on 7 * 3 / 7 = 3, the last sample.
        x = length == 1 ? 0 : od * (ind - 1) / (length - 1);
        break;
      }
      case Coordinates::tfHalfPixelForNn: x = (od + 0.5) / scale; break;
      case Coordinates::asymmetric: x = od / scale; break;
      case Coordinates::tfCropAndResize:
        // The region is given as fractions of in - 1. One output element takes the middle of the
        // region, since the step formula would divide by outd - 1 = 0.
        x = out > 1 ? roiStart * (ind - 1) + od * (roiEnd - roiStart) * (ind - 1) / (outd - 1)
                    : 0.5 * (roiStart + roiEnd) * (ind - 1);
        break;
    }
    // Skipping leaves the tap list empty, which the kernel reads as a request for the
    // extrapolation value. The other mappings clamp to the edge instead.
    if (p.coordinates == Coordinates::tfCropAndResize && (x < 0 || x > ind - 1)) continue;  // extrapolated
    const bool whole = x == std::floor(x);
    // A whole position steps back one sample, which keeps ratio above 0 and at most 1: 2.25 gives
    // base 2 and ratio 0.25, while 2 gives base 1 and ratio 1. The coefficient functions rely on
    // this.
    const double base = whole ? x - 1 : std::floor(x);
    const double ratio = x - base;
    std::vector<double> coeffs;
    switch (p.mode) {
      case Mode::nearest: coeffs = nearestCoefficients(ratio, p.nearest); break;
      case Mode::linear: coeffs = linearCoefficients(ratio, scale, p.antialias); break;
      case Mode::cubic: coeffs = cubicCoefficients(ratio, scale, p.cubicA, p.antialias); break;
    }
    const std::int64_t n = static_cast<std::int64_t>(coeffs.size());
    // Puts the window around base and base + 1. Two taps start at base, four at base - 1 and eight
    // at base - 3, matching the start offsets in the coefficient functions.
    const std::int64_t first = static_cast<std::int64_t>(base) - n / 2 + 1;
    std::vector<Tap> taps;
    double sum = 0;
    for (std::int64_t k = 0; k < n; ++k) {
      const std::int64_t idx = first + k;
      double w = coeffs[static_cast<std::size_t>(k)];
      // Position -0.25 in linear mode weighs samples -1 and 0 by 0.25 and 0.75. Normally the first
      // is clamped to sample 0, which then gets the full weight in two taps; when outside samples
      // are excluded it is dropped and 0.75 is rescaled to 1.
      if (p.excludeOutside && (idx < 0 || idx >= in)) w = 0;
      sum += w;
      // Zero weights are left out because the kernel visits the product of the tap counts of all
      // axes. Nearest mode thus ends with one tap.
      if (w != 0) taps.push_back({std::clamp<std::int64_t>(idx, 0, in - 1), w});
    }
    if (p.excludeOutside && sum != 0) {
      for (Tap& t : taps) t.weight /= sum;
    }
    // An empty list would mean extrapolation, so a position whose samples were all excluded gets
    // one tap of weight 0 and yields 0.
    if (taps.empty()) taps.push_back({std::clamp<std::int64_t>(static_cast<std::int64_t>(base) + 1, 0, in - 1), 0.0});
    plan.taps[static_cast<std::size_t>(o)] = std::move(taps);
  }
  return plan;
}

// Evaluates each output element from the axis plans alone, so the kernel has no knowledge of modes
// or mappings. It needs one plan per axis, with one tap list per output index of that axis.
class ResizeKernel final : public Kernel {
 public:
  ResizeKernel(Shape in, Shape out, std::vector<AxisPlan> axes, float extrapolation)
      : in_(std::move(in)), out_(std::move(out)), axes_(std::move(axes)), extrapolation_(extrapolation) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    const std::size_t rank = in_.size();
    Shape strides(rank, 1);
    // Row-major steps in elements: an input of [2, 3, 4] gives 12, 4, 1.
    for (std::size_t i = rank; i-- > 1;) strides[i - 1] = strides[i] * in_[i];
    const std::int64_t total = elementCount(out_);
    std::vector<std::int64_t> pos(rank, 0);
    std::vector<std::size_t> tap(rank, 0);
    for (std::int64_t e = 0; e < total; ++e) {
      bool outside = false;
      // One axis outside its region is enough to extrapolate the whole element. This has to be
      // known before the loop below, which reads the first tap of every axis.
      for (std::size_t d = 0; d < rank; ++d) outside |= axes_[d].taps[static_cast<std::size_t>(pos[d])].empty();
      double acc = 0;
      if (!outside) {
        std::fill(tap.begin(), tap.end(), 0);
        while (true) {
          // The weight of a combination is the product of its axis weights. Two axes with 2 taps
          // and two with 1 take 4 reads per element.
          double w = 1;
          std::int64_t offset = 0;
          for (std::size_t d = 0; d < rank; ++d) {
            const Tap& t = axes_[d].taps[static_cast<std::size_t>(pos[d])][tap[d]];
            w *= t.weight;
            offset += t.index * strides[d];
          }
          acc += w * x[offset];
          std::size_t d = rank;
          // Counts through the combinations like an odometer, last axis fastest. When every axis
          // has wrapped, the final decrement takes d below zero to the largest size_t, which is
          // the value tested for the end. With rank 0 this happens after one read.
          while (d-- > 0) {
            if (++tap[d] < axes_[d].taps[static_cast<std::size_t>(pos[d])].size()) break;
            tap[d] = 0;
          }
          if (d == static_cast<std::size_t>(-1)) break;
        }
      }
      y[e] = outside ? extrapolation_ : static_cast<float>(acc);
      // Advances the output position in the same row-major order as e, so y needs no offset of its
      // own.
      for (std::size_t d = rank; d-- > 0;) {
        if (++pos[d] < out_[d]) break;
        pos[d] = 0;
      }
    }
  }

 private:
  Shape in_, out_;
  std::vector<AxisPlan> axes_;
  float extrapolation_;
};

// Serves Resize and both forms of Upsample, which differ only in their parameters. Shape inference
// and compilation both go through axisScales when lengths depend on scales, so the output shape
// and the coordinate maps agree on them.
class ResizeOp final : public Op {
 public:
  explicit ResizeOp(ResizeParams p) : p_(std::move(p)) {}
  std::string_view type() const override { return p_.name; }
  // These inputs matter by their contents and not just their shape, since lengths and weights are
  // worked out from them. Positions the form does not have are skipped.
  std::vector<int> valueInputs() const override {
    std::vector<int> v;
    for (int i : {p_.roiInput, p_.scalesInput, p_.sizesInput}) {
      if (i >= 0) v.push_back(i);
    }
    return v;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported(p_.name + " of " + std::string(name(typeOf(inputs[0]))));
    const DimShape& x = shapeOf(inputs[0]);
    auto sizes = outputSizes(inputs, x);
    // Until the scales or sizes are known, only the rank can be told.
    if (!sizes) return {Fact(typeOf(inputs[0]), DimShape(x.size(), Dim::unknown()))};
    DimShape out;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const auto& s = (*sizes)[i];
      // An axis without an entry keeps the input's own dimension, so a symbolic batch length
      // survives a resize given by sizes.
      out.push_back(s ? Dim(*s) : x[i]);
    }
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape y = concreteShape(outputs[0]);
    const int rank = static_cast<int>(x.size());
    const auto scales = axisScales(inputs, dimsOf(x));
    if (!scales) throw OnnxError(OnnxError::Kind::unsettledGraph, "the scales are not known");
    // Starts fill the first half and ends the second. The default of 0 to 1 covers the whole axis,
    // and axes that are not listed keep it.
    std::vector<double> roi(static_cast<std::size_t>(2 * rank), 0.0);
    for (int i = 0; i < rank; ++i) roi[static_cast<std::size_t>(rank + i)] = 1.0;
    if (p_.roiInput >= 0 && static_cast<std::size_t>(p_.roiInput) < inputs.size() && !inputs[static_cast<std::size_t>(p_.roiInput)].absent &&
        p_.coordinates == Coordinates::tfCropAndResize) {
      const Fact& r = inputs[static_cast<std::size_t>(p_.roiInput)];
      if (!r.value) throw OnnxError(OnnxError::Kind::unsettledGraph, "the region of interest is not known");
      const Tensor f = r.value->toType(DataType::float32);
      const auto v = f.values<float>();
      const std::vector<int> axes = listedAxes(rank);
      if (v.size() != 2 * axes.size()) failNode("the region of interest needs two entries per axis");
      for (std::size_t k = 0; k < axes.size(); ++k) {
        // The input has the same layout but only over the listed axes. With rank 4, axes 2 and 3
        // and values 0.1, 0.2, 0.8, 0.9, entries 2, 3, 6 and 7 are set in that order.
        roi[static_cast<std::size_t>(axes[k])] = v[k];
        roi[static_cast<std::size_t>(rank + axes[k])] = v[k + axes.size()];
      }
    }
    // The memory for taps is requested before any plan is built, at a flat 64 taps per output
    // index. An output of [1, 3, 224, 224] counts 452 * 64 = 28928 taps.
    std::uint64_t taps = 0;
    for (int i = 0; i < rank; ++i) taps += static_cast<std::uint64_t>(y[static_cast<std::size_t>(i)]) * 64;
    requireWorkingBytes(taps, sizeof(Tap));
    std::vector<AxisPlan> plans;
    for (int i = 0; i < rank; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      ResizeParams p = p_;
      // Axes left as they are take their input unchanged.
      if (x[ui] == y[ui] && (*scales)[ui] == 1.0 && p.coordinates != Coordinates::tfCropAndResize) {
        p.mode = Mode::nearest;
        p.antialias = false;
      }
      plans.push_back(planAxis(p, x[ui], y[ui], (*scales)[ui], roi[ui], roi[static_cast<std::size_t>(rank) + ui]));
    }
    return std::make_unique<ResizeKernel>(x, y, std::move(plans), p_.extrapolation);
  }

 private:
  // Keeps the order of the attribute, because the k-th scale, size or region entry belongs to the
  // k-th listed axis.
  std::vector<int> listedAxes(int rank) const {
    std::vector<int> axes;
    if (p_.axes.empty()) {
      for (int i = 0; i < rank; ++i) axes.push_back(i);
    } else {
      for (std::int64_t a : p_.axes) axes.push_back(normaliseAxis(a, rank));
    }
    return axes;
  }

  // Gives null for an input the form lacks, one left out, or one known to be empty. A model can
  // thus pass empty scales and have its sizes used. An input of unknown shape still counts as
  // present.
  const Fact* input(std::span<const Fact> inputs, int i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= inputs.size() || inputs[static_cast<std::size_t>(i)].absent) return nullptr;
    const Fact& f = inputs[static_cast<std::size_t>(i)];
    if (f.isConcrete() && elementCount(concrete(*f.shape)) == 0) return nullptr;  // an empty input counts as absent
    return &f;
  }

  // Scale per axis (output over input, as the coordinate maps use it).
  std::optional<std::vector<double>> axisScales(std::span<const Fact> inputs, const DimShape& x) const {
    const int rank = static_cast<int>(x.size());
    // Axes that are not listed stay at 1. The sources are tried in order: fixed scales, the scales
    // input, then sizes. A nullopt means a value is not known yet, whereas a wrong value fails the
    // node.
    std::vector<double> scales(static_cast<std::size_t>(rank), 1.0);
    const std::vector<int> axes = listedAxes(rank);
    if (p_.fixedScales) {
      if (p_.fixedScales->size() != static_cast<std::size_t>(rank)) failNode("scales need one entry per axis");
      for (int i = 0; i < rank; ++i) scales[static_cast<std::size_t>(i)] = (*p_.fixedScales)[static_cast<std::size_t>(i)];
      return scales;
    }
    if (const Fact* s = input(inputs, p_.scalesInput)) {
      if (!s->value) return std::nullopt;
      const Tensor f = s->value->toType(DataType::float32);
      if (static_cast<std::size_t>(f.elementCount()) != axes.size()) failNode("scales need one entry per axis");
      for (std::size_t k = 0; k < axes.size(); ++k) {
        const float v = f.values<float>()[k];
        // Written as a negation so that NaN is refused as well.
        if (!(v > 0)) failNode("a scale is not positive");
        scales[static_cast<std::size_t>(axes[k])] = v;
      }
      return scales;
    }
    if (const Fact* z = input(inputs, p_.sizesInput)) {
      auto sizes = constantIntegers(*z);
      if (!sizes) return std::nullopt;
      if (sizes->size() != axes.size()) failNode("sizes need one entry per axis");
      // The ratios need input lengths, so sizes alone do not settle the scales.
      for (const Dim& d : x) {
        if (!d.isConstant()) return std::nullopt;
      }
      std::vector<double> ratio;
      for (std::size_t k = 0; k < axes.size(); ++k) {
        ratio.push_back(static_cast<double>((*sizes)[k]) / static_cast<double>(x[static_cast<std::size_t>(axes[k])].value()));
      }
      if (p_.policy != AspectPolicy::stretch) {
        // Resizing 4 by 8 to sizes 8 by 8 gives ratios 2 and 1. Not larger uses 1 for both and
        // yields 4 by 8; not smaller uses 2 and yields 8 by 16.
        const double r = p_.policy == AspectPolicy::notLarger ? *std::min_element(ratio.begin(), ratio.end())
                                                              : *std::max_element(ratio.begin(), ratio.end());
        std::fill(ratio.begin(), ratio.end(), r);
      }
      for (std::size_t k = 0; k < axes.size(); ++k) scales[static_cast<std::size_t>(axes[k])] = ratio[k];
      return scales;
    }
    failNode("Resize needs scales or sizes");
  }

  // Output length per axis (nullopt entries: unchanged).
  std::optional<std::vector<std::optional<std::int64_t>>> outputSizes(std::span<const Fact> inputs, const DimShape& x) const {
    const int rank = static_cast<int>(x.size());
    const std::vector<int> axes = listedAxes(rank);
    std::vector<std::optional<std::int64_t>> out(static_cast<std::size_t>(rank));
    const Fact* z = p_.fixedScales ? nullptr : input(inputs, p_.sizesInput);
    const bool byScales = p_.fixedScales || input(inputs, p_.scalesInput);
    // Stretched sizes are the output lengths as they stand, so this path works while input lengths
    // are still symbolic and avoids rounding through a ratio. Scales take precedence when both are
    // present, as in axisScales.
    if (z && !byScales && p_.policy == AspectPolicy::stretch) {
      auto sizes = constantIntegers(*z);
      if (!sizes) return std::nullopt;
      if (sizes->size() != axes.size()) failNode("sizes need one entry per axis");
      for (std::size_t k = 0; k < axes.size(); ++k) {
        if ((*sizes)[k] < 0 || (*sizes)[k] > (std::int64_t{1} << 32)) failNode("a size is out of range");
        out[static_cast<std::size_t>(axes[k])] = (*sizes)[k];
      }
      return out;
    }
    for (const Dim& d : x) {
      if (!d.isConstant()) return std::nullopt;
    }
    auto scales = axisScales(inputs, x);
    if (!scales) return std::nullopt;
    for (int i = 0; i < rank; ++i) {
      const double v = static_cast<double>(x[static_cast<std::size_t>(i)].value()) * (*scales)[static_cast<std::size_t>(i)];
      // Tested before the conversion below, since casting a double beyond the range of int64 is
      // undefined.
      if (v > static_cast<double>(std::int64_t{1} << 32)) failNode("the output would be too large");
      // Scales round down; aspect policies round to nearest.
      out[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(byScales ? std::floor(v) : std::floor(v + 0.5));
    }
    return out;
  }

  ResizeParams p_;
};

// Turns the attributes into parameters once, when the op is made. Names it does not know are
// refused here, so planAxis can switch over enums without an error case.
ResizeParams resizeParams(const OpRequest& s) {
  ResizeParams p;
  const std::string mode = s.attributes.getString("mode", "nearest");
  if (mode == "nearest") p.mode = Mode::nearest;
  else if (mode == "linear" || mode == "bilinear") p.mode = Mode::linear;
  else if (mode == "cubic" && s.opset >= 11) p.mode = Mode::cubic;
  else unsupported("Resize mode " + mode);
  // The older form has just data and scales and a fixed mapping, so the function returns before
  // the later attributes are read.
  if (s.opset < 11) {
    p.coordinates = Coordinates::asymmetric;
    p.nearest = Nearest::floor;
    s.expectInputs(2, 2);
    p.scalesInput = 1;
    return p;
  }
  s.expectInputs(1, 4);
  p.roiInput = 1;
  p.scalesInput = 2;
  p.sizesInput = 3;
  const std::string coordinates = s.attributes.getString("coordinate_transformation_mode", "half_pixel");
  // The tf_half_pixel_for_nn mapping is accepted only below operator set 13; from there on it ends
  // in the unsupported case.
  if (coordinates == "half_pixel") p.coordinates = Coordinates::halfPixel;
  else if (coordinates == "half_pixel_symmetric") p.coordinates = Coordinates::halfPixelSymmetric;
  else if (coordinates == "pytorch_half_pixel") p.coordinates = Coordinates::pytorchHalfPixel;
  else if (coordinates == "align_corners") p.coordinates = Coordinates::alignCorners;
  else if (coordinates == "asymmetric") p.coordinates = Coordinates::asymmetric;
  else if (coordinates == "tf_crop_and_resize") p.coordinates = Coordinates::tfCropAndResize;
  else if (coordinates == "tf_half_pixel_for_nn" && s.opset < 13) p.coordinates = Coordinates::tfHalfPixelForNn;
  else unsupported("coordinate_transformation_mode " + coordinates);
  const std::string nearest = s.attributes.getString("nearest_mode", "round_prefer_floor");
  if (nearest == "round_prefer_floor") p.nearest = Nearest::roundPreferFloor;
  else if (nearest == "round_prefer_ceil") p.nearest = Nearest::roundPreferCeil;
  else if (nearest == "floor") p.nearest = Nearest::floor;
  else if (nearest == "ceil") p.nearest = Nearest::ceil;
  else unsupported("nearest_mode " + nearest);
  const std::string policy = s.attributes.getString("keep_aspect_ratio_policy", "stretch");
  if (policy == "stretch") p.policy = AspectPolicy::stretch;
  else if (policy == "not_larger") p.policy = AspectPolicy::notLarger;
  else if (policy == "not_smaller") p.policy = AspectPolicy::notSmaller;
  else unsupported("keep_aspect_ratio_policy " + policy);
  p.cubicA = s.attributes.getFloat("cubic_coeff_a", -0.75f);
  p.excludeOutside = s.attributes.getInt("exclude_outside", 0) != 0;
  p.extrapolation = s.attributes.getFloat("extrapolation_value", 0.0f);
  p.antialias = s.attributes.getInt("antialias", 0) != 0;
  p.axes = s.attributes.getInts("axes");
  return p;
}

}  // namespace

// Registers makers that run per node, so the operator set of each request decides which input form
// is used.
void addResizeOps(OpTable& table) {
  table["Resize"] = [](const OpRequest& s) -> OpPtr { return std::make_shared<ResizeOp>(resizeParams(s)); };
  table["Upsample"] = [](const OpRequest& s) -> OpPtr {
    ResizeParams p;
    p.name = "Upsample";
    const std::string mode = s.attributes.getString("mode", "nearest");
    if (mode == "nearest") p.mode = Mode::nearest;
    else if (mode == "linear" || mode == "bilinear") p.mode = Mode::linear;
    else unsupported("Upsample mode " + mode);
    p.coordinates = Coordinates::asymmetric;
    p.nearest = Nearest::floor;
    // The older Upsample carries its scales as an attribute over all axes. Clearing scalesInput
    // leaves valueInputs empty, as no input but the data exists.
    if (s.opset < 9) {
      s.expectInputs(1, 1);
      p.fixedScales = s.attributes.findFloats("scales");
      if (!p.fixedScales) failNode("Upsample needs scales");
      p.scalesInput = -1;
    } else {
      // The scales come from input 1, the default position in ResizeParams.
      s.expectInputs(2, 2);
    }
    return std::make_shared<ResizeOp>(std::move(p));
  };
}

}  // namespace platform::onnxrt
