// Element-wise operators: unary maths and activations, broadcasting
// arithmetic and comparisons, Where, Clip and Cast.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Broadcast.h"
#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Kernels/VectorMath.h"
#include "platform/onnxrt/Ops/ElementwiseOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace platform::onnxrt {
namespace {

constexpr std::int64_t parallelGrain = 1 << 15;

std::vector<Fact> sameAsInput(const Fact& in, DataType type) { return {Fact(type, shapeOf(in))}; }

bool sameShapeAndStorage(const Fact& a, const Fact& b) {
  return a.isConcrete() && b.isConcrete() && *a.shape == *b.shape && storageType(*a.type) == storageType(*b.type);
}

// ---------------------------------------------------------------- unary

class UnaryKernel final : public Kernel {
 public:
  UnaryKernel(UnaryKind kind, float alpha, std::int64_t count, DataType type)
      : kind_(kind), alpha_(alpha), count_(count), type_(storageType(type)) {}

  void run(const KernelIo& io) const override {
    io.parallel.forRange(count_, parallelGrain, [&](std::int64_t b, std::int64_t e) { apply(io, b, e); });
  }

 private:
  void apply(const KernelIo& io, std::int64_t begin, std::int64_t end) const {
    const std::int64_t n = end - begin;
    if (type_ == DataType::float32) {
      const float* x = static_cast<const float*>(io.inputs[0]) + begin;
      float* y = static_cast<float*>(io.outputs[0]) + begin;
      switch (kind_) {
        case UnaryKind::exp: vmath::exp(x, y, n); return;
        case UnaryKind::sigmoid: vmath::sigmoid(x, y, n); return;
        case UnaryKind::tanh: vmath::tanh(x, y, n); return;
        case UnaryKind::relu: vmath::relu(x, y, n); return;
        case UnaryKind::swish: vmath::swish(x, y, n); return;
        case UnaryKind::erfGelu: vmath::erfGelu(x, y, n); return;
        case UnaryKind::abs: for (std::int64_t i = 0; i < n; ++i) y[i] = std::fabs(x[i]); return;
        case UnaryKind::neg: for (std::int64_t i = 0; i < n; ++i) y[i] = -x[i]; return;
        case UnaryKind::sqrt: for (std::int64_t i = 0; i < n; ++i) y[i] = std::sqrt(x[i]); return;
        case UnaryKind::log: for (std::int64_t i = 0; i < n; ++i) y[i] = std::log(x[i]); return;
        case UnaryKind::erf: vmath::erf(x, y, n); return;
        case UnaryKind::leakyRelu:
          for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] >= 0.0f ? x[i] : alpha_ * x[i];
          return;
        case UnaryKind::softplus:
          for (std::int64_t i = 0; i < n; ++i) {
            const float v = x[i];
            y[i] = v > 0.0f ? v + std::log1p(std::exp(-v)) : std::log1p(std::exp(v));
          }
          return;
        case UnaryKind::roundHalf:
          roundToHalves(x, y, n);
          return;
        case UnaryKind::logicalNot: break;
      }
    } else if (type_ == DataType::boolean && kind_ == UnaryKind::logicalNot) {
      const auto* x = static_cast<const std::uint8_t*>(io.inputs[0]) + begin;
      auto* y = static_cast<std::uint8_t*>(io.outputs[0]) + begin;
      for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] ? 0 : 1;
      return;
    } else if (type_ == DataType::int32 || type_ == DataType::int64) {
      withNumericType(type_, [&](auto tag) {
        using T = decltype(tag);
        if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        const T* x = static_cast<const T*>(io.inputs[0]) + begin;
        T* y = static_cast<T*>(io.outputs[0]) + begin;
        // Through unsigned arithmetic: the most negative value wraps instead
        // of overflowing.
        if (kind_ == UnaryKind::neg) {
          for (std::int64_t i = 0; i < n; ++i) y[i] = static_cast<T>(U(0) - static_cast<U>(x[i]));
        } else if (kind_ == UnaryKind::abs) {
          for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] < 0 ? static_cast<T>(U(0) - static_cast<U>(x[i])) : x[i];
        } else if (kind_ == UnaryKind::relu) {
          for (std::int64_t i = 0; i < n; ++i) y[i] = x[i] > 0 ? x[i] : T(0);
        }
        }
      });
      return;
    }
  }

  UnaryKind kind_;
  float alpha_;
  std::int64_t count_;
  DataType type_;
};

