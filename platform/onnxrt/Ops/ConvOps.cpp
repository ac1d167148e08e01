// Convolutions over one to three spatial axes (groups, dilations, strides,
// pads), transposed convolutions, and the streaming convolution that keeps
// the last frames of its input between runs.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Gemm.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Kernels/PointwiseConv.h"
#include "platform/onnxrt/Kernels/PlaneConv.h"
#include "platform/onnxrt/Kernels/SignalConv.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/DataOps.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"
#include "platform/onnxrt/Ops/Fusions.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"
#include "platform/onnxrt/Ops/QuantizedOps.h"
#include "platform/onnxrt/Ops/TimeDepthwiseConv.h"
#include "platform/onnxrt/Kernels/IntegerGemm.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform::onnxrt {
namespace {

enum class AutoPad { notSet, sameUpper, sameLower, valid };

AutoPad autoPadOf(const Attributes& a) {
  const std::string v = a.getString("auto_pad", "NOTSET");
  if (v == "NOTSET") return AutoPad::notSet;
  if (v == "SAME_UPPER") return AutoPad::sameUpper;
  if (v == "SAME_LOWER") return AutoPad::sameLower;
  if (v == "VALID") return AutoPad::valid;
  failNode("auto_pad " + v + " is unknown");
}

struct ConvParams {
  std::vector<std::int64_t> kernel;     // from the weights when not given
  std::vector<std::int64_t> strides;
  std::vector<std::int64_t> dilations;
  std::vector<std::int64_t> pads;       // begin..., end...
  std::vector<std::int64_t> outputPadding;
  std::vector<std::int64_t> outputShape;
  AutoPad autoPad = AutoPad::notSet;
  std::int64_t group = 1;
  UnaryKind activation = UnaryKind::abs;  // abs: none
  bool activated = false;
  // A fourth input of the output's shape added after the bias, before the
  // activation (a residual sum taken into the convolution).
  bool residual = false;
  // x (1 + erf(x / sqrt 2)) / 2 in the steps of its five nodes, fused (with
  // `activated` set, so that nothing else fuses after it).
  bool erfGelu = false;
};

ConvParams readParams(const Attributes& a) {
  ConvParams p;
  p.kernel = a.getInts("kernel_shape");
  p.strides = a.getInts("strides");
  p.dilations = a.getInts("dilations");
  p.pads = a.getInts("pads");
  p.outputPadding = a.getInts("output_padding");
  p.outputShape = a.getInts("output_shape");
  p.autoPad = autoPadOf(a);
  p.group = a.getInt("group", 1);
  if (p.group < 1) failNode("group must be positive");
  return p;
}

// Parameters completed for `spatial` axes and the weight's kernel.
ConvParams complete(ConvParams p, std::size_t spatial, const DimShape& weight) {
  if (spatial < 1 || spatial > 3) unsupported("convolutions over " + std::to_string(spatial) + " spatial axes");
  if (weight.size() != spatial + 2) failNode("the weights' rank does not match the input");
  std::vector<std::int64_t> kernel;
  for (std::size_t i = 0; i < spatial; ++i) {
    if (!weight[i + 2].isConstant()) failNode("the kernel size is not fixed");
    kernel.push_back(weight[i + 2].value());
  }
  if (p.kernel.empty()) p.kernel = kernel;
  if (p.kernel != kernel) failNode("kernel_shape does not match the weights");
  auto fill = [&](std::vector<std::int64_t>& v, std::size_t n, std::int64_t value, const char* what) {
    if (v.empty()) v.assign(n, value);
    if (v.size() != n) failNode(std::string(what) + " has the wrong length");
  };
  fill(p.strides, spatial, 1, "strides");
  fill(p.dilations, spatial, 1, "dilations");
  fill(p.pads, 2 * spatial, 0, "pads");
  fill(p.outputPadding, spatial, 0, "output_padding");
  for (std::size_t i = 0; i < spatial; ++i) {
    if (p.strides[i] < 1 || p.dilations[i] < 1 || p.kernel[i] < 1) failNode("strides, dilations and kernel must be positive");
    if (p.pads[i] < 0 || p.pads[i + spatial] < 0) failNode("pads must not be negative");
    if (p.kernel[i] > (1 << 20) || p.strides[i] > (1 << 20) || p.dilations[i] > (1 << 20) || p.pads[i] > (1 << 30) ||
        p.pads[i + spatial] > (1 << 30)) {
      failNode("a convolution parameter is too large");
    }
  }
  return p;
}

std::int64_t span(const ConvParams& p, std::size_t i) { return (p.kernel[i] - 1) * p.dilations[i] + 1; }

// Pads from auto_pad, for a convolution (output = ceil(in / stride)).
void resolveConvPads(ConvParams& p, const Shape& in) {
  const std::size_t n = in.size();
  if (p.autoPad == AutoPad::valid) {
    std::fill(p.pads.begin(), p.pads.end(), 0);
  } else if (p.autoPad != AutoPad::notSet) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t out = (in[i] + p.strides[i] - 1) / p.strides[i];
      const std::int64_t total = std::max<std::int64_t>(0, (out - 1) * p.strides[i] + span(p, i) - in[i]);
      const std::int64_t small = total / 2;
      p.pads[i] = p.autoPad == AutoPad::sameUpper ? small : total - small;
      p.pads[i + n] = total - p.pads[i];
    }
  }
  p.autoPad = AutoPad::notSet;
}

Dim convOutput(const ConvParams& p, std::size_t i, const Dim& in, std::size_t n) {
  if (p.autoPad == AutoPad::sameUpper || p.autoPad == AutoPad::sameLower) {
    if (p.strides[i] == 1) return in;
    if (!in.isConstant()) return Dim::unknown();
    return Dim((in.value() + p.strides[i] - 1) / p.strides[i]);
  }
  const std::int64_t pads = p.autoPad == AutoPad::valid ? 0 : p.pads[i] + p.pads[i + n];
  const Dim numerator = in + Dim(pads - span(p, i));
  if (numerator.isConstant()) {
    if (numerator.value() < 0) failNode("the kernel is larger than the padded input");
    return Dim(numerator.value() / p.strides[i] + 1);
  }
  if (p.strides[i] == 1) return numerator + Dim(1);
  return Dim::unknown();
}

// ------------------------------------------------------------ the kernel

struct ConvGeometry {
  std::int64_t batch = 1, channels = 0, height = 1, width = 1;
  std::int64_t outChannels = 0, outHeight = 1, outWidth = 1;
  std::int64_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1, ph = 0, pw = 0;
  std::int64_t group = 1;
};

ConvGeometry geometryOf(const ConvParams& p, const Shape& in, const Shape& w, const Shape& out) {
  if (in.size() > 4) unsupported("this convolution over " + std::to_string(in.size() - 2) + " spatial axes");
  ConvGeometry g;
  g.batch = in[0];
  g.channels = in[1];
  g.outChannels = out[1];
  g.group = p.group;
  if (in.size() == 4) {
    g.height = in[2];
    g.width = in[3];
    g.outHeight = out[2];
    g.outWidth = out[3];
    g.kh = w[2];
    g.kw = w[3];
    g.sh = p.strides[0];
    g.sw = p.strides[1];
    g.dh = p.dilations[0];
    g.dw = p.dilations[1];
    g.ph = p.pads[0];
    g.pw = p.pads[1];
  } else {
    g.width = in[2];
    g.outWidth = out[2];
    g.kw = w[2];
    g.sw = p.strides[0];
    g.dw = p.dilations[0];
    g.pw = p.pads[0];
  }
  return g;
}

// Output positions ow whose input column ow*s + off lies in [0, width).
void validRange(std::int64_t outWidth, std::int64_t stride, std::int64_t off, std::int64_t width, std::int64_t& lo,
                std::int64_t& hi) {
  lo = off >= 0 ? 0 : (-off + stride - 1) / stride;
  hi = width - off <= 0 ? 0 : (width - off - 1) / stride + 1;
  lo = std::min(lo, outWidth);
  hi = std::clamp(hi, lo, outWidth);
}

void addResidual(float* __restrict y, const float* __restrict r, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] += r[i];
}

void applyActivation(const ConvParams& p, float* y, std::int64_t n) {
  if (!p.activated) return;
  if (p.erfGelu) {
    vmath::erfGelu(y, y, n);
    return;
  }
  if (p.activation == UnaryKind::relu) vmath::relu(y, y, n);
  else if (p.activation == UnaryKind::sigmoid) vmath::sigmoid(y, y, n);
  else if (p.activation == UnaryKind::tanh) vmath::tanh(y, y, n);
}

// dst[j * dstStride + i] = src[i * srcStride + j] + add[j] for an 8 x 8
// block (add null: plain copies), in registers.
__attribute__((target("avx2"))) void transposeBlock8(const float* src, std::int64_t srcStride, float* dst,
                                                    std::int64_t dstStride, const float* add) {
  __m256 r[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + i * srcStride);
  __m256 t[8];
#pragma GCC unroll 4
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  __m256 u[8];
#pragma GCC unroll 2
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
    u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
    u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    __m256 lo = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
    __m256 hi = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
    if (add) {
      lo = _mm256_add_ps(lo, _mm256_set1_ps(add[j]));
      hi = _mm256_add_ps(hi, _mm256_set1_ps(add[j + 4]));
    }
    _mm256_storeu_ps(dst + j * dstStride, lo);
    _mm256_storeu_ps(dst + (j + 4) * dstStride, hi);
  }
}

// dst[j * dstStride + i] = src[i * srcStride + j] (+ add[j] when given) for
// i < rows, j < columns: whole 8 x 8 blocks in registers where the
// processor has AVX2, the edges one by one. Each element is the same sum
// either way.
void transposeFloats(const float* src, std::int64_t srcStride, float* dst, std::int64_t dstStride, std::int64_t rows,
                     std::int64_t columns, const float* add) {
  const auto one = [&](std::int64_t i, std::int64_t j) {
    const float v = src[i * srcStride + j];
    dst[j * dstStride + i] = add ? v + add[j] : v;
  };
  std::int64_t i0 = 0;
  if (simd::level() != simd::Level::scalar) {
    for (; i0 + 8 <= rows; i0 += 8) {
      std::int64_t j0 = 0;
      for (; j0 + 8 <= columns; j0 += 8) {
        transposeBlock8(src + i0 * srcStride + j0, srcStride, dst + j0 * dstStride + i0, dstStride,
                        add ? add + j0 : nullptr);
      }
      for (std::int64_t j = j0; j < columns; ++j)
        for (std::int64_t i = i0; i < i0 + 8; ++i) one(i, j);
    }
  }
  for (std::int64_t j = 0; j < columns; ++j)
    for (std::int64_t i = i0; i < rows; ++i) one(i, j);
}

// dst[i] = src[2 i] for i < n, eight at a time from pairs of vectors; a
// pair ends at src[2 i + 15], so vectors go only while that lies within the
// `readable` floats from src (the rest of the row), the others one by one.
__attribute__((target("avx2"))) void gatherEvens(const float* src, float* dst, std::int64_t n,
                                                std::int64_t readable) {
  std::int64_t i = 0;
  for (; i + 8 <= n && 2 * i + 16 <= readable; i += 8) {
    const __m256 a = _mm256_loadu_ps(src + 2 * i), b = _mm256_loadu_ps(src + 2 * i + 8);
    // [a0 a2 b0 b2 | a4 a6 b4 b6] -> [a0 a2 a4 a6 b0 b2 b4 b6]
    const __m256 evens = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    _mm256_storeu_ps(dst + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(evens), _MM_SHUFFLE(3, 1, 2, 0))));
  }
  for (; i < n; ++i) dst[i] = src[2 * i];
}

// dst[i] = src[i * stride] for i < n, with `readable` floats from src
// (at least (n - 1) stride + 1): the strided taps of one row of columns,
// stride 2 (the usual downsampling) in vectors.
void gatherStrided(const float* src, std::int64_t stride, float* dst, std::int64_t n, std::int64_t readable) {
  if (stride == 2 && simd::level() != simd::Level::scalar) {
    gatherEvens(src, dst, n, readable);
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) dst[i] = src[i * stride];
}

// Two-dimensional convolutions with constant weights, one group and at
// least a few input channels, as one packed product per kernel tap: the
// input is copied once into rows of positions by channels (padded along the
// width), so every tap of an output row is a plain strided operand of the
// packed product, with no column buffer. Undilated along the width, the
// taps of one kernel row lie side by side in those rows (position by
// position, channel by channel), so a kernel row is one product as deep as
// its taps times the channels: fewer, deeper products, each adding to the
// buffer once rather than once per tap. The work splits over pieces of
// output rows, each summed into a small buffer of its own that stays in the
// cache, and every piece is summed in the same order on any thread count.
class TapConvKernel final : public Kernel {
 public:
  // Null when the weights can't be packed (no vector level the packed
  // kernels serve).
  static std::unique_ptr<TapConvKernel> make(const ConvGeometry& g, const ConvParams& p, const float* w) {
    auto k = std::unique_ptr<TapConvKernel>(new TapConvKernel(g, p));
    const std::int64_t taps = g.kh * g.kw, cg = g.channels, mg = g.outChannels;
    // Per product: the taps it covers (a kernel row's, or one) by channels.
    const std::int64_t span = k->rowTaps_, depth = span * cg;
    std::vector<float> tap(static_cast<std::size_t>(depth * mg));
    for (std::int64_t t0 = 0; t0 < taps; t0 += span) {
      for (std::int64_t m = 0; m < mg; ++m)
        for (std::int64_t t = 0; t < span; ++t)
          for (std::int64_t c = 0; c < cg; ++c)
            tap[static_cast<std::size_t>(m * depth + t * cg + c)] = w[(m * cg + c) * taps + t0 + t];
      auto packed = PackedMatrix::pack(tap.data(), depth, true, depth, mg);
      if (!packed) return nullptr;
      k->taps_.push_back(std::move(packed));
    }
    return k;
  }

