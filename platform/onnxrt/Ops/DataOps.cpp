// Operators that move data: Transpose, Concat, Split, Slice, Pad, Gather,
// Expand and Tile.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Broadcast.h"
#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Kernels/SmallIndex.h"
#include "platform/onnxrt/Kernels/StridedCopy.h"
#include "platform/onnxrt/Ops/DataOps.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <numeric>

namespace platform::onnxrt {
namespace {

// Bytes of one element as it is stored. The size goes through storageType rather than the declared
// type, because the kernels below copy raw bytes and step through buffers by this width.
std::size_t storageSize(const Fact& f) { return elementSize(storageType(typeOf(f))); }

// Runs both Transpose and Slice: each of them describes its result as a shape, strides and an
// offset over the input, and this kernel walks that view. It knows nothing of element types, only
// their size in bytes.
class StridedCopyKernel final : public Kernel {
 public:
  // The view is simplified once here, when the kernel is built, so that no run has to repeat that
  // work.
  StridedCopyKernel(StridedView view, std::size_t size) : view_(simplified(std::move(view))), size_(size) {}
  void run(const KernelIo& io) const override {
    copyStrided(io.outputs[0], io.inputs[0], view_, size_, io.parallel);
  }

 private:
  StridedView view_;
  std::size_t size_;
};

// ---------------------------------------------------------------- Transpose

class TransposeOp final : public Op {
 public:
  explicit TransposeOp(std::optional<std::vector<std::int64_t>> perm) : perm_(std::move(perm)) {}
  std::string_view type() const override { return "Transpose"; }

  // Gives, for each output axis, the input axis it comes from. Shape inference, stride selection
  // and the pass-through test all use this one result, so they cannot disagree about the order.
  std::vector<int> permutation(int rank) const {
    std::vector<int> p;
    if (!perm_) {
      // Without an explicit permutation the axes are reversed: rank 3 gives 2, 1, 0.
      for (int i = rank - 1; i >= 0; --i) p.push_back(i);
      return p;
    }
    // Equal length together with the repeat check below proves that each input axis appears
    // exactly once; infer and compile index by the result without further tests.
    if (static_cast<int>(perm_->size()) != rank) failNode("the permutation does not match the rank");
    std::vector<bool> seen(static_cast<std::size_t>(rank), false);
    for (std::int64_t a : *perm_) {
      const int axis = normaliseAxis(a, rank);
      if (seen[static_cast<std::size_t>(axis)]) failNode("the permutation repeats an axis");
      seen[static_cast<std::size_t>(axis)] = true;
      p.push_back(axis);
    }
    return p;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    DimShape out;
    // Input {2, 3, 4} with permutation {2, 0, 1} gives output {4, 2, 3}.
    for (int a : permutation(static_cast<int>(in.size()))) out.push_back(in[static_cast<std::size_t>(a)]);
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape in = concreteShape(inputs[0]);
    const Shape strides = contiguousStrides(in);
    StridedView view;
    view.shape = concreteShape(outputs[0]);
    // No data is rearranged beforehand: the output takes the input's strides in permuted order.
    // For input {2, 3, 4} the strides are {12, 4, 1}, and permutation {2, 0, 1} turns them into
    // {1, 12, 4}, so a step along output axis 0 moves one element in the input.
    for (int a : permutation(static_cast<int>(in.size()))) view.strides.push_back(strides[static_cast<std::size_t>(a)]);
    return std::make_unique<StridedCopyKernel>(std::move(view), storageSize(inputs[0]));
  }

  // Returns 0, the index of the input that can stand for the output, when each axis stays in
  // place, and -1 otherwise. An absent permutation also counts as identity for rank 0 or 1, where
  // reversing changes nothing.
  int passThrough(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const auto p = permutation(inputs[0].rank());
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] != static_cast<int>(i)) return -1;
    }
    return 0;
  }
  StreamDecision stream(const StreamContext&) const override { return StreamDecision::frameLocal(); }
  const std::optional<std::vector<std::int64_t>>& perm() const { return perm_; }

 private:
  std::optional<std::vector<std::int64_t>> perm_;
};

// ---------------------------------------------------------------- Concat

class ConcatKernel final : public Kernel {
 public:
  // Each block is the byte count that one input contributes to a single outer step, and total_ is
  // their sum, which is the distance between consecutive output rows.
  ConcatKernel(std::int64_t outer, std::vector<std::size_t> blocks) : outer_(outer), blocks_(std::move(blocks)) {
    total_ = std::accumulate(blocks_.begin(), blocks_.end(), std::size_t{0});
  }
  void run(const KernelIo& io) const override {
    auto* out = static_cast<std::byte*>(io.outputs[0]);
    for (std::int64_t o = 0; o < outer_; ++o) {
      std::byte* row = out + static_cast<std::size_t>(o) * total_;
      for (std::size_t k = 0; k < blocks_.size(); ++k) {
        // An input that is empty along the joined axis adds nothing. It is skipped before its
        // pointer is used, since memcpy requires valid pointers even for zero bytes.
        if (!blocks_[k]) continue;
        // Shapes {2, 2} and {2, 3} of 4-byte elements joined on axis 1 give blocks of 8 and 12
        // bytes. Outer step 1 writes at byte 20, reading from byte 8 of the first input and byte
        // 12 of the second.
        std::memcpy(row, static_cast<const std::byte*>(io.inputs[k]) + static_cast<std::size_t>(o) * blocks_[k], blocks_[k]);
        row += blocks_[k];
      }
    }
  }

 private:
  std::int64_t outer_;
  std::vector<std::size_t> blocks_;
  std::size_t total_ = 0;
};

