// Maths and logic: trigonometry, rounding, activations with parameters,
// tests of floats, logical and ordering comparisons, Mod, PRelu, BitShift,
// the variadic Sum and Mean, CumSum, Det and Hardmax.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Broadcast.h"
#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>

namespace platform::onnxrt {
namespace {

// Builds the operators for elementwise maths, float tests, two-operand broadcasting and work along
// one axis, and registers them by name in an OpTable. A factory checks the input count and reads
// the attributes into an op; the op's infer checks element types and gives the output facts, and
// compile turns concrete shapes into a kernel. The kernels' run methods walk raw pointers, relying
// on the checks infer made and on the sizes fixed at compile. FloatUnaryKernel is the one that
// splits its loop through io.parallel, with this constant as its grain.
constexpr std::int64_t grain = 1 << 15;

// ---------------------------------------------------------------- unary

using FloatMap = std::function<float(float)>;

// Treats the tensor as a flat array, so its shape matters only as an element count. Output i
// depends on input i alone, which lets the ranges run in any order and lets y share x's memory.
class FloatUnaryKernel final : public Kernel {
 public:
  FloatUnaryKernel(FloatMap f, std::int64_t count) : f_(std::move(f)), count_(count) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    float* y = static_cast<float*>(io.outputs[0]);
    // f_ may be called from several ranges at once, so a map must not change any state of its own.
    // The maps built in addMathOps capture constants only.
    io.parallel.forRange(count_, grain, [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t i = b; i < e; ++i) y[i] = f_(x[i]);
    });
  }

 private:
  FloatMap f_;
  std::int64_t count_;
};

// A float function of one float (float16 computed in float32).
class FloatUnaryOp final : public Op {
 public:
  FloatUnaryOp(std::string name, FloatMap f) : name_(std::move(name)), f_(std::move(f)) {}
  std::string_view type() const override { return name_; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType t = typeOf(inputs[0]);
    if (!isFloating(t)) unsupported(name_ + " of " + std::string(name(t)));
    return {Fact(t, shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<FloatUnaryKernel>(f_, elementCount(concreteShape(inputs[0])));
  }
  // Offers input 0's memory for the output: the kernel reads x[i] just before it writes y[i] and
  // does not go back to it.
  int inPlaceInput(std::span<const Fact>, std::span<const Fact>) const override { return 0; }
  // No element depends on its neighbours, so nothing has to be carried from one piece of a stream
  // to the next.
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }

 private:
  std::string name_;
  FloatMap f_;
};

// Subtracts two comparisons, each 0 or 1: -4 gives 0 - 1 = -1, 0 gives 0 and 9 gives 1. For an
// unsigned T the second comparison is always false, so the result is 0 or 1.
template <class T>
T signOf(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    // NaN fails both comparisons and would come out as 0, so it is passed through instead.
    if (v != v) return v;
  }
  return static_cast<T>((T(0) < v) - (v < T(0)));
}

// Sign and Neg-like maps that also take integers.
class SignKernel final : public Kernel {
 public:
  SignKernel(DataType type, std::int64_t count) : type_(type), count_(count) {}
  void run(const KernelIo& io) const override {
    // The element type is a run-time value, so the typed loop is picked once here rather than for
    // each element.
    withNumericType(type_, [&](auto tag) {
      using T = decltype(tag);
      const T* x = static_cast<const T*>(io.inputs[0]);
      T* y = static_cast<T*>(io.outputs[0]);
      for (std::int64_t i = 0; i < count_; ++i) y[i] = signOf(x[i]);
    });
  }

 private:
  DataType type_;
  std::int64_t count_;
};