  // Whether this road serves the convolution.
  static bool serves(const ConvGeometry& g, std::size_t inputRank, const Fact* weights) {
    return inputRank == 4 && weights && weights->value && weights->value->type() == DataType::float32 && g.group == 1 &&
           g.channels >= 8 && g.outChannels >= 16 && g.kh * g.kw <= 49 &&
           weights->value->elementCount() == g.outChannels * g.channels * g.kh * g.kw;
  }

  bool usable() const { return !taps_.empty() && taps_[0]->usable(); }

  // Every image's rows at once: the blocks of all images then share out
  // over the threads together, where one image's few output rows (a deep
  // layer's) would leave some of them idle.
  std::size_t scratchBytes() const override {
    return static_cast<std::size_t>(g_.batch * g_.height * paddedWidth_ * g_.channels) * sizeof(float);
  }

  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* bias = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    float* rows = reinterpret_cast<float*>(io.scratch);
    const std::int64_t C = g_.channels, H = g_.height, W = g_.width, Wp = paddedWidth_;
    const std::int64_t plane = H * W, outPlane = g_.outHeight * g_.outWidth;
    const std::int64_t blocksPerImage = g_.outHeight * pieces_;
    // Positions by channels, zero where the width is padded.
    io.parallel.forRange(g_.batch * H, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t r = first; r < last; ++r) {
        const std::int64_t n = r / H, ih = r % H;
        if (!read_[static_cast<std::size_t>(ih)]) continue;
        float* row = rows + r * Wp * C;
        std::fill_n(row, g_.pw * C, 0.0f);
        const std::int64_t tail = Wp - g_.pw - W;
        if (tail > 0) std::fill_n(row + (g_.pw + W) * C, tail * C, 0.0f);
        float* body = row + g_.pw * C;
        // Eight channels' lines read side by side along the whole row.
        transposeFloats(x + n * C * plane + ih * W, plane, body, C, C, W, nullptr);
      }
    });
    const float* residual = p_.residual ? static_cast<const float*>(io.inputs[3]) : nullptr;
    io.parallel.forRange(g_.batch * blocksPerImage, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t b = first; b < last; ++b) {
        const std::int64_t n = b / blocksPerImage, k = b % blocksPerImage;
        const std::int64_t image = n * g_.outChannels * outPlane;
        block(k / pieces_, k % pieces_, rows + n * H * Wp * C, bias, residual ? residual + image : nullptr, y + image);
      }
    });
  }

 private:
  TapConvKernel(const ConvGeometry& g, const ConvParams& p) : g_(g), p_(p) {
    rowTaps_ = g_.dw == 1 ? g_.kw : 1;
    // The input rows some output row reads (a strided 1 x 1 reads every
    // other one): only those are laid out.
    read_.assign(static_cast<std::size_t>(g_.height), 0);
    for (std::int64_t oh = 0; oh < g_.outHeight; ++oh)
      for (std::int64_t kh = 0; kh < g_.kh; ++kh) {
        const std::int64_t ih = oh * g_.sh + kh * g_.dh - g_.ph;
        if (ih >= 0 && ih < g_.height) read_[static_cast<std::size_t>(ih)] = 1;
      }
    // Wide enough for the last output position's last tap.
    paddedWidth_ = std::max(g_.width + g_.pw, (g_.outWidth - 1) * g_.sw + (g_.kw - 1) * g_.dw + 1);
    // Pieces whose products (positions by filters) take at most half a
    // core's second-level cache, where they stay while every tap adds to
    // them (512 positions of 256 filters in 1 MiB); a few more when the rows
    // are few, so that every thread finds work.
    const std::int64_t most = std::max<std::int64_t>(
        64, simd::caches().l2 / 2 / (g_.outChannels * static_cast<std::int64_t>(sizeof(float))));
    pieces_ = (g_.outWidth + most - 1) / most;
    const std::int64_t wanted = 4 * static_cast<std::int64_t>(processCores());
    while (g_.batch * g_.outHeight * pieces_ < wanted && g_.outWidth / (pieces_ + 1) >= 24) ++pieces_;
  }

  void block(std::int64_t oh, std::int64_t piece, const float* rows, const float* bias, const float* residual,
             float* y) const {
    static const Parallel serial(1);
    const std::int64_t ow0 = g_.outWidth * piece / pieces_, ow1 = g_.outWidth * (piece + 1) / pieces_;
    const std::int64_t len = ow1 - ow0, mg = g_.outChannels, C = g_.channels;
    if (len <= 0) return;
    thread_local std::vector<float> products;
    if (products.size() < static_cast<std::size_t>(len * mg)) products.resize(static_cast<std::size_t>(len * mg));
    float* prod = products.data();
    bool summed = false;
    for (std::int64_t kh = 0; kh < g_.kh; ++kh) {
      const std::int64_t ih = oh * g_.sh + kh * g_.dh - g_.ph;
      if (ih < 0 || ih >= g_.height) continue;
      for (std::int64_t kw = 0; kw < g_.kw; kw += rowTaps_) {
        // Rows of the operand overlap when a kernel row is one product: a
        // position's taps run on into the next position's.
        const float* a = rows + (ih * paddedWidth_ + ow0 * g_.sw + kw * g_.dw) * C;
        taps_[static_cast<std::size_t>((kh * g_.kw + kw) / rowTaps_)]->multiply(len, a, g_.sw * C, prod, mg, summed,
                                                                                serial);
        summed = true;
      }
    }
    if (!summed) std::fill_n(prod, len * mg, 0.0f);
    // Back to channels by positions, sixteen positions at a time, each
    // with its filter's bias (zero without one, as before).
    const std::int64_t outPlane = g_.outHeight * g_.outWidth;
    float* base = y + oh * g_.outWidth + ow0;
    if (!bias) {
      thread_local std::vector<float> zeros;
      if (zeros.size() < static_cast<std::size_t>(mg)) zeros.assign(static_cast<std::size_t>(mg), 0.0f);
      bias = zeros.data();
    }
    for (std::int64_t i0 = 0; i0 < len; i0 += 16) {
      transposeFloats(prod + i0 * mg, mg, base + i0, outPlane, std::min<std::int64_t>(16, len - i0), mg, bias);
    }
    // The residual while these positions are still in the cache: the same
    // sums as a separate Add after the convolution.
    if (residual) {
      const float* r = residual + oh * g_.outWidth + ow0;
      for (std::int64_t m = 0; m < mg; ++m) addResidual(base + m * outPlane, r + m * outPlane, len);
    }
    if (p_.activated)
      for (std::int64_t m = 0; m < mg; ++m) applyActivation(p_, base + m * outPlane, len);
  }

  ConvGeometry g_;
  ConvParams p_;
  std::int64_t paddedWidth_ = 0, pieces_ = 1;
  std::int64_t rowTaps_ = 1;  // taps per product: a kernel row's when undilated along the width
  std::vector<char> read_;    // per input row: whether any output row reads it
  // One per kernel row (or per kernel position): its taps by channels x filters.
  std::vector<std::shared_ptr<const PackedMatrix>> taps_;
};

class ConvKernel final : public Kernel {
 public:
  ConvKernel(ConvGeometry g, ConvParams p, const Fact* weights = nullptr) : g_(g), p_(std::move(p)) {
    cg_ = g_.channels / g_.group;
    mg_ = g_.outChannels / g_.group;
    // The pointwise road reads the input with the output plane's stride, so
    // the two planes must be one: no pad at either end of an axis.
    pointwise_ = g_.kh == 1 && g_.kw == 1 && g_.sh == 1 && g_.sw == 1 && g_.ph == 0 && g_.pw == 0 &&
                 g_.outHeight == g_.height && g_.outWidth == g_.width;
    // Per plane only when every group holds one channel of several: an
    // ordinary convolution with one input channel is a product like any other.
    depthwise_ = g_.group == g_.channels && g_.channels > 1 && !pointwise_;
    // Strided runs of contiguous taps (long kernels framing a signal) are
    // copied whole, one output position per row, and multiplied transposed.
    framed_ = !pointwise_ && !depthwise_ && g_.dw == 1 && g_.sw > 1 && g_.kw >= 4;
    // A signal of one channel into many filters by a short kernel: a
    // product over its frames would be only as deep as the kernel.
    signal_ = g_.channels == 1 && g_.group == 1 && g_.height == 1 && g_.outHeight == 1 && g_.kh == 1 && g_.ph == 0 &&
              g_.dw == 1 && g_.kw <= 32 && g_.outChannels >= 8 && g_.outWidth >= 64;
    rows_ = cg_ * g_.kh * g_.kw;
    // Undilated planes a product serves badly go by output rows: strided
    // depthwise ones, and one input channel into many filters (a product
    // as deep as the kernel, its columns copied tap by tap).
    plane_ = {g_.height, g_.width, g_.outHeight, g_.outWidth, g_.kh, g_.kw, g_.sh, g_.sw, g_.ph, g_.pw};
    const bool undilated = g_.dh == 1 && g_.dw == 1 && planeconv::serves(plane_);
    planeDepthwise_ = undilated && depthwise_ && g_.sw > 1;
    planeOne_ = undilated && !depthwise_ && !pointwise_ && g_.channels == 1 && g_.group == 1 && g_.height > 1 &&
                g_.outChannels >= 8;
    reluInPlace_ = p_.activated && !p_.erfGelu && p_.activation == UnaryKind::relu;
    // Pointwise over few enough channels: the product filters by positions,
    // straight into the planes with the bias and a Relu.
    pointwiseDirect_ = pointwise_ && g_.group == 1 && pointwise::serves(g_.channels) && (!p_.activated || reluInPlace_);
    // Constant weights are packed once, transposed: the product then runs
    // over output positions (rows) by channels (columns). Too few channels
    // would leave the panels mostly empty. Kept as floats: a tile of
    // positions is short, so halves would be widened again for every few
    // rows, and a convolution's weights are small beside a model's.
    if (weights && weights->value && weights->value->type() == DataType::float32 && !depthwise_ && !planeOne_ &&
        !pointwiseDirect_ && mg_ >= 16 &&
        weights->value->elementCount() == g_.outChannels * rows_) {
      const float* w = weights->value->data<float>();
      for (std::int64_t grp = 0; grp < g_.group; ++grp) {
        auto packed = PackedMatrix::pack(w + grp * mg_ * rows_, rows_, true, rows_, mg_, 1.0f, false);
        if (!packed) {
          packed_.clear();
          break;
        }
        packed_.push_back(std::move(packed));
      }
    }
    chooseTiles();
  }

