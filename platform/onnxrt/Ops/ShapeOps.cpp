// Operators that change only shapes (views of their input), and those that
// compute from shapes: Identity, Reshape, Flatten, Squeeze, Unsqueeze,
// Shape, ConstantOfShape, Range; and the internal Copy.

#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform::onnxrt {
namespace {

// Copies a byte count fixed when the kernel is made, so run does no shape work. It serves Copy,
// and the view operators when they run as nodes rather than sharing their input's memory.
class CopyKernel final : public Kernel {
 public:
  explicit CopyKernel(std::size_t bytes) : bytes_(bytes) {}
  void run(const KernelIo& io) const override {
    // Input and output may be the same memory, where memcpy is undefined and the data is already
    // in place. A count of zero is skipped too, so an empty tensor's pointers are not touched.
    if (bytes_ && io.outputs[0] != io.inputs[0]) std::memcpy(io.outputs[0], io.inputs[0], bytes_);
  }

 private:
  std::size_t bytes_;
};

// The size comes from the storage type, not the logical one, because float16 values are held as
// floats: a float16 fact of shape [2, 3] copies 6 * 4 = 24 bytes. The fact must have a type and a
// concrete shape by now.
std::unique_ptr<Kernel> copyKernelFor(const Fact& f) {
  return std::make_unique<CopyKernel>(static_cast<std::size_t>(elementCount(concreteShape(f))) *
                                      elementSize(storageType(*f.type)));
}

// Base of the operators whose output is their input under another shape.
class ViewOp : public Op {
 public:
  bool isView() const override { return true; }
  // Used when the output gets memory of its own. The element order of a view is that of its input,
  // so a plain copy of the bytes is the whole operation, and the input's fact alone gives the
  // size.
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return copyKernelFor(inputs[0]);
  }
  // Answers 0, the input's index, only if both shapes are known and equal, as for a Reshape of [2,
  // S] to [2, S]; then the operator changes nothing. A missing shape on either side gives -1.
  int passThrough(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    return inputs[0].shape && outputs[0].shape && *inputs[0].shape == *outputs[0].shape ? 0 : -1;
  }

 protected:
  // Builds the output fact of the view operators that change the shape. The type carries over, and
  // known contents carry over under the condition below.
  static Fact reshaped(const Fact& in, DimShape shape) {
    Fact out(typeOf(in), std::move(shape));
    // The contents are a flat list, kept only for scalars and one-dimensional results: squeezing a
    // one-element [1] to a scalar keeps its value, while a reshape to [2, 2] drops it. The rank is
    // read from out because shape has been moved from.
    if (in.dims && out.shape->size() <= 1) out.dims = in.dims;
    return out;
  }
};

class IdentityOp final : public ViewOp {
 public:
  std::string_view type() const override { return "Identity"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    Fact out(typeOf(inputs[0]), shapeOf(inputs[0]));
    // The shape is the input's own, so the contents stay valid at any rank and need no test as in
    // reshaped.
    out.dims = inputs[0].dims;
    return {out};
  }
  // Holds even when the shapes are not known, since the output cannot differ from the input; the
  // base class would answer -1 there.
  int passThrough(std::span<const Fact>, std::span<const Fact>) const override { return 0; }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// A float32 value as float16 in the same memory, for a value only a graph
// output reads: halves are held as floats, and an output's halves are
// rounded as they are written out, so the values are those of a cast.
class HalfViewOp final : public ViewOp {
 public:
  std::string_view type() const override { return "HalfView"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (typeOf(inputs[0]) != DataType::float32) failNode("takes float32");
    // Only the logical type changes. The shape is the input's, and known contents are not carried
    // over.
    return {Fact(DataType::float16, shapeOf(inputs[0]))};
  }
  // Run as a node (never as a view) it is the cast itself.
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    // Both sides are float arrays: the output holds each value rounded to half precision but still
    // stored as a float, so the count is of elements and not of bytes.
    const std::int64_t count = elementCount(concreteShape(inputs[0]));
    return kernelOf([count](const KernelIo& io) {
      roundToHalves(static_cast<const float*>(io.inputs[0]), static_cast<float*>(io.outputs[0]), count);
    });
  }
  // The shapes are equal here, so the base class would answer 0 and let the input stand for the
  // output. That would lose the change of type, and with it the rounding.
  int passThrough(std::span<const Fact>, std::span<const Fact>) const override { return -1; }
  int sharesElements(std::span<const Fact>, std::span<const Fact>) const override { return -1; }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// Derives from Op and not from ViewOp, so it takes over none of the answers that mark an output as
// another name for its input. Its fact carries type and shape but no known contents.
class CopyOp final : public Op {
 public:
  std::string_view type() const override { return "Copy"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override { return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))}; }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    return copyKernelFor(inputs[0]);
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
};