class SignOp final : public Op {
 public:
  std::string_view type() const override { return "Sign"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (typeOf(inputs[0]) == DataType::boolean) unsupported("Sign of booleans");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<SignKernel>(*inputs[0].type, elementCount(concreteShape(inputs[0])));
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// Tests of floats giving booleans.
class FloatTestKernel final : public Kernel {
 public:
  FloatTestKernel(std::function<bool(float)> f, std::int64_t count) : f_(std::move(f)), count_(count) {}
  void run(const KernelIo& io) const override {
    const float* x = static_cast<const float*>(io.inputs[0]);
    auto* y = static_cast<std::uint8_t*>(io.outputs[0]);
    // A boolean output takes one byte per element, and exactly 0 or 1 is written.
    for (std::int64_t i = 0; i < count_; ++i) y[i] = f_(x[i]) ? 1 : 0;
  }

 private:
  std::function<bool(float)> f_;
  std::int64_t count_;
};

class FloatTestOp final : public Op {
 public:
  FloatTestOp(std::string name, std::function<bool(float)> f) : name_(std::move(name)), f_(std::move(f)) {}
  std::string_view type() const override { return name_; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported(name_ + " of " + std::string(name(typeOf(inputs[0]))));
    // The shape is kept but the element type changes, so this op, unlike FloatUnaryOp, offers no
    // input for reuse as the output.
    return {Fact(DataType::boolean, shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<FloatTestKernel>(f_, elementCount(concreteShape(inputs[0])));
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }

 private:
  std::string name_;
  std::function<bool(float)> f_;
};

// ---------------------------------------------------------------- binary

enum class Binary { logicalOr, logicalXor, greaterOrEqual, lessOrEqual, mod, fmod, prelu, sum, mean, shiftLeft, shiftRight };

// Sets the output element type in infer. compile must pair each of these kinds with a kernel that
// writes uint8, or the writes would not match the size of the output's elements.
bool givesBoolean(Binary k) {
  return k == Binary::logicalOr || k == Binary::logicalXor || k == Binary::greaterOrEqual || k == Binary::lessOrEqual;
}

// The result takes the sign of the divisor, whereas C++ % follows the dividend. For -7 and 3, %
// gives -1, the signs differ, 3 is added and the result is 2; for 7 and -3, 1 becomes -2. A zero
// remainder is left alone.
template <class T>
T integerMod(T a, T b) {
  // Integer % by zero is undefined in C++, and divisors are tensor data, so the test has to be
  // made for each element.
  if (b == 0) throw OnnxError(OnnxError::Kind::runFailed, "integer modulo by zero");
  if constexpr (std::is_signed_v<T>) {
    // The lowest int32 or int64 value % -1 overflows, which is undefined, although the remainder
    // by -1 is 0 for every a.
    if (b == -1) return 0;
  }
  T r = static_cast<T>(a % b);
  if (r != 0 && ((r < 0) != (b < 0))) r = static_cast<T>(r + b);
  return r;
}

// Folds the inputs into the output from left to right: step 0 computes f_ of inputs 0 and 1, and
// each later step combines the output so far with the next input, so four inputs need three
// layouts. T is the operand type and R the result type. They may differ only when there is a
// single layout, because later steps read the output back as T.
template <class T, class R, class F>
class BroadcastKernel final : public Kernel {
 public:
  BroadcastKernel(std::vector<BroadcastLayout> layouts, F f, std::int64_t count, double scale)
      : layouts_(std::move(layouts)), f_(f), count_(count), scale_(scale) {}
  void run(const KernelIo& io) const override {
    R* out = static_cast<R*>(io.outputs[0]);
    for (std::size_t step = 0; step < layouts_.size(); ++step) {
      const T* a = step == 0 ? static_cast<const T*>(io.inputs[0]) : reinterpret_cast<const T*>(out);
      const T* b = static_cast<const T*>(io.inputs[step + 1]);
      forEachRow<2>(layouts_[step], 0, layouts_[step].rows(),
                    [&](const auto& off, std::int64_t o, std::int64_t n, const auto& stride) {
                      for (std::int64_t i = 0; i < n; ++i) {
                        // A stride of 0 makes an operand repeat one element along the row: [1, 2,
                        // 3] + [10] reads the 10 three times. In later steps a is the output
                        // itself, and each element is read just before it is overwritten.
                        out[o + i] = f_(a[off[0] + i * stride[0]], b[off[1] + i * stride[1]]);
                      }
                    });
    }
    // Applied once after the last step, so Mean scales the full sum: (1 + 2 + 6) * 1/3 = 3. The
    // product is taken in double and then narrowed to R.
    if (scale_ != 1.0) {
      if constexpr (std::is_floating_point_v<R>) {
        for (std::int64_t i = 0; i < count_; ++i) out[i] = static_cast<R>(out[i] * scale_);
      }
    }
  }

 private:
  std::vector<BroadcastLayout> layouts_;
  F f_;
  std::int64_t count_;
  double scale_;
};

// Lets the compiler deduce a lambda's unnameable type as F, while the caller spells out only T and
// R.
template <class T, class R, class F>
std::unique_ptr<Kernel> makeBroadcast(std::vector<BroadcastLayout> layouts, F f, std::int64_t count, double scale = 1.0) {
  return std::make_unique<BroadcastKernel<T, R, F>>(std::move(layouts), f, count, scale);
}

// Two pairs of kinds share a name, because the fmod flag and the shift direction are settled when
// the op is made. type() alone therefore does not tell those kinds apart.
const char* binaryName(Binary k) {
  switch (k) {
    case Binary::logicalOr: return "Or";
    case Binary::logicalXor: return "Xor";
    case Binary::greaterOrEqual: return "GreaterOrEqual";
    case Binary::lessOrEqual: return "LessOrEqual";
    case Binary::mod: return "Mod";
    case Binary::fmod: return "Mod";
    case Binary::prelu: return "PRelu";
    case Binary::sum: return "Sum";
    case Binary::mean: return "Mean";
    case Binary::shiftLeft: return "BitShift";
    case Binary::shiftRight: return "BitShift";
  }
  return "?";
}

// One op serves all the Binary kinds: kind_ picks the checks in infer and the element function in
// compile. Sum and Mean take one input or more and the other kinds exactly two, which the
// factories in addMathOps enforce.
class MoreBinaryOp final : public Op {
 public:
  explicit MoreBinaryOp(Binary kind) : kind_(kind) {}
  std::string_view type() const override { return binaryName(kind_); }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.empty()) failNode("needs at least one input");
    const DataType t = typeOf(inputs[0]);
    // Types are not promoted: int32 with int64 is refused, because the kernel reads every input as
    // the same T.
    for (const Fact& f : inputs) {
      if (typeOf(f) != t) failNode("the inputs' element types differ");
    }
    const bool logical = kind_ == Binary::logicalOr || kind_ == Binary::logicalXor;
    // Works in both directions: Or and Xor accept booleans only, and the other kinds refuse
    // booleans.
    if (logical != (t == DataType::boolean)) unsupported(std::string(type()) + " of " + std::string(name(t)));
    if ((kind_ == Binary::prelu || kind_ == Binary::mean || kind_ == Binary::fmod) && !isFloating(t) &&
        kind_ != Binary::fmod) {
      unsupported(std::string(type()) + " of " + std::string(name(t)));
    }
    // Of the unsigned types BitShift takes, the runtime holds uint8.
    const bool shift = kind_ == Binary::shiftLeft || kind_ == Binary::shiftRight;
    if (shift && t != DataType::uint8) unsupported("BitShift of " + std::string(name(t)));
    std::vector<DimShape> shapes;
    for (const Fact& f : inputs) shapes.push_back(shapeOf(f));
    // Must come before broadcastShapes, which would line a one-axis slope up with the last axis.
    if (kind_ == Binary::prelu) shapes[1] = slopeShape(shapes[0], shapes[1]);
    DimShape out = broadcastShapes(shapes);
    // PRelu's slope broadcasts to the input, never the other way.
    if (kind_ == Binary::prelu && out.size() != shapeOf(inputs[0]).size()) failNode("the slope has more axes than the input");
    return {Fact(givesBoolean(kind_) ? DataType::boolean : t, out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape out = concreteShape(outputs[0]);
    const std::int64_t count = elementCount(out);
    std::vector<BroadcastLayout> layouts;
    const Shape first = concreteShape(inputs[0]);
    // Plans one layout for each input after the first. The first layout pairs inputs 0 and 1;
    // after that the left operand is the running result, which already has the output's shape. For
    // a Sum of [3], [2, 3] and [1], the layouts pair [3] with [2, 3], then [2, 3] with [1].
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      Shape other = concreteShape(inputs[i]);
      if (kind_ == Binary::prelu) other = concrete(slopeShape(dimsOf(first), dimsOf(other)));
      const std::vector<Shape> shapes{i == 1 ? first : out, other};
      layouts.push_back(planBroadcast(out, shapes));
    }
    const DataType t = storageType(*inputs[0].type);
    // infer lets booleans through for Or and Xor alone, so whatever is not Or here is Xor.
    if (t == DataType::boolean) {
      using B = std::uint8_t;
      if (kind_ == Binary::logicalOr) return makeBroadcast<B, B>(std::move(layouts), [](B a, B b) -> B { return a || b; }, count);
      // Compares truth values rather than bytes: 1 and 2 both count as true and give 0.
      return makeBroadcast<B, B>(std::move(layouts), [](B a, B b) -> B { return (a != 0) != (b != 0); }, count);
    }
    // One input means no layouts, and a BroadcastKernel without layouts would compute nothing. The
    // Sum or Mean of a single tensor is that tensor, so it is copied.
    if (inputs.size() == 1) return single(t, count);
    return withArithmeticType(t, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      switch (kind_) {
        case Binary::greaterOrEqual:
          return makeBroadcast<T, std::uint8_t>(std::move(layouts), [](T a, T b) -> std::uint8_t { return a >= b; }, count);
        case Binary::lessOrEqual:
          return makeBroadcast<T, std::uint8_t>(std::move(layouts), [](T a, T b) -> std::uint8_t { return a <= b; }, count);
        case Binary::mod:
          if constexpr (std::is_integral_v<T>) {
            return makeBroadcast<T, T>(std::move(layouts), [](T a, T b) { return integerMod(a, b); }, count);
          } else {
            unsupported("Mod of floats needs fmod = 1");
          }
        // The remainder here has the sign of the dividend: -7 and 3 give -1, where the mod kind
        // gives 2. Integers need the same guards against 0 and -1 as integerMod, while std::fmod
        // gives NaN for a zero divisor.
        case Binary::fmod:
          if constexpr (std::is_integral_v<T>) {
            return makeBroadcast<T, T>(std::move(layouts), [](T a, T b) -> T {
              if (b == 0) throw OnnxError(OnnxError::Kind::runFailed, "integer modulo by zero");
              if constexpr (std::is_signed_v<T>) {
                if (b == -1) return 0;
              }
              return static_cast<T>(a % b);
            }, count);
          } else {
            return makeBroadcast<T, T>(std::move(layouts), [](T a, T b) { return std::fmod(a, b); }, count);
          }
        case Binary::shiftLeft:
        case Binary::shiftRight:
          if constexpr (std::is_same_v<T, std::uint8_t>) {
            // Shifting by the width or more gives zero (the C++ shift would be undefined).
            if (kind_ == Binary::shiftLeft) {
              // The shift is done in int and the cast keeps the low eight bits: 200 << 1 is 400,
              // which becomes 144.
              return makeBroadcast<T, T>(std::move(layouts), [](T a, T b) -> T { return b >= 8 ? 0 : static_cast<T>(a << b); }, count);
            }
            return makeBroadcast<T, T>(std::move(layouts), [](T a, T b) -> T { return b >= 8 ? 0 : static_cast<T>(a >> b); }, count);
          }
          // For every T but uint8 the block above is compiled out, and control reaches the
          // unsupported call after the switch.
          break;
        case Binary::prelu:
          // Only values below zero are scaled. NaN fails the comparison and is returned as it is.
          return makeBroadcast<T, T>(std::move(layouts), [](T x, T s) { return x < T(0) ? static_cast<T>(x * s) : x; }, count);
        case Binary::sum:
        case Binary::mean: {
          const double scale = kind_ == Binary::mean ? 1.0 / static_cast<double>(inputs.size()) : 1.0;
          return makeBroadcast<T, T>(std::move(layouts), [](T a, T b) { return static_cast<T>(a + b); }, count, scale);
        }
        default: break;
      }
      unsupported(std::string(type()));
    });
  }

  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }

 private:
  // Models of early operator sets give PRelu one slope per channel (axis
  // 1), which numpy broadcasting would meet at the last axis.
  static DimShape slopeShape(const DimShape& x, const DimShape& slope) {
    // Leaves alone slopes with several axes, symbolic lengths, and a length of 1, which fits any
    // axis. In a rank 2 input axis 1 is already the last one, so no reshaping is needed there
    // either.
    if (slope.size() != 1 || x.size() < 3 || !slope[0].isConstant() || slope[0].value() == 1) return slope;
    // If the length also fits the last axis, plain broadcasting wins. With x [2, 3, 8, 8] a slope
    // [3] becomes [3, 1, 1] and meets axis 1; with x [2, 3, 8, 3] it stays [3].
    if (!provablyEqual(slope[0], x[1]) || provablyEqual(slope[0], x.back())) return slope;
    // Has one axis fewer than x: broadcasting aligns shapes from the right, so the first entry
    // falls on axis 1.
    DimShape perChannel(x.size() - 1, Dim(1));
    perChannel[0] = slope[0];
    return perChannel;
  }

  // Declared before its use: clang does not emit a member template's
  // constructor that it meets first inside a generic lambda.
  template <class T>
  class SingleCopy final : public Kernel {
   public:
    explicit SingleCopy(std::int64_t count) : count_(count) {}
    void run(const KernelIo& io) const override {
      copyElements(io.outputs[0], io.inputs[0], count_, sizeof(T));
    }

   private:
    std::int64_t count_;
  };

  std::unique_ptr<Kernel> single(DataType t, std::int64_t count) const {
    return withNumericType(t, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      return std::make_unique<SingleCopy<T>>(count);
    });
  }