  std::size_t scratchBytes() const override {
    if (depthwise_ || pointwiseDirect_) return 0;
    return static_cast<std::size_t>(slots_ * slotFloats_) * sizeof(float);
  }

  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w = static_cast<const float*>(io.inputs[1]);
    const float* bias = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    const std::int64_t plane = g_.height * g_.width;
    const std::int64_t outPlane = g_.outHeight * g_.outWidth;
    const bool byRows = planeconv::serves(plane_);
    if (depthwise_) {
      const std::int64_t planes = g_.batch * g_.outChannels;
      io.parallel.forRange(planes, 8, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t i = first; i < last; ++i) {
          const std::int64_t n = i / g_.outChannels;
          const std::int64_t m = i % g_.outChannels;
          const std::int64_t c = m / mg_;
          if (planeDepthwise_ && byRows) {
            const std::int64_t following = i + 1 < last ? ((i + 1) / g_.outChannels * g_.channels +
                                                           (i + 1) % g_.outChannels / mg_) * plane
                                                        : -1;
            planeconv::depthwiseRows(plane_, x + (n * g_.channels + c) * plane, w + m * g_.kh * g_.kw,
                                     bias ? bias[m] : 0.0f, y + i * outPlane, 0, g_.outHeight, reluInPlace_,
                                     following < 0 ? nullptr : x + following);
            if (!reluInPlace_) applyActivation(p_, y + i * outPlane, outPlane);
            continue;
          }
          depthwisePlane(x + (n * g_.channels + c) * plane, w + m * g_.kh * g_.kw, bias ? bias[m] : 0.0f,
                         y + i * outPlane);
          applyActivation(p_, y + i * outPlane, outPlane);
        }
      });
      return;
    }
    if (signal_ && simd::level() != simd::Level::scalar) {
      runSignal(x, w, bias, y, io);
      return;
    }
    if (pointwiseDirect_ && pointwise::serves(g_.channels)) {
      // Runs of positions of every filter, shared over the threads.
      const std::int64_t run = 4 * pointwise::kPanel, runs = (outPlane + run - 1) / run;
      io.parallel.forRange(g_.batch * runs, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t r = first; r < last; ++r) {
          const std::int64_t n = r / runs, p0 = r % runs * run, p1 = std::min(outPlane, p0 + run);
          pointwise::positions(x + n * g_.channels * plane, g_.channels, outPlane, w, bias, g_.outChannels,
                               y + n * g_.outChannels * outPlane, p0, p1, reluInPlace_);
        }
      });
      return;
    }
    if (planeOne_ && byRows) {
      // Runs of output rows of every filter, shared over the threads.
      const std::int64_t rows = g_.outHeight, run = 4, runs = (rows + run - 1) / run;
      const bool around = g_.batch * g_.outChannels * outPlane * static_cast<std::int64_t>(sizeof(float)) >
                          planeconv::kAroundBytes;
      io.parallel.forRange(g_.batch * runs, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t r = first; r < last; ++r) {
          const std::int64_t n = r / runs, oh0 = r % runs * run, oh1 = std::min(rows, oh0 + run);
          float* yn = y + n * g_.outChannels * outPlane;
          planeconv::oneChannelRows(plane_, x + n * plane, w, bias, g_.outChannels, yn, oh0, oh1, reluInPlace_,
                                    around);
          if (!reluInPlace_ && p_.activated) {
            for (std::int64_t m = 0; m < g_.outChannels; ++m) {
              applyActivation(p_, yn + m * outPlane + oh0 * g_.outWidth, (oh1 - oh0) * g_.outWidth);
            }
          }
        }
      });
      return;
    }
    const bool packed = !packed_.empty() && packed_[0]->usable();
    // Tiles of output positions of every (image, group), taken in turn by
    // workers with a buffer each; with one worker the tile's product is
    // split over the threads instead.
    static const Parallel serial(1);
    const std::int64_t tilesPerPlane = (outPlane + tile_ - 1) / tile_;
    const std::int64_t jobs = g_.batch * g_.group * tilesPerPlane;
    const std::int64_t workers = spread_ ? std::min<std::int64_t>({slots_, io.parallel.threads(), jobs}) : 1;
    const Parallel& inner = workers > 1 ? serial : io.parallel;
    std::atomic<std::int64_t> next{0};
    io.parallel.forRange(workers, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t slot = first; slot < last; ++slot) {
        float* buffer = reinterpret_cast<float*>(io.scratch) + slot * slotFloats_;
        for (std::int64_t job = next++; job < jobs; job = next++) {
          const std::int64_t pair = job / tilesPerPlane;
          const std::int64_t n = pair / g_.group, grp = pair % g_.group;
          const std::int64_t o0 = (job % tilesPerPlane) * tile_;
          const std::int64_t len = std::min(tile_, outPlane - o0);
          const float* xg = x + (n * g_.channels + grp * cg_) * plane;
          float* yg = y + (n * g_.outChannels + grp * mg_) * outPlane;
          const float* b = bias ? bias + grp * mg_ : nullptr;
          if (packed) runPackedTile(xg, b, yg, grp, o0, len, buffer, inner);
          else runTile(xg, w + grp * mg_ * rows_, b, yg, o0, len, buffer, inner);
        }
      }
    });
  }

 private:
  // Floats a tile holds per output position: its taps (none when the input
  // is its own column) and, for the packed product, its channels.
  std::int64_t floatsPerPosition(bool packed) const { return (pointwise_ ? 0 : rows_) + (packed ? mg_ : 0); }

  // Tiles of about tileBytes(): the columns and products of one stay in the
  // second-level cache between being laid out, multiplied and written, and
  // the scratch no longer grows with the signal's length. With at least as
  // many tiles as cores, the cores take whole tiles (their count rounded up
  // to a multiple of the cores, so that none waits on a last one); failing
  // that, tiles are cut smaller to give every core one, down to
  // kLeastTile; below that the tiles go one after another with their
  // products split over the threads. Lengths are whole blocks of the
  // product's rows where they can be.
  void chooseTiles() {
    const std::int64_t outPlane = g_.outHeight * g_.outWidth;
    const bool packed = !packed_.empty();
    const std::int64_t perPosition = std::max<std::int64_t>(1, floatsPerPosition(packed));
    const std::int64_t cores = processCores();
    const std::int64_t planes = g_.batch * g_.group;
    const std::int64_t least = kLeastTile;
    // Whole tiles of the micro-kernel the weights are packed for.
    const std::int64_t rowBlock = PackedMatrix::tileRows();
    const std::int64_t fit = tileBytes() / (perPosition * static_cast<std::int64_t>(sizeof(float)));
    const std::int64_t budget = std::max(least, fit / rowBlock * rowBlock);
    tile_ = std::min(budget, outPlane);
    std::int64_t jobs = planes * ((outPlane + tile_ - 1) / tile_);
    spread_ = cores > 1;
    if (jobs >= cores) {
      jobs = (jobs + cores - 1) / cores * cores;
    } else {
      jobs = cores;
    }
    const std::int64_t perPlane = (jobs + planes - 1) / planes;
    const std::int64_t even = ((outPlane + perPlane - 1) / perPlane + rowBlock - 1) / rowBlock * rowBlock;
    if (even >= least || planes * ((outPlane + tile_ - 1) / tile_) >= cores) tile_ = std::min(tile_, even);
    else spread_ = false;
    jobs = planes * ((outPlane + tile_ - 1) / tile_);
    slots_ = spread_ ? std::max<std::int64_t>(1, std::min(cores, jobs)) : 1;
    // Each slot's buffer starts on a 64-byte line.
    slotFloats_ = columnFloats() + (packed ? (tile_ * mg_ + 15) / 16 * 16 : 0);
  }

  std::int64_t columnFloats() const { return pointwise_ ? 0 : (rows_ * tile_ + 15) / 16 * 16; }

  // Runs of outputs of every filter, shared over the threads.
  void runSignal(const float* x, const float* w, const float* bias, float* y, const KernelIo& io) const {
    const signalconv::Geometry s{g_.width, g_.outWidth, g_.kw, g_.sw, g_.pw, g_.outChannels};
    const std::int64_t ow = g_.outWidth, run = signalconv::kRun, runs = (ow + run - 1) / run;
    io.parallel.forRange(g_.batch * runs, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t r = first; r < last; ++r) {
        const std::int64_t n = r / runs, o0 = r % runs * run, o1 = std::min(ow, o0 + run);
        float* yn = y + n * g_.outChannels * ow;
        signalconv::outputs(s, x + n * g_.width, w, bias, yn, o0, o1);
        if (p_.activated)
          for (std::int64_t m = 0; m < g_.outChannels; ++m) applyActivation(p_, yn + m * ow + o0, o1 - o0);
      }
    });
  }

  // Positions [o0, o0 + len) of one image's group: the product with the
  // packed weights (positions x channels), written out channel by channel
  // with the bias.
  void runPackedTile(const float* xg, const float* bias, float* yg, std::int64_t grp, std::int64_t o0,
                     std::int64_t len, float* buffer, const Parallel& parallel) const {
    const std::int64_t outPlane = g_.outHeight * g_.outWidth;
    float* col = buffer;
    float* products = buffer + columnFloats();
    const PackedMatrix& w = *packed_[static_cast<std::size_t>(grp)];
    if (pointwise_) {
      w.multiply(len, xg + o0, outPlane, products, mg_, false, parallel, true);
    } else if (framed_) {
      frames(xg, col, o0, len);
      w.multiply(len, col, rows_, products, mg_, false, parallel);
    } else {
      im2col(xg, col, o0, len);
      w.multiply(len, col, len, products, mg_, false, parallel, true);
    }
    // The activation (elementwise) while the products lie side by side in
    // the cache, the bias added first: applied to the output's rows after
    // the transpose, it read them back from further out (rows a plane
    // apart share a few cache sets).
    if (p_.activated) {
      if (bias) {
        for (std::int64_t i = 0; i < len; ++i) {
          float* row = products + i * mg_;
          for (std::int64_t m = 0; m < mg_; ++m) row[m] += bias[m];
        }
      }
      applyActivation(p_, products, len * mg_);
      bias = nullptr;
    }
    // Back to channels by positions in 8 x 8 blocks: the eight rows of
    // products a block reads stay in the first-level cache.
    transposeFloats(products, mg_, yg + o0, outPlane, len, mg_, bias);
  }

  // The same positions through OpenBLAS, straight into the output.
  void runTile(const float* xg, const float* wg, const float* bias, float* yg, std::int64_t o0, std::int64_t len,
               float* buffer, const Parallel& parallel) const {
    const std::int64_t outPlane = g_.outHeight * g_.outWidth;
    float* yt = yg + o0;
    float beta = 0.0f;
    if (bias) {
      for (std::int64_t m = 0; m < mg_; ++m) std::fill_n(yt + m * outPlane, len, bias[m]);
      beta = 1.0f;
    }
    if (pointwise_) {
      gemm(false, false, mg_, len, rows_, 1.0f, wg, rows_, xg + o0, outPlane, beta, yt, outPlane, parallel);
    } else if (framed_) {
      frames(xg, buffer, o0, len);
      gemm(false, true, mg_, len, rows_, 1.0f, wg, rows_, buffer, rows_, beta, yt, outPlane, parallel);
    } else {
      im2col(xg, buffer, o0, len);
      gemm(false, false, mg_, len, rows_, 1.0f, wg, rows_, buffer, len, beta, yt, outPlane, parallel);
    }
    if (p_.activated)
      for (std::int64_t m = 0; m < mg_; ++m) applyActivation(p_, yt + m * outPlane, len);
  }

  void depthwisePlane(const float* x, const float* w, float bias, float* y) const {
    const std::int64_t ow = g_.outWidth;
    // One row at stride 1 (the one-dimensional case): taps as unaligned
    // vector loads over a padded copy.
    if (g_.height == 1 && g_.outHeight == 1 && g_.kh == 1 && g_.sw == 1 &&
        dwtime::plane(x, g_.width, w, g_.kw, g_.dw, g_.pw, bias, y, ow)) {
      return;
    }
    std::fill_n(y, g_.outHeight * ow, bias);
    if (g_.sw > 1 && g_.dw == 1) {
      // Strided: each output adds its kernel row's dot product over a
      // contiguous run of taps. The products are summed for the whole row
      // one tap at a time, in the taps' order, so the loops run over
      // outputs (vectorised) with the same sums as output by output.
      thread_local std::vector<float> sums;
      sums.resize(static_cast<std::size_t>(ow));
      float* __restrict sum = sums.data();
      const auto rowSums = [&](const float* __restrict in, const float* wk, auto stride) {
        std::fill_n(sum, ow, 0.0f);
        for (std::int64_t t = 0; t < g_.kw; ++t) {
          const float wv = wk[t];
          const std::int64_t off = t - g_.pw;
          std::int64_t lo = 0, hi = 0;
          validRange(ow, stride, off, g_.width, lo, hi);
          const float* __restrict src = in + off;
          for (std::int64_t o = lo; o < hi; ++o) sum[o] += wv * src[o * stride];
        }
      };
      for (std::int64_t oh = 0; oh < g_.outHeight; ++oh) {
        float* row = y + oh * ow;
        for (std::int64_t kh = 0; kh < g_.kh; ++kh) {
          const std::int64_t ih = oh * g_.sh + kh * g_.dh - g_.ph;
          if (ih < 0 || ih >= g_.height) continue;
          const float* in = x + ih * g_.width;
          const float* wk = w + kh * g_.kw;
          if (g_.sw == 2) rowSums(in, wk, std::integral_constant<std::int64_t, 2>{});
          else rowSums(in, wk, g_.sw);
          for (std::int64_t o = 0; o < ow; ++o) row[o] += sum[o];
        }
      }
      return;
    }
    for (std::int64_t oh = 0; oh < g_.outHeight; ++oh) {
      float* row = y + oh * ow;
      for (std::int64_t kh = 0; kh < g_.kh; ++kh) {
        const std::int64_t ih = oh * g_.sh + kh * g_.dh - g_.ph;
        if (ih < 0 || ih >= g_.height) continue;
        const float* in = x + ih * g_.width;
        for (std::int64_t kw = 0; kw < g_.kw; ++kw) {
          const float wv = w[kh * g_.kw + kw];
          const std::int64_t off = kw * g_.dw - g_.pw;
          std::int64_t lo = 0;
          std::int64_t hi = 0;
          validRange(ow, g_.sw, off, g_.width, lo, hi);
          if (g_.sw == 1) {
            const float* src = in + off;
            for (std::int64_t o = lo; o < hi; ++o) row[o] += wv * src[o];
          } else {
            for (std::int64_t o = lo; o < hi; ++o) row[o] += wv * in[o * g_.sw + off];
          }
        }
      }
    }
  }

  // col[o - o0][r] for positions [o0, o0 + len): one row per output
  // position holding its taps, copied in contiguous runs of the kernel's
  // width (dilation 1 along the width).
  void frames(const float* x, float* col, std::int64_t o0, std::int64_t len) const {
    const std::int64_t ow = g_.outWidth;
    for (std::int64_t o = o0; o < o0 + len; ++o) {
      const std::int64_t oh = o / ow;
      const std::int64_t start = (o % ow) * g_.sw - g_.pw;
      const std::int64_t t0 = std::clamp<std::int64_t>(-start, 0, g_.kw);
      const std::int64_t t1 = std::clamp<std::int64_t>(g_.width - start, t0, g_.kw);
      float* dst = col + (o - o0) * rows_;
      for (std::int64_t c = 0; c < cg_; ++c) {
        const float* in = x + c * g_.height * g_.width;
        for (std::int64_t kh = 0; kh < g_.kh; ++kh) {
          float* d = dst + (c * g_.kh + kh) * g_.kw;
          const std::int64_t ih = oh * g_.sh + kh * g_.dh - g_.ph;
          if (ih < 0 || ih >= g_.height) {
            std::fill_n(d, g_.kw, 0.0f);
            continue;
          }
          std::fill_n(d, t0, 0.0f);
          std::memcpy(d + t0, in + ih * g_.width + start + t0, static_cast<std::size_t>(t1 - t0) * sizeof(float));
          std::fill(d + t1, d + g_.kw, 0.0f);
        }
      }
    }
  }

  // col[r][o - o0] for positions [o0, o0 + len): one row of `len` per tap.
  void im2col(const float* x, float* col, std::int64_t o0, std::int64_t len) const {
    if (g_.height == 1 && g_.outHeight == 1 && g_.kh == 1 && g_.ph == 0) {
      signalColumns(x, col, o0, len);
      return;
    }
    const std::int64_t ow = g_.outWidth;
    for (std::int64_t r = 0; r < rows_; ++r) {
      const std::int64_t c = r / (g_.kh * g_.kw);
      const std::int64_t kh = (r / g_.kw) % g_.kh;
      const std::int64_t kw = r % g_.kw;
      const float* in = x + c * g_.height * g_.width;
      const std::int64_t off = kw * g_.dw - g_.pw;
      std::int64_t lo = 0;
      std::int64_t hi = 0;
      validRange(ow, g_.sw, off, g_.width, lo, hi);
      for (std::int64_t oh = o0 / ow; oh * ow < o0 + len; ++oh) {
        // Columns [a, e) of output row oh lie in the tile, from d on.
        const std::int64_t a = std::max(o0 - oh * ow, std::int64_t{0});
        const std::int64_t e = std::min(o0 + len - oh * ow, ow);
        float* d = col + r * len + (oh * ow + a - o0);
        const std::int64_t ih = oh * g_.sh + kh * g_.dh - g_.ph;
        if (ih < 0 || ih >= g_.height) {
          std::fill_n(d, e - a, 0.0f);
          continue;
        }
        const float* s = in + ih * g_.width;
        const std::int64_t l = std::clamp(lo, a, e), h = std::clamp(hi, l, e);
        std::fill_n(d, l - a, 0.0f);
        if (g_.sw == 1) {
          std::memcpy(d + (l - a), s + l + off, static_cast<std::size_t>(h - l) * sizeof(float));
        } else {
          gatherStrided(s + l * g_.sw + off, g_.sw, d + (l - a), h - l, g_.width - (l * g_.sw + off));
        }
        std::fill_n(d + (h - a), e - h, 0.0f);
      }
    }
  }

  // im2col of a 1-D signal: each tap's valid positions found once for all
  // channels, the rows (short in a tile) then plain copies or gathers.
  void signalColumns(const float* x, float* col, std::int64_t o0, std::int64_t len) const {
    for (std::int64_t kw = 0; kw < g_.kw; ++kw) {
      const std::int64_t off = kw * g_.dw - g_.pw;
      std::int64_t lo = 0, hi = 0;
      validRange(g_.outWidth, g_.sw, off, g_.width, lo, hi);
      const std::int64_t l = std::clamp(lo, o0, o0 + len), h = std::clamp(hi, l, o0 + len);
      for (std::int64_t c = 0; c < cg_; ++c) {
        float* d = col + (c * g_.kw + kw) * len;
        const float* s = x + c * g_.width;
        // A tile's run of each channel is a few lines far from the last
        // channel's: the hardware sees no stream, so the first tap's pass
        // asks for the lines of a channel well ahead (the stride-2 taps
        // of 512 channels waited on memory for 5 % of the convolution's
        // time, 2.7 % so). The later taps find them in the cache.
        if (kw == 0 && c + kPrefetchChannels < cg_ && h > l) {
          const float* row = s + kPrefetchChannels * g_.width;
          const float* p = row + l * g_.sw + off;
          const float* end = row + std::min(g_.width, (h - 1) * g_.sw + off + g_.kw);
          for (; p < end; p += 16) __builtin_prefetch(p);
          __builtin_prefetch(end - 1);
        }
        std::fill_n(d, l - o0, 0.0f);
        if (g_.sw == 1) {
          std::memcpy(d + (l - o0), s + l + off, static_cast<std::size_t>(h - l) * sizeof(float));
        } else if (h > l) {
          gatherStrided(s + l * g_.sw + off, g_.sw, d + (l - o0), h - l, g_.width - (l * g_.sw + off));
        }
        std::fill_n(d + (h - o0), o0 + len - h, 0.0f);
      }
    }
  }

  // Half a core's second-level cache: an aligner's front end (bench/
  // OnnxRuntimeBench BM_SignalConvStack) ran as fast with a quarter to the
  // whole of a 1 MiB cache, and four times it was slower. Fewer positions
  // than kLeastTile re-read the packed weights too often (a grouped kernel
  // of 128 taps over 48 channels ran 15-20 % slower with 24); more cost
  // memory where a position's taps are many (24 KiB there).
  static std::int64_t tileBytes() { return simd::caches().l2 / 2; }
  static constexpr std::int64_t kLeastTile = 48;
  // Channels ahead whose input the column copy asks for.
  static constexpr std::int64_t kPrefetchChannels = 16;

  ConvGeometry g_;
  ConvParams p_;
  std::int64_t cg_ = 1, mg_ = 1, rows_ = 1;
  bool pointwise_ = false, depthwise_ = false, framed_ = false, signal_ = false;
  planeconv::Geometry plane_;
  bool planeDepthwise_ = false, planeOne_ = false;  // by output rows (planeconv), where the processor serves it
  bool pointwiseDirect_ = false;                    // pointwise by filters x positions (pointwise), where served
  bool reluInPlace_ = false;                        // the activation is a Relu the row kernels apply
  std::int64_t tile_ = 1, slots_ = 1, slotFloats_ = 0;  // positions per tile, workers, floats per worker
  bool spread_ = false;                                  // workers take whole tiles
  std::vector<std::shared_ptr<const PackedMatrix>> packed_;  // per group, constant weights only
};