const char* unaryName(UnaryKind kind) {
  switch (kind) {
    case UnaryKind::abs: return "Abs";
    case UnaryKind::neg: return "Neg";
    case UnaryKind::sqrt: return "Sqrt";
    case UnaryKind::exp: return "Exp";
    case UnaryKind::log: return "Log";
    case UnaryKind::erf: return "Erf";
    case UnaryKind::relu: return "Relu";
    case UnaryKind::leakyRelu: return "LeakyRelu";
    case UnaryKind::sigmoid: return "Sigmoid";
    case UnaryKind::tanh: return "Tanh";
    case UnaryKind::softplus: return "Softplus";
    case UnaryKind::logicalNot: return "Not";
    case UnaryKind::swish: return "Swish";
    case UnaryKind::erfGelu: return "ErfGelu";
    case UnaryKind::roundHalf: return "RoundToHalf";
  }
  return "?";
}

class UnaryOp final : public Op {
 public:
  UnaryOp(UnaryKind kind, float alpha) : kind_(kind), alpha_(alpha) {}
  std::string_view type() const override { return unaryName(kind_); }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType t = typeOf(inputs[0]);
    const bool integer = t == DataType::int32 || t == DataType::int64;
    if (kind_ == UnaryKind::logicalNot) {
      if (t != DataType::boolean) failNode("Not takes booleans");
    } else if (integer) {
      if (kind_ != UnaryKind::abs && kind_ != UnaryKind::neg && kind_ != UnaryKind::relu) {
        unsupported(std::string(type()) + " of " + std::string(name(t)));
      }
    } else if (!isFloating(t)) {
      unsupported(std::string(type()) + " of " + std::string(name(t)));
    }
    std::vector<Fact> out = sameAsInput(inputs[0], t);
    if (integer && kind_ == UnaryKind::neg && inputs[0].dims) {
      std::vector<Dim> dims;
      for (const Dim& d : *inputs[0].dims) dims.push_back(-d);
      out[0].dims = std::move(dims);
    }
    return out;
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return std::make_unique<UnaryKernel>(kind_, alpha_, elementCount(concreteShape(inputs[0])), *inputs[0].type);
  }

  int inPlaceInput(std::span<const Fact>, std::span<const Fact>) const override { return 0; }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
  UnaryKind kind() const { return kind_; }

 private:
  UnaryKind kind_;
  float alpha_;
};

// ---------------------------------------------------------------- binary

template <class A, class B, class R, class F>
void rowLoop(const A* a, std::int64_t sa, const B* b, std::int64_t sb, R* o, std::int64_t n, F f) {
  if (sa == 1 && sb == 1) {
    for (std::int64_t i = 0; i < n; ++i) o[i] = f(a[i], b[i]);
  } else if (sa == 1) {
    const B bv = *b;
    for (std::int64_t i = 0; i < n; ++i) o[i] = f(a[i], bv);
  } else if (sb == 1) {
    const A av = *a;
    for (std::int64_t i = 0; i < n; ++i) o[i] = f(av, b[i]);
  } else {
    const R v = f(*a, *b);
    for (std::int64_t i = 0; i < n; ++i) o[i] = v;
  }
}

template <class A, class B, class R, class F>
class BinaryKernel final : public Kernel {
 public:
  BinaryKernel(std::vector<BroadcastLayout> layouts, F f) : layouts_(std::move(layouts)), f_(f) {}