  Binary kind_;
};

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4,
// where std::round would give 3 and 4.
float roundHalfEven(float v) { return std::nearbyint(v); }

// ---------------------------------------------------------------- Hardmax

class HardmaxOp final : public Op {
 public:
  HardmaxOp(std::int64_t axis, bool flattened) : axis_(axis), flattened_(flattened) {}
  std::string_view type() const override { return "Hardmax"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("Hardmax of " + std::string(name(typeOf(inputs[0]))));
    // The result is dropped, as the call only checks the axis; compile works it out again from the
    // concrete shape.
    normaliseAxis(axis_, inputs[0].rank());
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  // Views the input as outer x len x inner, with element (o, k, j) at (o * len + k) * inner + j.
  // Shape [2, 3, 4] with axis 1 gives 2, 3, 4, or 2, 12, 1 in the flattened form.
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(x.size()));
    std::int64_t outer = 1, len = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x[static_cast<std::size_t>(i)];
    if (flattened_) {
      // Before operator set 13: everything from the axis on is one row.
      for (std::size_t i = static_cast<std::size_t>(axis); i < x.size(); ++i) len *= x[i];
    } else {
      len = x[static_cast<std::size_t>(axis)];
      for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < x.size(); ++i) inner *= x[i];
    }
    return kernelOf([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      float* out = static_cast<float*>(io.outputs[0]);
      for (std::int64_t o = 0; o < outer; ++o) {
        for (std::int64_t j = 0; j < inner; ++j) {
          std::int64_t best = 0;
          for (std::int64_t k = 0; k < len; ++k) {
            const std::int64_t at = (o * len + k) * inner + j;
            // Strictly greater, so the first of several equal maxima is chosen: [1, 3, 3] gives
            // [0, 1, 0].
            if (in[at] > in[(o * len + best) * inner + j]) best = k;
            // Clears the line in the same pass, and the 1 is placed once best is final. in[best]
            // is read again after out[best] was cleared, so the output must not share the input's
            // memory.
            out[at] = 0.0f;
          }
          // With an axis of length 0 there is no element to mark, and best = 0 would lie outside
          // the line.
          if (len > 0) out[(o * len + best) * inner + j] = 1.0f;
        }
      }
    });
  }

 private:
  std::int64_t axis_;
  bool flattened_;
};