// ------------------------------------------------------------ three spatial axes

// Volumes (depth, height, width) take the plain road: columns for every
// kernel position, then one product per group. Lengths of fewer axes are
// padded with ones in front.
struct VolumeGeometry {
  std::int64_t batch = 1, channels = 0, outChannels = 0, group = 1;
  std::int64_t in[3] = {1, 1, 1}, out[3] = {1, 1, 1}, k[3] = {1, 1, 1}, s[3] = {1, 1, 1}, d[3] = {1, 1, 1},
               p[3] = {0, 0, 0};
  std::int64_t inVolume() const { return in[0] * in[1] * in[2]; }
  std::int64_t outVolume() const { return out[0] * out[1] * out[2]; }
  std::int64_t kernelVolume() const { return k[0] * k[1] * k[2]; }
};

VolumeGeometry volumeOf(const ConvParams& p, const Shape& in, const Shape& out) {
  VolumeGeometry g;
  g.batch = in[0];
  g.channels = in[1];
  g.outChannels = out[1];
  g.group = p.group;
  const std::size_t n = in.size() - 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = 3 - n + i;
    g.in[j] = in[i + 2];
    g.out[j] = out[i + 2];
    g.k[j] = p.kernel[i];
    g.s[j] = p.strides[i];
    g.d[j] = p.dilations[i];
    g.p[j] = p.pads[i];
  }
  return g;
}

class VolumeConvKernel final : public Kernel {
 public:
  VolumeConvKernel(VolumeGeometry g, ConvParams p) : g_(g), p_(std::move(p)) {
    cg_ = g_.channels / g_.group;
    mg_ = g_.outChannels / g_.group;
    rows_ = cg_ * g_.kernelVolume();
  }
  std::size_t scratchBytes() const override {
    return static_cast<std::size_t>(rows_) * static_cast<std::size_t>(g_.outVolume()) * sizeof(float);
  }
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w = static_cast<const float*>(io.inputs[1]);
    const float* bias = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    float* col = reinterpret_cast<float*>(io.scratch);
    const std::int64_t inVol = g_.inVolume(), outVol = g_.outVolume(), kVol = g_.kernelVolume();
    for (std::int64_t n = 0; n < g_.batch; ++n) {
      for (std::int64_t grp = 0; grp < g_.group; ++grp) {
        const float* xg = x + (n * g_.channels + grp * cg_) * inVol;
        io.parallel.forRange(rows_, 4, [&](std::int64_t first, std::int64_t last) {
          for (std::int64_t r = first; r < last; ++r) {
            const std::int64_t c = r / kVol, kk = r % kVol;
            const std::int64_t k0 = kk / (g_.k[1] * g_.k[2]), k1 = (kk / g_.k[2]) % g_.k[1], k2 = kk % g_.k[2];
            const float* in = xg + c * inVol;
            float* dst = col + r * outVol;
            for (std::int64_t o0 = 0; o0 < g_.out[0]; ++o0) {
              const std::int64_t i0 = o0 * g_.s[0] + k0 * g_.d[0] - g_.p[0];
              for (std::int64_t o1 = 0; o1 < g_.out[1]; ++o1) {
                const std::int64_t i1 = o1 * g_.s[1] + k1 * g_.d[1] - g_.p[1];
                float* row = dst + (o0 * g_.out[1] + o1) * g_.out[2];
                if (i0 < 0 || i0 >= g_.in[0] || i1 < 0 || i1 >= g_.in[1]) {
                  std::fill_n(row, g_.out[2], 0.0f);
                  continue;
                }
                const float* src = in + (i0 * g_.in[1] + i1) * g_.in[2];
                for (std::int64_t o2 = 0; o2 < g_.out[2]; ++o2) {
                  const std::int64_t i2 = o2 * g_.s[2] + k2 * g_.d[2] - g_.p[2];
                  row[o2] = i2 >= 0 && i2 < g_.in[2] ? src[i2] : 0.0f;
                }
              }
            }
          }
        });
        float* yg = y + (n * g_.outChannels + grp * mg_) * outVol;
        float beta = 0.0f;
        if (bias) {
          for (std::int64_t m = 0; m < mg_; ++m) std::fill_n(yg + m * outVol, outVol, bias[grp * mg_ + m]);
          beta = 1.0f;
        }
        gemm(false, false, mg_, outVol, rows_, 1.0f, w + grp * mg_ * rows_, rows_, col, outVol, beta, yg, outVol,
             io.parallel);
        applyActivation(p_, yg, mg_ * outVol);
      }
    }
  }

 private:
  VolumeGeometry g_;
  ConvParams p_;
  std::int64_t cg_ = 1, mg_ = 1, rows_ = 1;
};

// Transposed: col = W^T x, one row per (output channel, kernel position),
// then each row is added into the output positions it reaches.
class VolumeConvTransposeKernel final : public Kernel {
 public:
  VolumeConvTransposeKernel(VolumeGeometry g, std::int64_t cg, std::int64_t mg) : g_(g), cg_(cg), mg_(mg) {
    rows_ = mg_ * g_.kernelVolume();
  }
  std::size_t scratchBytes() const override {
    return static_cast<std::size_t>(rows_) * static_cast<std::size_t>(g_.inVolume()) * sizeof(float);
  }
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w = static_cast<const float*>(io.inputs[1]);
    const float* bias = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    float* col = reinterpret_cast<float*>(io.scratch);
    const std::int64_t inVol = g_.inVolume(), outVol = g_.outVolume(), kVol = g_.kernelVolume();
    for (std::int64_t n = 0; n < g_.batch; ++n) {
      for (std::int64_t grp = 0; grp < g_.group; ++grp) {
        const float* xg = x + (n * g_.channels + grp * cg_) * inVol;
        float* yg = y + (n * g_.outChannels + grp * mg_) * outVol;
        gemm(true, false, rows_, inVol, cg_, 1.0f, w + grp * cg_ * rows_, rows_, xg, inVol, 0.0f, col, inVol,
             io.parallel);
        // Output channels are independent: one task each.
        io.parallel.forRange(mg_, 1, [&](std::int64_t first, std::int64_t last) {
          for (std::int64_t m = first; m < last; ++m) {
            float* ym = yg + m * outVol;
            std::fill_n(ym, outVol, bias ? bias[grp * mg_ + m] : 0.0f);
            for (std::int64_t kk = 0; kk < kVol; ++kk) {
              const std::int64_t k0 = kk / (g_.k[1] * g_.k[2]), k1 = (kk / g_.k[2]) % g_.k[1], k2 = kk % g_.k[2];
              const float* c = col + (m * kVol + kk) * inVol;
              for (std::int64_t i0 = 0; i0 < g_.in[0]; ++i0) {
                const std::int64_t o0 = i0 * g_.s[0] + k0 * g_.d[0] - g_.p[0];
                if (o0 < 0 || o0 >= g_.out[0]) continue;
                for (std::int64_t i1 = 0; i1 < g_.in[1]; ++i1) {
                  const std::int64_t o1 = i1 * g_.s[1] + k1 * g_.d[1] - g_.p[1];
                  if (o1 < 0 || o1 >= g_.out[1]) continue;
                  float* row = ym + (o0 * g_.out[1] + o1) * g_.out[2];
                  const float* src = c + (i0 * g_.in[1] + i1) * g_.in[2];
                  for (std::int64_t i2 = 0; i2 < g_.in[2]; ++i2) {
                    const std::int64_t o2 = i2 * g_.s[2] + k2 * g_.d[2] - g_.p[2];
                    if (o2 >= 0 && o2 < g_.out[2]) row[o2] += src[i2];
                  }
                }
              }
            }
          }
        });
      }
    }
  }

 private:
  VolumeGeometry g_;
  std::int64_t cg_, mg_, rows_;
};

// The residual sum and the activation after any other road: the
// convolution first, then both over the whole output.
class ResidualConvKernel final : public Kernel {
 public:
  ResidualConvKernel(std::unique_ptr<Kernel> conv, ConvParams p, std::int64_t count)
      : conv_(std::move(conv)), p_(std::move(p)), count_(count) {}
  std::size_t scratchBytes() const override { return conv_->scratchBytes(); }
  void run(const KernelIo& io) const override {
    conv_->run(io);
    float* y = static_cast<float*>(io.outputs[0]);
    const float* r = static_cast<const float*>(io.inputs[3]);
    io.parallel.forRange(count_, 1 << 14, [&](std::int64_t first, std::int64_t last) {
      addResidual(y + first, r + first, last - first);
      applyActivation(p_, y + first, last - first);
    });
  }

 private:
  std::unique_ptr<Kernel> conv_;
  ConvParams p_;
  std::int64_t count_;
};

