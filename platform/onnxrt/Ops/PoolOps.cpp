// Pooling over one to three spatial axes: MaxPool (with indices),
// AveragePool and GlobalAveragePool.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace platform::onnxrt {
namespace {

enum class AutoPad { notSet, sameUpper, sameLower, valid };

struct PoolParams {
  // One entry per spatial axis, except pads, which holds all begin pads and then all end pads:
  // axis i uses pads[i] and pads[i + n].
  std::vector<std::int64_t> kernel, strides, dilations, pads;
  AutoPad autoPad = AutoPad::notSet;
  // Has an effect only with explicit pads; the auto_pad modes have length formulas of their own.
  bool ceil = false;
  // Changes only the divisor of an average, never the sum.
  bool countPad = false;
  // Affects only how the indices of MaxPool are numbered, not the layout of the data.
  bool columnMajor = false;
};

// Reads and checks the attributes once, when the node is built, so that the length and window
// arithmetic below can rely on positive kernels, strides and dilations and on non-negative pads.
PoolParams readPool(const Attributes& a, bool dilations) {
  PoolParams p;
  p.kernel = a.getInts("kernel_shape");
  if (p.kernel.empty()) failNode("pooling needs kernel_shape");
  // The kernel sets the number of spatial axes; the defaults and length checks of the other lists
  // follow from it.
  const std::size_t n = p.kernel.size();
  p.strides = a.getInts("strides", std::vector<std::int64_t>(n, 1));
  p.dilations = dilations ? a.getInts("dilations", std::vector<std::int64_t>(n, 1)) : std::vector<std::int64_t>(n, 1);
  p.pads = a.getInts("pads", std::vector<std::int64_t>(2 * n, 0));
  const std::string ap = a.getString("auto_pad", "NOTSET");
  if (ap == "SAME_UPPER") p.autoPad = AutoPad::sameUpper;
  else if (ap == "SAME_LOWER") p.autoPad = AutoPad::sameLower;
  else if (ap == "VALID") p.autoPad = AutoPad::valid;
  else if (ap != "NOTSET") failNode("auto_pad " + ap + " is unknown");
  p.ceil = a.getInt("ceil_mode", 0) != 0;
  p.countPad = a.getInt("count_include_pad", 0) != 0;
  p.columnMajor = a.getInt("storage_order", 0) != 0;
  // PoolKernel::run unpacks its parameters into arrays of three, so more axes must not get past
  // this point.
  if (n > 3) unsupported("pooling over more than three axes");
  // Must come before the range loop, which indexes all the lists by n.
  if (p.strides.size() != n || p.dilations.size() != n || p.pads.size() != 2 * n) {
    failNode("strides, dilations or pads have the wrong length");
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The upper bounds also keep the 64-bit arithmetic from overflowing: kernel and dilation of at
    // most 2^20 give an extent of at most about 2^40.
    if (p.kernel[i] < 1 || p.strides[i] < 1 || p.dilations[i] < 1 || p.pads[i] < 0 || p.pads[i + n] < 0 ||
        p.kernel[i] > (1 << 20) || p.strides[i] > (1 << 20) || p.dilations[i] > (1 << 20) || p.pads[i] > (1 << 30) ||
        p.pads[i + n] > (1 << 30)) {
      failNode("pooling parameters out of range");
    }
  }
  return p;
}

// Input positions a window spans from its first to its last element, gaps included: kernel 3 with
// dilation 2 spans (3 - 1) * 2 + 1 = 5.
std::int64_t extent(const PoolParams& p, std::size_t i) { return (p.kernel[i] - 1) * p.dilations[i] + 1; }

// Output length along spatial axis i. infer calls it with symbolic or fixed lengths, and its
// result later sizes the kernel's output loops, so it has to agree with the window starts used in
// beginPads and PoolKernel.
Dim pooledLength(const PoolParams& p, std::size_t i, const Dim& in) {
  const std::size_t n = p.kernel.size();
  if (!in.isConstant()) {
    // With a stride above 1 the length needs a rounded division, which is given up as unknown.
    // With stride 1 it is the input plus a constant: kernel 3 and pads 1 and 1 give T + 2 - 3 + 1
    // = T, and VALID gives T - 2.
    const bool unit = p.strides[i] == 1;
    if (p.autoPad == AutoPad::sameUpper || p.autoPad == AutoPad::sameLower) return unit ? in : Dim::unknown();
    if (!unit) return Dim::unknown();
    const std::int64_t pads = p.autoPad == AutoPad::valid ? 0 : p.pads[i] + p.pads[i + n];
    return in + Dim(pads - extent(p, i) + 1);
  }
  const std::int64_t x = in.value();
  const std::int64_t s = p.strides[i];
  // SAME rounds x / s up whatever the kernel size: 5 positions with stride 2 give 3 outputs.
  // beginPads then works out the padding this needs.
  if (p.autoPad == AutoPad::sameUpper || p.autoPad == AutoPad::sameLower) return Dim((x + s - 1) / s);
  if (p.autoPad == AutoPad::valid) {
    // Number of positions where a whole window can start. Length 5, kernel 2 and stride 2 give
    // span 4 and so 2 outputs, starting at 0 and 2.
    const std::int64_t span = x - extent(p, i) + 1;
    if (span <= 0) failNode("the kernel is larger than the input");
    return Dim((span + s - 1) / s);
  }
  // Distance the first window can still move inside the padded input. Zero is valid and gives
  // exactly one output.
  const std::int64_t span = x + p.pads[i] + p.pads[i + n] - extent(p, i);
  if (span < 0) failNode("the kernel is larger than the padded input");
  // Length 5, kernel 2, stride 2 and no pads have span 3: 2 outputs rounded down, 3 rounded up,
  // the last window covering only position 4. With length 3 and stride 3, rounding up also gives
  // 2, but the second window would start at 3, past the input, and is taken off again.
  std::int64_t out = (p.ceil ? (span + s - 1) / s : span / s) + 1;
  // A last window that would start in the end padding is dropped.
  if (p.ceil && (out - 1) * s >= x + p.pads[i]) --out;
  return Dim(out);
}

// Begin pads for auto_pad, from the concrete input lengths.
std::vector<std::int64_t> beginPads(const PoolParams& p, const Shape& in, const Shape& out) {
  const std::size_t n = p.kernel.size();
  std::vector<std::int64_t> begin(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (p.autoPad == AutoPad::notSet) {
      begin[i] = p.pads[i];
    } else if (p.autoPad != AutoPad::valid) {
      // Padding that makes the last window fit: length 5, kernel 2 and stride 2 give (3 - 1) * 2 +
      // 2 - 5 = 1. When the stride exceeds the extent the value can be negative, so it is held at
      // 0.
      const std::int64_t total = std::max<std::int64_t>(0, (out[i] - 1) * p.strides[i] + extent(p, i) - in[i]);
      // An odd total puts the extra position at the end for SAME_UPPER and at the beginning for
      // SAME_LOWER.
      begin[i] = p.autoPad == AutoPad::sameUpper ? total / 2 : total - total / 2;
    }
  }
  return begin;
}

// Runs both max and average pooling on a batch, channel, spatial layout. Each batch and channel
// pair is one contiguous plane pooled on its own. Everything is fixed at construction, and run
// keeps its window state in locals, so the kernel itself never changes.
template <class T>
class PoolKernel final : public Kernel {
 public:
  // begin replaces the begin pads in p, since those of auto_pad depend on the concrete lengths.
  PoolKernel(PoolParams p, Shape in, Shape out, std::vector<std::int64_t> begin, bool max, bool indices)
      : p_(std::move(p)), in_(std::move(in)), out_(std::move(out)), begin_(std::move(begin)), max_(max),
        indices_(indices) {}

