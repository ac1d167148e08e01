// Reductions: ReduceSum, ReduceMean, ReduceMax, ReduceMin, ReduceProd, the
// norms and log-sums, ArgMax and ArgMin.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::onnxrt {
namespace {

// Registers the reduction and arg-max operators in the op table and builds their kernels. At
// compile time the reduced axes become a mask, and each run of neighbouring reduced axes becomes
// one block of outer, length and inner counts, with the innermost run first. At run time the
// kernel transforms the elements if the reduction needs it, folds the blocks one after another
// through scratch memory, and applies a final step such as a division, root or logarithm. Shape
// inference, compilation and streaming share one reading of the axes, so they must keep agreeing
// on it. The arg operators follow the same outer, length, inner layout, but over a single axis and
// without scratch.
enum class Reduction { sum, mean, max, min, prod, l1, l2, logSum, logSumExp, sumSquare };

// How the elements are combined: the norms and log-sums are sums of
// transformed elements, with a final transform.
enum class Combine { sum, max, min, prod };
// Maps a reduction to the operation that folds its elements. Whatever is not max, min or prod
// falls to sum, so a new reduction that is not a sum needs its own case here.
constexpr Combine combineOf(Reduction r) {
  switch (r) {
    case Reduction::max: return Combine::max;
    case Reduction::min: return Combine::min;
    case Reduction::prod: return Combine::prod;
    default: return Combine::sum;
  }
}

// The value a running result starts from, and the result itself when a block has length 0: an
// empty sum is 0 and an empty product 1.
template <class T>
T identityOf(Combine c) {
  switch (c) {
    case Combine::max: return std::numeric_limits<T>::lowest();
    case Combine::min: return std::numeric_limits<T>::max();
    case Combine::prod: return T(1);
    case Combine::sum: break;
  }
  return T(0);
}

// One folding step. The casts bring the result back to T, since arithmetic on integers narrower
// than int is done in int.
template <class T>
T combine(Combine c, T acc, T v) {
  switch (c) {
    case Combine::max:
      if constexpr (std::is_floating_point_v<T>) {
        // Comparisons with NaN are false, so without this test a NaN element would be skipped by
        // max and min, or lost at the next element. Here one NaN on either side makes the result
        // NaN, whatever the order.
        if (v != v || acc != acc) return std::numeric_limits<T>::quiet_NaN();
      }
      return v > acc ? v : acc;
    case Combine::min:
      if constexpr (std::is_floating_point_v<T>) {
        if (v != v || acc != acc) return std::numeric_limits<T>::quiet_NaN();
      }
      return v < acc ? v : acc;
    case Combine::prod: return static_cast<T>(acc * v);
    case Combine::sum: break;
  }
  return static_cast<T>(acc + v);
}

// One block of neighbouring reduced axes: [outer, length, inner].
struct Block {
  // Input position is (o * length + k) * inner + j and output position is o * inner + j, so a
  // block shrinks its data by a factor of length.
  std::int64_t outer, length, inner;
};

// Folds the middle axis of one block. With inner 1 each result comes from a contiguous row.
// Otherwise whole rows of inner values are folded into the output row, which keeps memory access
// sequential.
template <class T>
void reduceBlock(const T* in, T* out, const Block& b, Reduction r) {
  const Combine c = combineOf(r);
  std::int64_t o = 0;
  // Sums of eight rows at once, each added in its own order, so the
  // results are the same bits: one running sum waits on each add.
  if (b.inner == 1 && c == Combine::sum) {
    constexpr std::int64_t rows = 8;
    // Takes full groups of eight rows only. With outer 20, rows 0 to 15 go through here in two
    // groups, and o stays at 16 for the loop below to finish the other four.
    for (; o + rows <= b.outer; o += rows) {
      T acc[rows];
      std::fill_n(acc, rows, identityOf<T>(c));
      const T* src = in + o * b.length;
      // The element loop is the outer one, so each pass adds to eight independent sums, while
      // every single sum still receives its row from first to last.
      for (std::int64_t k = 0; k < b.length; ++k) {
        for (std::int64_t j = 0; j < rows; ++j) acc[j] += src[j * b.length + k];
      }
      std::copy_n(acc, rows, out + o);
    }
  }
  for (; o < b.outer; ++o) {
    const T* src = in + o * b.length * b.inner;
    T* dst = out + o * b.inner;
    if (b.inner == 1) {
      T acc = identityOf<T>(c);
      if (c == Combine::sum) {
        for (std::int64_t k = 0; k < b.length; ++k) acc += src[k];
      } else {
        for (std::int64_t k = 0; k < b.length; ++k) acc = combine(c, acc, src[k]);
      }
      dst[0] = acc;
      continue;
    }
    // This must come before the copy of the first row, because a block of length 0 has no first
    // row to read.
    if (b.length == 0) {
      std::fill_n(dst, b.inner, identityOf<T>(c));
      continue;
    }
    // The first row seeds the result, so this path needs no identity value and the fold starts at
    // row 1.
    std::memcpy(dst, src, static_cast<std::size_t>(b.inner) * sizeof(T));
    for (std::int64_t k = 1; k < b.length; ++k) {
      const T* row = src + k * b.inner;
      if (c == Combine::sum) {
        for (std::int64_t j = 0; j < b.inner; ++j) dst[j] += row[j];
      } else {
        for (std::int64_t j = 0; j < b.inner; ++j) dst[j] = combine(c, dst[j], row[j]);
      }
    }
  }
}

// The transform of each element before it is summed.
template <class T>
T before(Reduction r, T v) {
  switch (r) {
    case Reduction::l1: return v < T(0) ? static_cast<T>(-v) : v;
    case Reduction::l2:
    case Reduction::sumSquare: return static_cast<T>(v * v);
    case Reduction::logSumExp:
      if constexpr (std::is_floating_point_v<T>) return std::exp(v);
      break;
    default: break;
  }
  return v;
}

// Has to name the same reductions that before() changes. A reduction left out here would be folded
// from the raw input, while one listed needlessly would only cost a copy. logSum is absent because
// it transforms the finished sum alone.
constexpr bool transformsBefore(Reduction r) {
  return r == Reduction::l1 || r == Reduction::l2 || r == Reduction::sumSquare || r == Reduction::logSumExp;
}

// Runs a compiled reduction in three stages: an optional transform of each element, the blocks in
// order, and a final step on the output. Nothing in the kernel changes during a run; working data
// goes to the scratch memory.
template <class T>
class ReduceKernel final : public Kernel {
 public:
  ReduceKernel(std::vector<Block> blocks, Reduction r, std::int64_t inputCount, std::int64_t outputCount,
               double divisor)
      : blocks_(std::move(blocks)), r_(r), inputCount_(inputCount), outputCount_(outputCount), divisor_(divisor) {}
  std::size_t scratchBytes() const override { return 3 * static_cast<std::size_t>(inputCount_) * sizeof(T) + 192; }
  void run(const KernelIo& io) const override {
    const T* in = static_cast<const T*>(io.inputs[0]);
    T* out = static_cast<T*>(io.outputs[0]);
    if (transformsBefore(r_)) {
      // The transformed copy starts past the two areas used for intermediate results, because the
      // first block reads it while writing into the first of them.
      T* transformed = reinterpret_cast<T*>(io.scratch) + 2 * (inputCount_ + 16);
      for (std::int64_t i = 0; i < inputCount_; ++i) transformed[i] = before(r_, in[i]);
      in = transformed;
    }
    // No blocks means that no axis is reduced, so input and output hold the same number of
    // elements. The final step below still applies: l2 gives sqrt(v * v) for each element.
    if (blocks_.empty()) {
      std::memcpy(out, in, static_cast<std::size_t>(outputCount_) * sizeof(T));
    } else {
      // Innermost block first; intermediate results alternate between two
      // halves of the scratch memory.
      T* ping = reinterpret_cast<T*>(io.scratch);
      T* pong = ping + inputCount_ + 16;
      const T* src = in;
      for (std::size_t i = 0; i < blocks_.size(); ++i) {
        // The last block writes straight to the output. With three blocks the data goes from input
        // to ping, to pong, to out; with one block the scratch areas are not touched. Source and
        // destination therefore differ at each step.
        T* dst = i + 1 == blocks_.size() ? out : (i % 2 == 0 ? ping : pong);
        reduceBlock(src, dst, blocks_[i], r_);
        src = dst;
      }
    }
    if (r_ == Reduction::mean) {
      // The blocks only add; the division happens once, by the product of their lengths. For
      // integer types the cast drops the fraction, so a sum of 7 over 2 elements gives 3.
      for (std::int64_t i = 0; i < outputCount_; ++i) out[i] = static_cast<T>(static_cast<double>(out[i]) / divisor_);
    } else if (r_ == Reduction::l2) {
      for (std::int64_t i = 0; i < outputCount_; ++i) out[i] = static_cast<T>(std::sqrt(static_cast<double>(out[i])));
    } else if (r_ == Reduction::logSum || r_ == Reduction::logSumExp) {
      for (std::int64_t i = 0; i < outputCount_; ++i) out[i] = static_cast<T>(std::log(static_cast<double>(out[i])));
    }
  }