  void run(const KernelIo& io) const override {
    R* out = static_cast<R*>(io.outputs[0]);
    for (std::size_t step = 0; step < layouts_.size(); ++step) {
      // Variadic forms fold the inputs into the output one at a time.
      const A* a = step == 0 ? static_cast<const A*>(io.inputs[0]) : reinterpret_cast<const A*>(out);
      // A single input (Min, Max) meets itself.
      const B* b = static_cast<const B*>(io.inputs[step + 1] ? io.inputs[step + 1] : io.inputs[0]);
      const BroadcastLayout& layout = layouts_[step];
      const std::int64_t rows = layout.rows();
      const std::int64_t grain = std::max<std::int64_t>(1, parallelGrain / std::max<std::int64_t>(1, layout.inner()));
      io.parallel.forRange(rows, grain, [&](std::int64_t first, std::int64_t last) {
        forEachRow<2>(layout, first, last, [&](const auto& offsets, std::int64_t o, std::int64_t n, const auto& stride) {
          rowLoop(a + offsets[0], stride[0], b + offsets[1], stride[1], out + o, n, f_);
        });
      });
    }
  }

 private:
  std::vector<BroadcastLayout> layouts_;
  F f_;
};

template <class T>
T wrapAdd(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
  } else {
    return a + b;
  }
}
template <class T>
T wrapSub(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
  } else {
    return a - b;
  }
}
template <class T>
T wrapMul(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
  } else {
    return a * b;
  }
}