// Joins inputs that agree in type, rank and every axis but one. Inference adds up that axis, and
// compile reduces the whole shape to an outer count and one byte block per input, so the kernel
// needs no axis logic.
class ConcatOp final : public Op {
 public:
  explicit ConcatOp(std::int64_t axis) : axis_(axis) {}
  std::string_view type() const override { return "Concat"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& first = shapeOf(inputs[0]);
    const int rank = static_cast<int>(first.size());
    const int axis = normaliseAxis(axis_, rank);
    DimShape out = first;
    // The joined axis starts at 0 because the loop below visits the first input as well; starting
    // from its own length would count it twice.
    out[static_cast<std::size_t>(axis)] = Dim(0);
    const DataType t = typeOf(inputs[0]);
    for (const Fact& f : inputs) {
      const DimShape& s = shapeOf(f);
      if (typeOf(f) != t) failNode("inputs of different types");
      if (static_cast<int>(s.size()) != rank) failNode("inputs of different ranks");
      for (int i = 0; i < rank; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (i == axis) {
          out[k] = out[k] + s[k];
        } else if (s[k].isConstant() && out[k].isConstant() && s[k].value() != out[k].value()) {
          failNode("inputs differ outside the axis");
        } else if (!out[k].isConstant()) {
          // A length not yet known takes the next input's entry, so a constant from a later input
          // settles the axis. With an unknown length followed by 4, the output gets 4, and a
          // further input of 5 then fails the check above.
          out[k] = s[k];
        }
      }
    }
    Fact result(t, out);
    // Integer vectors often carry shapes, so their entries are joined too and may remain symbolic.
    // One input with unknown entries gives up the contents of the whole result, while its shape is
    // kept.
    if (rank == 1 && (t == DataType::int64 || t == DataType::int32)) {
      std::vector<Dim> dims;
      bool known = true;
      for (const Fact& f : inputs) {
        auto c = integerContents(f);
        if (!c) {
          known = false;
          break;
        }
        dims.insert(dims.end(), c->begin(), c->end());
      }
      if (known) result.dims = std::move(dims);
    }
    return {result};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape first = concreteShape(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(first.size()));
    std::int64_t outer = 1;
    // Axes before the joined one are repeated outer steps. For axis 0 the product stays 1, and
    // each input is copied in one piece.
    for (int i = 0; i < axis; ++i) outer *= first[static_cast<std::size_t>(i)];
    std::vector<std::size_t> blocks;
    for (const Fact& f : inputs) {
      const Shape s = concreteShape(f);
      std::int64_t block = 1;
      // The block starts at the joined axis itself, so it covers this input's own length there
      // times all the inner axes.
      for (std::size_t i = static_cast<std::size_t>(axis); i < s.size(); ++i) block *= s[i];
      blocks.push_back(static_cast<std::size_t>(block) * storageSize(f));
    }
    return std::make_unique<ConcatKernel>(outer, std::move(blocks));
  }
  StreamDecision stream(const StreamContext& c) const override {
    const int axis = normaliseAxis(axis_, c.inputs[0].rank());
    for (const StreamInfo& s : c.streams) {
      // Joining along the streaming axis would place one input's frames after the last frame of
      // another, which cannot be done frame by frame. Along other axes each output frame needs
      // only the matching input frames.
      if (s.streamed() && s.axis == axis) rejectStreaming("the concatenation runs along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  // Kept as given, possibly negative. The rank is known only once facts arrive, so each method
  // normalises it again.
  std::int64_t axis_;
};

// ---------------------------------------------------------------- Split

class SplitKernel final : public Kernel {
 public:
  // The mirror of ConcatKernel: blocks_ holds bytes per output for one outer step. Their sum is
  // used as the input's row length, so the outputs must together cover the whole split axis.
  SplitKernel(std::int64_t outer, std::vector<std::size_t> blocks) : outer_(outer), blocks_(std::move(blocks)) {
    total_ = std::accumulate(blocks_.begin(), blocks_.end(), std::size_t{0});
  }
  void run(const KernelIo& io) const override {
    const auto* in = static_cast<const std::byte*>(io.inputs[0]);
    for (std::int64_t o = 0; o < outer_; ++o) {
      const std::byte* row = in + static_cast<std::size_t>(o) * total_;
      for (std::size_t k = 0; k < blocks_.size(); ++k) {
        // An empty output is not written, but the other outputs keep their places because row
        // advances by its zero block. Input {2, 5} of 4-byte elements split into 2 and 3 has
        // blocks 8 and 12, so the second outer step reads from byte 20.
        if (blocks_[k]) std::memcpy(static_cast<std::byte*>(io.outputs[k]) + static_cast<std::size_t>(o) * blocks_[k], row, blocks_[k]);
        row += blocks_[k];
      }
    }
  }

 private:
  std::int64_t outer_;
  std::vector<std::size_t> blocks_;
  std::size_t total_ = 0;
};

// Cuts one axis into a fixed number of outputs. The sizes method settles the lengths from a list,
// from rounded-up parts or from equal parts; compile then works only from the output shapes that
// inference derived from them.
class SplitOp final : public Op {
 public:
  SplitOp(std::int64_t axis, std::optional<std::vector<std::int64_t>> split, int outputs, bool ceilParts = false)
      : axis_(axis), split_(std::move(split)), outputs_(outputs), ceilParts_(ceilParts) {}
  std::string_view type() const override { return "Split"; }
  // Input 1 holds the part sizes, whose values, and not just their shape, are needed to infer the
  // outputs.
  std::vector<int> valueInputs() const override { return {1}; }

  // Returns one length per output. The attribute list wins over the input, and an empty list
  // counts as none given, falling through to the parts computed from the axis length.
  std::vector<Dim> sizes(std::span<const Fact> inputs, const Dim& length) const {
    std::vector<std::int64_t> split;
    if (split_) {
      split = *split_;
    } else if (inputs.size() > 1 && !inputs[1].absent) {
      auto v = constantIntegers(inputs[1]);
      // The sizes are not known yet, but the number of outputs is, so each output still gets its
      // rank and its other axes.
      if (!v) return std::vector<Dim>(static_cast<std::size_t>(outputs_), Dim::unknown());
      split = *v;
    }
    std::vector<Dim> out;
    if (!split.empty()) {
      if (static_cast<int>(split.size()) != outputs_) failNode("the split sizes do not match the outputs");
      Dim total(0);
      for (std::int64_t s : split) {
        if (s < 0) failNode("a split size is negative");
        out.emplace_back(s);
        total = total + Dim(s);
      }
      // The sum can only be checked against a constant length; with a symbolic one the listed
      // sizes are accepted as they are.
      if (length.isConstant() && total.isConstant() && total.value() != length.value()) {
        failNode("the split sizes do not add up to the axis length");
      }
      return out;
    }
    if (ceilParts_ && length.isConstant()) {
      // num_outputs: parts of ceil(length / n), the last one what is left.
      const std::int64_t n = length.value();
      const std::int64_t part = (n + outputs_ - 1) / outputs_;
      // Length 10 in 4 parts gives a part of (10 + 3) / 4 = 3 and sizes 3, 3, 3, 1. Length 5 gives
      // 2, 2, 1, 0: the clamp turns the last remainder of -1 into an empty output.
      for (int i = 0; i < outputs_; ++i) out.emplace_back(std::clamp<std::int64_t>(n - part * i, 0, part));
      return out;
    }
    auto part = length.dividedExactly(outputs_);
    if (!part) {
      // A constant length that does not divide is an error, while a symbolic one merely leaves the
      // parts unknown until the length is settled.
      if (length.isConstant()) failNode("the axis does not split into equal parts");
      part = Dim::unknown();
    }
    return std::vector<Dim>(static_cast<std::size_t>(outputs_), *part);
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(in.size()));
    std::vector<Fact> out;
    for (const Dim& d : sizes(inputs, in[static_cast<std::size_t>(axis)])) {
      DimShape s = in;
      s[static_cast<std::size_t>(axis)] = d;
      out.emplace_back(typeOf(inputs[0]), s);
    }
    return out;
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape in = concreteShape(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(in.size()));
    std::int64_t outer = 1;
    for (int i = 0; i < axis; ++i) outer *= in[static_cast<std::size_t>(i)];
    std::vector<std::size_t> blocks;
    // The blocks come from the output shapes, which may differ along the split axis, while outer
    // is taken from the axes before it, which the input and all outputs share.
    for (const Fact& f : outputs) {
      const Shape s = concreteShape(f);
      std::int64_t block = 1;
      for (std::size_t i = static_cast<std::size_t>(axis); i < s.size(); ++i) block *= s[i];
      blocks.push_back(static_cast<std::size_t>(block) * storageSize(f));
    }
    return std::make_unique<SplitKernel>(outer, std::move(blocks));
  }
  StreamDecision stream(const StreamContext& c) const override {
    if (normaliseAxis(axis_, c.inputs[0].rank()) == c.streams[0].axis) {
      rejectStreaming("the split runs along the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_;
  // The sizes from the attribute form; when unset, sizes looks at input 1 and then at the axis
  // length.
  std::optional<std::vector<std::int64_t>> split_;
  int outputs_;
  // Chooses rounded-up parts with a shorter last one in place of strictly equal parts.
  bool ceilParts_;
};

// ---------------------------------------------------------------- Slice

constexpr std::int64_t farEnd = std::int64_t{1} << 62;

// A slice of one axis in settled form: element i of the result is source element start + i * step,
// for i below count. With a count of 0, start may lie just outside the axis and must not be read.
struct AxisSlice {
  std::int64_t start = 0;
  std::int64_t step = 1;
  std::int64_t count = 0;
};

// Turns raw bounds, which may be negative or far beyond the axis, into a start and a count. Infer,
// compile and passThrough all rely on it, so the inferred shape and the copied elements follow the
// same rounding.
AxisSlice sliceAxis(std::int64_t length, std::int64_t start, std::int64_t end, std::int64_t step) {
  if (step == 0) failNode("a slice step is 0");
  auto clampIndex = [&](std::int64_t i) {
    // A negative index counts from the end. Very small values are limited to -farEnd before
    // anything is added, and farEnd likewise caps large ones, so extreme bounds such as the
    // smallest int64 end up at the edge of the axis.
    if (i < 0) i = i < -farEnd ? -farEnd : i + length;
    if (i > farEnd) i = farEnd;
    if (step > 0) return std::clamp<std::int64_t>(i, 0, length);
    // Going backwards, the exclusive end may be -1, one place before element 0; clamping it to 0
    // would make the first element unreachable. The start can be at most length - 1.
    return std::clamp<std::int64_t>(i, -1, length - 1);
  };
  AxisSlice s;
  s.step = step;
  s.start = clampIndex(start);
  const std::int64_t e = clampIndex(end);
  // Counted without adding or negating the step, which may be any size.
  if (step > 0) {
    // Length 10, start 1, end 9, step 3: (9 - 1 - 1) / 3 + 1 = 3, the elements 1, 4 and 7.
    s.count = s.start < e ? (e - s.start - 1) / step + 1 : 0;
  } else {
    // Division by a negative step yields zero or less, so subtracting it adds to the count. Length
    // 5, start 4, end -1 after clamping and step -2: 1 - 4 / -2 = 3, the elements 4, 2 and 0.
    s.count = s.start > e ? 1 - (s.start - e - 1) / step : 0;
  }
  return s;
}

// Parallel lists: entry k of each one describes the same axis. Empty axes or steps mean defaults,
// which SliceOp::params fills in.
struct SliceParams {
  std::vector<std::int64_t> starts, ends, axes, steps;
};

// Takes a range with a step along some axes. Both the attribute form and the input form pass
// through params, after which the rest of the class sees one representation; the copy itself is a
// strided view over the input.
class SliceOp final : public Op {
 public:
  // Attributes of the old form; empty for the form with inputs.
  explicit SliceOp(std::optional<SliceParams> fixed) : fixed_(std::move(fixed)) {}
  std::string_view type() const override { return "Slice"; }
  std::vector<int> valueInputs() const override { return {1, 2, 3, 4}; }

  // Returns nothing while a bound is not yet constant, which callers treat as unknown rather than
  // wrong; malformed bounds fail at once. On success the four lists have equal length and the axes
  // are normalised and distinct.
  std::optional<SliceParams> params(std::span<const Fact> inputs, int rank) const {
    SliceParams p;
    if (fixed_) {
      p = *fixed_;
    } else {
      auto starts = constantIntegers(inputs[1]);
      auto ends = constantIntegers(inputs[2]);
      // Starts and ends are required, so one unknown list already leaves the slice unsettled.
      if (!starts || !ends) return std::nullopt;
      p.starts = *starts;
      p.ends = *ends;
      if (inputs.size() > 3 && !inputs[3].absent) {
        auto axes = constantIntegers(inputs[3]);
        if (!axes) return std::nullopt;
        p.axes = *axes;
      }
      if (inputs.size() > 4 && !inputs[4].absent) {
        auto steps = constantIntegers(inputs[4]);
        if (!steps) return std::nullopt;
        p.steps = *steps;
      }
    }
    if (p.axes.empty()) {
      // Without an axes list, the bounds apply to the leading axes in order: two starts slice axes
      // 0 and 1.
      for (std::size_t i = 0; i < p.starts.size(); ++i) p.axes.push_back(static_cast<std::int64_t>(i));
    }
    if (p.steps.empty()) p.steps.assign(p.starts.size(), 1);
    if (p.starts.size() != p.ends.size() || p.axes.size() != p.starts.size() || p.steps.size() != p.starts.size()) {
      failNode("starts, ends, axes and steps differ in length");
    }
    std::vector<bool> seen(static_cast<std::size_t>(rank), false);
    for (auto& a : p.axes) {
      // The normalised axis is written back, since stream compares it directly with the streaming
      // axis and a negative value would never match.
      a = normaliseAxis(a, rank);
      // The test must follow normalisation, so that -1 and 2 count as the same axis for rank 3.
      if (seen[static_cast<std::size_t>(a)]) failNode("an axis is sliced twice");
      seen[static_cast<std::size_t>(a)] = true;
    }
    return p;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const int rank = static_cast<int>(in.size());
    auto p = params(inputs, rank);
    // Slicing never changes the rank, so that much is stated even while the bounds are unknown.
    // Any axis might be the sliced one, so none of the lengths is kept.
    if (!p) return {Fact(typeOf(inputs[0]), DimShape(in.size(), Dim::unknown()))};
    DimShape out = in;
    for (std::size_t k = 0; k < p->axes.size(); ++k) {
      const auto axis = static_cast<std::size_t>(p->axes[k]);
      const Dim& length = in[axis];
      if (length.isConstant()) {
        out[axis] = Dim(sliceAxis(length.value(), p->starts[k], p->ends[k], p->steps[k]).count);
      } else {
        out[axis] = symbolicLength(length, p->starts[k], p->ends[k], p->steps[k]);
      }
    }
    Fact result(typeOf(inputs[0]), out);
    // Slices of shape vectors keep their symbolic contents.
    if (rank == 1 && in[0].isConstant()) {
      if (auto c = integerContents(inputs[0])) {
        const AxisSlice s = sliceAxis(in[0].value(), p->starts[0], p->ends[0], p->steps[0]);
        std::vector<Dim> dims;
        for (std::int64_t i = 0; i < s.count; ++i) dims.push_back((*c)[static_cast<std::size_t>(s.start + i * s.step)]);
        result.dims = std::move(dims);
      }
    }
    return {result};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape in = concreteShape(inputs[0]);
    auto p = params(inputs, static_cast<int>(in.size()));
    // Inference may wait for bounds, but a kernel needs them, so here missing bounds are an error
    // of their own kind.
    if (!p) throw OnnxError(OnnxError::Kind::unsettledGraph, "the slice bounds are not known");
    const Shape strides = contiguousStrides(in);
    StridedView view;
    view.shape = concreteShape(outputs[0]);
    view.strides = strides;
    for (std::size_t k = 0; k < p->axes.size(); ++k) {
      const auto axis = static_cast<std::size_t>(p->axes[k]);
      const AxisSlice s = sliceAxis(in[axis], p->starts[k], p->ends[k], p->steps[k]);
      // For input {4, 5} with strides {5, 1}, taking axis 1 from start 4 with step -2 moves the
      // offset by 4 and makes that stride -2. Unlisted axes keep their own stride and add no
      // offset.
      view.offset += s.start * strides[axis];
      // One element or none: the step never moves, whatever its size.
      if (s.count > 1) view.strides[axis] = strides[axis] * s.step;
    }
    return std::make_unique<StridedCopyKernel>(std::move(view), storageSize(inputs[0]));
  }

  // The input itself only where every axis it names is taken whole and in
  // order: a reversed axis keeps the shape but not the elements.
  int passThrough(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    // Only equal, fully known shapes can qualify; the bounds are then examined axis by axis.
    if (!inputs[0].shape || !outputs[0].shape || !isConcrete(*inputs[0].shape) || *inputs[0].shape != *outputs[0].shape) {
      return -1;
    }
    const Shape in = concreteShape(inputs[0]);
    const auto p = params(inputs, static_cast<int>(in.size()));
    if (!p) return -1;
    for (std::size_t k = 0; k < p->axes.size(); ++k) {
      const std::int64_t length = in[static_cast<std::size_t>(p->axes[k])];
      // With equal shapes, an axis of length 1 can only yield its one element and an empty one
      // yields none, so neither step nor start matters.
      if (length <= 1) continue;
      if (p->steps[k] != 1) return -1;
      const AxisSlice s = sliceAxis(length, p->starts[k], p->ends[k], p->steps[k]);
      if (s.start != 0 || s.count != length) return -1;
    }
    return 0;
  }

  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      // Bounds that vary over time would cut each frame differently, so no single delay could
      // describe the output.
      if (c.streams[i].streamed()) rejectStreaming("the slice bounds change along the streaming axis");
    }
    // A slice that leaves the streaming axis alone stays frame-local. One that crops its start is
    // replaced by the remaining slice plus a longer delay, since no frames need to be removed by
    // copying.
    const int axis = c.streams[0].axis;
    auto p = params(c.inputs, c.inputs[0].rank());
    if (!p) rejectStreaming("the slice bounds are not constant");
    SliceParams rest;
    std::int64_t dropped = 0;
    bool slicesAxis = false;
    for (std::size_t k = 0; k < p->axes.size(); ++k) {
      // The other axes go into a separate parameter set that keeps their bounds, for the
      // replacement operator.
      if (p->axes[k] != axis) {
        rest.starts.push_back(p->starts[k]);
        rest.ends.push_back(p->ends[k]);
        rest.axes.push_back(p->axes[k]);
        rest.steps.push_back(p->steps[k]);
        continue;
      }
      slicesAxis = true;
      // Dropping the first frames delays the stream; the end of an endless
      // stream never comes, so cropping it changes nothing.
      if (p->steps[k] != 1 || p->starts[k] < 0 || (p->ends[k] >= 0 && p->ends[k] < farEnd / 4)) {
        // What passes is step 1, a start of 0 or more, and an end that is negative or at least
        // 2^60, which stands for no end. A negative start counts back from the end of the stream,
        // and a small positive end keeps only a fixed number of frames.
        rejectStreaming("the slice picks fixed frames of the streaming axis");
      }
      dropped = p->starts[k];
    }
    if (!slicesAxis) return StreamDecision::frameLocal();
    StreamDecision d;
    d.replace = true;
    if (rest.axes.empty()) {
      // Nothing is left to slice within a frame, yet a replacement needs a step that yields the
      // output, so the input is handed on unchanged.
      d.steps.push_back({makeIdentityOp(), {StreamArg::input(0)}});
    } else {
      // The replacement carries its bounds as fixed parameters, which is why it needs no argument
      // besides the data.
      d.steps.push_back({std::make_shared<SliceOp>(rest), {StreamArg::input(0)}});
    }
    // With an incoming delay of 2 and a start of 3, the output's frame 0 is the input's frame 3
    // and appears after 5 frames.
    d.outputDelays = {c.delay + dropped};
    return d;
  }

 private:
  static Dim symbolicLength(const Dim& length, std::int64_t start, std::int64_t end, std::int64_t step) {
    // A step other than 1 would need a rounded division of the symbolic length, so the result is
    // left unknown.
    if (step != 1) return Dim::unknown();
    const Dim b = start >= 0 ? Dim(start) : length + Dim(start);
    // An end of 2^60 or more reads as the end of the axis, the same threshold that stream uses.
    const Dim e = end >= farEnd / 4 ? length : (end >= 0 ? Dim(end) : length + Dim(end));
    if (start >= 0 && end >= 0 && end < farEnd / 4) return Dim(std::max<std::int64_t>(0, end - start));
    // The remaining bounds are relative to the length: start 1 and end -1 on length L give (L - 1)
    // - 1 = L - 2.
    return e - b;
  }
  // When set, the bounds come from here and params does not read the bound inputs.
  std::optional<SliceParams> fixed_;
};

// ---------------------------------------------------------------- Pad

enum class PadMode { constant, reflect, edge, wrap };

// Builds each output row from precomputed index maps, so that all padding modes and negative pads
// share one loop. The mode is already folded into the maps; the kernel only sees source indices
// and -1 for fill.
class PadKernel final : public Kernel {
 public:
  PadKernel(Shape in, Shape out, std::vector<std::vector<std::int64_t>> maps, std::vector<std::byte> fill,
            std::size_t size)
      : in_(std::move(in)), out_(std::move(out)), inStrides_(contiguousStrides(in_)), maps_(std::move(maps)),
        fill_(std::move(fill)), size_(size) {
    // The last axis as stretches of consecutive source elements and of
    // fill, found once: every row takes the same ones.
    if (!out_.empty()) {
      // The rank 0 case is excluded above because there is no last axis and maps_ is empty.
      const auto& inner = maps_[out_.size() - 1];
      const auto n = static_cast<std::int64_t>(inner.size());
      for (std::int64_t i = 0; i < n;) {
        const std::int64_t m = inner[static_cast<std::size_t>(i)];
        std::int64_t j = i + 1;
        // Length 3 with constant pads 2 and 1 has the map {-1, -1, 0, 1, 2, -1} and becomes the
        // runs {0, -1, 2}, {2, 0, 3}, {5, -1, 1}. Reflected indices count downwards, so each of
        // those forms a run of its own.
        if (m < 0) {
          while (j < n && inner[static_cast<std::size_t>(j)] < 0) ++j;
        } else {
          while (j < n && inner[static_cast<std::size_t>(j)] == m + (j - i)) ++j;
        }
        runs_.push_back({i, m, j - i});
        i = j;
      }
    }
  }

  void run(const KernelIo& io) const override {
    const auto* src = static_cast<const std::byte*>(io.inputs[0]);
    auto* dst = static_cast<std::byte*>(io.outputs[0]);
    // The fill value: the attribute's, or the input's when given.
    const std::byte* fill = io.inputs[2] ? static_cast<const std::byte*>(io.inputs[2]) : fill_.data();
    const std::size_t rank = out_.size();
    // A scalar has no axis to pad, so its single element is copied.
    if (rank == 0) {
      std::memcpy(dst, src, size_);
      return;
    }
    const std::int64_t n = out_[rank - 1];
    std::int64_t rows = 1;
    for (std::size_t i = 0; i + 1 < rank; ++i) rows *= out_[i];
    // This must come before any lookup in maps_: for an empty output compile leaves the maps
    // empty.
    if (n == 0 || rows == 0) return;
    // Rows [first, last) of the output; each row's source found from its
    // own index, so that any split writes the same bytes.
    auto copyRows = [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t r = first; r < last; ++r) {
        // Source row, or none when an outer index falls into padding.
        std::int64_t base = 0;
        bool inside = true;
        std::int64_t rest = r;
        // Splits the row number into outer indices, innermost first. With outer axes {2, 3}, row 4
        // gives 4 % 3 = 1 for axis 1 and then 1 % 2 = 1 for axis 0.
        for (std::size_t d = rank - 1; d-- > 0;) {
          const std::int64_t at = rest % out_[d];
          rest /= out_[d];
          const std::int64_t m = maps_[d][static_cast<std::size_t>(at)];
          if (m < 0) {
            // One padded outer index makes the entire row fill. The base is incomplete after the
            // break, but it is not used once inside is false.
            inside = false;
            break;
          }
          base += m * inStrides_[d];
        }
        std::byte* row = dst + static_cast<std::size_t>(r * n) * size_;
        for (const Run& run : runs_) {
          std::byte* to = row + static_cast<std::size_t>(run.out) * size_;
          // Source elements are copied only if both the row and the run lie inside the input; in a
          // padded row even runs with a valid source become fill.
          if (inside && run.source >= 0) {
            std::memcpy(to, src + static_cast<std::size_t>(base + run.source) * size_,
                        static_cast<std::size_t>(run.count) * size_);
          } else {
            for (std::int64_t i = 0; i < run.count; ++i) std::memcpy(to + static_cast<std::size_t>(i) * size_, fill, size_);
          }
        }
      }
    };
    // Rows of at least 64 KiB a chunk: smaller copies cost less in a row
    // than the pool's wake-up and join.
    const auto rowBytes = static_cast<std::int64_t>(static_cast<std::size_t>(n) * size_);
    // Rows of 4096 bytes are handed out 16 at a time, and rows of 64 KiB or more one at a time.
    // Chunks write separate rows and only read shared state, so they need no locking.
    io.parallel.forRange(rows, std::max<std::int64_t>(1, (std::int64_t{64} << 10) / std::max<std::int64_t>(1, rowBytes)),
                         [&](std::int64_t first, std::int64_t last) { copyRows(first, last); });
  }

 private:
  // Output elements [out, out + count) of a row: from source elements
  // [source, source + count) of the row, or the fill (source < 0).
  struct Run {
    std::int64_t out, source, count;
  };
  // The strides are initialised from in_, so in_ has to stay declared before inStrides_; the
  // constructor likewise reads out_ and maps_ only after all members are set.
  Shape in_, out_, inStrides_;
  std::vector<std::vector<std::int64_t>> maps_;  // per axis: output index -> input index, -1 for fill
  std::vector<std::byte> fill_;
  std::size_t size_;
  // Covers the last axis without gaps in output order, so writing every run fills a whole row.
  std::vector<Run> runs_;
};

// Adds elements around each axis or, with negative pads, removes them. Inference needs only the
// pad amounts, compile turns mode and amounts into index maps, and stream expresses leading pads
// as a change of delay.
class PadOp final : public Op {
 public:
  PadOp(PadMode mode, std::optional<std::vector<std::int64_t>> pads, float value)
      : mode_(mode), pads_(std::move(pads)), value_(value) {}
  std::string_view type() const override { return "Pad"; }
  // The amounts and the axes decide the output shape and are needed as values. Input 2, the fill,
  // does not affect the shape, so it can wait until the kernel runs.
  std::vector<int> valueInputs() const override { return {1, 3}; }

  // Returns the pads as all leading amounts followed by all trailing ones, two per axis, whatever
  // form they arrived in. Nothing is returned while they are not constant.
  std::optional<std::vector<std::int64_t>> pads(std::span<const Fact> inputs, int rank) const {
    std::vector<std::int64_t> p;
    if (pads_) {
      p = *pads_;
    } else {
      auto v = constantIntegers(inputs[1]);
      if (!v) return std::nullopt;
      p = *v;
    }
    if (inputs.size() > 3 && !inputs[3].absent) {
      // Pads for the listed axes only (operator set 18).
      auto axes = constantIntegers(inputs[3]);
      if (!axes) return std::nullopt;
      if (p.size() != 2 * axes->size()) failNode("pads must hold two entries per listed axis");
      std::vector<std::int64_t> full(static_cast<std::size_t>(2 * rank), 0);
      std::vector<char> seen(static_cast<std::size_t>(rank), 0);
      for (std::size_t k = 0; k < axes->size(); ++k) {
        const int a = normaliseAxis((*axes)[k], rank);
        if (seen[static_cast<std::size_t>(a)]++) failNode("an axis is listed twice");
        // For rank 3 with axes {2} and pads {1, 4}, the full list is {0, 0, 1, 0, 0, 4}: the
        // leading amount goes to index 2 and the trailing one to 2 + 3.
        full[static_cast<std::size_t>(a)] = p[k];
        full[static_cast<std::size_t>(a + rank)] = p[k + axes->size()];
      }
      p = std::move(full);
    }
    if (static_cast<int>(p.size()) != 2 * rank) failNode("pads must hold two entries per axis");
    for (std::int64_t x : p) {
      // The limit of 2^40 in either direction keeps the later sums of a length and two pads from
      // overflowing on account of the pads.
      if (x > (std::int64_t{1} << 40) || x < -(std::int64_t{1} << 40)) failNode("a pad is too large");
    }
    return p;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    const int rank = static_cast<int>(in.size());
    auto p = pads(inputs, rank);
    if (!p) return {Fact(typeOf(inputs[0]), DimShape(in.size(), Dim::unknown()))};
    DimShape out;
    for (int i = 0; i < rank; ++i) {
      // Negative pads crop: length 5 with pads -1 and -2 leaves 2. Only the sum has to be
      // non-negative.
      const Dim d = in[static_cast<std::size_t>(i)] + Dim((*p)[static_cast<std::size_t>(i)]) +
                    Dim((*p)[static_cast<std::size_t>(i + rank)]);
      if (d.isConstant() && d.value() < 0) failNode("negative pads remove more than the axis holds");
      // The non-constant modes take their padding from existing elements, and an empty axis has
      // none to offer.
      if (mode_ != PadMode::constant && in[static_cast<std::size_t>(i)].isConstant() &&
          in[static_cast<std::size_t>(i)].value() == 0 && d.isConstant() && d.value() > 0) {
        failNode("cannot pad an empty axis by reflection or edge");
      }
      out.push_back(d);
    }
    return {Fact(typeOf(inputs[0]), out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape in = concreteShape(inputs[0]);
    const Shape out = concreteShape(outputs[0]);
    const int rank = static_cast<int>(in.size());
    auto p = pads(inputs, rank);
    if (!p) throw OnnxError(OnnxError::Kind::unsettledGraph, "the pads are not known");
    // One index map per axis, as long as the output axis. An empty output
    // reads none of them, however long its other axes are.
    std::vector<std::vector<std::int64_t>> maps(static_cast<std::size_t>(rank));
    // With one empty axis the others may still be very long, so no maps are built and no memory is
    // requested for them.
    const bool empty = std::any_of(out.begin(), out.end(), [](std::int64_t d) { return d == 0; });
    std::uint64_t entries = 0;
    for (std::int64_t d : out) entries += static_cast<std::uint64_t>(d);
    // The size of all maps together is checked before the first one is allocated.
    if (!empty) requireWorkingBytes(entries, sizeof(std::int64_t));
    for (int d = 0; !empty && d < rank; ++d) {
      const std::int64_t before = (*p)[static_cast<std::size_t>(d)];
      const std::int64_t length = in[static_cast<std::size_t>(d)];
      std::vector<std::int64_t> map(static_cast<std::size_t>(out[static_cast<std::size_t>(d)]));
      for (std::size_t o = 0; o < map.size(); ++o) {
        // Position of output index o relative to the input: with 2 leading pads, output 0 is
        // position -2. A negative pad shifts the other way, so a crop of 1 starts at source
        // element 1.
        std::int64_t i = static_cast<std::int64_t>(o) - before;
        if (i < 0 || i >= length) {
          if (mode_ == PadMode::constant || length == 0) {
            i = -1;
          } else if (mode_ == PadMode::edge) {
            i = std::clamp<std::int64_t>(i, 0, length - 1);
          } else if (mode_ == PadMode::wrap) {
            i %= length;
            // In C++ the remainder of a negative number is negative or zero, so it is lifted back
            // into range: for length 3, position -1 wraps to 2.
            if (i < 0) i += length;
          } else {
            // Reflection without repeating the edge element.
            if (length == 1) {
              // A single element has a reflection period of 0, which the remainder below cannot
              // divide by, so that element is repeated.
              i = 0;
            } else {
              const std::int64_t period = 2 * (length - 1);
              i %= period;
              if (i < 0) i += period;
              // Length 4 has period 6: position -2 becomes 4 and folds to 6 - 4 = 2, and position
              // 5 folds to 1. Taking the remainder first lets pads longer than the axis bounce
              // back and forth.
              if (i >= length) i = period - i;
            }
          }
        }
        map[o] = i;
      }
      maps[static_cast<std::size_t>(d)] = std::move(map);
    }
    const std::size_t size = storageSize(inputs[0]);
    std::vector<std::byte> fill(size);
    withStorageType(*inputs[0].type, [&](auto tag) {
      using T = decltype(tag);
      // The fill is converted to the stored type once, so the kernel can copy it as plain bytes.
      // It serves when no fill input is given.
      const T v = static_cast<T>(value_);
      std::memcpy(fill.data(), &v, size);
    });
    return std::make_unique<PadKernel>(in, out, std::move(maps), std::move(fill), size);
  }

  // Only pads that are all zero pass the input through; amounts that cancel out, such as 1 and -1,
  // keep the length but shift the elements.
  int passThrough(std::span<const Fact> inputs, std::span<const Fact>) const override {
    auto p = pads(inputs, inputs[0].rank());
    if (!p) return -1;
    return std::all_of(p->begin(), p->end(), [](std::int64_t x) { return x == 0; }) ? 0 : -1;
  }

  // Leaves pads on other axes to an ordinary PadOp and treats the streaming axis through delays.
  // The result may be a masked delay, a pad of the other axes, both in that order, or an identity
  // step.
  StreamDecision stream(const StreamContext& c) const override {
    for (std::size_t i = 1; i < c.streams.size(); ++i) {
      if (c.streams[i].streamed()) rejectStreaming("the pads change along the streaming axis");
    }
    const int rank = c.inputs[0].rank();
    const int axis = c.streams[0].axis;
    auto p = pads(c.inputs, rank);
    if (!p) rejectStreaming("the pads are not constant");
    const std::int64_t before = (*p)[static_cast<std::size_t>(axis)];
    const std::int64_t after = (*p)[static_cast<std::size_t>(axis + rank)];
    if (before == 0 && after == 0) return StreamDecision::frameLocal();
    // This also refuses trailing pads in those modes, as either side needs source frames other
    // than the current one.
    if (mode_ != PadMode::constant) rejectStreaming("reflection and edge padding look along the streaming axis");
    float fill = value_;
    if (c.inputs.size() > 2 && !c.inputs[2].absent) {
      if (!c.inputs[2].value) rejectStreaming("the pad value is not constant");
      fill = c.inputs[2].value->toType(DataType::float32).data<float>()[0];
    }
    std::vector<std::int64_t> rest = *p;
    // Both entries of the streaming axis are cleared, so the remaining operator works within
    // single frames. A trailing constant pad needs no step, since an endless stream never reaches
    // it.
    rest[static_cast<std::size_t>(axis)] = 0;
    rest[static_cast<std::size_t>(axis + rank)] = 0;
    StreamDecision d;
    d.replace = true;
    std::int64_t delay = c.delay;
    bool first = true;
    if (before < 0) {
      // Cropped frames: the output starts later.
      delay = c.delay - before;
    } else if (before > 0) {
      // Leading frames of padding: a delay line that gives the pad value
      // until the signal has started.
      const std::int64_t frames = std::max<std::int64_t>(0, before - c.delay);
      // The step is added even for 0 extra frames, because the frames before the signal starts
      // must still carry the pad value.
      d.steps.push_back({makeMaskedDelayOp(axis, frames, c.delay, fill), {StreamArg::input(0)}});
      delay = c.delay + frames - before;
      first = false;
    }
    if (std::any_of(rest.begin(), rest.end(), [](std::int64_t x) { return x != 0; })) {
      // Reads the output of the masked delay if there is one, so that both kinds of padding apply,
      // and the original input otherwise.
      std::vector<StreamArg> args{first ? StreamArg::input(0) : StreamArg::previous()};
      d.steps.push_back({std::make_shared<PadOp>(mode_, rest, fill), args});
    } else if (first) {
      d.steps.push_back({makeIdentityOp(), {StreamArg::input(0)}});
    }
    d.outputDelays = {delay};
    return d;
  }

  PadMode mode() const { return mode_; }
  std::optional<std::vector<std::int64_t>> constantPads(std::span<const Fact> inputs) const {
    return pads(inputs, inputs[0].rank());
  }
  // The fill value when it is known without running.
  std::optional<float> fillValue(std::span<const Fact> inputs) const {
    if (inputs.size() > 2 && !inputs[2].absent) {
      if (!inputs[2].value) return std::nullopt;
      return inputs[2].value->toType(DataType::float32).data<float>()[0];
    }
    return value_;
  }

 private:
  PadMode mode_;
  // Set when the pads are fixed at construction, as in the attribute form and the operator that
  // stream creates; otherwise they are read from input 1.
  std::optional<std::vector<std::int64_t>> pads_;
  float value_;
};

// ---------------------------------------------------------------- Gather

template <class I>
class GatherKernel final : public Kernel {
 public:
  GatherKernel(std::int64_t outer, std::int64_t axis, std::int64_t indices, std::size_t block)
      : outer_(outer), axis_(axis), indices_(indices), block_(block) {}
  void run(const KernelIo& io) const override {
    const auto* data = static_cast<const std::byte*>(io.inputs[0]);
    const I* idx = static_cast<const I*>(io.inputs[1]);
    auto* out = static_cast<std::byte*>(io.outputs[0]);
    for (std::int64_t k = 0; k < indices_; ++k) {
      const std::int64_t i = static_cast<std::int64_t>(idx[k]);
      // All indices are checked before the first copy, so a bad one leaves the output untouched.
      // Valid values run from -axis_ to axis_ - 1.
      if (i < -axis_ || i >= axis_) {
        throw OnnxError(OnnxError::Kind::runFailed, "index " + std::to_string(i) + " is out of range for length " +
                                                        std::to_string(axis_));
      }
    }
    for (std::int64_t o = 0; o < outer_; ++o) {
      for (std::int64_t k = 0; k < indices_; ++k) {
        std::int64_t i = static_cast<std::int64_t>(idx[k]);
        if (i < 0) i += axis_;
        // Data {2, 3, 4} of 4-byte elements on axis 1 has blocks of 16 bytes. At outer position 1,
        // index -1 becomes 2 and reads from byte (1 * 3 + 2) * 16 = 80.
        std::memcpy(out, data + static_cast<std::size_t>(o * axis_ + i) * block_, block_);
        out += block_;
      }
    }
  }

 private:
  std::int64_t outer_, axis_, indices_;
  std::size_t block_;
};

// Picks entries of one axis by an index tensor. The shape of the indices takes that axis's place,
// and the kernel treats the indices as a flat list because their own shape does not affect the
// order of copying.
class GatherOp final : public Op {
 public:
  explicit GatherOp(std::int64_t axis) : axis_(axis) {}
  std::string_view type() const override { return "Gather"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& data = shapeOf(inputs[0]);
    const DimShape& indices = shapeOf(inputs[1]);
    const DataType it = typeOf(inputs[1]);
    if (it != DataType::int64 && it != DataType::int32) failNode("indices must be integers");
    const int axis = normaliseAxis(axis_, static_cast<int>(data.size()));
    DimShape out(data.begin(), data.begin() + axis);
    // Data {2, 3, 4} on axis 1 with indices {5, 6} gives {2, 5, 6, 4}; a scalar index inserts
    // nothing and the axis disappears, giving {2, 4}.
    out.insert(out.end(), indices.begin(), indices.end());
    out.insert(out.end(), data.begin() + axis + 1, data.end());
    Fact result(typeOf(inputs[0]), out);
    // Entries of shape vectors stay symbolic.
    if (data.size() == 1 && data[0].isConstant()) {
      auto contents = integerContents(inputs[0]);
      auto idx = constantIntegers(inputs[1]);
      // When both the entries and the indices are known, a pick from a shape vector can be settled
      // here, and an index out of range is reported before any kernel runs.
      if (contents && idx) {
        std::vector<Dim> dims;
        const std::int64_t n = data[0].value();
        for (std::int64_t i : *idx) {
          if (i < -n || i >= n) failNode("index " + std::to_string(i) + " is out of range");
          dims.push_back((*contents)[static_cast<std::size_t>(i < 0 ? i + n : i)]);
        }
        result.dims = std::move(dims);
      }
    }
    return {result};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape data = concreteShape(inputs[0]);
    const Shape indices = concreteShape(inputs[1]);
    const int axis = normaliseAxis(axis_, static_cast<int>(data.size()));
    std::int64_t outer = 1;
    std::int64_t inner = 1;
    for (int i = 0; i < axis; ++i) outer *= data[static_cast<std::size_t>(i)];
    // Everything behind the gathered axis is contiguous and moves as one block.
    for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < data.size(); ++i) inner *= data[i];
    const std::size_t block = static_cast<std::size_t>(inner) * storageSize(inputs[0]);
    const std::int64_t count = elementCount(indices);
    if (*inputs[1].type == DataType::int64) {
      return std::make_unique<GatherKernel<std::int64_t>>(outer, data[static_cast<std::size_t>(axis)], count, block);
    }
    // Inference admits only int64 and int32 indices, so this is the int32 case.
    return std::make_unique<GatherKernel<std::int32_t>>(outer, data[static_cast<std::size_t>(axis)], count, block);
  }
  StreamDecision stream(const StreamContext& c) const override {
    if (c.streams[1].streamed()) rejectStreaming("the gather indices change along the streaming axis");
    if (c.streams[0].axis == normaliseAxis(axis_, c.inputs[0].rank())) {
      rejectStreaming("the gather picks frames of the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_;
};

// ---------------------------------------------------------------- Expand, Tile

class BroadcastCopyKernel final : public Kernel {
 public:
  BroadcastCopyKernel(BroadcastLayout layout, std::size_t size) : layout_(std::move(layout)), size_(size) {}
  void run(const KernelIo& io) const override {
    const auto* in = static_cast<const std::byte*>(io.inputs[0]);
    auto* out = static_cast<std::byte*>(io.outputs[0]);
    // The layout hands out stretches of n output elements starting at o, with the input offset and
    // the input's stride along the stretch. Stride 1 is a plain copy; otherwise one input element
    // is spread over the stretch.
    forEachRow<1>(layout_, 0, layout_.rows(), [&](const auto& off, std::int64_t o, std::int64_t n, const auto& s) {
      if (s[0] == 1) {
        std::memcpy(out + static_cast<std::size_t>(o) * size_, in + static_cast<std::size_t>(off[0]) * size_,
                    static_cast<std::size_t>(n) * size_);
      } else {
        repeatElement(out + static_cast<std::size_t>(o) * size_, in + static_cast<std::size_t>(off[0]) * size_, n);
      }
    });
  }

 private:
  // One element along a whole run: a fill, not a call per element (a cache
  // of tens of millions of values was spread from one that way).
  template <class T>
  static void fillAs(std::byte* out, const std::byte* element, std::int64_t n) {
    T value;
    // Copying into a local value avoids reading the input through a pointer of a type it may not
    // be aligned for.
    std::memcpy(&value, element, sizeof(T));
    std::fill_n(reinterpret_cast<T*>(out), n, value);
  }
  void repeatElement(std::byte* out, const std::byte* element, std::int64_t n) const {
    // The code below writes the first element without a test, so an empty stretch has to leave
    // here.
    if (n <= 0) return;
    switch (size_) {
      case 1: std::memset(out, static_cast<int>(*element), static_cast<std::size_t>(n)); return;
      case 2: fillAs<std::uint16_t>(out, element, n); return;
      case 4: fillAs<std::uint32_t>(out, element, n); return;
      case 8: fillAs<std::uint64_t>(out, element, n); return;
      default: break;
    }
    // Other sizes: the element, then what is written so far, doubling.
    const std::size_t total = static_cast<std::size_t>(n) * size_;
    std::memcpy(out, element, size_);
    for (std::size_t done = size_; done < total;) {
      // A 16-byte element repeated 5 times grows from 16 to 32, 64 and then 80 bytes. The limit of
      // done keeps source and target from overlapping, and the other one stops at the end.
      const std::size_t more = std::min(done, total - done);
      std::memcpy(out + done, out, more);
      done += more;
    }
  }

  BroadcastLayout layout_;
  std::size_t size_;
};

// Broadcasts the input against a requested shape. The rule works both ways: a requested length of
// 1 keeps the input's longer axis, so compile follows the inferred output shape and not the
// request.
class ExpandOp final : public Op {
 public:
  std::string_view type() const override { return "Expand"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& target = shapeOf(inputs[1]);
    if (target.size() != 1) failNode("the shape input must be one-dimensional");
    auto dims = integerContents(inputs[1]);
    if (!dims) {
      // The length of the shape input is the rank it asks for; if even that is unknown, only the
      // element type can be stated.
      if (!target[0].isConstant()) return {Fact::typeOnly(typeOf(inputs[0]))};
      // Broadcasting never yields a lower rank than the input has, hence the larger of the two.
      const std::size_t rank = std::max<std::size_t>(static_cast<std::size_t>(target[0].value()), shapeOf(inputs[0]).size());
      return {Fact(typeOf(inputs[0]), DimShape(rank, Dim::unknown()))};
    }
    const std::vector<DimShape> shapes{shapeOf(inputs[0]), *dims};
    // Input {3, 1} with a requested {2, 1, 4} gives {2, 3, 4}.
    return {Fact(typeOf(inputs[0]), broadcastShapes(shapes))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const std::vector<Shape> shapes{concreteShape(inputs[0])};
    return std::make_unique<BroadcastCopyKernel>(planBroadcast(concreteShape(outputs[0]), shapes), storageSize(inputs[0]));
  }
  int passThrough(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    return inputs[0].shape && outputs[0].shape && isConcrete(*inputs[0].shape) && *inputs[0].shape == *outputs[0].shape ? 0 : -1;
  }
  bool constantAlongNewAxes() const override { return true; }
  StreamDecision stream(const StreamContext& c) const override {
    if (c.streams[1].streamed()) rejectStreaming("the expanded shape changes along the streaming axis");
    return StreamDecision::frameLocal();
  }
};

// Copies element by element while counting through the output index, and folds each coordinate
// back into the input with a remainder.
class TileKernel final : public Kernel {
 public:
  TileKernel(Shape in, Shape out, std::size_t size)
      : in_(std::move(in)), out_(std::move(out)), inStrides_(contiguousStrides(in_)), size_(size) {}
  void run(const KernelIo& io) const override {
    const auto* src = static_cast<const std::byte*>(io.inputs[0]);
    auto* dst = static_cast<std::byte*>(io.outputs[0]);
    const std::size_t rank = out_.size();
    const std::int64_t total = elementCount(out_);
    // An empty input axis makes the output empty as well, so returning here also protects the
    // remainder below from dividing by 0.
    if (total == 0) return;
    SmallIndex index(rank);
    for (std::int64_t e = 0; e < total; ++e) {
      std::int64_t offset = 0;
      // On an input axis of length 3, output coordinate 5 reads source coordinate 5 % 3 = 2.
      for (std::size_t d = 0; d < rank; ++d) offset += (index[d] % in_[d]) * inStrides_[d];
      std::memcpy(dst + static_cast<std::size_t>(e) * size_, src + static_cast<std::size_t>(offset) * size_, size_);
      // Advances the index like a counter, last axis first: an axis that reaches its length
      // returns to 0 and carries into the one before it.
      for (std::size_t d = rank; d-- > 0;) {
        if (++index[d] < out_[d]) break;
        index[d] = 0;
      }
    }
  }

 private:
  Shape in_, out_, inStrides_;
  std::size_t size_;
};

class TileOp final : public Op {
 public:
  std::string_view type() const override { return "Tile"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& in = shapeOf(inputs[0]);
    // Symbolic repeats are accepted, so an output length can be known as a product before the
    // numbers are.
    auto repeats = integerContents(inputs[1]);
    if (!repeats) return {Fact(typeOf(inputs[0]), DimShape(in.size(), Dim::unknown()))};
    if (repeats->size() != in.size()) failNode("repeats must hold one entry per axis");
    DimShape out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const Dim& r = (*repeats)[i];
      if (r.isConstant() && r.value() < 0) failNode("a repeat is negative");
      out.push_back(in[i] * r);
    }
    return {Fact(typeOf(inputs[0]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    return std::make_unique<TileKernel>(concreteShape(inputs[0]), concreteShape(outputs[0]), storageSize(inputs[0]));
  }
  StreamDecision stream(const StreamContext& c) const override {
    auto repeats = constantIntegers(c.inputs[1]);
    // Unknown repeats are refused as well, since they might repeat the streaming axis. Repeats on
    // other axes stay within a frame.
    if (!repeats || (*repeats)[static_cast<std::size_t>(c.streams[0].axis)] != 1) {
      rejectStreaming("the tile repeats the streaming axis");
    }
    return StreamDecision::frameLocal();
  }
};

}  // namespace

// Returns null for any operator other than Transpose. A non-null result may still point to an
// empty optional, which means reversed axes; it points into the operator and is valid only as long
// as that lives.
const std::optional<std::vector<std::int64_t>>* transposePermutation(const Op& op) {
  if (auto* t = dynamic_cast<const TransposeOp*>(&op)) return &t->perm();
  return nullptr;
}

// True only for constant mode with a fill known to be zero and pads known in full. The output
// argument is written only in that case, in the layout of all leading amounts and then all
// trailing ones; the amounts may be zero or negative.
bool isConstantZeroPad(const Op& op, std::span<const Fact> inputs, std::vector<std::int64_t>& pads) {
  auto* p = dynamic_cast<const PadOp*>(&op);
  if (!p || p->mode() != PadMode::constant) return false;
  auto fill = p->fillValue(inputs);
  if (!fill || *fill != 0.0f) return false;
  auto values = p->constantPads(inputs);
  if (!values) return false;
  pads = *values;
  return true;
}

// The list is always taken as an explicit permutation, so an empty one fits rank 0 only and does
// not mean reversal.
OpPtr makeTransposeOp(std::vector<std::int64_t> perm) { return std::make_shared<TransposeOp>(std::move(perm)); }

// Registers one factory per operator name. The factories settle the differences between operator
// set versions, so the classes above see either fixed parameters or inputs.
void addDataOps(OpTable& table) {
  table["Transpose"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<TransposeOp>(s.attributes.findInts("perm"));
  };
  table["Concat"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1 << 20);
    const auto axis = s.attributes.findInt("axis");
    if (!axis) failNode("Concat needs an axis");
    return std::make_shared<ConcatOp>(*axis);
  };
  table["Split"] = [](const OpRequest& s) -> OpPtr {
    s.expectOutputs(1, 1 << 20);
    // Before operator set 13 the part sizes are an attribute; from 13 on they are an optional
    // second input.
    if (s.opset < 13) {
      s.expectInputs(1, 1);
      return std::make_shared<SplitOp>(s.attributes.getInt("axis", 0), s.attributes.findInts("split"), s.outputCount);
    }
    s.expectInputs(1, 2);
    if (auto n = s.attributes.findInt("num_outputs")) {
      if (s.opset < 18) failNode("num_outputs needs operator set 18");
      if (s.has(1)) failNode("Split takes num_outputs or split sizes, not both");
      // The count is redundant with the node's own outputs, so a mismatch is refused rather than
      // resolved in favour of one of them.
      if (*n != s.outputCount) failNode("num_outputs does not match the node's outputs");
      return std::make_shared<SplitOp>(s.attributes.getInt("axis", 0), std::nullopt, s.outputCount, true);
    }
    return std::make_shared<SplitOp>(s.attributes.getInt("axis", 0), std::nullopt, s.outputCount);
  };
  table["Slice"] = [](const OpRequest& s) -> OpPtr {
    if (s.opset < 10) {
      s.expectInputs(1, 1);
      SliceParams p;
      p.starts = s.attributes.getInts("starts");
      p.ends = s.attributes.getInts("ends");
      p.axes = s.attributes.getInts("axes");
      // This form has no steps; the list stays empty and params fills it with ones.
      return std::make_shared<SliceOp>(p);
    }
    s.expectInputs(3, 5);
    return std::make_shared<SliceOp>(std::nullopt);
  };
  table["Pad"] = [](const OpRequest& s) -> OpPtr {
    const std::string modeName = s.attributes.getString("mode", "constant");
    PadMode mode = PadMode::constant;
    if (modeName == "reflect") {
      mode = PadMode::reflect;
    } else if (modeName == "edge") {
      mode = PadMode::edge;
    } else if (modeName == "wrap" && s.opset >= 19) {
      mode = PadMode::wrap;
    } else if (modeName != "constant") {
      // The name wrap also ends up here before operator set 19.
      unsupported("Pad mode " + modeName);
    }
    if (s.opset < 11) {
      s.expectInputs(1, 1);
      return std::make_shared<PadOp>(mode, s.attributes.getInts("pads"), s.attributes.getFloat("value", 0.0f));
    }
    s.expectInputs(2, 4);
    // The pads come from input 1, and the 0 is the fill used when input 2 is absent.
    return std::make_shared<PadOp>(mode, std::nullopt, 0.0f);
  };
  table["Gather"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<GatherOp>(s.attributes.getInt("axis", 0));
  };
  table["Expand"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<ExpandOp>();
  };
  table["Tile"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<TileOp>();
  };
}

}  // namespace platform::onnxrt