// num / den for dimensions; handles a symbolic denominator that divides a
// multiple of itself (512*S / S).
std::optional<Dim> divideDims(const Dim& num, const Dim& den) {
  // A constant divisor is left to dividedExactly, which may also find no quotient. Zero is caught
  // first; it arises when the other dimensions of a reshape multiply to zero.
  if (den.isConstant()) {
    if (den.value() == 0) return std::nullopt;
    return num.dividedExactly(den.value());
  }
  // An offset on either side stops the division, since (512*S + 1) / S has no constant quotient.
  if (!num.isKnown() || !den.isKnown() || num.offset() != 0 || den.offset() != 0) return std::nullopt;
  // Both sides must be one term in the same symbol, so that the symbol cancels. A constant
  // numerator over a symbol has no term and ends here as well.
  if (num.terms().size() != 1 || den.terms().size() != 1 || num.terms()[0].first != den.terms()[0].first) {
    return std::nullopt;
  }
  const std::int64_t a = num.terms()[0].second;
  const std::int64_t b = den.terms()[0].second;
  // The coefficients must divide evenly: 512*S / (2*S) gives 256, while 3*S / (2*S) gives no
  // answer.
  if (b == 0 || a % b != 0) return std::nullopt;
  return Dim(a / b);
}

// Input 0 is the data and input 1 the target shape. How much infer can say depends on the target:
// its contents give a full shape, its length alone gives a rank, and otherwise only the type is
// known.
class ReshapeOp final : public ViewOp {
 public:
  explicit ReshapeOp(bool allowZero) : allowZero_(allowZero) {}
  std::string_view type() const override { return "Reshape"; }
  // The output shape depends on the contents of input 1, not just on its shape.
  std::vector<int> valueInputs() const override { return {1}; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const DimShape& targetShape = shapeOf(inputs[1]);
    if (targetShape.size() != 1) failNode("the shape input must be one-dimensional");
    // The entries are Dims and may be symbolic, so a target built from another tensor's Shape
    // keeps its symbols through the reshape.
    auto target = integerContents(inputs[1]);
    if (!target) {
      // The length of the target is the rank of the output. A target of shape [3] with contents
      // not yet known gives three unknown dimensions; without the length not even the rank can be
      // stated.
      if (!targetShape[0].isConstant()) return {Fact::typeOnly(typeOf(inputs[0]))};
      return {Fact(typeOf(inputs[0]), DimShape(static_cast<std::size_t>(targetShape[0].value()), Dim::unknown()))};
    }
    DimShape out;
    int inferred = -1;
    for (std::size_t i = 0; i < target->size(); ++i) {
      const Dim& t = (*target)[i];
      if (t.isConstant() && t.value() == -1) {
        if (inferred >= 0) failNode("the shape has more than one -1");
        inferred = static_cast<int>(i);
        // The 1 holds the place of the -1 and leaves product(out) as the product of the other
        // dimensions. Its position is kept in inferred and filled in below.
        out.push_back(Dim(1));
      } else if (t.isConstant() && t.value() == 0 && !allowZero_) {
        // Without allowzero a 0 copies the input dimension at the same position: [4, 5, 6] with
        // target [0, -1] becomes [4, 30]. With allowzero it falls through to the last branch and
        // is a real length of zero.
        if (i >= in.size()) failNode("a 0 in the shape has no input dimension to copy");
        out.push_back(in[i]);
      } else if (t.isConstant() && t.value() < 0) {
        failNode("the shape holds " + std::to_string(t.value()));
      } else {
        out.push_back(t);
      }
    }
    const Dim total = product(in);
    if (inferred >= 0) {
      // For 24 elements and target [2, -1, 3] the other dimensions give 6, so the -1 becomes 4.
      // With symbols, 512*S elements and target [S, -1] give 512.
      auto d = divideDims(total, product(out));
      if (!d) {
        // No quotient is an error only when both totals are constants, as with 10 elements and
        // target [3, -1]. With a symbol in play the division may still work out once lengths are
        // known, so the dimension is left unknown.
        if (total.isConstant() && product(out).isConstant()) {
          failNode("cannot reshape " + std::to_string(total.value()) + " elements to a multiple of " +
                   std::to_string(product(out).value()));
        }
        out[static_cast<std::size_t>(inferred)] = Dim::unknown();
      } else {
        out[static_cast<std::size_t>(inferred)] = *d;
      }
    }
    // Taken again because the -1 has been replaced. This also checks targets without a -1; totals
    // that are not both constant pass unchecked.
    const Dim outTotal = product(out);
    if (total.isConstant() && outTotal.isConstant() && total.value() != outTotal.value()) {
      failNode("cannot reshape " + std::to_string(total.value()) + " elements to " + std::to_string(outTotal.value()));
    }
    return {reshaped(inputs[0], std::move(out))};
  }

