// The quantized operators: QuantizeLinear, DequantizeLinear (per tensor,
// per axis and, from operator set 21, per block), DynamicQuantizeLinear,
// and the integer products MatMulInteger and QLinearMatMul, whose sums run
// in 32-bit integers through the packed integer kernels (the convolutions
// ConvInteger and QLinearConv live with the other convolutions).

#include "platform/onnxrt/Ops/QuantizedOps.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/IntegerGemm.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::onnxrt {

namespace {

// An optional input can be left out in two ways: the list ends before index i, or the entry is
// there but marked absent. Both count as not present, and the size test comes first so that
// inputs[i] is not read past the end.
bool present(std::span<const Fact> inputs, std::size_t i) { return inputs.size() > i && !inputs[i].absent; }

// Widens one stored byte to 32 bits by the tensor's signedness: the byte 0xFF reads as -1 for int8
// and as 255 otherwise. Every type other than int8 is read as uint8, so callers must have ruled
// out wider types first.
std::int32_t eightBitAt(const void* p, DataType t, std::int64_t i) {
  return t == DataType::int8 ? static_cast<const std::int8_t*>(p)[i] : static_cast<const std::uint8_t*>(p)[i];
}

// A null pointer stands for an omitted zero point and yields 0, which lets the kernels share one
// formula for both cases. The int32 branch serves DequantizeLinear, whose zero point has the type
// of its input.
std::int32_t zeroAt(const void* p, DataType t, std::int64_t i) {
  if (!p) return 0;
  if (t == DataType::int32) return static_cast<const std::int32_t*>(p)[i];
  return eightBitAt(p, t, i);
}

// Where each element of x finds its scale and zero point.
struct QuantLayout {
  // tensor: one parameter for all elements. axis: one per entry of the chosen axis. block: one per
  // run of `block` entries along the axis, kept separately for each outer and inner position.
  enum class Mode { tensor, axis, block } mode = Mode::tensor;
  // x is viewed as outer x dim x inner around the axis: shape 2x3x4 with axis 1 gives outer 2, dim
  // 3, inner 4. In tensor mode these stay 1, so the element count has to come from elsewhere.
  std::int64_t outer = 1, dim = 1, inner = 1, block = 0, blocks = 1;
  std::int64_t count = 0;
};

// Picks the mode from the scale's shape and the block size, and rejects scales that do not fit x.
// It runs at planning, so the kernels can index scale and zero point without checking again.
QuantLayout quantLayout(const DimShape& x, const DimShape& scale, std::int64_t axisAttr, std::int64_t blockSize) {
  QuantLayout l;
  // A one-entry 1-D scale counts as per tensor only without blocks; with a block size it has to
  // pass the blocked shape check below.
  bool tensor = scale.empty() || (scale.size() == 1 && scale[0].isConstant() && scale[0].value() == 1 && blockSize == 0);
  const int rank = static_cast<int>(x.size());
  if (tensor || rank == 0) {
    if (!tensor) failNode("a per-axis scale needs an input with axes");
    l.mode = QuantLayout::Mode::tensor;
    return l;
  }
  const int axis = normaliseAxis(axisAttr, rank);
  // Per-axis and blocked layouts need every extent as a number, while the per-tensor case has
  // already returned without looking at x's dimensions.
  for (const Dim& d : x) {
    if (!d.isConstant()) throw OnnxError(OnnxError::Kind::unsettledGraph, "the input's shape is not fixed");
  }
  for (int i = 0; i < rank; ++i) {
    const std::int64_t v = x[static_cast<std::size_t>(i)].value();
    if (i < axis) l.outer *= v;
    else if (i == axis) l.dim = v;
    else l.inner *= v;
  }
  // Without blocks the scale must be 1-D with exactly dim entries, since the axis position is used
  // directly as the parameter index.
  if (blockSize <= 0) {
    if (scale.size() != 1 || !scale[0].isConstant() || scale[0].value() != l.dim) {
      failNode("the scale must be a scalar or hold one value per entry of axis " + std::to_string(axis));
    }
    l.mode = QuantLayout::Mode::axis;
    return l;
  }
  l.mode = QuantLayout::Mode::block;
  l.block = blockSize;
  // Rounds up so that a short last block still has its own parameter: dim 5 with block 2 gives 3
  // blocks covering 2, 2 and 1 entries.
  l.blocks = (l.dim + blockSize - 1) / blockSize;
  if (scale.size() != x.size()) failNode("a blocked scale must have the input's rank");
  for (int i = 0; i < rank; ++i) {
    const Dim& d = scale[static_cast<std::size_t>(i)];
    // A blocked scale matches x on every axis except the quantised one, where it has one entry per
    // block. An x of 2x5x4 with axis 1 and block 2 needs a scale of 2x3x4.
    const std::int64_t want = i == axis ? l.blocks : x[static_cast<std::size_t>(i)].value();
    if (!d.isConstant() || d.value() != want) failNode("a blocked scale's shape does not match the input and block size");
  }
  return l;
}

// Calls f(element index, parameter index) over every element.
template <class F>
void forEachQuantised(const QuantLayout& l, std::int64_t count, F&& f) {
  // The layout's extents are not filled in for this mode, so the caller's count drives the loop.
  // The other modes ignore count and rely on outer * dim * inner covering the tensor.
  if (l.mode == QuantLayout::Mode::tensor) {
    for (std::int64_t i = 0; i < count; ++i) f(i, std::int64_t{0});
    return;
  }
  // i runs through the elements in memory order, since the loops nest from the outermost axis to
  // the innermost; changing the nesting would pair elements with the wrong parameters.
  std::int64_t i = 0;
  for (std::int64_t o = 0; o < l.outer; ++o) {
    for (std::int64_t a = 0; a < l.dim; ++a) {
      if (l.mode == QuantLayout::Mode::axis) {
        for (std::int64_t in = 0; in < l.inner; ++in) f(i++, a);
      } else {
        // Start of the scale row for this outer position and block. With blocks 3, inner 4 and
        // block 2, the element at o = 1, a = 4 gets base (1 * 3 + 4 / 2) * 4 = 20 and reads
        // parameters 20 to 23, the last of the 24 in a 2x3x4 scale.
        const std::int64_t base = (o * l.blocks + a / l.block) * l.inner;
        for (std::int64_t in = 0; in < l.inner; ++in) f(i++, base + in);
      }
    }
  }
}

// The kernels use one parameter index for both scale and zero point, so the two must have the same
// shape. The exception is a single entry on both sides, where a scalar and a shape of {1} may be
// mixed because only index 0 is read.
void checkZeroShape(std::span<const Fact> inputs, std::size_t scale, std::size_t zero) {
  if (!present(inputs, zero)) return;
  if (shapeOf(inputs[zero]) != shapeOf(inputs[scale]) &&
      !(elementCount(concreteShape(inputs[zero])) == 1 && elementCount(concreteShape(inputs[scale])) == 1)) {
    failNode("the zero point's shape differs from the scale's");
  }
}

// ------------------------------------------------------------ QuantizeLinear

class QuantizeKernel final : public Kernel {
 public:
  QuantizeKernel(QuantLayout l, std::int64_t count, DataType out, DataType zeroType, bool hasZero)
      : l_(l), count_(count), out_(out), zeroType_(zeroType), hasZero_(hasZero) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    const float* scale = static_cast<const float*>(io.inputs[1]);
    const void* zero = hasZero_ ? io.inputs[2] : nullptr;
    // The output type is tested once outside the loop, so each branch runs with a fixed element
    // type.
    if (out_ == DataType::int8) {
      auto* y = static_cast<std::int8_t*>(io.outputs[0]);
      forEachQuantised(l_, count_, [&](std::int64_t i, std::int64_t p) {
        y[i] = saturateRound<std::int8_t>(x[i] / scale[p], zeroAt(zero, zeroType_, p));
      });
    } else {
      auto* y = static_cast<std::uint8_t*>(io.outputs[0]);
      forEachQuantised(l_, count_, [&](std::int64_t i, std::int64_t p) {
        y[i] = saturateRound<std::uint8_t>(x[i] / scale[p], zeroAt(zero, zeroType_, p));
      });
    }
  }