// A float in the range of T (NaN to 0); float to integer conversion of
// anything else is undefined.
template <class T>
T saturate(double v) {
  if constexpr (std::is_integral_v<T>) {
    if (!(v == v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  } else {
    return static_cast<T>(v);
  }
}

template <class R, class A, class B, class F>
std::unique_ptr<Kernel> makeBinary(std::vector<BroadcastLayout> layouts, F f) {
  return std::make_unique<BinaryKernel<A, B, R, F>>(std::move(layouts), f);
}

const char* binaryName(BinaryKind kind) {
  switch (kind) {
    case BinaryKind::add: return "Add";
    case BinaryKind::sub: return "Sub";
    case BinaryKind::mul: return "Mul";
    case BinaryKind::div: return "Div";
    case BinaryKind::pow: return "Pow";
    case BinaryKind::equal: return "Equal";
    case BinaryKind::less: return "Less";
    case BinaryKind::greater: return "Greater";
    case BinaryKind::logicalAnd: return "And";
    case BinaryKind::min: return "Min";
    case BinaryKind::max: return "Max";
  }
  return "?";
}

bool isComparison(BinaryKind k) {
  return k == BinaryKind::equal || k == BinaryKind::less || k == BinaryKind::greater;
}

class BinaryOp final : public Op {
 public:
  explicit BinaryOp(BinaryKind kind) : kind_(kind) {}
  std::string_view type() const override { return binaryName(kind_); }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.empty()) failNode("needs at least one input");
    const DataType t = typeOf(inputs[0]);
    for (const Fact& f : inputs) {
      if (kind_ != BinaryKind::pow && typeOf(f) != t) {
        failNode("inputs of " + std::string(name(t)) + " and " + std::string(name(typeOf(f))) + " do not match");
      }
    }
    if (kind_ == BinaryKind::logicalAnd && t != DataType::boolean) failNode("And takes booleans");
    if (kind_ != BinaryKind::logicalAnd && t == DataType::boolean && kind_ != BinaryKind::equal) {
      unsupported(std::string(type()) + " of booleans");
    }
    if (kind_ == BinaryKind::pow && typeOf(inputs[1]) == DataType::boolean) unsupported("Pow with boolean exponent");
    std::vector<DimShape> shapes;
    for (const Fact& f : inputs) shapes.push_back(shapeOf(f));
    Fact out(isComparison(kind_) ? DataType::boolean : t, broadcastShapes(shapes));
    if (inputs.size() == 2 && (t == DataType::int64 || t == DataType::int32)) out.dims = symbolic(inputs[0], inputs[1]);
    return {out};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape out = concreteShape(outputs[0]);
    std::vector<BroadcastLayout> layouts;
    const Shape first = concreteShape(inputs[0]);
    if (inputs.size() == 1) {
      const std::vector<Shape> shapes{first, first};
      layouts.push_back(planBroadcast(out, shapes));
    }
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      const std::vector<Shape> shapes{i == 1 ? first : out, concreteShape(inputs[i])};
      layouts.push_back(planBroadcast(out, shapes));
    }
    const DataType a = storageType(*inputs[0].type);
    const DataType b = storageType(*inputs[std::min<std::size_t>(1, inputs.size() - 1)].type);
    if (inputs.size() == 1) {
      // A single input to Min or Max is copied: x op x == x.
      return withArithmeticType(a, [&](auto tag) -> std::unique_ptr<Kernel> {
        using T = decltype(tag);
        return makeBinary<T, T, T>(std::move(layouts), [](T x, T) { return x; });
      });
    }
    if (kind_ == BinaryKind::pow) return compilePow(std::move(layouts), a, b);
    if (kind_ == BinaryKind::logicalAnd) {
      return makeBinary<std::uint8_t, std::uint8_t, std::uint8_t>(std::move(layouts),
                                                                  [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x && y; });
    }
    if (kind_ == BinaryKind::equal && a == DataType::boolean) {
      return makeBinary<std::uint8_t, std::uint8_t, std::uint8_t>(std::move(layouts),
                                                                  [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x == y; });
    }
    return withArithmeticType(a, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      switch (kind_) {
        case BinaryKind::add: return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) { return wrapAdd(x, y); });
        case BinaryKind::sub: return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) { return wrapSub(x, y); });
        case BinaryKind::mul: return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) { return wrapMul(x, y); });
        case BinaryKind::div:
          if constexpr (std::is_integral_v<T>) {
            return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) -> T {
              if (y == 0) throw OnnxError(OnnxError::Kind::runFailed, "integer division by zero");
              if (y == -1) return wrapSub(T(0), x);
              return x / y;
            });
          } else {
            return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) { return x / y; });
          }
        case BinaryKind::min:
          return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) -> T {
            if constexpr (std::is_floating_point_v<T>) {
              if (x != x || y != y) return std::numeric_limits<T>::quiet_NaN();
            }
            return y < x ? y : x;
          });
        case BinaryKind::max:
          return makeBinary<T, T, T>(std::move(layouts), [](T x, T y) -> T {
            if constexpr (std::is_floating_point_v<T>) {
              if (x != x || y != y) return std::numeric_limits<T>::quiet_NaN();
            }
            return x < y ? y : x;
          });
        case BinaryKind::equal:
          return makeBinary<std::uint8_t, T, T>(std::move(layouts), [](T x, T y) -> std::uint8_t { return x == y; });
        case BinaryKind::less:
          return makeBinary<std::uint8_t, T, T>(std::move(layouts), [](T x, T y) -> std::uint8_t { return x < y; });
        case BinaryKind::greater:
          return makeBinary<std::uint8_t, T, T>(std::move(layouts), [](T x, T y) -> std::uint8_t { return x > y; });
        default: break;
      }
      unsupported(std::string(type()));
    });
  }

  int inPlaceInput(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    if (inputs.size() != 2 || isComparison(kind_)) return -1;
    if (sameShapeAndStorage(inputs[0], outputs[0])) return 0;
    if (kind_ != BinaryKind::pow && sameShapeAndStorage(inputs[1], outputs[0])) return 1;
    return -1;
  }

  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
  BinaryKind kind() const { return kind_; }

 private:
  std::unique_ptr<Kernel> compilePow(std::vector<BroadcastLayout> layouts, DataType a, DataType b) const {
    return withNumericType(a, [&](auto ta) -> std::unique_ptr<Kernel> {
      using A = decltype(ta);
      return withNumericType(b, [&](auto tb) -> std::unique_ptr<Kernel> {
        using B = decltype(tb);
        if constexpr (std::is_same_v<A, float> && std::is_same_v<B, float>) {
          return makeBinary<float, float, float>(std::move(layouts), [](float x, float y) {
            return y == 2.0f ? x * x : std::pow(x, y);
          });
        } else {
          return makeBinary<A, A, B>(std::move(layouts), [](A x, B y) {
            return saturate<A>(std::pow(static_cast<double>(x), static_cast<double>(y)));
          });
        }
      });
    });
  }

  // Integer shape arithmetic kept symbolic.
  std::optional<std::vector<Dim>> symbolic(const Fact& a, const Fact& b) const {
    auto x = integerContents(a);
    auto y = integerContents(b);
    if (!x || !y || a.rank() > 1 || b.rank() > 1) return std::nullopt;
    if (x->size() != y->size() && x->size() != 1 && y->size() != 1) return std::nullopt;
    const std::size_t n = std::max(x->size(), y->size());
    std::vector<Dim> out;
    for (std::size_t i = 0; i < n; ++i) {
      const Dim& p = (*x)[x->size() == 1 ? 0 : i];
      const Dim& q = (*y)[y->size() == 1 ? 0 : i];
      switch (kind_) {
        case BinaryKind::add: out.push_back(p + q); break;
        case BinaryKind::sub: out.push_back(p - q); break;
        case BinaryKind::mul: out.push_back(p * q); break;
        case BinaryKind::div:
          if (!q.isConstant() || q.value() == 0) return std::nullopt;
          if (p.isConstant()) {
            // Truncating division, wrapping at -1, as the kernel computes it.
            out.emplace_back(q.value() == -1 ? wrapSub(std::int64_t{0}, p.value()) : p.value() / q.value());
          } else if (auto d = p.dividedExactly(q.value())) {
            out.push_back(*d);
          } else {
            return std::nullopt;
          }
          break;
        case BinaryKind::min:
        case BinaryKind::max:
          if (!p.isConstant() || !q.isConstant()) return std::nullopt;
          out.emplace_back(kind_ == BinaryKind::min ? std::min(p.value(), q.value()) : std::max(p.value(), q.value()));
          break;
        default: return std::nullopt;
      }
    }
    for (const Dim& d : out) {
      if (!d.isKnown()) return std::nullopt;
    }
    return out;
  }

  BinaryKind kind_;
};