class ConvOp final : public Op {
 public:
  explicit ConvOp(ConvParams params) : params_(std::move(params)) {}
  std::string_view type() const override { return "Conv"; }
  const ConvParams& params() const { return params_; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0])) || !isFloating(typeOf(inputs[1]))) unsupported("Conv of integers");
    const DimShape& x = shapeOf(inputs[0]);
    const DimShape& w = shapeOf(inputs[1]);
    if (x.size() < 3) failNode("Conv needs a batch, channel and spatial axes");
    const std::size_t spatial = x.size() - 2;
    const ConvParams p = complete(params_, spatial, w);
    if (!w[0].isConstant() || !w[1].isConstant()) failNode("the weights' shape is not fixed");
    if (w[0].value() % p.group != 0) failNode("output channels do not divide into the groups");
    if (x[1].isConstant() && x[1].value() != w[1].value() * p.group) {
      failNode("input channels " + std::to_string(x[1].value()) + " do not match weights for " +
               std::to_string(w[1].value() * p.group));
    }
    if (inputs.size() > 2 && !inputs[2].absent) {
      const DimShape& b = shapeOf(inputs[2]);
      if (b.size() != 1 || !provablyEqual(b[0], w[0])) failNode("the bias must have one value per output channel");
    }
    DimShape out{x[0], w[0]};
    for (std::size_t i = 0; i < spatial; ++i) out.push_back(convOutput(p, i, x[i + 2], spatial));
    if (params_.residual) {
      if (inputs.size() != 4 || inputs[3].absent || typeOf(inputs[3]) != DataType::float32 ||
          typeOf(inputs[0]) != DataType::float32)
        failNode("the residual convolution takes a float32 sum of its output's shape");
      const DimShape& r = shapeOf(inputs[3]);
      bool same = r.size() == out.size();
      for (std::size_t i = 0; same && i < r.size(); ++i) same = provablyEqual(r[i], out[i]);
      if (!same) failNode("the residual must have the convolution's output shape");
    }
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape w = concreteShape(inputs[1]);
    ConvParams p = complete(params_, x.size() - 2, dimsOf(w));
    resolveConvPads(p, Shape(x.begin() + 2, x.end()));
    if (x.size() == 5) return std::make_unique<VolumeConvKernel>(volumeOf(p, x, concreteShape(outputs[0])), p);
    const ConvGeometry g = geometryOf(p, x, w, concreteShape(outputs[0]));
    // A pointwise one the direct product serves is left to it: the taps'
    // road would lay the input out as positions by channels and back.
    const bool direct = g.kh == 1 && g.kw == 1 && g.sh == 1 && g.sw == 1 && g.ph == 0 && g.pw == 0 &&
                        g.outHeight == g.height && g.outWidth == g.width && g.group == 1 && !p.residual &&
                        pointwise::serves(g.channels) &&
                        (!p.activated || (!p.erfGelu && p.activation == UnaryKind::relu));
    if (!direct && TapConvKernel::serves(g, x.size(), &inputs[1])) {
      auto taps = TapConvKernel::make(g, p, inputs[1].value->data<float>());
      if (taps && taps->usable()) return taps;
    }
    if (p.residual) {
      // The other roads write the convolution alone; the sum and the
      // activation follow.
      ConvParams plain = p;
      plain.residual = false;
      plain.activated = false;
      const Shape y = concreteShape(outputs[0]);
      std::int64_t count = 1;
      for (const std::int64_t e : y) count *= e;
      return std::make_unique<ResidualConvKernel>(std::make_unique<ConvKernel>(g, plain, &inputs[1]), p, count);
    }
    return std::make_unique<ConvKernel>(g, p, &inputs[1]);
  }

  StreamDecision stream(const StreamContext& c) const override;

 private:
  ConvParams params_;
};

// ------------------------------------------------------------ streaming form

// The input's past frames along the streaming axis are kept; each run
// convolves them with the new frames, with no padding along that axis.
// With one row before the axis the frames lie in a line twice the window
// long that the window slides along, so a run copies only its new frames
// and, once the line is used up, the held ones back to its start; with
// several rows each run assembles the window from the held frames.
class StreamConvKernel final : public Kernel {
 public:
  StreamConvKernel(std::unique_ptr<Kernel> conv, Shape window, int axis, std::int64_t held, std::int64_t validFrom)
      : conv_(std::move(conv)), window_(std::move(window)), axis_(axis), held_(held), validFrom_(validFrom) {
    outer_ = 1;
    inner_ = 1;
    for (int i = 0; i < axis_; ++i) outer_ *= window_[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis_) + 1; i < window_.size(); ++i) inner_ *= window_[i];
    pulse_ = window_[static_cast<std::size_t>(axis_)] - held_;
    windowBytes_ = static_cast<std::size_t>(elementCount(window_)) * sizeof(float);
    // The line doubles the held frames' memory: only where that stays small.
    sliding_ = outer_ == 1 && held_ > 0 && windowBytes_ <= kMaxSlidingBytes;
    line_ = sliding_ ? 2 * (held_ + pulse_) : held_;
  }
  std::size_t stateBytes() const override { return 64 + static_cast<std::size_t>(outer_ * line_ * inner_) * sizeof(float); }
  std::size_t scratchBytes() const override {
    return (sliding_ ? 0 : (windowBytes_ + 63) / 64 * 64) + conv_->scratchBytes();
  }
  void resetState(std::byte* state) const override { std::memset(state, 0, stateBytes()); }

  void run(const KernelIo& io) const override {
    if (sliding_) {
      slide(io);
      return;
    }
    auto* position = reinterpret_cast<std::int64_t*>(io.state);
    float* past = reinterpret_cast<float*>(io.state + 64);
    float* window = reinterpret_cast<float*>(io.scratch);
    const float* x = static_cast<const float*>(io.inputs[0]);
    const std::int64_t total = held_ + pulse_;
    for (std::int64_t o = 0; o < outer_; ++o) {
      float* wrow = window + o * total * inner_;
      float* prow = past + o * held_ * inner_;
      std::memcpy(wrow, prow, static_cast<std::size_t>(held_ * inner_) * sizeof(float));
      takeNewFrames(wrow + held_ * inner_, x + o * pulse_ * inner_, *position);
      std::memcpy(prow, wrow + pulse_ * inner_, static_cast<std::size_t>(held_ * inner_) * sizeof(float));
    }
    *position += pulse_;
    const void* inputs[3] = {window, io.inputs[1], io.inputs[2]};
    KernelIo inner{inputs, io.outputs, io.scratch + (windowBytes_ + 63) / 64 * 64, nullptr, io.parallel};
    conv_->run(inner);
  }

 private:
  static constexpr std::size_t kMaxSlidingBytes = std::size_t{1} << 20;

  // Frames from before the signal started are the zero padding.
  void takeNewFrames(float* dst, const float* x, std::int64_t position) const {
    for (std::int64_t j = 0; j < pulse_; ++j) {
      if (position + j < validFrom_) {
        std::fill_n(dst + j * inner_, inner_, 0.0f);
      } else {
        std::memcpy(dst + j * inner_, x + j * inner_, static_cast<std::size_t>(inner_) * sizeof(float));
      }
    }
  }

  // State: the position, then the window's start in the line, then the line.
  void slide(const KernelIo& io) const {
    auto* position = reinterpret_cast<std::int64_t*>(io.state);
    auto* start = position + 1;
    float* line = reinterpret_cast<float*>(io.state + 64);
    const std::int64_t total = held_ + pulse_;
    if (*start + total > line_) {
      std::memmove(line, line + *start * inner_, static_cast<std::size_t>(held_ * inner_) * sizeof(float));
      *start = 0;
    }
    float* window = line + *start * inner_;
    takeNewFrames(window + held_ * inner_, static_cast<const float*>(io.inputs[0]), *position);
    *position += pulse_;
    *start += pulse_;
    const void* inputs[3] = {window, io.inputs[1], io.inputs[2]};
    KernelIo inner{inputs, io.outputs, io.scratch, nullptr, io.parallel};
    conv_->run(inner);
  }

  std::unique_ptr<Kernel> conv_;
  Shape window_;
  int axis_;
  std::int64_t held_, validFrom_;
  std::int64_t outer_ = 1, inner_ = 1, pulse_ = 1;
  std::int64_t line_ = 0;
  bool sliding_ = false;
  std::size_t windowBytes_ = 0;
};

// A convolution whose every filter takes one input channel at one tap
// along the streaming axis, with a weight of one, and nothing across the
// other axes (delay lines, a window's frames as channels): its outputs are
// those frames of the window, copied, which are the sums of the products
// it would make, x times one and zeros.
class FrameSelectKernel final : public Kernel {
 public:
  // source[o]: the input channel and the window's frame filter o takes.
  FrameSelectKernel(std::vector<std::pair<std::int64_t, std::int64_t>> source, std::int64_t batch,
                    std::int64_t channels, std::int64_t length, std::int64_t pulse, std::int64_t inner)
      : source_(std::move(source)), batch_(batch), channels_(channels), length_(length), pulse_(pulse),
        inner_(inner) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    const std::int64_t outChannels = static_cast<std::int64_t>(source_.size());
    const std::size_t bytes = static_cast<std::size_t>(pulse_ * inner_) * sizeof(float);
    for (std::int64_t n = 0; n < batch_; ++n) {
      for (std::int64_t o = 0; o < outChannels; ++o) {
        const auto [c, frame] = source_[static_cast<std::size_t>(o)];
        std::memcpy(y + (n * outChannels + o) * pulse_ * inner_,
                    x + ((n * channels_ + c) * length_ + frame) * inner_, bytes);
      }
    }
  }

  // The sources, where the convolution over `window` is such a selection.
  static std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> sources(const ConvParams& p,
                                                                                  std::span<const Fact> inputs,
                                                                                  int axis) {
    if (p.group != 1 || p.activated || p.residual || p.erfGelu) return std::nullopt;
    if (inputs.size() > 2 && !inputs[2].absent) return std::nullopt;
    const Fact& weights = inputs[1];
    if (!weights.value || weights.value->type() != DataType::float32) return std::nullopt;
    const Shape w = weights.value->shape();
    const std::size_t spatial = w.size() - 2;
    const std::size_t along = static_cast<std::size_t>(axis - 2);
    for (std::size_t i = 0; i < spatial; ++i) {
      if (p.strides[i] != 1) return std::nullopt;
      if (i != along && (w[i + 2] != 1 || p.pads[i] != 0 || p.pads[i + spatial] != 0)) return std::nullopt;
    }
    const std::int64_t taps = w[along + 2];
    const std::int64_t per = w[1] * taps;
    const float* v = weights.value->data<float>();
    std::vector<std::pair<std::int64_t, std::int64_t>> source;
    for (std::int64_t o = 0; o < w[0]; ++o) {
      std::int64_t at = -1;
      for (std::int64_t j = 0; j < per; ++j) {
        const float e = v[o * per + j];
        if (e == 0.0f && !std::signbit(e)) continue;
        if (e != 1.0f || at >= 0) return std::nullopt;
        at = j;
      }
      if (at < 0) return std::nullopt;
      source.emplace_back(at / taps, at % taps * p.dilations[along]);
    }
    return source;
  }

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> source_;
  std::int64_t batch_, channels_, length_, pulse_, inner_;
};

class StreamConvOp final : public Op {
 public:
  // `conv` has no padding along `axis`; `held` past frames join each run.
  StreamConvOp(ConvParams conv, int axis, std::int64_t held, std::int64_t validFrom)
      : conv_(std::move(conv)), axis_(axis), held_(held), validFrom_(validFrom) {}
  std::string_view type() const override { return "StreamConv"; }
  bool isStateful() const override { return true; }
  const ConvParams& params() const { return conv_; }
  OpPtr withParams(ConvParams p) const { return std::make_shared<StreamConvOp>(std::move(p), axis_, held_, validFrom_); }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    std::vector<Fact> window(inputs.begin(), inputs.end());
    window[0].shape = widened(shapeOf(inputs[0]));
    window[0].value.reset();
    return ConvOp(conv_).infer(window);
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    std::vector<Fact> window(inputs.begin(), inputs.end());
    window[0].shape = widened(shapeOf(inputs[0]));
    window[0].value.reset();
    const Shape shape = concreteShape(window[0]);
    // The selection copies whole frames: streamed along the first spatial axis only.
    if (auto source = axis_ == 2 ? FrameSelectKernel::sources(conv_, window, axis_) : std::nullopt) {
      std::int64_t inner = 1;
      for (std::size_t i = static_cast<std::size_t>(axis_) + 1; i < shape.size(); ++i) inner *= shape[i];
      const std::int64_t length = shape[static_cast<std::size_t>(axis_)];
      auto select = std::make_unique<FrameSelectKernel>(std::move(*source), shape[0], shape[1], length,
                                                        length - held_, inner);
      return std::make_unique<StreamConvKernel>(std::move(select), shape, axis_, held_, validFrom_);
    }
    return std::make_unique<StreamConvKernel>(ConvOp(conv_).compile(window, outputs), shape, axis_, held_, validFrom_);
  }

 private:
  DimShape widened(DimShape s) const {
    s[static_cast<std::size_t>(axis_)] = s[static_cast<std::size_t>(axis_)] + Dim(held_);
    return s;
  }
  ConvParams conv_;
  int axis_;
  std::int64_t held_, validFrom_;
};

StreamDecision ConvOp::stream(const StreamContext& c) const {
  if (params_.residual) rejectStreaming("the residual convolution is not streamed");
  for (std::size_t i = 1; i < c.streams.size(); ++i) {
    if (c.streams[i].streamed()) rejectStreaming("the convolution's weights change along the streaming axis");
  }
  const int axis = c.streams[0].axis;
  if (axis == 0) return StreamDecision::frameLocal();
  if (axis == 1) rejectStreaming("the convolution sums over the streaming axis (its channels)");
  const DimShape& x = shapeOf(c.inputs[0]);
  const std::size_t spatial = x.size() - 2;
  ConvParams p = complete(params_, spatial, shapeOf(c.inputs[1]));
  const std::size_t i = static_cast<std::size_t>(axis - 2);
  if (p.strides[i] != 1) rejectStreaming("the convolution strides along the streaming axis");
  if (p.autoPad == AutoPad::sameUpper || p.autoPad == AutoPad::sameLower) {
    // With stride 1 the padding does not depend on the length.
    for (std::size_t k = 0; k < spatial; ++k) {
      if (k != i && !x[k + 2].isConstant()) rejectStreaming("the padding depends on an unknown length");
    }
    Shape lengths;
    for (std::size_t k = 0; k < spatial; ++k) lengths.push_back(k == i ? 1 : x[k + 2].value());
    resolveConvPads(p, lengths);
  } else if (p.autoPad == AutoPad::valid) {
    std::fill(p.pads.begin(), p.pads.end(), 0);
    p.autoPad = AutoPad::notSet;
  }
  const std::int64_t before = p.pads[i];
  const std::int64_t reach = span(p, i) - 1;
  if (reach == 0 && before == 0) return StreamDecision::frameLocal();
  // Frames the output lags its input by; a convolution that pads more than
  // it looks back needs its input delayed first.
  const std::int64_t lag = c.delay - before + reach;
  const std::int64_t extra = lag < 0 ? -lag : 0;
  p.pads[i] = 0;
  p.pads[i + spatial] = 0;
  StreamDecision d;
  d.replace = true;
  std::vector<StreamArg> args{StreamArg::input(0), StreamArg::input(1)};
  if (c.inputs.size() > 2 && !c.inputs[2].absent) args.push_back(StreamArg::input(2));
  if (extra > 0) {
    d.steps.push_back({makeDelayLineOp(axis, extra), {StreamArg::input(0)}});
    args[0] = StreamArg::previous();
  }
  d.steps.push_back({std::make_shared<StreamConvOp>(p, axis, reach, c.delay + extra), args});
  d.outputDelays = {c.delay + extra - before + reach};
  return d;
}