 private:
  QuantLayout l_;
  std::int64_t count_;
  DataType out_, zeroType_;
  bool hasZero_;
};

class QuantizeOp final : public Op {
 public:
  QuantizeOp(std::int64_t axis, std::int64_t block, int outputType) : axis_(axis), block_(block), outputType_(outputType) {}
  std::string_view type() const override { return "QuantizeLinear"; }
  // Settles the output type in order of precedence: the output_dtype attribute (0 means not set),
  // then the zero point's type, then uint8. If both the attribute and a zero point are given, they
  // must agree. Only the eight-bit types are accepted.
  DataType outputType(std::span<const Fact> inputs) const {
    if (outputType_ != 0) {
      const auto t = dataTypeFromOnnx(outputType_);
      if (!t || !isEightBit(*t)) unsupported("QuantizeLinear to " + std::string(onnxTypeName(outputType_)));
      if (present(inputs, 2) && typeOf(inputs[2]) != *t) failNode("output_dtype differs from the zero point's type");
      return *t;
    }
    if (present(inputs, 2)) {
      if (!isEightBit(typeOf(inputs[2]))) unsupported("QuantizeLinear to " + std::string(name(typeOf(inputs[2]))));
      return typeOf(inputs[2]);
    }
    return DataType::uint8;
  }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("QuantizeLinear of " + std::string(name(typeOf(inputs[0]))));
    if (!isFloating(typeOf(inputs[1]))) failNode("the scale must be floating");
    const DataType out = outputType(inputs);
    // An early check for per-axis scales, so that a mismatch is reported before planning.
    // Dimensions that are not yet constant are let through and checked again by quantLayout in
    // compile; blocked scales are checked only there.
    if (shapeOf(inputs[1]).size() > 0 && shapeOf(inputs[0]).size() > 0 && block_ == 0) {
      const int axis = normaliseAxis(axis_, inputs[0].rank());
      if (inputs[1].rank() != 1) failNode("a per-axis scale must be 1-D");
      const Dim& d = shapeOf(inputs[0])[static_cast<std::size_t>(axis)];
      const Dim& s = shapeOf(inputs[1])[0];
      if (d.isConstant() && s.isConstant() && s.value() != 1 && s.value() != d.value()) {
        failNode("the scale must be a scalar or hold one value per entry of the axis");
      }
    }
    return {Fact(out, shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const QuantLayout l = quantLayout(shapeOf(inputs[0]), shapeOf(inputs[1]), axis_, block_);
    checkZeroShape(inputs, 1, 2);
    // The uint8 used when no zero point is given is just a filler: the kernel then passes a null
    // pointer to zeroAt, which returns 0 without looking at the type.
    const DataType zeroType = present(inputs, 2) ? typeOf(inputs[2]) : DataType::uint8;
    // The kernel takes its output type from the inferred fact, so the choice made in outputType is
    // not repeated here.
    return std::make_unique<QuantizeKernel>(l, elementCount(concreteShape(inputs[0])), typeOf(outputs[0]), zeroType,
                                            present(inputs, 2));
  }
  // Each output element depends on one element of x and its parameters, so frames can be handled
  // independently, provided the scale and zero point stay the same from frame to frame.
  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("the scale or zero point changes along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_, block_;
  int outputType_;
};

// ------------------------------------------------------------ DequantizeLinear

class DequantizeKernel final : public Kernel {
 public:
  DequantizeKernel(QuantLayout l, std::int64_t count, DataType in, bool hasZero)
      : l_(l), count_(count), in_(in), hasZero_(hasZero) {}
  void run(const KernelIo& io) const override {
    const void* x = io.inputs[0];
    const float* scale = static_cast<const float*>(io.inputs[1]);
    const void* zero = hasZero_ ? io.inputs[2] : nullptr;
    float* y = static_cast<float*>(io.outputs[0]);
    if (in_ == DataType::int32) {
      const auto* xi = static_cast<const std::int32_t*>(x);
      forEachQuantised(l_, count_, [&](std::int64_t i, std::int64_t p) {
        // The difference of two int32 values may not fit in 32 bits, for example -2147483648 - 1,
        // so it is taken in 64 bits before the conversion to float.
        y[i] = static_cast<float>(static_cast<std::int64_t>(xi[i]) - zeroAt(zero, in_, p)) * scale[p];
      });
      return;
    }
    forEachQuantised(l_, count_, [&](std::int64_t i, std::int64_t p) {
      // Eight-bit differences lie between -255 and 255, so 32-bit arithmetic is enough here.
      y[i] = static_cast<float>(eightBitAt(x, in_, i) - zeroAt(zero, in_, p)) * scale[p];
    });
  }

 private:
  QuantLayout l_;
  std::int64_t count_;
  DataType in_;
  bool hasZero_;
};

class DequantizeOp final : public Op {
 public:
  DequantizeOp(std::int64_t axis, std::int64_t block) : axis_(axis), block_(block) {}
  std::string_view type() const override { return "DequantizeLinear"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType in = typeOf(inputs[0]);
    if (!isEightBit(in) && in != DataType::int32) unsupported("DequantizeLinear of " + std::string(name(in)));
    if (!isFloating(typeOf(inputs[1]))) failNode("the scale must be floating");
    if (present(inputs, 2) && typeOf(inputs[2]) != in) failNode("the zero point's type differs from the input's");
    // The output takes the scale's type, not a fixed float type; the shape is that of the input.
    return {Fact(typeOf(inputs[1]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const QuantLayout l = quantLayout(shapeOf(inputs[0]), shapeOf(inputs[1]), axis_, block_);
    checkZeroShape(inputs, 1, 2);
    return std::make_unique<DequantizeKernel>(l, elementCount(concreteShape(inputs[0])), typeOf(inputs[0]),
                                              present(inputs, 2));
  }
  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("the scale or zero point changes along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_, block_;
};

// ------------------------------------------------------------ DynamicQuantizeLinear

class DynamicQuantizeKernel final : public Kernel {
 public:
  explicit DynamicQuantizeKernel(std::int64_t count) : count_(count) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    auto* y = static_cast<std::uint8_t*>(io.outputs[0]);
    // Starting both bounds at 0 keeps 0 inside the range, so lo <= 0 <= hi holds even when all the
    // data has one sign. An empty input leaves both at 0 and takes the all-zeros path.
    float lo = 0.0f;
    float hi = 0.0f;
    for (std::int64_t i = 0; i < count_; ++i) {
      lo = x[i] < lo ? x[i] : lo;
      hi = x[i] > hi ? x[i] : hi;
    }
    // An infinite element ends up in lo or hi; it is refused here, before it can make the scale
    // infinite.
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
      throw OnnxError(OnnxError::Kind::runFailed, "DynamicQuantizeLinear of a value that is not finite");
    }
    const float scale = (hi - lo) / 255.0f;
    // All zeros: scale 0 and zero point 0 (dividing by the scale would give NaN).
    std::uint8_t zero = 0;
    // -lo / scale is the position of real 0 on the 0 to 255 grid. The clamp keeps rounding error
    // from pushing it outside uint8 before the cast.
    if (scale > 0.0f) zero = static_cast<std::uint8_t>(std::clamp(std::nearbyint(0.0f - lo / scale), 0.0f, 255.0f));
    for (std::int64_t i = 0; i < count_; ++i) {
      y[i] = scale > 0.0f ? saturateRound<std::uint8_t>(x[i] / scale, zero) : std::uint8_t{0};
    }
    // Scale and zero point are optional outputs, so their pointers may be null; the quantised
    // tensor is written regardless.
    if (io.outputs[1]) *static_cast<float*>(io.outputs[1]) = scale;
    if (io.outputs[2]) *static_cast<std::uint8_t*>(io.outputs[2]) = zero;
  }

 private:
  std::int64_t count_;
};

class DynamicQuantizeOp final : public Op {
 public:
  std::string_view type() const override { return "DynamicQuantizeLinear"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (storageType(typeOf(inputs[0])) != DataType::float32) {
      unsupported("DynamicQuantizeLinear of " + std::string(name(typeOf(inputs[0]))));
    }
    // The scale and the zero point are scalars, hence the empty shapes.
    return {Fact(DataType::uint8, shapeOf(inputs[0])), Fact(DataType::float32, {}), Fact(DataType::uint8, {})};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<DynamicQuantizeKernel>(elementCount(concreteShape(inputs[0])));
  }
};

// ------------------------------------------------------------ integer products

// Zero points or scales of one product: scalar or one per row (a) or
// column (b), read from the inputs at run time.
struct ProductGeometry {
  // Each product multiplies m x k by k x n. m can be larger than the row count of A's own matrices
  // when batches are stacked, see productGeometry.
  std::int64_t m = 0, n = 0, k = 0;
  std::vector<std::int64_t> aOffsets, bOffsets;  // per batch element, in elements
};

// Turns two concrete shapes into a list of plain matrix products. A 1-D A becomes one row and a
// 1-D B one column, so the code below can count on two trailing matrix axes.
ProductGeometry productGeometry(Shape a, Shape b) {
  if (a.size() == 1) a.insert(a.begin(), 1);
  if (b.size() == 1) b.push_back(1);
  ProductGeometry g;
  g.m = a[a.size() - 2];
  g.k = a.back();
  g.n = b.back();
  const Shape batchA(a.begin(), a.end() - 2), batchB(b.begin(), b.end() - 2);
  // With a single B matrix, A's batches lie one after another in memory and can be treated as one
  // taller matrix. A of 2x3x4 times B of 4x5 becomes a single 6x4 by 4x5 product, which also lets
  // a constant B be packed once.
  if (elementCount(batchB) == 1) {
    g.m *= elementCount(batchA);
    g.aOffsets = {0};
    g.bOffsets = {0};
    return g;
  }
  const std::vector<Shape> batches{batchA, batchB};
  const Shape out = broadcastShapes(batches);
  const std::int64_t count = elementCount(out);
  // Lists, for each output batch element in row-major order, where its matrix starts in one
  // operand. Shapes are aligned at their last axis and an extent of 1 adds no offset, so that
  // matrix is reused. Batch shape {2, 1} against an output of {2, 3} with 12-element matrices
  // gives 0, 0, 0, 12, 12, 12.
  auto offsets = [&](const Shape& shape, std::int64_t matrix) {
    std::vector<std::int64_t> result;
    std::vector<std::int64_t> index(out.size(), 0);
    for (std::int64_t i = 0; i < count; ++i) {
      std::int64_t offset = 0, stride = matrix;
      for (std::size_t d = out.size(); d-- > 0;) {
        if (d + shape.size() >= out.size()) {
          const std::int64_t len = shape[d + shape.size() - out.size()];
          if (len != 1) offset += index[d] * stride;
          stride *= len;
        }
      }
      result.push_back(offset);
      // Steps the batch index like an odometer, last axis fastest, which matches the order in
      // which the kernels write their results.
      for (std::size_t d = out.size(); d-- > 0;) {
        if (++index[d] < out[d]) break;
        index[d] = 0;
      }
    }
    return result;
  };
  g.aOffsets = offsets(batchA, a[a.size() - 1] * a[a.size() - 2]);
  g.bOffsets = offsets(batchB, b[b.size() - 1] * b[b.size() - 2]);
  return g;
}

// Shape of the product under the matmul rules. Axes added to promote a vector are left out of the
// result: {4} times {4, 5} gives {5}, and {2, 3, 4} times {4} gives {2, 3}. Inner dimensions are
// compared only when both are constant.
DimShape productShape(std::span<const Fact> inputs, std::size_t ai, std::size_t bi) {
  DimShape a = shapeOf(inputs[ai]);
  DimShape b = shapeOf(inputs[bi]);
  if (a.empty() || b.empty()) failNode("a product of a scalar");
  const bool vectorA = a.size() == 1, vectorB = b.size() == 1;
  if (vectorA) a.insert(a.begin(), Dim(1));
  if (vectorB) b.push_back(Dim(1));
  const Dim& ka = a[a.size() - 1];
  const Dim& kb = b[b.size() - 2];
  if (ka.isConstant() && kb.isConstant() && ka.value() != kb.value()) failNode("inner dimensions differ");
  const std::vector<DimShape> batches{DimShape(a.begin(), a.end() - 2), DimShape(b.begin(), b.end() - 2)};
  DimShape out = broadcastShapes(batches);
  if (!vectorA) out.push_back(a[a.size() - 2]);
  if (!vectorB) out.push_back(b[b.size() - 1]);
  return out;
}

// The integer sums of every batch element of a product, through B packed
// at planning when it is a constant of one matrix.
class IntegerProduct {
 public:
  IntegerProduct(ProductGeometry g, DataType a, DataType b, const Fact& bFact) : g_(std::move(g)), a_(a), b_(b) {
    // Packing ahead needs both a known value and a single B matrix. It reads g_, since g has
    // already been moved from by the initialiser list.
    if (bFact.value && g_.bOffsets.size() == 1) {
      packed_ = PackedIntegerMatrix::pack(bFact.value->rawData(), b_ == DataType::int8, g_.k, g_.n, g_.n);
    }
    // Scratch for the widest kind: A converted (2 bytes an element) and row sums.
    scratch_ = static_cast<std::size_t>(g_.m * ((g_.k + 3) / 4 * 4) * 2 + g_.m * 4 + 256);
  }
  std::size_t scratchBytes() const { return scratch_; }
  std::int64_t batches() const { return static_cast<std::int64_t>(g_.aOffsets.size()); }
  const ProductGeometry& geometry() const { return g_; }

  // Sums of batch element i into c (m x n).
  void run(std::int64_t i, const void* a, const void* b, const std::int32_t* aZero, const std::int32_t* bZero,
           std::int32_t* c, std::byte* scratch, const Parallel& parallel) const {
    // Offsets count elements, and both element types are one byte wide, so they can be added to a
    // byte pointer whatever the signedness.
    const auto* ai = static_cast<const std::uint8_t*>(a) + g_.aOffsets[static_cast<std::size_t>(i)];
    const auto* bi = static_cast<const std::uint8_t*>(b) + g_.bOffsets[static_cast<std::size_t>(i)];
    std::shared_ptr<const PackedIntegerMatrix> packed = packed_;
    // When B was not packed at planning, it is packed for this call and held in a local, which
    // leaves the object unchanged by run. The cost recurs for every batch element.
    if (!packed) packed = PackedIntegerMatrix::pack(bi, b_ == DataType::int8, g_.k, g_.n, g_.n);
    packed->multiply(g_.m, ai, a_ == DataType::int8, g_.k, aZero, bZero, c, g_.n, scratch, parallel);
  }

 private:
  ProductGeometry g_;
  DataType a_, b_;
  std::shared_ptr<const PackedIntegerMatrix> packed_;
  std::size_t scratch_ = 0;
};

// Zero points expanded to one per row (a) and column (b), in scratch.
void expandZeros(const void* zero, DataType type, std::int64_t count, std::int64_t entries, std::int32_t* out) {
  // A count of 0 means no zero point and fills with 0, a count of 1 repeats the single value, and
  // otherwise there is one value per entry.
  for (std::int64_t i = 0; i < entries; ++i) out[i] = count ? zeroAt(zero, type, count == 1 ? 0 : i) : 0;
}

// Entries of an optional scale or zero point; 0 when left out.
std::int64_t countOf(std::span<const Fact> inputs, std::size_t i) {
  return present(inputs, i) ? elementCount(concreteShape(inputs[i])) : 0;
}

// Rows of A per zero point: m of one batch element (per-row values repeat
// over stacked batches).
std::int64_t rowsOf(const Shape& a) { return a.size() == 1 ? 1 : a[a.size() - 2]; }

// Accepts a single value of any rank or a 1-D list with exactly count entries. Other shapes, such
// as separate values for each batch, are reported as unsupported because the kernels index these
// inputs by row or column alone.
void checkPerRowOrColumn(std::span<const Fact> inputs, std::size_t i, std::int64_t count, const char* what) {
  if (!present(inputs, i)) return;
  const std::int64_t c = elementCount(concreteShape(inputs[i]));
  if (c != 1 && (inputs[i].rank() != 1 || c != count)) {
    unsupported(std::string(what) + " of shape " + toString(concreteShape(inputs[i])));
  }
}

class MatMulIntegerKernel final : public Kernel {
 public:
  MatMulIntegerKernel(IntegerProduct p, DataType aType, DataType bType, std::int64_t aZeros, std::int64_t bZeros,
                      std::int64_t rows)
      : p_(std::move(p)), aType_(aType), bType_(bType), aZeros_(aZeros), bZeros_(bZeros), rows_(rows) {}
  // Room for m + n expanded zero points in front of the product's own scratch; the extra 128 bytes
  // cover rounding that front part up to 64.
  std::size_t scratchBytes() const override {
    const ProductGeometry& g = p_.geometry();
    return p_.scratchBytes() + static_cast<std::size_t>(g.m + g.n) * 4 + 128;
  }
  void run(const KernelIo& io) const override {
    const ProductGeometry& g = p_.geometry();
    auto* az = reinterpret_cast<std::int32_t*>(io.scratch);
    std::int32_t* bz = az + g.m;
    // The product's scratch begins at the next multiple of 64 bytes: m = 3 and n = 5 need 32
    // bytes, so it starts at byte 64. This layout and scratchBytes must change together.
    std::byte* rest = io.scratch + (static_cast<std::size_t>(g.m + g.n) * 4 + 63) / 64 * 64;
    // With stacked batches r runs past the rows of one matrix, so per-row values wrap around: with
    // 3 rows per matrix, row 4 uses zero point 1.
    for (std::int64_t r = 0; r < g.m; ++r) az[r] = aZeros_ ? zeroAt(io.inputs[2], aType_, aZeros_ == 1 ? 0 : r % rows_) : 0;
    expandZeros(bZeros_ ? io.inputs[3] : nullptr, bType_, bZeros_, g.n, bz);
    auto* c = static_cast<std::int32_t*>(io.outputs[0]);
    for (std::int64_t i = 0; i < p_.batches(); ++i) {
      p_.run(i, io.inputs[0], io.inputs[1], az, bz, c + i * g.m * g.n, rest, io.parallel);
    }
  }

 private:
  IntegerProduct p_;
  DataType aType_, bType_;
  std::int64_t aZeros_, bZeros_, rows_;
};

class MatMulIntegerOp final : public Op {
 public:
  std::string_view type() const override { return "MatMulInteger"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isEightBit(typeOf(inputs[0])) || !isEightBit(typeOf(inputs[1]))) {
      unsupported("MatMulInteger of " + std::string(name(typeOf(inputs[0]))) + " and " +
                  std::string(name(typeOf(inputs[1]))));
    }
    if (present(inputs, 2) && typeOf(inputs[2]) != typeOf(inputs[0])) failNode("a_zero_point's type differs from A's");
    if (present(inputs, 3) && typeOf(inputs[3]) != typeOf(inputs[1])) failNode("b_zero_point's type differs from B's");
    return {Fact(DataType::int32, productShape(inputs, 0, 1))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape a = concreteShape(inputs[0]);
    const Shape b = concreteShape(inputs[1]);
    ProductGeometry g = productGeometry(a, b);
    checkPerRowOrColumn(inputs, 2, rowsOf(a), "a_zero_point");
    checkPerRowOrColumn(inputs, 3, g.n, "b_zero_point");
    // Taken from A's shape and not from g.m, which may count the rows of all stacked batches.
    const std::int64_t rows = rowsOf(a);
    IntegerProduct p(std::move(g), typeOf(inputs[0]), typeOf(inputs[1]), inputs[1]);
    return std::make_unique<MatMulIntegerKernel>(std::move(p), typeOf(inputs[0]), typeOf(inputs[1]),
                                                 countOf(inputs, 2), countOf(inputs, 3), rows);
  }
  StreamDecision stream(const StreamContext& c) const override {
    const int ra = c.inputs[0].rank();
    const int rb = c.inputs[1].rank();
    // The inner dimension is A's last axis and B's second to last, or B's only axis when it is a
    // vector. A sum along it needs all frames at once, so it cannot be streamed.
    if ((c.streams[0].streamed() && c.streams[0].axis == ra - 1) ||
        (c.streams[1].streamed() && c.streams[1].axis == (rb == 1 ? 0 : rb - 2))) {
      rejectStreaming("the product sums along the streaming axis");
    }
    for (std::size_t i = 2; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("a zero point changes along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }
};

// Forms the integer sums as MatMulInteger does, then rescales each by aScale * bScale / yScale and
// adds the output zero point. A sum of 200 with scales 0.5, 0.1 and 0.25 gives 200 * 0.2 = 40,
// stored as 50 when the zero point is 10.
class QLinearMatMulKernel final : public Kernel {
 public:
  QLinearMatMulKernel(IntegerProduct p, DataType aType, DataType bType, DataType yType, std::int64_t aCount,
                      std::int64_t bCount, std::int64_t rows)
      : p_(std::move(p)), aType_(aType), bType_(bType), yType_(yType), aCount_(aCount), bCount_(bCount), rows_(rows) {}
  std::size_t scratchBytes() const override {
    const ProductGeometry& g = p_.geometry();
    // On top of the zero points this holds the m * n sums of one batch element; 192 bytes more
    // than cover the rounding up to 64.
    return p_.scratchBytes() + static_cast<std::size_t>(g.m + g.n + g.m * g.n) * 4 + 192;
  }
  void run(const KernelIo& io) const override {
    const ProductGeometry& g = p_.geometry();
    const float* aScale = static_cast<const float*>(io.inputs[1]);
    const float* bScale = static_cast<const float*>(io.inputs[4]);
    const float yScale = *static_cast<const float*>(io.inputs[6]);
    const std::int32_t yZero = zeroAt(io.inputs[7], yType_, 0);
    auto* az = reinterpret_cast<std::int32_t*>(io.scratch);
    std::int32_t* bz = az + g.m;
    std::int32_t* sums = bz + g.n;
    std::byte* rest = io.scratch + (static_cast<std::size_t>(g.m + g.n + g.m * g.n) * 4 + 63) / 64 * 64;
    for (std::int64_t r = 0; r < g.m; ++r) az[r] = zeroAt(io.inputs[2], aType_, aCount_ == 1 ? 0 : r % rows_);
    expandZeros(io.inputs[5], bType_, bCount_, g.n, bz);
    for (std::int64_t i = 0; i < p_.batches(); ++i) {
      // The sums buffer is overwritten for each batch element, so its values must be requantised
      // into y before the next product runs.
      p_.run(i, io.inputs[0], io.inputs[3], az, bz, sums, rest, io.parallel);
      void* y = static_cast<std::uint8_t*>(io.outputs[0]) + i * g.m * g.n;
      for (std::int64_t r = 0; r < g.m; ++r) {
        // The scale count also selects the zero point index above; compile has made sure that a
        // scale and its zero point have the same number of entries.
        const float sa = aScale[aCount_ == 1 ? 0 : r % rows_] / yScale;
        for (std::int64_t j = 0; j < g.n; ++j) {
          const float v = static_cast<float>(sums[r * g.n + j]) * (sa * bScale[bCount_ == 1 ? 0 : j]);
          if (yType_ == DataType::int8) {
            static_cast<std::int8_t*>(y)[r * g.n + j] = saturateRound<std::int8_t>(v, yZero);
          } else {
            static_cast<std::uint8_t*>(y)[r * g.n + j] = saturateRound<std::uint8_t>(v, yZero);
          }
        }
      }
    }
  }

 private:
  IntegerProduct p_;
  DataType aType_, bType_, yType_;
  std::int64_t aCount_, bCount_, rows_;
};

class QLinearMatMulOp final : public Op {
 public:
  std::string_view type() const override { return "QLinearMatMul"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    // Inputs 0, 3 and 7 are A, B and the output zero point; the last of these sets the output's
    // type.
    for (std::size_t i : {0u, 3u, 7u}) {
      if (!isEightBit(typeOf(inputs[i]))) unsupported("QLinearMatMul of " + std::string(name(typeOf(inputs[i]))));
    }
    if (typeOf(inputs[2]) != typeOf(inputs[0]) || typeOf(inputs[5]) != typeOf(inputs[3])) {
      failNode("a zero point's type differs from its input's");
    }
    for (std::size_t i : {1u, 4u, 6u}) {
      if (storageType(typeOf(inputs[i])) != DataType::float32) failNode("the scales must be floating");
    }
    return {Fact(typeOf(inputs[7]), productShape(inputs, 0, 3))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape a = concreteShape(inputs[0]);
    const Shape b = concreteShape(inputs[3]);
    ProductGeometry g = productGeometry(a, b);
    const std::int64_t rows = rowsOf(a);
    checkPerRowOrColumn(inputs, 1, rows, "a_scale");
    checkPerRowOrColumn(inputs, 2, rows, "a_zero_point");
    // g.n is read here, before g is moved into the product.
    checkPerRowOrColumn(inputs, 4, g.n, "b_scale");
    checkPerRowOrColumn(inputs, 5, g.n, "b_zero_point");
    if (countOf(inputs, 1) != countOf(inputs, 2) || countOf(inputs, 4) != countOf(inputs, 5)) {
      failNode("a scale and its zero point differ in size");
    }
    if (countOf(inputs, 6) != 1 || countOf(inputs, 7) != 1) unsupported("QLinearMatMul with a per-axis output scale");
    IntegerProduct p(std::move(g), typeOf(inputs[0]), typeOf(inputs[3]), inputs[3]);
    return std::make_unique<QLinearMatMulKernel>(std::move(p), typeOf(inputs[0]), typeOf(inputs[3]), typeOf(inputs[7]),
                                                 countOf(inputs, 1), countOf(inputs, 4), rows);
  }
};

}  // namespace

// Registers a factory per operator name. Attributes are read and input counts checked when an
// operator is created, so the operator objects hold plain values from then on.
void addQuantizedOps(OpTable& table) {
  table["QuantizeLinear"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 3);
    // A block size of 0, the default, means no blocks; quantLayout then chooses between per tensor
    // and per axis from the scale's shape.
    const std::int64_t block = s.attributes.getInt("block_size", 0);
    if (block < 0) failNode("block_size must not be negative");
    return std::make_shared<QuantizeOp>(s.attributes.getInt("axis", 1), block,
                                        static_cast<int>(s.attributes.getInt("output_dtype", 0)));
  };
  table["DequantizeLinear"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 3);
    const std::int64_t block = s.attributes.getInt("block_size", 0);
    if (block < 0) failNode("block_size must not be negative");
    return std::make_shared<DequantizeOp>(s.attributes.getInt("axis", 1), block);
  };
  table["DynamicQuantizeLinear"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    s.expectOutputs(1, 3);
    return std::make_shared<DynamicQuantizeOp>();
  };
  table["MatMulInteger"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 4);
    return std::make_shared<MatMulIntegerOp>();
  };
  table["QLinearMatMul"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(8, 8);
    return std::make_shared<QLinearMatMulOp>();
  };
  table["ConvInteger"] = makeConvIntegerOp;
  table["QLinearConv"] = makeQLinearConvOp;
}

}  // namespace platform::onnxrt