  void run(const KernelIo& io) const override {
    const T* x = static_cast<const T*>(io.inputs[0]);
    T* y = static_cast<T*>(io.outputs[0]);
    // The second output is touched only when the node was compiled with it; further down a null
    // idx means no indices are written.
    auto* idx = indices_ ? static_cast<std::int64_t*>(io.outputs[1]) : nullptr;
    const std::size_t n = p_.kernel.size();
    // Spatial lengths padded to three axes.
    std::int64_t inLen[3] = {1, 1, 1}, outLen[3] = {1, 1, 1}, k[3] = {1, 1, 1}, s[3] = {1, 1, 1}, d[3] = {1, 1, 1},
                 b[3] = {0, 0, 0}, e[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      // Axes are right-aligned: with two spatial axes, slots 1 and 2 are filled and slot 0 keeps
      // length 1, kernel 1 and no padding, so its loops run once.
      const std::size_t j = 3 - n + i;
      inLen[j] = in_[i + 2];
      outLen[j] = out_[i + 2];
      k[j] = p_.kernel[i];
      s[j] = p_.strides[i];
      d[j] = p_.dilations[i];
      b[j] = begin_[i];
      e[j] = p_.autoPad == AutoPad::notSet ? p_.pads[i + n] : 0;
    }
    const std::int64_t planes = in_[0] * in_[1];
    const std::int64_t inPlane = inLen[0] * inLen[1] * inLen[2];
    const std::int64_t outPlane = outLen[0] * outLen[1] * outLen[2];
    // A dilated single axis stays with the general loop, because runRows reads consecutive
    // elements.
    if (n == 1 && d[2] == 1) {
      runRows(x, y, idx, planes, inLen[2], outLen[2], k[2], s[2], b[2], e[2], io);
      return;
    }
    // A plane writes only its own part of y and idx, so ranges of planes do not depend on each
    // other.
    io.parallel.forRange(planes, 4, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t pl = first; pl < last; ++pl) {
        const T* xp = x + pl * inPlane;
        T* yp = y + pl * outPlane;
        for (std::int64_t o0 = 0; o0 < outLen[0]; ++o0) {
          for (std::int64_t o1 = 0; o1 < outLen[1]; ++o1) {
            for (std::int64_t o2 = 0; o2 < outLen[2]; ++o2) {
              // Input coordinates of the window's first element; they are negative where the
              // window begins in the padding.
              const std::int64_t start[3] = {o0 * s[0] - b[0], o1 * s[1] - b[1], o2 * s[2] - b[2]};
              T best = lowest();
              std::int64_t bestAt = -1;
              double sum = 0;
              std::int64_t count = 0;
              std::int64_t padded = 0;
              for (std::int64_t k0 = 0; k0 < k[0]; ++k0) {
                const std::int64_t i0 = start[0] + k0 * d[0];
                for (std::int64_t k1 = 0; k1 < k[1]; ++k1) {
                  const std::int64_t i1 = start[1] + k1 * d[1];
                  for (std::int64_t k2 = 0; k2 < k[2]; ++k2) {
                    const std::int64_t i2 = start[2] + k2 * d[2];
                    const bool inside = i0 >= 0 && i0 < inLen[0] && i1 >= 0 && i1 < inLen[1] && i2 >= 0 && i2 < inLen[2];
                    // Positions in the explicit pads count for the average
                    // when asked; beyond them (ceil mode) never.
                    if (!inside) {
                      if (i0 >= -b[0] && i0 < inLen[0] + e[0] && i1 >= -b[1] && i1 < inLen[1] + e[1] && i2 >= -b[2] &&
                          i2 < inLen[2] + e[2]) {
                        ++padded;
                      }
                      continue;
                    }
                    const std::int64_t at = (i0 * inLen[1] + i1) * inLen[2] + i2;
                    const T v = xp[at];
                    if (max_) {
                      // The strict comparison keeps the first of equal maxima. The bestAt test
                      // accepts the first inside element even if it equals the starting value, as
                      // in an int8 window holding only -128, so that its index is recorded.
                      if (v > best || bestAt < 0) {
                        best = v;
                        bestAt = at;
                      }
                    } else {
                      // Summed in double, so that a long window of floats loses less precision
                      // than a float sum would.
                      sum += v;
                      ++count;
                    }
                  }
                }
              }
              const std::int64_t o = (o0 * outLen[1] + o1) * outLen[2] + o2;
              if (max_) {
                yp[o] = best;
                // Indices count through the whole input tensor, hence the plane's offset. A window
                // with no inside element reports the start of its plane.
                if (idx) idx[pl * outPlane + o] = pl * inPlane + (bestAt < 0 ? 0 : flatIndex(bestAt, inLen));
              } else {
                // A window with nothing to count gives 0 instead of a division by zero.
                const std::int64_t divisor = p_.countPad ? count + padded : count;
                yp[o] = divisor > 0 ? static_cast<T>(sum / static_cast<double>(divisor)) : T(0);
              }
            }
          }
        }
      }
    });
  }

 private:
  // One spatial axis without dilation, the wide windows over time of the
  // speaker models: each window's inside positions found once rather than
  // tested one by one, visited in the same order, so the results are those
  // of the general loop.
  void runRows(const T* x, T* y, std::int64_t* idx, std::int64_t planes, std::int64_t inLen, std::int64_t outLen,
               std::int64_t k, std::int64_t s, std::int64_t b, std::int64_t e, const KernelIo& io) const {
    io.parallel.forRange(planes, 4, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t pl = first; pl < last; ++pl) {
        const T* xp = x + pl * inLen;
        T* yp = y + pl * outLen;
        for (std::int64_t o = 0; o < outLen; ++o) {
          const std::int64_t start = o * s - b;
          // Clips the window to the row: start -1 with kernel 3 leaves [0, 2). A window wholly
          // outside gives lo >= hi, and the loops below do nothing.
          const std::int64_t lo = std::max<std::int64_t>(start, 0), hi = std::min(start + k, inLen);
          if (max_) {
            T best = lowest();
            std::int64_t bestAt = -1;
            for (std::int64_t i = lo; i < hi; ++i) {
              if (xp[i] > best || bestAt < 0) {
                best = xp[i];
                bestAt = i;
              }
            }
            yp[o] = best;
            // flatIndex is not needed: with a single spatial axis, row-major and column-major
            // numbering agree.
            if (idx) idx[pl * outLen + o] = pl * inLen + (bestAt < 0 ? 0 : bestAt);
          } else {
            // A run of whole windows inside the row: eight sums at once, each
            // still added in order, so the results are the same bits. One
            // running sum waits on each add; eight do not.
            if (lo == start && hi == start + k && o + kBlock <= outLen && (o + kBlock - 1) * s - b + k <= inLen) {
              // With length 20, kernel 5, stride 2 and no pads, the block at o = 0 ends at 7 * 2 +
              // 5 = 19 and fits. In ceil mode a ninth window starts at 16, is cut off at 20 and
              // takes the single path below.
              double sums[kBlock] = {};
              const T* from = xp + start;
              for (std::int64_t i = 0; i < k; ++i) {
                // sums[j] receives the elements of window o + j from first to last, exactly as the
                // single loop would add them; another order could round differently.
                for (std::int64_t j = 0; j < kBlock; ++j) sums[j] += from[j * s + i];
              }
              for (std::int64_t j = 0; j < kBlock; ++j) yp[o + j] = average(sums[j], o + j, inLen, k, s, b, e);
              // The loop's own ++o supplies the eighth step.
              o += kBlock - 1;
              continue;
            }
            double sum = 0;
            for (std::int64_t i = lo; i < hi; ++i) sum += xp[i];
            yp[o] = average(sum, o, inLen, k, s, b, e);
          }
        }
      }
    });
  }
  // Must match the step of o and the size of sums, which both use it.
  static constexpr std::int64_t kBlock = 8;
  // Turns the sum of window o into its mean. It works out the clipped bounds again from o, so the
  // block and the single path share one divisor rule.
  T average(double sum, std::int64_t o, std::int64_t inLen, std::int64_t k, std::int64_t s, std::int64_t b,
            std::int64_t e) const {
    const std::int64_t start = o * s - b;
    const std::int64_t lo = std::max<std::int64_t>(start, 0), hi = std::min(start + k, inLen);
    const std::int64_t count = std::max<std::int64_t>(hi - lo, 0);
    // Positions in the explicit pads count when asked; beyond them (ceil
    // mode) never.
    const std::int64_t padded = std::max<std::int64_t>(std::min(start + k, inLen + e) - std::max(start, -b), 0) - count;
    // Length 5, kernel 3, stride 1 and pads 1 and 1: window 0 covers -1 to 1, so count is 2 and
    // padded is 1. The divisor is 3 when pads count and 2 otherwise.
    const std::int64_t divisor = p_.countPad ? count + padded : count;
    return divisor > 0 ? static_cast<T>(sum / static_cast<double>(divisor)) : T(0);
  }
  // Starting value of a maximum, and the result where a window has no inside element.
  static T lowest() {
    if constexpr (std::is_floating_point_v<T>) {
      return -std::numeric_limits<T>::infinity();
    } else {
      return std::numeric_limits<T>::lowest();
    }
  }
  // Row-major index, or column-major over the spatial axes when asked.
  std::int64_t flatIndex(std::int64_t at, const std::int64_t* len) const {
    // With lengths {1, 2, 3}, position 4 is row 1, column 1; column-major numbering gives (1 * 2 +
    // 1) * 1 + 0 = 3.
    if (!p_.columnMajor) return at;
    const std::int64_t i2 = at % len[2];
    const std::int64_t i1 = (at / len[2]) % len[1];
    const std::int64_t i0 = at / (len[2] * len[1]);
    return (i2 * len[1] + i1) * len[0] + i0;
  }
  PoolParams p_;
  Shape in_, out_;
  std::vector<std::int64_t> begin_;
  bool max_, indices_;
};