  // Splits both shapes at the streaming axis and asks that the parts before it, the parts after it
  // and the axis itself agree. Then each element stays in its frame and the reshape can work on
  // any run of frames.
  StreamDecision stream(const StreamContext& c) const override {
    const int a = c.streams[0].axis;
    const DimShape& in = shapeOf(c.inputs[0]);
    const DimShape& out = shapeOf(c.outputs[0]);
    const int b = streamingAxisOf(c.outputs[0], c.symbol);
    if (b < 0) rejectStreaming("the reshape folds the streaming axis into others");
    const Dim before = product(in, 0, static_cast<std::size_t>(a));
    const Dim after = product(in, static_cast<std::size_t>(a) + 1);
    // [1, 80, S] to [1, 8, 10, S] passes with 80 = 80 before, 1 = 1 after and S = S. [1, S, 80] to
    // [1, 80, S] fails with 1 against 80 before the axis: it has the same element count but
    // another order. An equality that cannot be proved counts as a failure.
    if (!provablyEqual(before, product(out, 0, static_cast<std::size_t>(b))) ||
        !provablyEqual(after, product(out, static_cast<std::size_t>(b) + 1)) ||
        !provablyEqual(in[static_cast<std::size_t>(a)], out[static_cast<std::size_t>(b)])) {
      rejectStreaming("the reshape moves elements across frames");
    }
    return StreamDecision::frameLocal();
  }

 private:
  bool allowZero_;
};