 private:
  // Ordered innermost first; each block's counts assume that the blocks before it have already
  // been applied.
  std::vector<Block> blocks_;
  Reduction r_;
  std::int64_t inputCount_, outputCount_;
  double divisor_;
};

// One class serves all the plain reductions. The axes are either fixed at construction or read
// from input 1, and reduced() hides that difference from infer, compile and stream.
class ReduceOp final : public Op {
 public:
  ReduceOp(Reduction r, std::optional<std::vector<std::int64_t>> axes, bool keepDims, bool noopWithEmptyAxes,
           std::string name)
      : r_(r), axes_(std::move(axes)), keepDims_(keepDims), noop_(noopWithEmptyAxes), name_(std::move(name)) {}
  std::string_view type() const override { return name_; }
  // Input 1 holds the axes, whose values, not merely their shape, decide the output shape.
  std::vector<int> valueInputs() const override { return {1}; }

  // Reduced axes; nullopt when they come from an unknown input.
  std::optional<std::vector<bool>> reduced(std::span<const Fact> inputs, int rank) const {
    std::vector<std::int64_t> axes;

    if (axes_) {
      axes = *axes_;

    } else if (inputs.size() > 1 && !inputs[1].absent) {
      auto v = constantIntegers(inputs[1]);
      // Not knowing the axes differs from having none: the first gives nullopt, the second an
      // empty list that is settled below.
      if (!v) return std::nullopt;
      axes = *v;

    }
    std::vector<bool> mask(static_cast<std::size_t>(rank), false);
    // With no axes given, either the whole tensor is reduced or, with the no-op flag, nothing is.
    if (axes.empty()) {
      if (!noop_) std::fill(mask.begin(), mask.end(), true);
      return mask;
    }
    // A mask makes the order of the axes irrelevant and lets a repeated axis count once, which
    // keeps the divisor of a mean right.
    for (std::int64_t a : axes) mask[static_cast<std::size_t>(normaliseAxis(a, rank))] = true;
    return mask;
  }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DataType t = typeOf(inputs[0]);
    if (t == DataType::boolean) unsupported(name_ + " of booleans");
    const DimShape& x = shapeOf(inputs[0]);
    auto mask = reduced(inputs, static_cast<int>(x.size()));
    if (!mask) {
      // With kept dimensions the rank survives even when the axes are unknown. Without them the
      // rank depends on how many axes there are, so only the type can be given.
      if (keepDims_) return {Fact(t, DimShape(x.size(), Dim::unknown()))};
      return {Fact::typeOnly(t)};
    }
    DimShape out;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!(*mask)[i]) {
        out.push_back(x[i]);
      } else if (keepDims_) {
        out.push_back(Dim(1));
      }
    }
    return {Fact(t, out)};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    auto mask = reduced(inputs, static_cast<int>(x.size()));
    if (!mask) throw OnnxError(OnnxError::Kind::unsettledGraph, "the reduced axes are not known");
    // Runs of reduced axes, innermost first, each over the result of the last.
    std::vector<Block> blocks;
    Shape current = x;
    double divisor = 1;
    // Shape [2, 3, 4, 5] reduced over axes 0 and 2 gives first {outer 6, length 4, inner 5}, then
    // {outer 1, length 2, inner 15}, and a divisor of 8. Axes 1 and 2 together would be a single
    // block of length 12.
    for (int i = static_cast<int>(x.size()) - 1; i >= 0;) {
      if (!(*mask)[static_cast<std::size_t>(i)]) {
        --i;
        continue;
      }
      int j = i;
      while (j >= 0 && (*mask)[static_cast<std::size_t>(j)]) --j;
      Block b{1, 1, 1};
      for (int k = 0; k <= j; ++k) b.outer *= current[static_cast<std::size_t>(k)];
      for (int k = j + 1; k <= i; ++k) b.length *= current[static_cast<std::size_t>(k)];
      for (std::size_t k = static_cast<std::size_t>(i) + 1; k < current.size(); ++k) b.inner *= current[k];
      // The reduced axes now count as length 1, so that the inner count of the next block further
      // out matches the data already reduced.
      for (int k = j + 1; k <= i; ++k) current[static_cast<std::size_t>(k)] = 1;
      divisor *= static_cast<double>(b.length);
      blocks.push_back(b);
      // Axis j is either not reduced or -1, so the scan goes on from there without visiting the
      // run again.
      i = j;
    }
    const std::int64_t inputCount = elementCount(x);
    const std::int64_t outputCount = elementCount(concreteShape(outputs[0]));
    return withNumericType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      return std::make_unique<ReduceKernel<decltype(tag)>>(blocks, r_, inputCount, outputCount, divisor);
    });
  }

  StreamDecision stream(const StreamContext& c) const override {
    auto mask = reduced(c.inputs, c.inputs[0].rank());
    // Unknown axes are refused along with a reduced streaming axis. The mask test comes first
    // because the second half reads through it.
    if (!mask || (*mask)[static_cast<std::size_t>(c.streams[0].axis)]) {
      rejectStreaming("the reduction runs over the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  Reduction r_;
  std::optional<std::vector<std::int64_t>> axes_;
  bool keepDims_, noop_;
  std::string name_;
};

// Finds the index of the extreme value along the middle axis. For shape [2, 3, 4] and axis 1,
// outer is 2, length 3 and inner 4, so neighbours along the axis lie 4 elements apart.
template <class T>
class ArgMaxKernel final : public Kernel {
 public:
  ArgMaxKernel(std::int64_t outer, std::int64_t length, std::int64_t inner, bool last, bool min = false)
      : outer_(outer), length_(length), inner_(inner), last_(last), min_(min) {}
  void run(const KernelIo& io) const override {
    const T* x = static_cast<const T*>(io.inputs[0]);
    auto* y = static_cast<std::int64_t*>(io.outputs[0]);
    for (std::int64_t o = 0; o < outer_; ++o) {
      for (std::int64_t j = 0; j < inner_; ++j) {
        const T* p = x + o * length_ * inner_ + j;
        std::int64_t best = 0;
        for (std::int64_t k = 1; k < length_; ++k) {
          const T v = p[k * inner_];
          const T b = p[best * inner_];
          // The strict comparison keeps the first of equal values, and last_ moves on to the
          // latest. For 3, 7, 7 the result is 1, or 2 with last_.
          if ((min_ ? v < b : v > b) || (last_ && v == b)) best = k;
        }
        y[o * inner_ + j] = best;
      }
    }
  }

 private:
  std::int64_t outer_, length_, inner_;
  bool last_, min_;
};

class ArgMaxOp final : public Op {
 public:
  ArgMaxOp(std::int64_t axis, bool keepDims, bool last, bool min = false)
      : axis_(axis), keepDims_(keepDims), last_(last), min_(min) {}
  std::string_view type() const override { return min_ ? "ArgMin" : "ArgMax"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (typeOf(inputs[0]) == DataType::boolean) unsupported("ArgMax of booleans");
    const DimShape& x = shapeOf(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(x.size()));
    // An empty axis has no index to return, so a length already known to be 0 fails here.
    if (x[static_cast<std::size_t>(axis)].isConstant() && x[static_cast<std::size_t>(axis)].value() == 0) {
      failNode("ArgMax over an empty axis");
    }
    DimShape out;
    for (int i = 0; i < static_cast<int>(x.size()); ++i) {
      if (i != axis) out.push_back(x[static_cast<std::size_t>(i)]);
      else if (keepDims_) out.push_back(Dim(1));
    }
    return {Fact(DataType::int64, out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(x.size()));
    std::int64_t outer = 1;
    std::int64_t inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < x.size(); ++i) inner *= x[i];
    const std::int64_t length = x[static_cast<std::size_t>(axis)];
    return withNumericType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      return std::make_unique<ArgMaxKernel<decltype(tag)>>(outer, length, inner, last_, min_);
    });
  }
  StreamDecision stream(const StreamContext& c) const override {
    if (c.streams[0].axis == normaliseAxis(axis_, c.inputs[0].rank())) {
      rejectStreaming("the arg-max runs over the streaming axis");
    }
    return StreamDecision::frameLocal();
  }

 private:
  std::int64_t axis_;
  bool keepDims_, last_, min_;
};

}  // namespace