// ------------------------------------------------------------ ConvTranspose

class ConvTransposeKernel final : public Kernel {
 public:
  ConvTransposeKernel(ConvGeometry g, std::int64_t cg, std::int64_t mg) : g_(g), cg_(cg), mg_(mg) {
    rows_ = mg_ * g_.kh * g_.kw;
  }
  std::size_t scratchBytes() const override {
    return static_cast<std::size_t>(rows_ * g_.height * g_.width) * sizeof(float);
  }
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w = static_cast<const float*>(io.inputs[1]);
    const float* bias = static_cast<const float*>(io.inputs[2]);
    float* y = static_cast<float*>(io.outputs[0]);
    float* col = reinterpret_cast<float*>(io.scratch);
    const std::int64_t plane = g_.height * g_.width;
    const std::int64_t outPlane = g_.outHeight * g_.outWidth;
    for (std::int64_t n = 0; n < g_.batch; ++n) {
      for (std::int64_t grp = 0; grp < g_.group; ++grp) {
        const float* xg = x + (n * g_.channels + grp * cg_) * plane;
        const float* wg = w + grp * cg_ * rows_;
        float* yg = y + (n * g_.outChannels + grp * mg_) * outPlane;
        // col = W^T x: one row per (output channel, kernel position).
        gemm(true, false, rows_, plane, cg_, 1.0f, wg, rows_, xg, plane, 0.0f, col, plane, io.parallel);
        for (std::int64_t m = 0; m < mg_; ++m) {
          float* ym = yg + m * outPlane;
          std::fill_n(ym, outPlane, bias ? bias[grp * mg_ + m] : 0.0f);
          for (std::int64_t kh = 0; kh < g_.kh; ++kh) {
            for (std::int64_t kw = 0; kw < g_.kw; ++kw) {
              const float* c = col + ((m * g_.kh + kh) * g_.kw + kw) * plane;
              for (std::int64_t ih = 0; ih < g_.height; ++ih) {
                const std::int64_t oh = ih * g_.sh + kh * g_.dh - g_.ph;
                if (oh < 0 || oh >= g_.outHeight) continue;
                float* row = ym + oh * g_.outWidth;
                const float* src = c + ih * g_.width;
                for (std::int64_t iw = 0; iw < g_.width; ++iw) {
                  const std::int64_t o = iw * g_.sw + kw * g_.dw - g_.pw;
                  if (o >= 0 && o < g_.outWidth) row[o] += src[iw];
                }
              }
            }
          }
        }
      }
    }
  }

 private:
  ConvGeometry g_;
  std::int64_t cg_, mg_, rows_;
};

class ConvTransposeOp final : public Op {
 public:
  explicit ConvTransposeOp(ConvParams params) : params_(std::move(params)) {}
  std::string_view type() const override { return "ConvTranspose"; }

  // Pads completed from output_shape or auto_pad, for input lengths.
  ConvParams resolved(const ConvParams& base, const std::vector<Dim>& in, bool& known) const {
    ConvParams p = base;
    const std::size_t n = in.size();
    known = true;
    const bool fromShape = !p.outputShape.empty();
    if (fromShape && p.outputShape.size() != n) failNode("output_shape has the wrong length");
    if (!fromShape && (p.autoPad == AutoPad::notSet || p.autoPad == AutoPad::valid)) {
      if (p.autoPad == AutoPad::valid) std::fill(p.pads.begin(), p.pads.end(), 0);
      return p;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!in[i].isConstant()) {
        known = false;
        return p;
      }
      const std::int64_t full = p.strides[i] * (in[i].value() - 1) + p.outputPadding[i] + span(p, i);
      const std::int64_t target = fromShape ? p.outputShape[i] : in[i].value() * p.strides[i];
      const std::int64_t total = full - target;
      if (total < 0 && !fromShape) failNode("negative padding");
      const std::int64_t half = total / 2;
      if (total < 0) {
        // A longer output than the input reaches: zeros at the end.
        p.pads[i] = 0;
        p.pads[i + n] = total;
      } else if (p.autoPad == AutoPad::sameUpper) {
        p.pads[i] = half;
        p.pads[i + n] = total - half;
      } else {
        p.pads[i] = total - half;
        p.pads[i + n] = half;
      }
    }
    return p;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("ConvTranspose of integers");
    const DimShape& x = shapeOf(inputs[0]);
    const DimShape& w = shapeOf(inputs[1]);
    if (x.size() < 3) failNode("ConvTranspose needs a batch, channel and spatial axes");
    const std::size_t spatial = x.size() - 2;
    ConvParams p = complete(params_, spatial, w);
    if (!w[0].isConstant() || !w[1].isConstant()) failNode("the weights' shape is not fixed");
    if (x[1].isConstant() && x[1].value() != w[0].value()) failNode("input channels do not match the weights");
    if (w[0].value() % p.group != 0) failNode("input channels do not divide into the groups");
    bool known = true;
    const std::vector<Dim> lengths(x.begin() + 2, x.end());
    p = resolved(p, lengths, known);
    DimShape out{x[0], Dim(w[1].value() * p.group)};
    for (std::size_t i = 0; i < spatial; ++i) {
      if (!known) {
        out.push_back(Dim::unknown());
        continue;
      }
      const Dim o = (x[i + 2] - Dim(1)) * Dim(p.strides[i]) + Dim(p.outputPadding[i] + span(p, i) - p.pads[i] - p.pads[i + spatial]);
      if (o.isConstant() && o.value() < 0) failNode("the output would be empty");
      out.push_back(o);
    }
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape w = concreteShape(inputs[1]);
    ConvParams p = complete(params_, x.size() - 2, dimsOf(w));
    bool known = true;
    p = resolved(p, std::vector<Dim>(x.begin() + 2, x.end()), known);
    const Shape out = concreteShape(outputs[0]);
    if (x.size() == 5) return std::make_unique<VolumeConvTransposeKernel>(volumeOf(p, x, out), x[1] / p.group, w[1]);
    ConvGeometry g = geometryOf(p, x, w, out);
    return std::make_unique<ConvTransposeKernel>(g, x[1] / p.group, w[1]);
  }

  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("the weights change along the streaming axis");
    }
    const int axis = c.streams[0].axis;
    if (axis == 0) return StreamDecision::frameLocal();
    if (axis == 1) rejectStreaming("the transposed convolution sums over the streaming axis");
    const std::size_t spatial = static_cast<std::size_t>(c.inputs[0].rank() - 2);
    const ConvParams p = complete(params_, spatial, shapeOf(c.inputs[1]));
    const std::size_t i = static_cast<std::size_t>(axis - 2);
    if (p.kernel[i] != 1 || p.strides[i] != 1 || p.pads[i] != 0 || p.pads[i + spatial] != 0 ||
        p.outputPadding[i] != 0 || !p.outputShape.empty() || p.autoPad != AutoPad::notSet) {
      rejectStreaming("the transposed convolution spreads frames along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  ConvParams params_;
};


// ------------------------------------------------------------ a subsampling's first two layers

// One input channel into many filters, then each filter's plane through a
// depthwise filter of its own, both strided: the first one's rows go to a
// ring of as many rows of every filter as the second's kernel is tall, and
// the second reads them from there while they are in the cache. The
// first's output (256 planes of 751 x 64, 49 MB, for a 15 s window) is
// never written to memory and read back. Each value is the sum the two
// convolutions give one after the other, taken in the same order.
class ConvPairKernel final : public Kernel {
 public:
  ConvPairKernel(std::int64_t batch, std::int64_t filters, planeconv::Geometry first, bool firstRelu,
                 planeconv::Geometry second, bool secondRelu)
      : batch_(batch), filters_(filters), first_(first), second_(second), firstRelu_(firstRelu),
        secondRelu_(secondRelu) {
    // Each middle row with the zeros the depthwise kernel reads about it
    // (in place of masked loads), its values from a line's start.
    const planeconv::RowPads pads = planeconv::rowPads(second_);
    lead_ = (pads.before + 15) / 16 * 16;
    rowFloats_ = (lead_ + second_.width + pads.after + 15) / 16 * 16;
    // A row's outputs go to a line or two of each of a group's planes: the
    // lines read in for ownership before each store (many streams, which
    // the core's prefetching serves badly) took half the pair's time (20
    // against 11 ms for 256 planes of 376 x 32 on one Zen 3 core), so
    // outputs larger than the core's caches are stored past them.
    around_ = batch * filters * second_.outHeight * second_.outWidth * static_cast<std::int64_t>(sizeof(float)) >
              2 * simd::caches().l2;
  }

  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* w1 = static_cast<const float*>(io.inputs[1]);
    const float* b1 = static_cast<const float*>(io.inputs[2]);
    const float* w2 = static_cast<const float*>(io.inputs[3]);
    const float* b2 = static_cast<const float*>(io.inputs[4]);
    float* y = static_cast<float*>(io.outputs[0]);
    // Chunks of rows, and in each, groups of filters through every row,
    // so that a row's outputs go to few planes (pages) at a time and its
    // ring stays near the core; the input rows a chunk reads are split
    // once for all its groups. Each chunk computes the middle rows it
    // reads (the one shared with the chunk before it again); with several
    // threads, as many chunks as threads or a multiple of them.
    const std::int64_t rows = second_.outHeight, threads = std::max<std::int64_t>(io.parallel.threads(), 1);
    const std::int64_t wanted = std::max(threads, (rows + kChunkRows - 1) / kChunkRows);
    const std::int64_t chunks = std::min(rows, (wanted + threads - 1) / threads * threads);
    const std::int64_t inPlane = first_.height * first_.width, outPlane = second_.outHeight * second_.outWidth;
    io.parallel.forRange(batch_ * chunks, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t r = first; r < last; ++r) {
        const std::int64_t n = r / chunks, chunk = r % chunks;
        runChunk(x + n * inPlane, w1, b1, w2, b2, y + n * filters_ * outPlane, rows * chunk / chunks,
                 rows * (chunk + 1) / chunks);
      }
    });
  }

 private:
  // Filters of a group: four of the first kernel's blocks of six.
  static constexpr std::int64_t kGroup = 24;
  // Output rows of a chunk: 32 read 131 input rows of a subsampling's
  // first layer (75 KB split), and compute 65 middle rows where 64 would do.
  static constexpr std::int64_t kChunkRows = 32;

  void runChunk(const float* x, const float* w1, const float* b1, const float* w2, const float* b2, float* y,
                std::int64_t oh0, std::int64_t oh1) const {
    // The middle rows [ih0, ih1) the chunk reads, and the input rows those read.
    const std::int64_t ih0 = std::max<std::int64_t>(0, oh0 * second_.sh - second_.ph);
    const std::int64_t ih1 = std::min(second_.height, (oh1 - 1) * second_.sh + second_.kh - second_.ph);
    planeconv::SplitRows split(first_, x, std::max<std::int64_t>(1, (ih1 - ih0 - 1) * first_.sh + first_.kh));
    const std::int64_t slots = ringSlots();
    thread_local std::vector<float> kept;
    // Zeros about every row: the first kernel writes the rows' values only.
    kept.assign(static_cast<std::size_t>(slots * kGroup * rowFloats_ + 16), 0.0f);
    float* ring = kept.data();
    ring += (16 - reinterpret_cast<std::uintptr_t>(ring) / sizeof(float) % 16) % 16;
    for (std::int64_t m0 = 0; m0 < filters_; m0 += kGroup) {
      runRows(split, ring, w1, b1, w2, b2, y, m0, std::min(filters_, m0 + kGroup), oh0, oh1);
    }
    if (around_) planeconv::storesDone();
  }

  // Output rows go two at a time (twice the independent sums for the
  // depthwise kernel) where the second's stride is at most its height: the
  // ring holds the kh + sh middle rows two of them read. Else one, kh.
  std::int64_t ringSlots() const { return second_.kh + (second_.sh <= second_.kh ? second_.sh : 0); }

  void runRows(planeconv::SplitRows& split, float* ring, const float* w1, const float* b1, const float* w2,
               const float* b2, float* y, std::int64_t m0, std::int64_t m1, std::int64_t oh0,
               std::int64_t oh1) const {
    // Slot s of filter m's rows at ring + (m slots + s) rowFloats: the
    // rows one depthwise filter reads lie together.
    const std::int64_t slots = ringSlots(), filters = m1 - m0, together = slots > second_.kh ? 2 : 1;
    std::int64_t held[2 * planeconv::kMaxTaps];
    std::fill_n(held, slots, std::int64_t{-1});
    const float* from[2 * planeconv::kMaxTaps];
    std::int64_t slotOf[2 * planeconv::kMaxTaps];
    const std::int64_t outPlane = second_.outHeight * second_.outWidth, taps1 = first_.kh * first_.kw,
                       taps2 = second_.kh * second_.kw;
    for (std::int64_t oh = oh0; oh < oh1; oh += together) {
      const std::int64_t count = std::min(together, oh1 - oh);
      // The rows these output rows read are consecutive ones, each in its
      // own slot; a slot is taken over only by a later row, once no later
      // output row reads the one it held.
      for (std::int64_t r = 0; r < count; ++r) {
        for (std::int64_t kh = 0; kh < second_.kh; ++kh) {
          const std::int64_t ih = (oh + r) * second_.sh + kh - second_.ph;
          std::int64_t& slotAt = slotOf[r * second_.kh + kh];
          slotAt = -1;
          if (ih < 0 || ih >= second_.height) continue;
          const std::int64_t slot = ih % slots;
          slotAt = slot;
          if (held[slot] == ih) continue;
          planeconv::oneChannelRowsInto(split, w1 + m0 * taps1, b1 ? b1 + m0 : nullptr, filters,
                                        ring + slot * rowFloats_ + lead_, slots * rowFloats_, ih, ih + 1,
                                        firstRelu_);
          held[slot] = ih;
        }
      }
      for (std::int64_t m = 0; m < filters; ++m) {
        for (std::int64_t i = 0; i < count * second_.kh; ++i) {
          from[i] = slotOf[i] < 0 ? nullptr : ring + (m * slots + slotOf[i]) * rowFloats_ + lead_;
        }
        float* row = y + (m0 + m) * outPlane + oh * second_.outWidth;
        const float* wm = w2 + (m0 + m) * taps2;
        const float bm = b2 ? b2[m0 + m] : 0.0f;
        if (count == 2) planeconv::depthwiseTwoRowsFromPadded(second_, from, wm, bm, row, secondRelu_, around_);
        else planeconv::depthwiseRowFromPadded(second_, from, wm, bm, row, secondRelu_, around_);
      }
    }
  }

  std::int64_t batch_, filters_, lead_ = 0, rowFloats_ = 0;
  planeconv::Geometry first_, second_;
  bool firstRelu_, secondRelu_, around_ = false;
};