// MaxPool and AveragePool in one Op, told apart by max_. infer settles the output lengths, and
// compile derives the begin pads from those lengths, so the two have to use the same parameters.
class PoolOp final : public Op {
 public:
  PoolOp(PoolParams p, bool max) : p_(std::move(p)), max_(max) {}
  std::string_view type() const override { return max_ ? "MaxPool" : "AveragePool"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType t = typeOf(inputs[0]);
    // MaxPool takes the 8-bit integers too; an average needs a float.
    const bool eightBit = t == DataType::int8 || t == DataType::uint8;
    if (!isFloating(t) && !(max_ && eightBit)) unsupported("pooling of " + std::string(name(t)));
    const DimShape& x = shapeOf(inputs[0]);
    // The first two axes are batch and channel; the kernel covers the rest.
    if (x.size() != p_.kernel.size() + 2) failNode("the kernel does not match the input's spatial axes");
    DimShape out{x[0], x[1]};
    for (std::size_t i = 0; i < p_.kernel.size(); ++i) out.push_back(pooledLength(p_, i, x[i + 2]));
    // The indices have one entry per pooled value, hence the same shape.
    return {Fact(typeOf(inputs[0]), out), Fact(DataType::int64, out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape in = concreteShape(inputs[0]);
    const Shape out = concreteShape(outputs[0]);
    // Done here and not in infer, where lengths may still be symbolic. Only the spatial lengths
    // are passed, so entry i matches kernel axis i.
    const std::vector<std::int64_t> begin =
        beginPads(p_, Shape(in.begin() + 2, in.end()), Shape(out.begin() + 2, out.end()));
    const bool indices = outputs.size() > 1;
    switch (*inputs[0].type) {
      case DataType::int8: return std::make_unique<PoolKernel<std::int8_t>>(p_, in, out, begin, max_, indices);
      case DataType::uint8: return std::make_unique<PoolKernel<std::uint8_t>>(p_, in, out, begin, max_, indices);
      default: return std::make_unique<PoolKernel<float>>(p_, in, out, begin, max_, indices);
    }
  }
  StreamDecision stream(const StreamContext& c) const override {
    const int axis = c.streams[0].axis;
    // Windows span only the spatial axes, so streaming along batch or channel, or no streaming
    // axis at all (-1), needs no memory of earlier frames.
    if (axis < 2) return StreamDecision::frameLocal();
    const std::size_t i = static_cast<std::size_t>(axis - 2);
    const std::size_t n = p_.kernel.size();
    // With kernel 1, stride 1 and no pads, an output frame reads just the input frame at the same
    // position.
    if (p_.kernel[i] == 1 && p_.strides[i] == 1 && p_.pads[i] == 0 && p_.pads[i + n] == 0 &&
        (p_.autoPad == AutoPad::notSet || p_.autoPad == AutoPad::valid)) {
      return StreamDecision::frameLocal();
    }
    rejectStreaming("the pooling window runs along the streaming axis");
  }

 private:
  PoolParams p_;
  bool max_;
};

// Averages each plane of plane_ consecutive floats into one value.
class GlobalAveragePoolKernel final : public Kernel {
 public:
  GlobalAveragePoolKernel(std::int64_t planes, std::int64_t plane) : planes_(planes), plane_(plane) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    for (std::int64_t p = 0; p < planes_; ++p) {
      double sum = 0;
      for (std::int64_t i = 0; i < plane_; ++i) sum += x[p * plane_ + i];
      // A plane without elements gives 0, not a division by zero.
      y[p] = plane_ ? static_cast<float>(sum / static_cast<double>(plane_)) : 0.0f;
    }
  }

 private:
  std::int64_t planes_, plane_;
};

class GlobalAveragePoolOp final : public Op {
 public:
  std::string_view type() const override { return "GlobalAveragePool"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("pooling of integers");
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() < 2) failNode("GlobalAveragePool needs a batch and a channel axis");
    DimShape out{x[0], x[1]};
    // The rank is kept and the spatial axes become 1: {2, 8, 7, 7} gives {2, 8, 1, 1}.
    out.resize(x.size(), Dim(1));
    return {Fact(typeOf(inputs[0]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    // Starting at 1 makes an input without spatial axes a plane of one element, so its values come
    // out unchanged.
    std::int64_t plane = 1;
    for (std::size_t i = 2; i < x.size(); ++i) plane *= x[i];
    return std::make_unique<GlobalAveragePoolKernel>(x[0] * x[1], plane);
  }
  StreamDecision stream(const StreamContext& c) const override {
    // The mean over time would need every frame before the first output; along batch or channel
    // each plane still stands alone.
    if (c.streams[0].axis >= 2) rejectStreaming("the pooling averages over the streaming axis");
    return StreamDecision::frameLocal();
  }
};

}  // namespace

// Registers the makers under their operator names. readPool runs inside the maker, so bad
// attributes fail when the node is built and not at its first run.
void addPoolOps(OpTable& table) {
  table["MaxPool"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // The optional second output holds the positions of the maxima.
    s.expectOutputs(1, 2);
    return std::make_shared<PoolOp>(readPool(s.attributes, true), true);
  };
  table["AveragePool"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<PoolOp>(readPool(s.attributes, false), false);
  };
  table["GlobalAveragePool"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<GlobalAveragePoolOp>();
  };
}

}  // namespace platform::onnxrt