// ---------------------------------------------------------------- CumSum

class CumSumOp final : public Op {
 public:
  CumSumOp(bool exclusive, bool reverse) : exclusive_(exclusive), reverse_(reverse) {}
  std::string_view type() const override { return "CumSum"; }
  // Names the axis input as one whose value is needed, not just its type and shape: compile reads
  // it as a constant.
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (typeOf(inputs[0]) == DataType::boolean) unsupported("CumSum of booleans");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    auto a = constantIntegers(inputs[1]);
    // The index arithmetic below is fixed at compile, so the axis must be a known constant with
    // exactly one value.
    if (!a || a->size() != 1) throw OnnxError(OnnxError::Kind::unsettledGraph, "the axis is not known");
    const int axis = normaliseAxis((*a)[0], static_cast<int>(x.size()));
    std::int64_t outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < x.size(); ++i) inner *= x[i];
    const std::int64_t len = x[static_cast<std::size_t>(axis)];
    // Copied to locals so that the by-value closure holds the flags themselves and not a pointer
    // to this op.
    const bool exclusive = exclusive_, reverse = reverse_;
    return withNumericType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      return kernelOf([=](const KernelIo& io) {
        const T* in = static_cast<const T*>(io.inputs[0]);
        T* out = static_cast<T*>(io.outputs[0]);
        for (std::int64_t o = 0; o < outer; ++o) {
          for (std::int64_t j = 0; j < inner; ++j) {
            // The sum restarts for each line along the axis, so lines do not affect one another.
            T acc = T(0);
            for (std::int64_t step = 0; step < len; ++step) {
              // Reverse walks the line from its end but still stores each sum at its own element's
              // place: [1, 2, 3] gives [6, 5, 3].
              const std::int64_t i = reverse ? len - 1 - step : step;
              const std::int64_t at = (o * len + i) * inner + j;
              const T v = in[at];
              // Exclusive stores the sum before adding the current element: [1, 2, 3] gives [0, 1,
              // 3], and together with reverse [5, 3, 0].
              if (exclusive) {
                out[at] = acc;
                acc = static_cast<T>(acc + v);
              } else {
                acc = static_cast<T>(acc + v);
                out[at] = acc;
              }
            }
          }
        }
      });
    });
  }

 private:
  bool exclusive_, reverse_;
};