// The two convolutions' own kernels one after the other, the first's
// output in scratch: where the processor or the shapes leave the pair to
// the general roads.
class ConvThenConvKernel final : public Kernel {
 public:
  ConvThenConvKernel(std::unique_ptr<Kernel> first, std::unique_ptr<Kernel> second, std::size_t middleBytes)
      : first_(std::move(first)), second_(std::move(second)), middleBytes_((middleBytes + 63) / 64 * 64) {}
  std::size_t scratchBytes() const override {
    return middleBytes_ + std::max(first_->scratchBytes(), second_->scratchBytes());
  }
  void run(const KernelIo& io) const override {
    void* middle = io.scratch;
    std::byte* rest = io.scratch + middleBytes_;
    const void* in1[3] = {io.inputs[0], io.inputs[1], io.inputs[2]};
    void* out1[1] = {middle};
    first_->run(KernelIo{in1, out1, rest, nullptr, io.parallel});
    const void* in2[3] = {middle, io.inputs[3], io.inputs[4]};
    second_->run(KernelIo{in2, io.outputs, rest, nullptr, io.parallel});
  }

 private:
  std::unique_ptr<Kernel> first_, second_;
  std::size_t middleBytes_;
};

// Inputs: x, the first's weights and bias, the second's weights and bias
// (either bias absent).
class ConvPairOp final : public Op {
 public:
  ConvPairOp(std::shared_ptr<const ConvOp> first, std::shared_ptr<const ConvOp> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  std::string_view type() const override { return "ConvPair"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.size() != 5) failNode("the convolution pair takes five inputs");
    return second_->infer(secondInputs(inputs, first_->infer(inputs.first(3))[0]));
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Fact middle = first_->infer(inputs.first(3))[0];
    const std::vector<Fact> in2 = secondInputs(inputs, middle);
    const Shape x = concreteShape(inputs[0]), w1 = concreteShape(inputs[1]), w2 = concreteShape(inputs[3]);
    const Shape mid = concreteShape(middle), y = concreteShape(outputs[0]);
    ConvParams p1 = complete(first_->params(), 2, dimsOf(w1));
    resolveConvPads(p1, Shape(x.begin() + 2, x.end()));
    ConvParams p2 = complete(second_->params(), 2, dimsOf(w2));
    resolveConvPads(p2, Shape(mid.begin() + 2, mid.end()));
    const ConvGeometry g1 = geometryOf(p1, x, w1, mid), g2 = geometryOf(p2, mid, w2, y);
    const planeconv::Geometry plane1{g1.height, g1.width, g1.outHeight, g1.outWidth, g1.kh, g1.kw, g1.sh, g1.sw,
                                     g1.ph, g1.pw};
    const planeconv::Geometry plane2{g2.height, g2.width, g2.outHeight, g2.outWidth, g2.kh, g2.kw, g2.sh, g2.sw,
                                     g2.ph, g2.pw};
    // Where the two would take the row kernels each on its own: one
    // channel by rows, the depthwise one by row pointers.
    const bool byRows = x.size() == 4 && g1.channels == 1 && g1.group == 1 && g1.dh == 1 && g1.dw == 1 &&
                        g1.height > 1 && g1.outChannels >= 8 && planeconv::serves(plane1) && g2.dh == 1 &&
                        g2.dw == 1 && g2.group == g2.channels && g2.outChannels == g2.channels &&
                        g2.channels > 1 && planeconv::servesByRowPointers(plane2) && g2.kh <= planeconv::kMaxTaps &&
                        reluAtMost(p1) && reluAtMost(p2);
    if (byRows) {
      return std::make_unique<ConvPairKernel>(g1.batch, g1.outChannels, plane1, p1.activated, plane2, p2.activated);
    }
    return std::make_unique<ConvThenConvKernel>(first_->compile(inputs.first(3), std::span(&middle, 1)),
                                                second_->compile(in2, outputs),
                                                static_cast<std::size_t>(elementCount(mid)) * sizeof(float));
  }

  StreamDecision stream(const StreamContext& c) const override {
    // Both stride along every spatial axis: only frames along the batch
    // are each their own.
    if (c.streams[0].axis == 0) {
      for (std::size_t i = 1; i < c.streams.size(); ++i) {
        if (c.streams[i].streamed()) rejectStreaming("the convolutions' weights change along the streaming axis");
      }
      return StreamDecision::frameLocal();
    }
    rejectStreaming("the convolutions stride along the streaming axis");
  }

 private:
  static bool reluAtMost(const ConvParams& p) {
    return !p.residual && !p.erfGelu && (!p.activated || p.activation == UnaryKind::relu);
  }

  static std::vector<Fact> secondInputs(std::span<const Fact> inputs, const Fact& middle) {
    return {middle, inputs[3], inputs[4]};
  }

  std::shared_ptr<const ConvOp> first_, second_;
};

}  // namespace

OpPtr fusePadIntoConv(const Op& pad, std::span<const Fact> padInputs, const Op& conv) {
  auto* c = dynamic_cast<const ConvOp*>(&conv);
  std::vector<std::int64_t> pads;
  if (!c || !isConstantZeroPad(pad, padInputs, pads)) return nullptr;
  const ConvParams& p = c->params();
  if (p.autoPad == AutoPad::sameUpper || p.autoPad == AutoPad::sameLower) return nullptr;
  const std::size_t rank = pads.size() / 2;
  if (rank < 3) return nullptr;
  const std::size_t spatial = rank - 2;
  // Only spatial axes, never negative.
  if (pads[0] || pads[1] || pads[rank] || pads[rank + 1]) return nullptr;
  for (std::int64_t v : pads) {
    if (v < 0) return nullptr;
  }
  ConvParams fused = p;
  if (fused.autoPad == AutoPad::valid || fused.pads.empty()) fused.pads.assign(2 * spatial, 0);
  fused.autoPad = AutoPad::notSet;
  if (fused.pads.size() != 2 * spatial) return nullptr;
  for (std::size_t i = 0; i < spatial; ++i) {
    fused.pads[i] += pads[i + 2];
    fused.pads[i + spatial] += pads[rank + i + 2];
  }
  return std::make_shared<ConvOp>(fused);
}

OpPtr fuseBatchNormIntoConv(const Op& conv, std::span<const Fact> convInputs, const Op& norm,
                            std::span<const Fact> normInputs, Tensor& weights, Tensor& bias) {
  auto* c = dynamic_cast<const ConvOp*>(&conv);
  if (!c || c->params().activated || c->params().residual || norm.type() != "BatchNormalization" ||
      normInputs.size() < 5)
    return nullptr;
  if (!convInputs[1].value || (convInputs.size() > 2 && !convInputs[2].absent && !convInputs[2].value)) return nullptr;
  for (std::size_t i = 1; i < 5; ++i) {
    if (!normInputs[i].value) return nullptr;
  }
  auto epsilon = batchNormEpsilon(norm);
  if (!epsilon) return nullptr;
  const Tensor& w = *convInputs[1].value;
  const std::int64_t m = w.shape()[0];
  const std::int64_t per = w.elementCount() / m;
  const float* scale = normInputs[1].value->data<float>();
  const float* shift = normInputs[2].value->data<float>();
  const float* mean = normInputs[3].value->data<float>();
  const float* var = normInputs[4].value->data<float>();
  if (normInputs[1].value->elementCount() != m) return nullptr;
  weights = w.clone();
  bias = Tensor(DataType::float32, {m});
  const bool hasBias = convInputs.size() > 2 && !convInputs[2].absent;
  for (std::int64_t k = 0; k < m; ++k) {
    const float a = scale[k] / std::sqrt(var[k] + *epsilon);
    float* row = weights.data<float>() + k * per;
    for (std::int64_t i = 0; i < per; ++i) row[i] *= a;
    const float b0 = hasBias ? convInputs[2].value->data<float>()[k] : 0.0f;
    bias.data<float>()[k] = (b0 - mean[k]) * a + shift[k];
  }
  return std::make_shared<ConvOp>(c->params());
}

OpPtr fuseErfGeluIntoConv(const Op& producer) {
  auto* c = dynamic_cast<const ConvOp*>(&producer);
  if (!c || c->params().activated) return nullptr;
  ConvParams p = c->params();
  p.activated = true;
  p.erfGelu = true;
  return std::make_shared<ConvOp>(std::move(p));
}

OpPtr fuseActivation(const Op& producer, const Op& activation) {
  auto kind = unaryKindOf(activation);
  if (!kind || (*kind != UnaryKind::relu && *kind != UnaryKind::sigmoid && *kind != UnaryKind::tanh)) return nullptr;
  auto activated = [&](ConvParams p) {
    p.activated = true;
    p.activation = *kind;
    return p;
  };
  if (auto* c = dynamic_cast<const ConvOp*>(&producer); c && !c->params().activated) {
    return std::make_shared<ConvOp>(activated(c->params()));
  }
  // The streaming form writes the activation too; its memory holds inputs.
  if (auto* s = dynamic_cast<const StreamConvOp*>(&producer); s && !s->params().activated) {
    return s->withParams(activated(s->params()));
  }
  return nullptr;
}

OpPtr fuseTransposesIntoDepthwiseConv(const Op& conv, std::span<const Fact> convInputs) {
  auto* c = dynamic_cast<const ConvOp*>(&conv);
  if (!c || convInputs.size() < 2 || !convInputs[0].isConcrete() || !convInputs[1].value) return nullptr;
  const bool hasBias = convInputs.size() > 2 && !convInputs[2].absent;
  if (hasBias && !convInputs[2].value) return nullptr;
  for (std::size_t i = 0; i < convInputs.size(); ++i) {
    if (!convInputs[i].absent && convInputs[i].type != DataType::float32) return nullptr;
  }
  const Shape x = concreteShape(convInputs[0]);
  const Shape w = concreteShape(convInputs[1]);
  if (x.size() != 3 || w.size() != 3 || w[1] != 1 || w[0] != x[1]) return nullptr;
  ConvParams p = c->params();
  if (p.group != x[1] || p.autoPad != AutoPad::notSet) return nullptr;
  p = complete(p, 1, dimsOf(w));
  if (p.strides[0] != 1) return nullptr;
  dwtime::Activation act = dwtime::Activation::none;
  if (p.activated) {
    if (p.activation == UnaryKind::relu) act = dwtime::Activation::relu;
    else if (p.activation == UnaryKind::sigmoid) act = dwtime::Activation::sigmoid;
    else if (p.activation == UnaryKind::tanh) act = dwtime::Activation::tanh;
    else return nullptr;
  }
  return makeTimeDepthwiseConvOp(w[2], p.dilations[0], p.pads[0], p.pads[1], act);
}

OpPtr fuseResidualIntoConv(const Op& conv, std::span<const Fact> convInputs, const Fact& residual, const Fact& sum) {
  auto* c = dynamic_cast<const ConvOp*>(&conv);
  if (!c || c->params().activated || c->params().residual || convInputs.size() < 2 || convInputs.size() > 3) return nullptr;
  const Fact& x = convInputs[0];
  const Fact& w = convInputs[1];
  if (x.absent || x.type != DataType::float32 || !x.shape || x.shape->size() != 4 || !w.value ||
      w.value->type() != DataType::float32 || residual.absent || residual.type != DataType::float32 ||
      sum.type != DataType::float32 || !sum.shape || residual.shape != sum.shape)
    return nullptr;
  ConvParams p = c->params();
  p.residual = true;
  return std::make_shared<ConvOp>(p);
}

OpPtr fuseConvPair(const Op& first, std::span<const Fact> firstInputs, const Op& second,
                   std::span<const Fact> secondInputs) {
  auto* c1 = dynamic_cast<const ConvOp*>(&first);
  auto* c2 = dynamic_cast<const ConvOp*>(&second);
  if (!c1 || !c2 || firstInputs.size() < 2 || secondInputs.size() < 2) return nullptr;
  auto reluAtMost = [](const ConvParams& p) {
    return !p.residual && !p.erfGelu && (!p.activated || p.activation == UnaryKind::relu);
  };
  if (!reluAtMost(c1->params()) || !reluAtMost(c2->params())) return nullptr;
  auto floats = [](std::span<const Fact> in) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (!in[i].absent && (in[i].type != DataType::float32 || !in[i].shape)) return false;
    }
    return !in[0].absent && !in[1].absent;
  };
  if (!floats(firstInputs) || !floats(secondInputs)) return nullptr;
  const DimShape& x = *firstInputs[0].shape;
  const DimShape& w1 = *firstInputs[1].shape;
  const DimShape& w2 = *secondInputs[1].shape;
  if (x.size() != 4 || w1.size() != 4 || w2.size() != 4 || !x[1].isConstant() || x[1].value() != 1) return nullptr;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!w1[i].isConstant() || !w2[i].isConstant()) return nullptr;
  }
  // One channel into many filters, then a filter per plane.
  const std::int64_t filters = w1[0].value();
  const ConvParams p1 = complete(c1->params(), 2, w1), p2 = complete(c2->params(), 2, w2);
  if (p1.group != 1 || w1[1].value() != 1 || filters < 2 || p2.group != filters || w2[0].value() != filters ||
      w2[1].value() != 1)
    return nullptr;
  // Both strided along both axes (subsampling), undilated.
  for (std::size_t i = 0; i < 2; ++i) {
    if (p1.strides[i] < 2 || p2.strides[i] < 2 || p1.dilations[i] != 1 || p2.dilations[i] != 1) return nullptr;
  }
  return std::make_shared<ConvPairOp>(std::make_shared<ConvOp>(c1->params()), std::make_shared<ConvOp>(c2->params()));
}