// The output has two axes whatever the input's rank: the product of the dimensions before the
// split and the product of those from it on.
class FlattenOp final : public ViewOp {
 public:
  explicit FlattenOp(std::int64_t axis) : axis_(axis) {}
  std::string_view type() const override { return "Flatten"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const int rank = static_cast<int>(in.size());
    // Unlike an ordinary axis, the split may equal the rank, which puts every dimension in the
    // first product. This is why normaliseAxis is not used here.
    if (axis_ < -rank || axis_ > rank) failNode("axis " + std::to_string(axis_) + " is out of range");
    const std::size_t axis = static_cast<std::size_t>(axis_ < 0 ? axis_ + rank : axis_);
    // [2, 3, 4] gives [2, 12] for axis 1 and [6, 4] for axis -1, which becomes 2.
    return {reshaped(inputs[0], {product(in, 0, axis), product(in, axis)})};
  }
  StreamDecision stream(const StreamContext& c) const override {
    // The streaming axis must still be found in the output: [S, 4, 5] split at axis 1 becomes [S,
    // 20] and each frame keeps its 20 elements.
    if (streamingAxisOf(c.outputs[0], c.symbol) < 0) rejectStreaming("the flatten mixes the streaming axis");
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_;
};

// Finds the axes of Squeeze and Unsqueeze in the attribute or, failing that, in the input at
// index. An empty result has two meanings that known tells apart: false means that the axes exist
// but their values are not settled, true means that the list itself is empty or was not given.
std::vector<std::int64_t> axesFrom(const std::optional<std::vector<std::int64_t>>& attribute,
                                   std::span<const Fact> inputs, std::size_t index, bool& known) {
  known = true;
  if (attribute) return *attribute;
  // An optional input can be left out by a shorter input list or by an entry marked absent; both
  // count as not given.
  if (inputs.size() > index && !inputs[index].absent) {
    auto values = constantIntegers(inputs[index]);
    if (!values) {
      known = false;
      return {};
    }
    return *values;
  }
  return {};
}

class SqueezeOp final : public ViewOp {
 public:
  explicit SqueezeOp(std::optional<std::vector<std::int64_t>> axes) : axes_(std::move(axes)) {}
  std::string_view type() const override { return "Squeeze"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const int rank = static_cast<int>(in.size());
    bool known = true;
    const std::vector<std::int64_t> axes = axesFrom(axes_, inputs, 1, known);
    // Without the axes even the number of dimensions removed is open, so the fact holds only the
    // type.
    if (!known) return {Fact::typeOnly(typeOf(inputs[0]))};
    // Removing every 1 is meant for a node without axes. An axes input that is present but empty
    // does not count as that, and removes nothing.
    const bool all = axes.empty() && !(inputs.size() > 1 && !inputs[1].absent);
    std::vector<bool> drop(in.size(), false);
    if (all) {
      for (std::size_t i = 0; i < in.size(); ++i) {
        // An unknown length might be 1, which would change the output's rank, so no shape can be
        // given at all.
        if (!in[i].isKnown()) return {Fact::typeOnly(typeOf(inputs[0]))};
        // A symbolic length is kept, so [1, S, 1, 80] becomes [S, 80].
        drop[i] = in[i].isConstant() && in[i].value() == 1;
      }
    } else {
      for (std::int64_t a : axes) {
        const int axis = normaliseAxis(a, rank);
        // Only a constant length other than 1 is refused. A symbolic or unknown length on a named
        // axis is taken to be 1 and removed.
        if (in[static_cast<std::size_t>(axis)].isConstant() && in[static_cast<std::size_t>(axis)].value() != 1) {
          failNode("axis " + std::to_string(a) + " has length " + std::to_string(in[static_cast<std::size_t>(axis)].value()));
        }
        // Flags rather than erasing as it goes, so the indices of later axes stay valid, their
        // order does not matter and a repeated axis has no further effect.
        drop[static_cast<std::size_t>(axis)] = true;
      }
    }
    DimShape out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (!drop[i]) out.push_back(in[i]);
    }
    return {reshaped(inputs[0], std::move(out))};
  }
  StreamDecision stream(const StreamContext& c) const override {
    const DimShape& in = shapeOf(c.inputs[0]);
    const int rank = static_cast<int>(in.size());
    bool known = true;
    const std::vector<std::int64_t> axes = axesFrom(axes_, c.inputs, 1, known);
    for (std::int64_t a : axes) {
      if (normaliseAxis(a, rank) == c.streams[0].axis) rejectStreaming("the squeeze removes the streaming axis");
    }
    if (!axes.empty() || (c.inputs.size() > 1 && !c.inputs[1].absent)) return StreamDecision::frameLocal();
    // Without axes a pulse of one frame would lose the streaming axis too:
    // name the axes that are 1 along the whole signal.
    std::vector<std::int64_t> ones;
    // The shape here is that of the whole signal, where the streaming axis is a symbol and not 1.
    // For [1, S, 80] only axis 0 is collected, so a pulse of shape [1, 1, 80] still becomes [1,
    // 80].
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i].isConstant() && in[i].value() == 1) ones.push_back(static_cast<std::int64_t>(i));
    }
    StreamDecision d;
    d.replace = true;
    // The replacement takes only the data input and carries its axes itself, as the attribute form
    // does.
    d.steps.push_back({std::make_shared<SqueezeOp>(ones), {StreamArg::input(0)}});
    // Removing axes moves nothing in time, so the output has the delay of the input.
    d.outputDelays = {c.delay};
    return d;
  }

 private:
  // Set when the axes are an attribute or were fixed by stream; otherwise axesFrom looks at input
  // 1.
  std::optional<std::vector<std::int64_t>> axes_;
};