// ---------------------------------------------------------------- Where

template <class T>
class WhereKernel final : public Kernel {
 public:
  explicit WhereKernel(BroadcastLayout layout) : layout_(std::move(layout)) {}
  void run(const KernelIo& io) const override {
    const auto* c = static_cast<const std::uint8_t*>(io.inputs[0]);
    const T* x = static_cast<const T*>(io.inputs[1]);
    const T* y = static_cast<const T*>(io.inputs[2]);
    T* out = static_cast<T*>(io.outputs[0]);
    forEachRow<3>(layout_, 0, layout_.rows(), [&](const auto& off, std::int64_t o, std::int64_t n, const auto& s) {
      for (std::int64_t i = 0; i < n; ++i) {
        out[o + i] = c[off[0] + i * s[0]] ? x[off[1] + i * s[1]] : y[off[2] + i * s[2]];
      }
    });
  }

 private:
  BroadcastLayout layout_;
};

class WhereOp final : public Op {
 public:
  std::string_view type() const override { return "Where"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (typeOf(inputs[0]) != DataType::boolean) failNode("the condition must be boolean");
    if (typeOf(inputs[1]) != typeOf(inputs[2])) failNode("both branches must have one type");
    const std::vector<DimShape> shapes{shapeOf(inputs[0]), shapeOf(inputs[1]), shapeOf(inputs[2])};
    return {Fact(typeOf(inputs[1]), broadcastShapes(shapes))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const std::vector<Shape> shapes{concreteShape(inputs[0]), concreteShape(inputs[1]), concreteShape(inputs[2])};
    BroadcastLayout layout = planBroadcast(concreteShape(outputs[0]), shapes);
    return withStorageType(*inputs[1].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      return std::make_unique<WhereKernel<decltype(tag)>>(std::move(layout));
    });
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// ---------------------------------------------------------------- Clip

template <class T>
class ClipKernel final : public Kernel {
 public:
  // Bounds fixed by attributes; without one, the input or the type's limit.
  ClipKernel(std::int64_t count, std::optional<T> lo, std::optional<T> hi)
      : count_(count), hasLo_(lo.has_value()), hasHi_(hi.has_value()),
        lo_(lo.value_or(std::numeric_limits<T>::lowest())), hi_(hi.value_or(std::numeric_limits<T>::max())) {}
  void run(const KernelIo& io) const override {
    T lo = lo_;
    T hi = hi_;
    if (!hasLo_ && io.inputs[1]) lo = *static_cast<const T*>(io.inputs[1]);
    if (!hasHi_ && io.inputs[2]) hi = *static_cast<const T*>(io.inputs[2]);
    const T* x = static_cast<const T*>(io.inputs[0]);
    T* y = static_cast<T*>(io.outputs[0]);
    io.parallel.forRange(count_, parallelGrain, [&](std::int64_t b, std::int64_t e) {
      for (std::int64_t i = b; i < e; ++i) {
        const T v = x[i];
        y[i] = v < lo ? lo : (hi < v ? hi : v);
      }
    });
  }

 private:
  std::int64_t count_;
  bool hasLo_, hasHi_;
  T lo_, hi_;
};

class ClipOp final : public Op {
 public:
  ClipOp(std::optional<float> lo, std::optional<float> hi) : lo_(lo), hi_(hi) {}
  std::string_view type() const override { return "Clip"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType t = typeOf(inputs[0]);
    if (t == DataType::boolean) unsupported("Clip of booleans");
    for (std::size_t i = 1; i < inputs.size(); ++i) {
      if (inputs[i].absent) continue;
      if (typeOf(inputs[i]) != t) failNode("the bounds must have the input's type");
      if (!isConcrete(shapeOf(inputs[i])) || elementCount(concreteShape(inputs[i])) != 1) failNode("a bound must be a scalar");
    }
    return sameAsInput(inputs[0], t);
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const std::int64_t count = elementCount(concreteShape(inputs[0]));
    return withArithmeticType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      std::optional<T> lo = lo_ ? std::optional<T>(saturate<T>(*lo_)) : std::nullopt;
      std::optional<T> hi = hi_ ? std::optional<T>(saturate<T>(*hi_)) : std::nullopt;
      return std::make_unique<ClipKernel<T>>(count, lo, hi);
    });
  }
  int inPlaceInput(std::span<const Fact>, std::span<const Fact>) const override { return 0; }
  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("Clip's bounds change along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::optional<float> lo_, hi_;
};

// ---------------------------------------------------------------- MulAdd

// One run of the inner dimension; each flag: the operand steps along it
// (else it is broadcast).
template <bool A, bool B, bool C, bool D>
void mulAddRow(const float* a, const float* b, const float* c, const float* d, float* y, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    const float p = a[A ? i : 0] * b[B ? i : 0];
    const float q = c[C ? i : 0] * d[D ? i : 0];
    y[i] = p + q;
  }
}