void addConvOps(OpTable& table) {
  table["Conv"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 3);
    return std::make_shared<ConvOp>(readParams(s.attributes));
  };
  table["ConvTranspose"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 3);
    return std::make_shared<ConvTransposeOp>(readParams(s.attributes));
  };
}

}  // namespace platform::onnxrt

// ------------------------------------------------------------ integer convolutions

namespace platform::onnxrt {
namespace {

std::int32_t byteValue(const void* p, DataType t, std::int64_t i) {
  return t == DataType::int8 ? static_cast<const std::int8_t*>(p)[i] : static_cast<const std::uint8_t*>(p)[i];
}

// ConvInteger (x, w, x_zero_point, w_zero_point) and QLinearConv (x,
// x_scale, x_zero_point, w, w_scale, w_zero_point, y_scale, y_zero_point,
// B): each group's taps framed one output position per row (padding holds
// x's zero point), multiplied in integers by the group's weights packed
// transposed, then written per channel (and requantised for QLinearConv).
class IntegerConvKernel final : public Kernel {
 public:
  IntegerConvKernel(ConvGeometry g, bool qlinear, DataType xType, DataType wType, DataType yType, std::int64_t wZeros,
                    std::int64_t wScales, bool hasXZero, bool hasBias, const Fact& weights)
      : g_(g), qlinear_(qlinear), xType_(xType), wType_(wType), yType_(yType), wZeros_(wZeros), wScales_(wScales),
        hasXZero_(hasXZero), hasBias_(hasBias) {
    cg_ = g_.channels / g_.group;
    mg_ = g_.outChannels / g_.group;
    rows_ = cg_ * g_.kh * g_.kw;
    outPlane_ = g_.outHeight * g_.outWidth;
    if (weights.value) {
      std::vector<std::uint8_t> t(static_cast<std::size_t>(rows_ * mg_));
      for (std::int64_t grp = 0; grp < g_.group; ++grp) {
        transposeGroup(weights.value->rawData(), grp, t.data());
        packed_.push_back(PackedIntegerMatrix::pack(t.data(), wType_ == DataType::int8, rows_, mg_, mg_));
      }
    }
    // Tiles of output positions of about a megabyte in all (framed taps,
    // sums, and the product's own copy of its rows), so that the scratch
    // does not grow with the output; sums in integers are exact in any
    // order.
    const std::int64_t perPosition = rows_ + mg_ * 4 + 4 + ((rows_ + 3) / 4 * 4) * 2 + 4;
    tile_ = std::min(outPlane_, std::max<std::int64_t>(256, (std::int64_t{1} << 20) / perPosition));
    // The product's scratch is sized for its widest kind.
    productScratch_ = static_cast<std::size_t>(tile_ * ((rows_ + 3) / 4 * 4) * 2 + tile_ * 4 + 256);
  }

  std::size_t scratchBytes() const override {
    return align(tile_ * rows_) + align(tile_ * mg_ * 4) + align((tile_ + mg_) * 4) + align(rows_ * mg_) +
           productScratch_;
  }

  void run(const KernelIo& io) const override {
    const int wi = qlinear_ ? 3 : 1;
    const void* x = io.inputs[0];
    const void* w = io.inputs[wi];
    const void* xZero = qlinear_ ? io.inputs[2] : (hasXZero_ ? io.inputs[2] : nullptr);
    const void* wZero = wZeros_ ? io.inputs[qlinear_ ? 5 : 3] : nullptr;
    const std::int32_t xz = xZero ? byteValue(xZero, xType_, 0) : 0;
    std::byte* at = io.scratch;
    auto* cols = reinterpret_cast<std::uint8_t*>(at);
    at += align(tile_ * rows_);
    auto* sums = reinterpret_cast<std::int32_t*>(at);
    at += align(tile_ * mg_ * 4);
    auto* az = reinterpret_cast<std::int32_t*>(at);
    std::int32_t* bz = az + tile_;
    at += align((tile_ + mg_) * 4);
    auto* transposed = reinterpret_cast<std::uint8_t*>(at);
    at += align(rows_ * mg_);
    std::fill_n(az, tile_, xz);
    const std::size_t plane = static_cast<std::size_t>(g_.height * g_.width);
    for (std::int64_t n = 0; n < g_.batch; ++n) {
      for (std::int64_t grp = 0; grp < g_.group; ++grp) {
        const auto* xg = static_cast<const std::uint8_t*>(x) + (n * g_.channels + grp * cg_) * static_cast<std::int64_t>(plane);
        for (std::int64_t j = 0; j < mg_; ++j) {
          bz[j] = wZero ? byteValue(wZero, wType_, wZeros_ == 1 ? 0 : grp * mg_ + j) : 0;
        }
        std::shared_ptr<const PackedIntegerMatrix> packed =
            packed_.empty() ? nullptr : packed_[static_cast<std::size_t>(grp)];
        if (!packed) {
          transposeGroup(w, grp, transposed);
          packed = PackedIntegerMatrix::pack(transposed, wType_ == DataType::int8, rows_, mg_, mg_);
        }
        for (std::int64_t o0 = 0; o0 < outPlane_; o0 += tile_) {
          const std::int64_t len = std::min(tile_, outPlane_ - o0);
          frame(xg, static_cast<std::uint8_t>(xz), cols, o0, len);
          packed->multiply(len, cols, xType_ == DataType::int8, rows_, az, bz, sums, mg_, at, io.parallel);
          write(io, n, grp, sums, o0, len);
        }
      }
    }
  }

 private:
  static std::size_t align(std::int64_t bytes) { return (static_cast<std::size_t>(bytes) + 63) / 64 * 64; }

  // Group grp's weights [mg, rows] as [rows, mg].
  void transposeGroup(const void* w, std::int64_t grp, std::uint8_t* out) const {
    const auto* wg = static_cast<const std::uint8_t*>(w) + grp * mg_ * rows_;
    for (std::int64_t m = 0; m < mg_; ++m) {
      for (std::int64_t r = 0; r < rows_; ++r) out[r * mg_ + m] = wg[m * rows_ + r];
    }
  }

  // Taps of positions [o0, o0 + len), one row each.
  void frame(const std::uint8_t* x, std::uint8_t pad, std::uint8_t* cols, std::int64_t o0, std::int64_t len) const {
    for (std::int64_t o = o0; o < o0 + len; ++o) {
      const std::int64_t oh = o / g_.outWidth, ow = o % g_.outWidth;
      std::uint8_t* dst = cols + (o - o0) * rows_;
      for (std::int64_t c = 0; c < cg_; ++c) {
        const std::uint8_t* in = x + c * g_.height * g_.width;
        for (std::int64_t i = 0; i < g_.kh; ++i) {
          const std::int64_t ih = oh * g_.sh + i * g_.dh - g_.ph;
          for (std::int64_t j = 0; j < g_.kw; ++j) {
            const std::int64_t iw = ow * g_.sw + j * g_.dw - g_.pw;
            const bool inside = ih >= 0 && ih < g_.height && iw >= 0 && iw < g_.width;
            *dst++ = inside ? in[ih * g_.width + iw] : pad;
          }
        }
      }
    }
  }

  // Sums of positions [o0, o0 + len) into the output.
  void write(const KernelIo& io, std::int64_t n, std::int64_t grp, const std::int32_t* sums, std::int64_t o0,
             std::int64_t len) const {
    const std::int64_t first = n * g_.outChannels + grp * mg_;
    if (!qlinear_) {
      auto* y = static_cast<std::int32_t*>(io.outputs[0]);
      for (std::int64_t j = 0; j < mg_; ++j) {
        for (std::int64_t o = 0; o < len; ++o) y[(first + j) * outPlane_ + o0 + o] = sums[o * mg_ + j];
      }
      return;
    }
    const float xScale = *static_cast<const float*>(io.inputs[1]);
    const auto* wScale = static_cast<const float*>(io.inputs[4]);
    const float yScale = *static_cast<const float*>(io.inputs[6]);
    const std::int32_t yZero = byteValue(io.inputs[7], yType_, 0);
    const auto* bias = hasBias_ ? static_cast<const std::int32_t*>(io.inputs[8]) : nullptr;
    for (std::int64_t j = 0; j < mg_; ++j) {
      const std::int64_t channel = grp * mg_ + j;
      const float multiplier = xScale * wScale[wScales_ == 1 ? 0 : channel] / yScale;
      const std::int64_t b = bias ? bias[channel] : 0;
      for (std::int64_t o = 0; o < len; ++o) {
        const float v = static_cast<float>(static_cast<std::int64_t>(sums[o * mg_ + j]) + b) * multiplier;
        const std::int64_t at = (first + j) * outPlane_ + o0 + o;
        if (yType_ == DataType::int8) {
          static_cast<std::int8_t*>(io.outputs[0])[at] = saturateRound<std::int8_t>(v, yZero);
        } else {
          static_cast<std::uint8_t*>(io.outputs[0])[at] = saturateRound<std::uint8_t>(v, yZero);
        }
      }
    }
  }

  ConvGeometry g_;
  bool qlinear_;
  DataType xType_, wType_, yType_;
  std::int64_t wZeros_, wScales_;  // entries: 0 (none), 1 or one per channel
  bool hasXZero_, hasBias_;
  std::int64_t cg_ = 1, mg_ = 1, rows_ = 1, outPlane_ = 1, tile_ = 1;  // tile_: positions at a time
  std::vector<std::shared_ptr<const PackedIntegerMatrix>> packed_;
  std::size_t productScratch_ = 0;
};

class IntegerConvOp final : public Op {
 public:
  IntegerConvOp(ConvParams params, bool qlinear) : params_(std::move(params)), qlinear_(qlinear) {}
  std::string_view type() const override { return qlinear_ ? "QLinearConv" : "ConvInteger"; }

  std::size_t weightIndex() const { return qlinear_ ? 3 : 1; }
  bool present(std::span<const Fact> inputs, std::size_t i) const { return inputs.size() > i && !inputs[i].absent; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const std::size_t wi = weightIndex();
    const DataType x = typeOf(inputs[0]);
    const DataType w = typeOf(inputs[wi]);
    if (!isEightBit(x) || !isEightBit(w)) {
      unsupported(std::string(type()) + " of " + std::string(name(x)) + " and " + std::string(name(w)));
    }
    const std::size_t xz = 2, wz = qlinear_ ? 5 : 3;
    if (present(inputs, xz) && typeOf(inputs[xz]) != x) failNode("x_zero_point's type differs from x's");
    if (present(inputs, wz) && typeOf(inputs[wz]) != w) failNode("w_zero_point's type differs from w's");
    if (present(inputs, xz) && inputs[xz].rank() > 0 &&
        !(inputs[xz].isConcrete() && elementCount(concreteShape(inputs[xz])) == 1)) {
      unsupported("a per-channel x_zero_point");
    }
    DataType out = DataType::int32;
    if (qlinear_) {
      out = typeOf(inputs[7]);
      if (!isEightBit(out)) unsupported("QLinearConv to " + std::string(name(out)));
      if (present(inputs, 8) && typeOf(inputs[8]) != DataType::int32) failNode("the bias must be int32");
    }
    std::vector<Fact> floats{Fact(DataType::float32, shapeOf(inputs[0])), Fact(DataType::float32, shapeOf(inputs[wi]))};
    if (qlinear_ && present(inputs, 8)) floats.emplace_back(DataType::float32, shapeOf(inputs[8]));
    std::vector<Fact> result = ConvOp(params_).infer(floats);
    result[0].type = out;
    return result;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const std::size_t wi = weightIndex();
    const Shape x = concreteShape(inputs[0]);
    const Shape w = concreteShape(inputs[wi]);
    ConvParams p = complete(params_, x.size() - 2, dimsOf(w));
    resolveConvPads(p, Shape(x.begin() + 2, x.end()));
    const ConvGeometry g = geometryOf(p, x, w, concreteShape(outputs[0]));
    const std::size_t wz = qlinear_ ? 5 : 3;
    const std::int64_t wZeros = present(inputs, wz) ? elementCount(concreteShape(inputs[wz])) : 0;
    if (wZeros > 1 && wZeros != g.outChannels) failNode("w_zero_point must be a scalar or hold one value per channel");
    std::int64_t wScales = 0;
    if (qlinear_) {
      wScales = elementCount(concreteShape(inputs[4]));
      if (wScales != 1 && wScales != g.outChannels) failNode("w_scale must be a scalar or hold one value per channel");
      if (elementCount(concreteShape(inputs[1])) != 1 || elementCount(concreteShape(inputs[6])) != 1 ||
          elementCount(concreteShape(inputs[7])) != 1) {
        unsupported("QLinearConv with per-axis x or y scales");
      }
      if (present(inputs, 8) && elementCount(concreteShape(inputs[8])) != g.outChannels) {
        failNode("the bias must hold one value per output channel");
      }
    }
    return std::make_unique<IntegerConvKernel>(g, qlinear_, typeOf(inputs[0]), typeOf(inputs[wi]),
                                               qlinear_ ? typeOf(outputs[0]) : DataType::int32, wZeros, wScales,
                                               present(inputs, 2), qlinear_ && present(inputs, 8), inputs[wi]);
  }

 private:
  ConvParams params_;
  bool qlinear_;
};

}  // namespace

OpPtr makeConvIntegerOp(const OpRequest& request) {
  request.expectInputs(2, 4);
  return std::make_shared<IntegerConvOp>(readParams(request.attributes), false);
}

OpPtr makeQLinearConvOp(const OpRequest& request) {
  request.expectInputs(8, 9);
  return std::make_shared<IntegerConvOp>(readParams(request.attributes), true);
}

}  // namespace platform::onnxrt