class UnsqueezeOp final : public ViewOp {
 public:
  explicit UnsqueezeOp(std::optional<std::vector<std::int64_t>> axes) : axes_(std::move(axes)) {}
  std::string_view type() const override { return "Unsqueeze"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    bool known = true;
    const std::vector<std::int64_t> axes = axesFrom(axes_, inputs, 1, known);
    if (!known) return {Fact::typeOnly(typeOf(inputs[0]))};
    if (axes.empty()) failNode("Unsqueeze needs axes");
    // The axes count positions in the output, so they are normalised against the output's rank:
    // [3, 4] with axes 0 and -1 has rank 4, -1 becomes 3 and the result is [1, 3, 4, 1].
    const int rank = static_cast<int>(in.size() + axes.size());
    std::vector<bool> added(static_cast<std::size_t>(rank), false);
    for (std::int64_t a : axes) {
      const int axis = normaliseAxis(a, rank);
      // The loop below relies on there being exactly as many added positions as axes. A duplicate
      // would leave one position too many for the input's dimensions, and next would run past
      // their end.
      if (added[static_cast<std::size_t>(axis)]) failNode("axis " + std::to_string(a) + " appears twice");
      added[static_cast<std::size_t>(axis)] = true;
    }
    DimShape out;
    std::size_t next = 0;
    // Added positions get a 1 and the others take the input's dimensions in order, next being the
    // first one not yet used.
    for (int i = 0; i < rank; ++i) out.push_back(added[static_cast<std::size_t>(i)] ? Dim(1) : in[next++]);
    return {reshaped(inputs[0], std::move(out))};
  }
  // New axes of length 1 move no element, so each frame can be handled alone.
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }

 private:
  std::optional<std::vector<std::int64_t>> axes_;
};

// Writes numbers settled at compile time and does not read the input's elements.
class ShapeKernel final : public Kernel {
 public:
  explicit ShapeKernel(std::vector<std::int64_t> dims) : dims_(std::move(dims)) {}
  void run(const KernelIo& io) const override {
    // The list is empty for a scalar input or an empty start to end range; data() may then be
    // null, which memcpy must not be given.
    if (!dims_.empty()) std::memcpy(io.outputs[0], dims_.data(), dims_.size() * sizeof(std::int64_t));
  }

 private:
  std::vector<std::int64_t> dims_;
};