using MulAddRow = void (*)(const float*, const float*, const float*, const float*, float*, std::int64_t);

template <int... I>
constexpr std::array<MulAddRow, 16> mulAddRows(std::integer_sequence<int, I...>) {
  return {&mulAddRow<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0>...};
}

constexpr std::array<MulAddRow, 16> mulAddRowForms = mulAddRows(std::make_integer_sequence<int, 16>{});

class MulAddKernel final : public Kernel {
 public:
  explicit MulAddKernel(BroadcastLayout layout) : layout_(std::move(layout)) {}
  void run(const KernelIo& io) const override {
    const float* in[4];
    for (int k = 0; k < 4; ++k) in[k] = static_cast<const float*>(io.inputs[k]);
    float* out = static_cast<float*>(io.outputs[0]);
    const std::int64_t grain = std::max<std::int64_t>(1, parallelGrain / std::max<std::int64_t>(1, layout_.inner()));
    io.parallel.forRange(layout_.rows(), grain, [&](std::int64_t first, std::int64_t last) {
      forEachRow<4>(layout_, first, last, [&](const auto& offsets, std::int64_t o, std::int64_t n, const auto& stride) {
        const float* a = in[0] + offsets[0];
        const float* b = in[1] + offsets[1];
        const float* c = in[2] + offsets[2];
        const float* d = in[3] + offsets[3];
        // Along the merged inner dimension an operand steps by one or is
        // broadcast.
        int form = 0;
        for (int k = 0; k < 4; ++k) {
          if (stride[static_cast<std::size_t>(k)] != 0) form |= 1 << k;
        }
        mulAddRowForms[static_cast<std::size_t>(form)](a, b, c, d, out + o, n);
      });
    });
  }