// ---------------------------------------------------------------- Det

class DetOp final : public Op {
 public:
  std::string_view type() const override { return "Det"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (!isFloating(typeOf(inputs[0]))) unsupported("Det of " + std::string(name(typeOf(inputs[0]))));
    const DimShape& x = shapeOf(inputs[0]);
    // The two lengths must be provably equal, so unrelated symbolic lengths are refused even if
    // they might match at run time.
    if (x.size() < 2 || !provablyEqual(x[x.size() - 1], x[x.size() - 2])) failNode("Det needs square matrices");
    // The two matrix axes are dropped: [5, 3, 3] gives [5], and a single matrix gives a scalar.
    return {Fact(typeOf(inputs[0]), DimShape(x.begin(), x.end() - 2))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const std::int64_t n = x.back();
    const std::int64_t count = n == 0 ? 0 : elementCount(x) / (n * n);
    return kernelOf([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      float* out = static_cast<float*>(io.outputs[0]);
      // Elimination overwrites its matrix, so each one is copied here first and the input stays
      // intact. The buffer is local to the run and reused for every m.
      std::vector<double> a(static_cast<std::size_t>(n * n));
      for (std::int64_t m = 0; m < count; ++m) {
        for (std::int64_t i = 0; i < n * n; ++i) a[static_cast<std::size_t>(i)] = in[m * n * n + i];
        // LU with partial pivoting.
        double det = 1;
        for (std::int64_t c = 0; c < n; ++c) {
          // Picks the entry of largest magnitude on or below the diagonal. Dividing by it keeps
          // each factor f at 1 or less in magnitude, which limits rounding error.
          std::int64_t pivot = c;
          for (std::int64_t r = c + 1; r < n; ++r) {
            if (std::fabs(a[static_cast<std::size_t>(r * n + c)]) > std::fabs(a[static_cast<std::size_t>(pivot * n + c)])) pivot = r;
          }
          // If the largest candidate is 0, the rest of the column is 0 too and the matrix is
          // singular. Leaving here also avoids dividing by zero below.
          if (a[static_cast<std::size_t>(pivot * n + c)] == 0) {
            det = 0;
            break;
          }
          if (pivot != c) {
            for (std::int64_t k = 0; k < n; ++k) std::swap(a[static_cast<std::size_t>(c * n + k)], a[static_cast<std::size_t>(pivot * n + k)]);
            // Swapping two rows flips the sign of the determinant.
            det = -det;
          }
          const double d = a[static_cast<std::size_t>(c * n + c)];
          // The determinant is the signed product of the pivots. For [[0, 2], [3, 4]] the rows
          // swap and det becomes -1, then the pivots 3 and 2 take it to -3 and -6.
          det *= d;
          for (std::int64_t r = c + 1; r < n; ++r) {
            const double f = a[static_cast<std::size_t>(r * n + c)] / d;
            // Clears column c in row r. Columns before c were cleared in earlier rounds, so the
            // loop can start at c.
            for (std::int64_t k = c; k < n; ++k) a[static_cast<std::size_t>(r * n + k)] -= f * a[static_cast<std::size_t>(c * n + k)];
          }
        }
        out[m] = static_cast<float>(det);
      }
    });
  }
};

}  // namespace