class ShapeOp final : public Op {
 public:
  ShapeOp(std::int64_t start, std::optional<std::int64_t> end) : start_(start), end_(end) {}
  std::string_view type() const override { return "Shape"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const auto [b, e] = range(static_cast<std::int64_t>(in.size()));
    Fact out(DataType::int64, {Dim(e - b)});
    // The contents are recorded as Dims: an input of [1, 80, S] yields a tensor of shape [3] known
    // to hold 1, 80 and S. This lets a Reshape or ConstantOfShape fed from it infer a symbolic
    // shape.
    out.dims = std::vector<Dim>(in.begin() + b, in.begin() + e);
    return {out};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape in = concreteShape(inputs[0]);
    const auto [b, e] = range(static_cast<std::int64_t>(in.size()));
    return std::make_unique<ShapeKernel>(std::vector<std::int64_t>(in.begin() + b, in.begin() + e));
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }

 private:
  // Turns start and end into a half-open range inside 0 to rank. Negative values count from the
  // end, and values beyond either end are clamped rather than refused: for rank 4, start -2
  // without an end gives 2 to 4.
  std::pair<std::int64_t, std::int64_t> range(std::int64_t rank) const {
    auto clampIndex = [rank](std::int64_t i) {
      if (i < 0) i += rank;
      return std::clamp<std::int64_t>(i, 0, rank);
    };
    const std::int64_t b = clampIndex(start_);
    const std::int64_t e = end_ ? clampIndex(*end_) : rank;
    // An end before the start gives an empty range, so start 3 and end 1 yield 3 to 3. Otherwise
    // the count would be negative and the iterators in the callers reversed.
    return {b, std::max(b, e)};
  }
  std::int64_t start_;
  std::optional<std::int64_t> end_;
};

// Repeats the bytes of one element and so needs no knowledge of its type.
class FillKernel final : public Kernel {
 public:
  FillKernel(std::vector<std::byte> value, std::int64_t count) : value_(std::move(value)), count_(count) {}
  void run(const KernelIo& io) const override {
    auto* out = static_cast<std::byte*>(io.outputs[0]);
    const std::size_t size = value_.size();
    // Tests bytes, not the number: a float -0.0 has its sign bit set and takes the loop below,
    // which keeps the sign.
    bool zero = std::all_of(value_.begin(), value_.end(), [](std::byte b) { return b == std::byte{0}; });
    if (zero) {
      std::memset(out, 0, static_cast<std::size_t>(count_) * size);
      return;
    }
    for (std::int64_t i = 0; i < count_; ++i) std::memcpy(out + static_cast<std::size_t>(i) * size, value_.data(), size);
  }

 private:
  std::vector<std::byte> value_;
  std::int64_t count_;
};

class ConstantOfShapeOp final : public Op {
 public:
  ConstantOfShapeOp(Tensor value, DataType logical) : value_(std::move(value)), logical_(logical) {}
  std::string_view type() const override { return "ConstantOfShape"; }
  std::vector<int> valueInputs() const override { return {0}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& s = shapeOf(inputs[0]);
    if (s.size() != 1) failNode("the shape input must be one-dimensional");
    auto dims = integerContents(inputs[0]);
    if (!dims) {
      // As in Reshape, the length of the shape input gives the rank before its contents are known.
      if (!s[0].isConstant()) return {Fact::typeOnly(logical_)};
      return {Fact(logical_, DimShape(static_cast<std::size_t>(s[0].value()), Dim::unknown()))};
    }
    for (const Dim& d : *dims) {
      // A zero is allowed and makes an empty output. Symbolic entries pass and become symbolic
      // dimensions.
      if (d.isConstant() && d.value() < 0) failNode("the shape holds " + std::to_string(d.value()));
    }
    return {Fact(logical_, *dims)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact>, std::span<const Fact> outputs) const override {
    const auto* bytes = static_cast<const std::byte*>(value_.rawData());
    // The kernel gets its own copy of the element, so it does not depend on this operator staying
    // alive.
    return std::make_unique<FillKernel>(std::vector<std::byte>(bytes, bytes + value_.byteSize()),
                                        elementCount(concreteShape(outputs[0])));
  }
  // All elements hold the same value, whatever the shape.
  bool constantAlongNewAxes() const override { return true; }

 private:
  Tensor value_;  // one element, storage type
  // The type the output is declared to have. For float16 it differs from the type of value_, which
  // then holds a float.
  DataType logical_;
};

// Start and delta are read at run time, while the count was settled at compile time. The limit
// matters only for the count, so input 1 is not read here.
template <class T>
class RangeKernel final : public Kernel {
 public:
  RangeKernel(std::int64_t count) : count_(count) {}
  void run(const KernelIo& io) const override {
    const T start = *static_cast<const T*>(io.inputs[0]);
    const T delta = *static_cast<const T*>(io.inputs[2]);
    T* out = static_cast<T*>(io.outputs[0]);
    for (std::int64_t i = 0; i < count_; ++i) {
      if constexpr (std::is_floating_point_v<T>) {
        // Multiplies for each element instead of adding delta repeatedly, so rounding errors do
        // not build up along the output.
        out[i] = start + static_cast<T>(i) * delta;
      } else {
        // Wrapping arithmetic: values from a model must not overflow.
        using U = std::make_unsigned_t<T>;
        // A negative delta works through the wrap: for int32, start 5 and delta -2, element 2 is 5
        // + 2 * (2^32 - 2), which wraps to 1.
        out[i] = static_cast<T>(static_cast<U>(start) + static_cast<U>(i) * static_cast<U>(delta));
      }
    }
  }