 private:
  BroadcastLayout layout_;
};

class MulAddOp final : public Op {
 public:
  std::string_view type() const override { return "MulAdd"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs.size() != 4) failNode("takes four inputs");
    std::vector<DimShape> shapes;
    for (const Fact& f : inputs) {
      // float16 inputs are read as the floats that hold them.
      if (typeOf(f) != DataType::float32 && typeOf(f) != DataType::float16) failNode("takes float inputs");
      shapes.push_back(shapeOf(f));
    }
    return {Fact(DataType::float32, broadcastShapes(shapes))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    std::vector<Shape> shapes;
    for (const Fact& f : inputs) shapes.push_back(concreteShape(f));
    return std::make_unique<MulAddKernel>(planBroadcast(concreteShape(outputs[0]), shapes));
  }
  // Each element is read before the same element is written.
  int inPlaceInput(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    for (int k = 0; k < 4; ++k) {
      if (sameShapeAndStorage(inputs[static_cast<std::size_t>(k)], outputs[0])) return k;
    }
    return -1;
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// ---------------------------------------------------------------- Cast

template <class From, class To>
To convertValue(From v, bool toHalf, bool toBool) {
  if constexpr (std::is_same_v<To, std::uint8_t>) {
    if (toBool) return v != From(0) ? 1 : 0;
  }
  if constexpr (std::is_floating_point_v<To>) {
    const float f = static_cast<float>(v);
    return toHalf ? roundToHalf(f) : f;
  } else if constexpr (std::is_floating_point_v<From>) {
    return saturate<To>(static_cast<double>(v));
  } else {
    return static_cast<To>(v);
  }
}

template <class From, class To>
class CastKernel final : public Kernel {
 public:
  CastKernel(std::int64_t count, bool toHalf, bool toBool) : count_(count), toHalf_(toHalf), toBool_(toBool) {}
  void run(const KernelIo& io) const override {
    const From* x = static_cast<const From*>(io.inputs[0]);
    To* y = static_cast<To*>(io.outputs[0]);
    if constexpr (std::is_same_v<From, float> && std::is_same_v<To, float>) {
      // Halves are held as floats: a cast to them rounds in bulk, and a
      // cast from them changes no stored value.
      io.parallel.forRange(count_, parallelGrain, [&](std::int64_t b, std::int64_t e) {
        if (toHalf_) roundToHalves(x + b, y + b, e - b);
        else if (x != y) std::memcpy(y + b, x + b, static_cast<std::size_t>(e - b) * sizeof(float));
      });
      return;
    }
    for (std::int64_t i = 0; i < count_; ++i) y[i] = convertValue<From, To>(x[i], toHalf_, toBool_);
  }

 private:
  std::int64_t count_;
  bool toHalf_;
  bool toBool_;
};

class CastOp final : public Op {
 public:
  explicit CastOp(DataType to) : to_(to) {}
  std::string_view type() const override { return "Cast"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    std::vector<Fact> out = sameAsInput(inputs[0], to_);
    if ((to_ == DataType::int64 || to_ == DataType::int32) && inputs[0].dims) out[0].dims = inputs[0].dims;
    return out;
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const std::int64_t count = elementCount(concreteShape(inputs[0]));
    const bool toHalf = to_ == DataType::float16;
    const bool toBool = to_ == DataType::boolean;
    return withCastType(*inputs[0].type, [&](auto from) -> std::unique_ptr<Kernel> {
      return withCastType(to_, [&](auto to) -> std::unique_ptr<Kernel> {
        return std::make_unique<CastKernel<decltype(from), decltype(to)>>(count, toHalf, toBool);
      });
    });
  }
  int passThrough(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return inputs[0].type == to_ ? 0 : -1;
  }
  // Half values are held as floats: widening them changes no stored value
  // (weights kept in half precision are cast so, once per load).
  int sharesElements(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return inputs[0].type == to_ || (inputs[0].type == DataType::float16 && to_ == DataType::float32) ? 0 : -1;
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }

 private:
  DataType to_;
};

}  // namespace

OpPtr makeUnaryOp(UnaryKind kind, float alpha) { return std::make_shared<UnaryOp>(kind, alpha); }
OpPtr makeMulAddOp() { return std::make_shared<MulAddOp>(); }

std::optional<UnaryKind> unaryKindOf(const Op& op) {
  if (auto* u = dynamic_cast<const UnaryOp*>(&op)) return u->kind();
  return std::nullopt;
}

std::optional<BinaryKind> binaryKindOf(const Op& op) {
  if (auto* b = dynamic_cast<const BinaryOp*>(&op)) return b->kind();
  return std::nullopt;
}

void addElementwiseOps(OpTable& table) {
  auto unary = [&](const char* name, UnaryKind kind) {
    table[name] = [kind](const OpRequest& s) {
      s.expectInputs(1, 1);
      const float alpha = kind == UnaryKind::leakyRelu ? s.attributes.getFloat("alpha", 0.01f) : 0.0f;
      return makeUnaryOp(kind, alpha);
    };
  };
  unary("Abs", UnaryKind::abs);
  unary("Neg", UnaryKind::neg);
  unary("Sqrt", UnaryKind::sqrt);
  unary("Exp", UnaryKind::exp);
  unary("Log", UnaryKind::log);
  unary("Erf", UnaryKind::erf);
  unary("Relu", UnaryKind::relu);
  unary("LeakyRelu", UnaryKind::leakyRelu);
  unary("Sigmoid", UnaryKind::sigmoid);
  unary("Tanh", UnaryKind::tanh);
  unary("Softplus", UnaryKind::softplus);
  unary("Not", UnaryKind::logicalNot);

  auto binary = [&](const char* name, BinaryKind kind, bool variadic) {
    table[name] = [kind, variadic](const OpRequest& s) -> OpPtr {
      if (variadic) {
        s.expectInputs(1, 1 << 20);
      } else {
        s.expectInputs(2, 2);
      }
      return std::make_shared<BinaryOp>(kind);
    };
  };
  binary("Add", BinaryKind::add, false);
  binary("Sub", BinaryKind::sub, false);
  binary("Mul", BinaryKind::mul, false);
  binary("Div", BinaryKind::div, false);
  binary("Pow", BinaryKind::pow, false);
  binary("Equal", BinaryKind::equal, false);
  binary("Less", BinaryKind::less, false);
  binary("Greater", BinaryKind::greater, false);
  binary("And", BinaryKind::logicalAnd, false);
  binary("Min", BinaryKind::min, true);
  binary("Max", BinaryKind::max, true);

  table["Where"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    return std::make_shared<WhereOp>();
  };
  table["Clip"] = [](const OpRequest& s) -> OpPtr {
    if (s.opset < 11) {
      s.expectInputs(1, 1);
      return std::make_shared<ClipOp>(s.attributes.getFloat("min", std::numeric_limits<float>::lowest()),
                                      s.attributes.getFloat("max", std::numeric_limits<float>::max()));
    }
    s.expectInputs(1, 3);
    return std::make_shared<ClipOp>(std::nullopt, std::nullopt);
  };
  table["Cast"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    const auto to = s.attributes.findInt("to");
    if (!to) failNode("Cast needs the attribute to");
    const auto type = dataTypeFromOnnx(static_cast<int>(*to));
    if (!type) unsupported("Cast to " + std::string(onnxTypeName(static_cast<int>(*to))));
    return std::make_shared<CastOp>(*type);
  };
}

}  // namespace platform::onnxrt