void addReduceOps(OpTable& table) {
  auto reduce = [&](const char* name, Reduction r, int axesInputSince) {
    // Captures by value, because the table entry is called long after the parameters of this
    // helper are gone.
    table[name] = [=](const OpRequest& s) -> OpPtr {
      const bool keep = s.attributes.getInt("keepdims", 1) != 0;
      const bool noop = s.attributes.getInt("noop_with_empty_axes", 0) != 0;
      // From this operator set on the axes arrive as an optional second input; before it they are
      // an attribute. At operator set 13 ReduceSum takes the input form while ReduceMean still
      // reads the attribute.
      if (s.opset >= axesInputSince) {
        s.expectInputs(1, 2);
        return std::make_shared<ReduceOp>(r, std::nullopt, keep, noop, name);
      }
      s.expectInputs(1, 1);
      // The attribute form passes false for the no-op flag, so leaving out the axes reduces the
      // whole tensor.
      return std::make_shared<ReduceOp>(r, s.attributes.findInts("axes"), keep, false, name);
    };
  };
  reduce("ReduceSum", Reduction::sum, 13);
  reduce("ReduceMean", Reduction::mean, 18);
  reduce("ReduceMax", Reduction::max, 18);
  reduce("ReduceMin", Reduction::min, 18);
  reduce("ReduceProd", Reduction::prod, 18);
  reduce("ReduceL1", Reduction::l1, 18);
  reduce("ReduceL2", Reduction::l2, 18);
  reduce("ReduceLogSum", Reduction::logSum, 18);
  reduce("ReduceLogSumExp", Reduction::logSumExp, 18);
  reduce("ReduceSumSquare", Reduction::sumSquare, 18);
  table["ArgMax"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<ArgMaxOp>(s.attributes.getInt("axis", 0), s.attributes.getInt("keepdims", 1) != 0,
                                      s.attributes.getInt("select_last_index", 0) != 0);
  };
  table["ArgMin"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // The trailing true selects the smallest value; ArgMin otherwise shares the class and its tie
    // rule with ArgMax.
    return std::make_shared<ArgMaxOp>(s.attributes.getInt("axis", 0), s.attributes.getInt("keepdims", 1) != 0,
                                      s.attributes.getInt("select_last_index", 0) != 0, true);
  };
}

}  // namespace platform::onnxrt