 private:
  std::int64_t count_;
};

class RangeOp final : public Op {
 public:
  std::string_view type() const override { return "Range"; }
  // The output's length depends on the values of all three inputs.
  std::vector<int> valueInputs() const override { return {0, 1, 2}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType t = typeOf(inputs[0]);
    if (t == DataType::boolean) failNode("Range of booleans");
    for (const Fact& f : inputs) {
      // The kernel reads start and delta through one element type, so mixed types cannot be
      // accepted.
      if (typeOf(f) != t) failNode("start, limit and delta must have one type");
      // One element is what counts, so a shape of [1] passes as well as a true scalar.
      if (!isConcrete(shapeOf(f)) || elementCount(concreteShape(f)) != 1) failNode("start, limit and delta must be scalars");
    }
    return {Fact(t, {count(inputs)})};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const std::int64_t n = concreteShape(outputs[0])[0];
    return withNumericType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      return std::make_unique<RangeKernel<decltype(tag)>>(n);
    });
  }

 private:
  // The number of elements is ceil((limit - start) / delta), and never below zero. Float values
  // are computed directly; the rest goes through integerContents, which can also give symbolic
  // lengths.
  static Dim count(std::span<const Fact> inputs) {
    if (inputs[0].value && inputs[1].value && inputs[2].value) {
      if (inputs[0].value->type() == DataType::float32) {
        const double start = *inputs[0].value->data<float>();
        const double limit = *inputs[1].value->data<float>();
        const double delta = *inputs[2].value->data<float>();
        // Checked before dividing: a zero delta or a value that is not finite would give an
        // infinity or a NaN, which cannot be converted to an integer.
        if (delta == 0 || !std::isfinite(start) || !std::isfinite(limit) || !std::isfinite(delta)) {
          failNode("Range needs a finite, non-zero delta");
        }
        // Start 0, limit 1 and delta 0.3 give ceil(3.33) = 4 elements: 0, 0.3, 0.6 and 0.9.
        const double n = std::ceil((limit - start) / delta);
        // Must come before the conversion below, which is undefined for a double beyond the range
        // of int64.
        if (n > 1e12) throw OnnxError(OnnxError::Kind::limitExceeded, "Range would make too many elements");
        // A delta that points away from the limit gives a negative quotient and so an empty
        // output: start 5, limit 0, delta 1.
        return Dim(static_cast<std::int64_t>(std::max(0.0, n)));
      }
    }
    auto s = integerContents(inputs[0]);
    auto l = integerContents(inputs[1]);
    auto d = integerContents(inputs[2]);
    if (!s || !l || !d || !(*d)[0].isConstant()) return Dim::unknown();
    const std::int64_t delta = (*d)[0].value();
    if (delta == 0) failNode("Range needs a non-zero delta");
    // Symbols can cancel in the difference: limit S + 4 and start S leave the constant 4.
    const Dim span = (*l)[0] - (*s)[0];
    if (span.isConstant()) {
      // The signs cancel for a falling range: start 10, limit 0 and delta -3 give ceil(3.33) = 4
      // elements, namely 10, 7, 4 and 1.
      const long double n = std::ceil(static_cast<long double>(span.value()) / static_cast<long double>(delta));
      return Dim(static_cast<std::int64_t>(std::max<long double>(0, n)));
    }
    // With a step of one the length is the difference itself, so a range from 0 to S keeps the
    // symbol S. Other steps would need a rounded division of a symbol.
    if (delta == 1) return span;
    return Dim::unknown();
  }
};

}  // namespace