// Stores one factory per operator name. Attributes are read when a factory runs and are captured
// as plain constants, so kernels do not look them up.
void addMathOps(OpTable& table) {
  // name is captured as a pointer and must outlive the table entry; the callers here pass string
  // literals. makeMap builds the element function from the node's attributes.
  auto floatUnary = [&](const char* name, auto makeMap) {
    table[name] = [name, makeMap](const OpRequest& s) -> OpPtr {
      s.expectInputs(1, 1);
      return std::make_shared<FloatUnaryOp>(name, makeMap(s.attributes));
    };
  };
  // Takes a function pointer, which the captureless lambdas below convert to. Wrapping the calls
  // in lambdas also settles which overload of std::acos and the like is meant.
  auto plain = [&](const char* name, float (*f)(float)) {
    floatUnary(name, [f](const Attributes&) { return FloatMap(f); });
  };
  plain("Acos", [](float x) { return std::acos(x); });
  plain("Acosh", [](float x) { return std::acosh(x); });
  plain("Asin", [](float x) { return std::asin(x); });
  plain("Asinh", [](float x) { return std::asinh(x); });
  plain("Atan", [](float x) { return std::atan(x); });
  plain("Atanh", [](float x) { return std::atanh(x); });
  plain("Cos", [](float x) { return std::cos(x); });
  plain("Cosh", [](float x) { return std::cosh(x); });
  plain("Sin", [](float x) { return std::sin(x); });
  plain("Sinh", [](float x) { return std::sinh(x); });
  plain("Tan", [](float x) { return std::tan(x); });
  plain("Ceil", [](float x) { return std::ceil(x); });
  plain("Floor", [](float x) { return std::floor(x); });
  plain("Round", roundHalfEven);
  plain("Reciprocal", [](float x) { return 1.0f / x; });
  plain("Softsign", [](float x) { return x / (1.0f + std::fabs(x)); });
  // The clamped factor is 0 up to x = -3 and 1 from x = 3 on, so -3 gives 0 and 3 gives 3.
  plain("HardSwish", [](float x) { return x * std::clamp(x / 6.0f + 0.5f, 0.0f, 1.0f); });
  // For large x std::exp overflows to infinity, log1p keeps it and tanh turns it into 1, so the
  // result is still x.
  plain("Mish", [](float x) { return x * std::tanh(std::log1p(std::exp(x))); });
  floatUnary("Celu", [](const Attributes& a) {
    const float alpha = a.getFloat("alpha", 1.0f);
    // expm1 keeps precision near 0, where exp(x) - 1 would cancel. Above 0 the min term is 0, and
    // below 0 the max term is.
    return FloatMap([alpha](float x) { return std::max(0.0f, x) + std::min(0.0f, alpha * std::expm1(x / alpha)); });
  });
  floatUnary("Elu", [](const Attributes& a) {
    const float alpha = a.getFloat("alpha", 1.0f);
    return FloatMap([alpha](float x) { return x >= 0.0f ? x : alpha * std::expm1(x); });
  });
  floatUnary("Selu", [](const Attributes& a) {
    const float alpha = a.getFloat("alpha", 1.67326319217681884765625f);
    const float gamma = a.getFloat("gamma", 1.05070102214813232421875f);
    return FloatMap([alpha, gamma](float x) { return x > 0.0f ? gamma * x : gamma * alpha * std::expm1(x); });
  });
  floatUnary("HardSigmoid", [](const Attributes& a) {
    const float alpha = a.getFloat("alpha", 0.2f);
    const float beta = a.getFloat("beta", 0.5f);
    // With the defaults x = 1 gives 0.7; the line is cut off at 0 from x = -2.5 down and at 1 from
    // x = 2.5 up.
    return FloatMap([alpha, beta](float x) { return std::clamp(alpha * x + beta, 0.0f, 1.0f); });
  });
  floatUnary("ThresholdedRelu", [](const Attributes& a) {
    const float alpha = a.getFloat("alpha", 1.0f);
    // The comparison is strict, so x equal to alpha gives 0, and so does NaN.
    return FloatMap([alpha](float x) { return x > alpha ? x : 0.0f; });
  });
  floatUnary("Shrink", [](const Attributes& a) {
    const float bias = a.getFloat("bias", 0.0f);
    const float lambd = a.getFloat("lambd", 0.5f);
    // Values from -lambd to lambd, ends included, become 0, and a positive bias pulls the rest
    // toward 0. With both at 0.5, -2 gives -1.5 and 0.5 gives 0.
    return FloatMap([bias, lambd](float x) { return x < -lambd ? x + bias : (x > lambd ? x - bias : 0.0f); });
  });
  table["Sign"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<SignOp>();
  };
  table["IsNaN"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // NaN is the only float unequal to itself. Compiler options that assume there are no NaNs
    // would break this test.
    return std::make_shared<FloatTestOp>("IsNaN", [](float x) { return x != x; });
  };
  table["IsInf"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // Both signs are detected unless an attribute turns one off; with both off, every element
    // gives false.
    const bool negative = s.attributes.getInt("detect_negative", 1) != 0;
    const bool positive = s.attributes.getInt("detect_positive", 1) != 0;
    return std::make_shared<FloatTestOp>("IsInf", [negative, positive](float x) {
      return std::isinf(x) && ((x > 0 && positive) || (x < 0 && negative));
    });
  };

  auto binary = [&](const char* name, Binary kind) {
    table[name] = [kind](const OpRequest& s) -> OpPtr {
      s.expectInputs(2, 2);
      return std::make_shared<MoreBinaryOp>(kind);
    };
  };
  binary("Or", Binary::logicalOr);
  binary("Xor", Binary::logicalXor);
  binary("GreaterOrEqual", Binary::greaterOrEqual);
  binary("LessOrEqual", Binary::lessOrEqual);
  binary("PRelu", Binary::prelu);
  table["BitShift"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    const std::string direction = s.attributes.getString("direction", "");
    if (direction != "LEFT" && direction != "RIGHT") failNode("direction must be LEFT or RIGHT");
    return std::make_shared<MoreBinaryOp>(direction == "LEFT" ? Binary::shiftLeft : Binary::shiftRight);
  };
  table["Mod"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    // A nonzero flag selects the remainder with the dividend's sign, which is also the only form
    // compile accepts for floats.
    return std::make_shared<MoreBinaryOp>(s.attributes.getInt("fmod", 0) != 0 ? Binary::fmod : Binary::mod);
  };
  for (const auto& entry : {std::pair{"Sum", Binary::sum}, std::pair{"Mean", Binary::mean}}) {
    // Copied out because entry ends with the loop, while the factory stays in the table.
    const Binary kind = entry.second;
    table[entry.first] = [kind](const OpRequest& s) -> OpPtr {
      s.expectInputs(1, 1 << 20);
      return std::make_shared<MoreBinaryOp>(kind);
    };
  }
  table["Hardmax"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // The operator set decides both how axis is read and its default: 1 with flattening before 13,
    // and -1 for a single axis from 13 on.
    const bool flattened = s.opset < 13;
    return std::make_shared<HardmaxOp>(s.attributes.getInt("axis", flattened ? 1 : -1), flattened);
  };
  table["Det"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<DetOp>();
  };
  table["CumSum"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<CumSumOp>(s.attributes.getInt("exclusive", 0) != 0, s.attributes.getInt("reverse", 0) != 0);
  };
}

}  // namespace platform::onnxrt