// Copy and HalfView are not entered in the table below, so a model cannot name them; they are made
// only through these functions.
OpPtr makeCopyOp() { return std::make_shared<CopyOp>(); }

OpPtr makeIdentityOp() { return std::make_shared<IdentityOp>(); }

OpPtr makeHalfViewOp() { return std::make_shared<HalfViewOp>(); }

// Each entry checks the number of inputs and reads the attributes, so the operators themselves
// need not know the operator set version.
void addShapeOps(OpTable& table) {
  table["Identity"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<IdentityOp>();
  };
  table["Reshape"] = [](const OpRequest& s) -> OpPtr {
    if (s.opset < 5) unsupported("Reshape before operator set 5");
    s.expectInputs(2, 2);
    return std::make_shared<ReshapeOp>(s.attributes.getInt("allowzero", 0) != 0);
  };
  table["Flatten"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<FlattenOp>(s.attributes.getInt("axis", 1));
  };
  table["Squeeze"] = [](const OpRequest& s) -> OpPtr {
    // Operator set 13 moved the axes from an attribute to an optional second input. The older form
    // hands over the attribute, if there is one; the newer passes nullopt, which sends axesFrom to
    // the input.
    if (s.opset < 13) {
      s.expectInputs(1, 1);
      return std::make_shared<SqueezeOp>(s.attributes.findInts("axes"));
    }
    s.expectInputs(1, 2);
    return std::make_shared<SqueezeOp>(std::nullopt);
  };
  table["Unsqueeze"] = [](const OpRequest& s) -> OpPtr {
    if (s.opset < 13) {
      s.expectInputs(1, 1);
      return std::make_shared<UnsqueezeOp>(s.attributes.getInts("axes"));
    }
    // Here the axes input is required, unlike that of Squeeze, since there is no default for which
    // axes to add.
    s.expectInputs(2, 2);
    return std::make_shared<UnsqueezeOp>(std::nullopt);
  };
  table["Shape"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // A missing end stays nullopt and means the input's rank, which is not known yet.
    return std::make_shared<ShapeOp>(s.attributes.getInt("start", 0), s.attributes.findInt("end"));
  };
  table["ConstantOfShape"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // Without a value attribute the output is filled with float32 zeros.
    Tensor value = Tensor::scalar(0.0f);
    DataType logical = DataType::float32;
    if (auto t = s.attributes.findTensor("value")) {
      if (t->elementCount() != 1) failNode("the value must hold one element");
      logical = t->type();
      // Halves are held as floats, so the element is widened for storage while logical still says
      // float16.
      value = t->type() == DataType::float16 ? t->toType(DataType::float32) : *t;
    }
    // The attribute may have the shape [1]; it is brought to a scalar so that value_ has one form.
    return std::make_shared<ConstantOfShapeOp>(value.reshaped({}), logical);
  };
  table["Range"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    return std::make_shared<RangeOp>();
  };
}

}  // namespace platform::onnxrt
