// Operators that pick, place or move elements by index: the gathers and
// scatters, NonZero, Compress, OneHot, TopK and Unique, Trilu and EyeLike,
// DepthToSpace and SpaceToDepth, and ReverseSequence.

#include "platform/onnxrt/Kernels/Dispatch.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <functional>
#include <type_traits>

namespace platform::onnxrt {
namespace {

// Each operator here splits its work in two: infer checks the input facts and gives the output
// types and shapes, and compile turns concrete shapes into a Kernel that works on raw pointers.
// The gathers, the scatters and ReverseSequence widen their index or length input to 64 bits
// through indexValues. The gathers and scatters then turn indices into element offsets through
// checkedIndex and contiguous strides. NonZero and Unique compute their results in infer, and
// their kernels copy them out. valueInputs lists inputs whose values, not just shapes, are wanted
// before the kernel runs. addIndexingOps ties operator names to factories that read the
// attributes.
std::vector<std::int64_t> indexValues(const void* data, DataType type, std::int64_t count) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(count));
  if (storageType(type) == DataType::int32) {
    const auto* p = static_cast<const std::int32_t*>(data);
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = p[i];
  } else {
    const auto* p = static_cast<const std::int64_t*>(data);
    for (std::int64_t i = 0; i < count; ++i) out[static_cast<std::size_t>(i)] = p[i];
  }
  return out;
}

// indexValues reads anything not stored as int32 as if it were int64, so each operator that uses
// it calls this in infer first. Without the check, an index input of another type would have its
// bytes taken for 64-bit integers.
void requireIndexType(const Fact& f) {
  const DataType t = typeOf(f);
  if (t != DataType::int64 && t != DataType::int32) failNode("indices must be int32 or int64");
}

// Negative indices count from the end: for length 5 the accepted range is -5 to 4, and -1 becomes
// 4. A length of 0 accepts nothing. The values are known when the kernel runs, so a bad one throws
// runFailed rather than failing the node during inference.
std::int64_t checkedIndex(std::int64_t i, std::int64_t length) {
  if (i < -length || i >= length) {
    throw OnnxError(OnnxError::Kind::runFailed, "index " + std::to_string(i) + " is out of range for length " +
                                                    std::to_string(length));
  }
  return i < 0 ? i + length : i;
}

// ---------------------------------------------------------------- GatherElements / ScatterElements

class GatherElementsOp final : public Op {
 public:
  explicit GatherElementsOp(std::int64_t axis) : axis_(axis) {}
  std::string_view type() const override { return "GatherElements"; }
  // The output has the shape of the indices and the type of the data. The ranks must agree because
  // the kernel walks both shapes with one axis counter.
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireIndexType(inputs[1]);
    if (shapeOf(inputs[0]).size() != shapeOf(inputs[1]).size()) failNode("data and indices differ in rank");
    // Called for its check alone; the result is dropped here and worked out again in compile.
    normaliseAxis(axis_, inputs[0].rank());
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[1]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape data = concreteShape(inputs[0]);
    const Shape idx = concreteShape(inputs[1]);
    const int axis = normaliseAxis(axis_, static_cast<int>(data.size()));
    const DataType it = *inputs[1].type;
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    // The kernel outlives this call, so the lambda copies the shapes, axis and sizes instead of
    // referring to them.
    return kernelOf([=](const KernelIo& io) {
      const Shape ds = contiguousStrides(data);
      const std::int64_t count = elementCount(idx);
      const auto indices = indexValues(io.inputs[1], it, count);
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      auto* dst = static_cast<std::byte*>(io.outputs[0]);
      // pos is the coordinate of the current index element, counted up like an odometer in step
      // with n. It supplies the coordinate on the axes other than the gathered one.
      std::vector<std::int64_t> pos(idx.size(), 0);
      for (std::int64_t n = 0; n < count; ++n) {
        std::int64_t offset = 0;
        for (std::size_t d = 0; d < idx.size(); ++d) {
          // On the chosen axis the coordinate comes from the indices, elsewhere from the position.
          // With data [3, 4], axis 0 and indices [2, 4], n = 5 is position (1, 1); an index of 2
          // there reads offset 2 * 4 + 1 = 9.
          const std::int64_t i = static_cast<int>(d) == axis ? checkedIndex(indices[static_cast<std::size_t>(n)], data[d]) : pos[d];
          // checkedIndex already bounds the gathered axis, so this catches the other axes, where
          // the indices may be shorter than the data but not longer.
          if (i >= data[d]) throw OnnxError(OnnxError::Kind::runFailed, "indices are larger than the data");
          offset += i * ds[d];
        }
        std::memcpy(dst + static_cast<std::size_t>(n) * size, src + static_cast<std::size_t>(offset) * size, size);
        // The last axis moves fastest, which matches the row-major order of n. An axis that
        // reaches its end goes back to 0 and carries into the one before it.
        for (std::size_t d = idx.size(); d-- > 0;) {
          if (++pos[d] < idx[d]) break;
          pos[d] = 0;
        }
      }
    });
  }

 private:
  std::int64_t axis_;
};

enum class ScatterReduction { none, add, mul, max, min };

// An absent attribute means none. The function has no return after the last line, so it relies on
// unsupported not returning.
ScatterReduction scatterReduction(const OpRequest& s) {
  const std::string r = s.attributes.getString("reduction", "none");
  if (r == "none") return ScatterReduction::none;
  if (r == "add") return ScatterReduction::add;
  if (r == "mul") return ScatterReduction::mul;
  if (r == "max") return ScatterReduction::max;
  if (r == "min") return ScatterReduction::min;
  unsupported("reduction " + r);
}

// Combines one update with the element already there. When several updates hit the same element
// they are applied in turn, so add accumulates them while none keeps the last one.
template <class T>
void scatterInto(T& dst, T v, ScatterReduction r) {
  switch (r) {
    case ScatterReduction::none: dst = v; break;
    // Types narrower than int are promoted for the arithmetic, so the result is cast back to T: an
    // int8 sum of 100 + 100 is 200 as an int and is stored as -56.
    case ScatterReduction::add: dst = static_cast<T>(dst + v); break;
    case ScatterReduction::mul: dst = static_cast<T>(dst * v); break;
    case ScatterReduction::max: dst = std::max(dst, v); break;
    case ScatterReduction::min: dst = std::min(dst, v); break;
  }
}

// Runs both ScatterElements and the older Scatter; name_ keeps the name that type() reports for
// each. The output has the shape of the data, with single elements replaced or combined at the
// indexed places.
class ScatterElementsOp final : public Op {
 public:
  ScatterElementsOp(std::int64_t axis, ScatterReduction r, std::string name)
      : axis_(axis), r_(r), name_(std::move(name)) {}
  std::string_view type() const override { return name_; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireIndexType(inputs[1]);
    if (typeOf(inputs[2]) != typeOf(inputs[0])) failNode("updates and data differ in type");
    normaliseAxis(axis_, inputs[0].rank());
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape data = concreteShape(inputs[0]);
    const Shape idx = concreteShape(inputs[1]);
    // One counter n walks both arrays, with upd[n] going where indices[n] points, so the two
    // shapes must be identical. The comparison waits for compile, where the shapes are concrete.
    if (idx != concreteShape(inputs[2])) failNode("indices and updates differ in shape");
    const int axis = normaliseAxis(axis_, static_cast<int>(data.size()));
    const DataType it = *inputs[1].type;
    // A local copy makes the kernel's lambda capture the value. Naming r_ inside it would capture
    // this instead, and tie the kernel to the lifetime of the operator.
    const auto r = r_;
    return withStorageType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      return kernelOf([=](const KernelIo& io) {
        const Shape ds = contiguousStrides(data);
        const std::int64_t total = elementCount(data);
        const std::int64_t count = elementCount(idx);
        const auto indices = indexValues(io.inputs[1], it, count);
        const T* upd = static_cast<const T*>(io.inputs[2]);
        T* out = static_cast<T*>(io.outputs[0]);
        // Elements no index reaches must keep the data's values, so the data is copied first. When
        // the output already shares the data's memory there is nothing to copy, and the updates
        // land in place.
        if (out != io.inputs[0]) copyElements(out, io.inputs[0], total, sizeof(T));
        std::vector<std::int64_t> pos(idx.size(), 0);
        for (std::int64_t n = 0; n < count; ++n) {
          std::int64_t offset = 0;
          for (std::size_t d = 0; d < idx.size(); ++d) {
            // The offset is built as in GatherElementsOp, but it now addresses the output. With
            // data [3, 4], axis 1 and indices of shape [3, 1], an index of -1 in row 2 becomes
            // column 3 and writes element 2 * 4 + 3 = 11.
            const std::int64_t i = static_cast<int>(d) == axis ? checkedIndex(indices[static_cast<std::size_t>(n)], data[d]) : pos[d];
            if (i >= data[d]) throw OnnxError(OnnxError::Kind::runFailed, "indices are larger than the data");
            offset += i * ds[d];
          }
          if constexpr (std::is_same_v<T, std::uint8_t>) {
            out[offset] = upd[n];
          } else {
            scatterInto(out[offset], upd[n], r);
          }
          for (std::size_t d = idx.size(); d-- > 0;) {
            if (++pos[d] < idx[d]) break;
            pos[d] = 0;
          }
        }
      });
    });
  }

 private:
  std::int64_t axis_;
  ScatterReduction r_;
  std::string name_;
};

// ---------------------------------------------------------------- GatherND / ScatterND

class GatherNDOp final : public Op {
 public:
  explicit GatherNDOp(std::int64_t batch) : batch_(batch) {}
  std::string_view type() const override { return "GatherND"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireIndexType(inputs[1]);
    const DimShape& d = shapeOf(inputs[0]);
    const DimShape& q = shapeOf(inputs[1]);
    // The tuple length decides how many data axes are used up, and so the rank of the output. It
    // must therefore be known here, even if other dimensions are still symbolic.
    if (q.empty() || !q.back().isConstant()) failNode("the last axis of the indices must be fixed");
    const std::int64_t k = q.back().value();
    const std::int64_t b = batch_;
    // b must stay below the rank of the indices so that their last axis, which holds the tuples,
    // is never a batch axis. The batch axes and the tuple together cannot cover more axes than the
    // data has.
    if (b < 0 || b >= static_cast<std::int64_t>(q.size()) || b + k > static_cast<std::int64_t>(d.size())) {
      failNode("the indices do not fit the data");
    }
    // The shape of the indices without the tuple axis, then the data axes the tuple leaves over.
    // Data [2, 3, 4] with indices [2, 1] and one batch axis gives [2] followed by [4], so [2, 4].
    DimShape out(q.begin(), q.end() - 1);
    out.insert(out.end(), d.begin() + b + k, d.end());
    return {Fact(typeOf(inputs[0]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape d = concreteShape(inputs[0]);
    const Shape q = concreteShape(inputs[1]);
    const std::int64_t k = q.back();
    const std::int64_t b = batch_;
    const DataType it = *inputs[1].type;
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    return kernelOf([=](const KernelIo& io) {
      const Shape ds = contiguousStrides(d);
      std::int64_t batches = 1;
      for (std::int64_t i = 0; i < b; ++i) batches *= q[static_cast<std::size_t>(i)];
      // Counts the tuples in one batch: the index axes between the batch axes and the last one.
      // With none between, the product stays 1, which is one tuple per batch.
      std::int64_t perBatch = 1;
      for (std::size_t i = static_cast<std::size_t>(b); i + 1 < q.size(); ++i) perBatch *= q[i];
      // Elements copied per tuple. When the tuple reaches the last data axis the product stays 1
      // and single elements are copied.
      std::int64_t slice = 1;
      for (std::size_t i = static_cast<std::size_t>(b + k); i < d.size(); ++i) slice *= d[i];
      // The distance between neighbouring batches is the stride of the last batch axis, since the
      // batch axes are walked as one flat count. Without batch axes bi stays 0, so the value has
      // no effect.
      const std::int64_t batchStride = b > 0 ? ds[static_cast<std::size_t>(b - 1)] : elementCount(d);
      const auto indices = indexValues(io.inputs[1], it, elementCount(q));
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      auto* dst = static_cast<std::byte*>(io.outputs[0]);
      std::size_t o = 0;
      for (std::int64_t bi = 0; bi < batches; ++bi) {
        for (std::int64_t p = 0; p < perBatch; ++p) {
          const std::int64_t* tuple = indices.data() + (bi * perBatch + p) * k;
          // For data [2, 3, 4] with one batch axis the strides are 12, 4 and 1. In batch 1 the
          // tuple (-1) means row 2, so the offset is 12 + 2 * 4 = 20, and the slice is the 4
          // elements from there.
          std::int64_t offset = bi * batchStride;
          for (std::int64_t j = 0; j < k; ++j) {
            offset += checkedIndex(tuple[j], d[static_cast<std::size_t>(b + j)]) * ds[static_cast<std::size_t>(b + j)];
          }
          const std::size_t bytes = static_cast<std::size_t>(slice) * size;
          std::memcpy(dst + o, src + static_cast<std::size_t>(offset) * size, bytes);
          // Tuples are visited in output order, so the output is filled front to back with no
          // offset of its own to compute.
          o += bytes;
        }
      }
    });
  }

 private:
  std::int64_t batch_;
};

// Writes the updates' rows into a copy of the data, or into the data itself
// when the output is given its memory.
template <typename T>
class ScatterNDKernel final : public Kernel {
 public:
  // The index shape must not be empty and its last dimension must not exceed the data's rank;
  // ScatterNDOp::compile checks both before building the kernel. k_ has to be set before the loop
  // that computes slice_, which starts from it.
  ScatterNDKernel(Shape data, Shape indices, DataType indexType, ScatterReduction reduction)
      : d_(std::move(data)), q_(std::move(indices)), it_(indexType), r_(reduction) {
    k_ = q_.back();
    ds_ = contiguousStrides(d_);
    // The last axis holds the coordinates and is left out of the count. Data [4, 5, 6] with
    // indices [2, 2] gives 2 tuples, each naming a slice of 6 elements. A tuple length of 0 makes
    // the whole data one slice.
    for (std::size_t i = 0; i + 1 < q_.size(); ++i) tuples_ *= q_[i];
    for (std::size_t i = static_cast<std::size_t>(k_); i < d_.size(); ++i) slice_ *= d_[i];
  }

  // The output may be the data's own memory, where an exception halfway through the updates would
  // leave the data partly changed. Resolving the offsets first means a bad index throws while the
  // memory is still untouched.
  void run(const KernelIo& io) const override {
    const std::vector<std::int64_t> offsets = offsetsOf(io);  // every index checked before a write
    const T* upd = static_cast<const T*>(io.inputs[2]);
    T* out = static_cast<T*>(io.outputs[0]);
    if (out != io.inputs[0]) copyElements(out, io.inputs[0], elementCount(d_), sizeof(T));
    // Updates are read in tuple order, slice_ elements at a time, so tuple t owns upd[t * slice_]
    // onwards. Tuples that name the same slice are applied one after the other.
    for (std::int64_t t = 0; t < tuples_; ++t) {
      const std::int64_t offset = offsets[static_cast<std::size_t>(t)];
      for (std::int64_t e = 0; e < slice_; ++e) {
        if constexpr (std::is_same_v<T, std::uint8_t>) {
          out[offset + e] = upd[t * slice_ + e];
        } else {
          scatterInto(out[offset + e], upd[t * slice_ + e], r_);
        }
      }
    }
  }

  // Reports which bytes of the output run writes beyond the plain copy of the data, as half-open
  // ranges, one per tuple. They are neither sorted nor merged, so repeated tuples give repeated
  // ranges. It reads the index input alone, and throws on a bad index just as run does.
  bool updatedRanges(const KernelIo& io, std::vector<std::pair<std::size_t, std::size_t>>& ranges) const override {
    for (const std::int64_t offset : offsetsOf(io)) {
      const auto begin = static_cast<std::size_t>(offset) * sizeof(T);
      // An offset of 54 with a slice of 6 four-byte elements gives the bytes 216 up to, but not
      // including, 240.
      ranges.emplace_back(begin, begin + static_cast<std::size_t>(slice_) * sizeof(T));
    }
    return true;
  }

 private:
  // Turns each tuple into the element offset of its slice, and is shared by run and updatedRanges
  // so that both agree on where writes go. For data [4, 5, 6] the strides are 30, 6 and 1, so the
  // tuple (1, -1) gives 1 * 30 + 4 * 6 = 54.
  std::vector<std::int64_t> offsetsOf(const KernelIo& io) const {
    const auto indices = indexValues(io.inputs[1], it_, elementCount(q_));
    std::vector<std::int64_t> offsets(static_cast<std::size_t>(tuples_));
    for (std::int64_t t = 0; t < tuples_; ++t) {
      std::int64_t offset = 0;
      for (std::int64_t j = 0; j < k_; ++j) {
        offset += checkedIndex(indices[static_cast<std::size_t>(t * k_ + j)], d_[static_cast<std::size_t>(j)]) *
                  ds_[static_cast<std::size_t>(j)];
      }
      offsets[static_cast<std::size_t>(t)] = offset;
    }
    return offsets;
  }

  Shape d_, q_, ds_;
  DataType it_;
  ScatterReduction r_;
  // tuples_ and slice_ start at 1 because the constructor multiplies dimensions into them; an
  // empty product then means one tuple or one element.
  std::int64_t k_ = 0, tuples_ = 1, slice_ = 1;
};

class ScatterNDOp final : public Op {
 public:
  explicit ScatterNDOp(ScatterReduction r) : r_(r) {}
  std::string_view type() const override { return "ScatterND"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireIndexType(inputs[1]);
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape d = concreteShape(inputs[0]);
    const Shape q = concreteShape(inputs[1]);
    // The kernel's constructor reads the last index dimension and indexes the data's shape with
    // it, so both conditions must hold before it is built.
    if (q.empty() || q.back() > static_cast<std::int64_t>(d.size())) failNode("the indices do not fit the data");
    const DataType it = *inputs[1].type;
    return withStorageType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      return std::make_unique<ScatterNDKernel<decltype(tag)>>(d, q, it, r_);
    });
  }

 private:
  ScatterReduction r_;
};

// ---------------------------------------------------------------- Trilu / EyeLike

class TriluOp final : public Op {
 public:
  explicit TriluOp(bool upper) : upper_(upper) {}
  std::string_view type() const override { return "Trilu"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs[0].rank() < 2) failNode("Trilu needs at least two axes");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    std::int64_t k = 0;
    if (inputs.size() > 1 && !inputs[1].absent) {
      auto v = constantIntegers(inputs[1]);
      // The kernel has k built in, so compiling must wait until its value is known. An absent
      // input means k = 0, the main diagonal.
      if (!v || v->size() != 1) throw OnnxError(OnnxError::Kind::unsettledGraph, "k is not known");
      k = (*v)[0];
    }
    const std::int64_t rows = x[x.size() - 2], cols = x.back();
    // If either matrix dimension is 0 the product is 0, and max keeps the division defined. The
    // loops over rows and columns then do nothing.
    const std::int64_t mats = elementCount(x) / std::max<std::int64_t>(1, rows * cols);
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    const bool upper = upper_;
    return kernelOf([=](const KernelIo& io) {
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      auto* dst = static_cast<std::byte*>(io.outputs[0]);
      for (std::int64_t m = 0; m < mats; ++m) {
        for (std::int64_t i = 0; i < rows; ++i) {
          for (std::int64_t j = 0; j < cols; ++j) {
            const std::size_t at = static_cast<std::size_t>((m * rows + i) * cols + j) * size;
            // j - i is the diagonal an element lies on: 0 for the main one, positive above it. In
            // a 3 by 4 matrix, upper with k = 1 keeps columns 1 to 3 of row 0 and just column 3 of
            // row 2.
            const bool keep = upper ? j - i >= k : j - i <= k;
            if (keep) std::memcpy(dst + at, src + at, size);
            else std::memset(dst + at, 0, size);
          }
        }
      }
    });
  }

 private:
  bool upper_;
};

// Takes the shape from its input and never reads the values. The output type is the one given by
// the attribute, or the input's own type when there is none.
class EyeLikeOp final : public Op {
 public:
  EyeLikeOp(std::optional<DataType> type, std::int64_t k) : type_(type), k_(k) {}
  std::string_view type() const override { return "EyeLike"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    if (inputs[0].rank() != 2) failNode("EyeLike takes a matrix");
    return {Fact(type_ ? *type_ : typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const std::int64_t k = k_;
    return withStorageType(*outputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      return kernelOf([=](const KernelIo& io) {
        T* y = static_cast<T*>(io.outputs[0]);
        for (std::int64_t i = 0; i < x[0]; ++i) {
          // Ones lie where the column is k to the right of the row. A k outside the matrix matches
          // no element and gives zeros throughout.
          for (std::int64_t j = 0; j < x[1]; ++j) y[i * x[1] + j] = static_cast<T>(j - i == k ? 1 : 0);
        }
      });
    });
  }

 private:
  std::optional<DataType> type_;
  std::int64_t k_;
};

// ---------------------------------------------------------------- DepthToSpace / SpaceToDepth

// Both are a reshape, a transpose and a reshape; the kernel maps every
// output element to its input element.
class DepthSpaceOp final : public Op {
 public:
  DepthSpaceOp(bool toSpace, std::int64_t block, bool crd) : toSpace_(toSpace), block_(block), crd_(crd) {}
  std::string_view type() const override { return toSpace_ ? "DepthToSpace" : "SpaceToDepth"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& x = shapeOf(inputs[0]);
    if (x.size() != 4) failNode("the input must have four axes");
    if (block_ < 1) failNode("the block size must be positive");
    // Space and depth trade by a factor of block squared: with block 2, [1, 12, 4, 6] becomes [1,
    // 3, 8, 12] and back. The divisions must be exact, since a remainder would leave elements with
    // no place.
    const std::int64_t b2 = block_ * block_;
    DimShape out = x;
    if (toSpace_) {
      auto c = x[1].dividedExactly(b2);
      if (!c) failNode("the channels do not divide by the block size squared");
      out = {x[0], *c, x[2] * Dim(block_), x[3] * Dim(block_)};
    } else {
      auto h = x[2].dividedExactly(block_);
      auto w = x[3].dividedExactly(block_);
      if (!h || !w) failNode("the height and width do not divide by the block size");
      out = {x[0], x[1] * Dim(b2), *h, *w};
    }
    return {Fact(typeOf(inputs[0]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape y = concreteShape(outputs[0]);
    const std::int64_t b = block_;
    const bool toSpace = toSpace_, crd = crd_;
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    return kernelOf([=](const KernelIo& io) {
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      auto* dst = static_cast<std::byte*>(io.outputs[0]);
      // The output is written front to back, so o just advances; the work is in finding the input
      // element for each output position.
      std::size_t o = 0;
      for (std::int64_t n = 0; n < y[0]; ++n) {
        for (std::int64_t c = 0; c < y[1]; ++c) {
          for (std::int64_t h = 0; h < y[2]; ++h) {
            for (std::int64_t w = 0; w < y[3]; ++w) {
              std::int64_t ic, ih, iw;
              if (toSpace) {
                // The place inside a block picks the input channel, and the block itself the input
                // row and column. With block 2 and 3 output channels, c = 1, h = 5, w = 2 gives bh
                // = 1, bw = 0, ih = 2 and iw = 1.
                const std::int64_t bh = h % b, bw = w % b;
                ih = h / b;
                iw = w / b;
                // The two modes differ in which part of the channel number moves slowest. For c =
                // 1, bh = 1, bw = 0, block 2 and 3 output channels, CRD reads channel 1 * 4 + 2 +
                // 0 = 6, and the other mode reads (2 + 0) * 3 + 1 = 7.
                ic = crd ? c * b * b + bh * b + bw : (bh * b + bw) * y[1] + c;
              } else {
                // The output channels come in groups of x[1], one group for each place in a block.
                // With 3 input channels and block 2, output channel 7 is group 2 and input channel
                // 1, read from row 2h + 1 and column 2w.
                const std::int64_t block = c / x[1];
                ic = c % x[1];
                ih = h * b + block / b;
                iw = w * b + block % b;
              }
              const std::int64_t at = ((n * x[1] + ic) * x[2] + ih) * x[3] + iw;
              std::memcpy(dst + o, src + static_cast<std::size_t>(at) * size, size);
              o += size;
            }
          }
        }
      }
    });
  }

 private:
  bool toSpace_;
  std::int64_t block_;
  bool crd_;
};

// ---------------------------------------------------------------- TopK

class TopKOp final : public Op {
 public:
  TopKOp(std::int64_t axis, bool largest, bool sorted) : axis_(axis), largest_(largest), sorted_(sorted) {}
  std::string_view type() const override { return "TopK"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& x = shapeOf(inputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(x.size()));
    DimShape out = x;
    auto k = constantIntegers(inputs[1]);
    if (k && k->size() == 1) {
      if ((*k)[0] < 0) failNode("k is negative");
      const Dim& len = x[static_cast<std::size_t>(axis)];
      if (len.isConstant() && (*k)[0] > len.value()) failNode("k is larger than the axis");
      out[static_cast<std::size_t>(axis)] = Dim((*k)[0]);
    } else {
      // With k not yet known, the other dimensions are still settled and passed on; just the
      // chosen axis stays open.
      out[static_cast<std::size_t>(axis)] = Dim::unknown();
    }
    return {Fact(typeOf(inputs[0]), out), Fact(DataType::int64, out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape y = concreteShape(outputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(x.size()));
    // The shape is folded to [outer, len, inner] around the axis, so one set of loops serves any
    // rank. The output folds the same way, with k in place of len.
    std::int64_t outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= x[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < x.size(); ++i) inner *= x[i];
    const std::int64_t len = x[static_cast<std::size_t>(axis)], k = y[static_cast<std::size_t>(axis)];
    const bool largest = largest_;
    return withNumericType(*inputs[0].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      return kernelOf([=](const KernelIo& io) {
        const T* in = static_cast<const T*>(io.inputs[0]);
        T* values = static_cast<T*>(io.outputs[0]);
        auto* indices = static_cast<std::int64_t*>(io.outputs[1]);
        // order holds positions along the axis, not values, so one sort yields both outputs. It is
        // refilled for each line because the sort before has shuffled it.
        std::vector<std::int64_t> order(static_cast<std::size_t>(len));
        for (std::int64_t o = 0; o < outer; ++o) {
          for (std::int64_t j = 0; j < inner; ++j) {
            // Neighbours on the axis are inner elements apart. For shape [2, 4, 3] and axis 1, the
            // line at o = 1, j = 1 starts at 1 * 4 * 3 + 1 = 13 and steps by 3.
            const T* p = in + o * len * inner + j;
            for (std::int64_t i = 0; i < len; ++i) order[static_cast<std::size_t>(i)] = i;
            // Ties keep the lower index first. Only the first k are put in
            // order: a head's k of 64 over 4096 costs a sort of them alone.
            std::partial_sort(order.begin(), order.begin() + k, order.end(), [&](std::int64_t a, std::int64_t b) {
              // The a and b compared are positions, and the values are looked up through the
              // stride. These x and y are elements of the line and hide the shapes of the same
              // name outside.
              const T x = p[a * inner], y = p[b * inner];
              if (largest ? x > y : x < y) return true;
              if (largest ? y > x : y < x) return false;
              return a < b;
            });
            for (std::int64_t i = 0; i < k; ++i) {
              // With k = 2 and inner = 3, the second result of the line at o = 1, j = 1 goes to (1
              // * 2 + 1) * 3 + 1 = 10.
              const std::int64_t at = (o * k + i) * inner + j;
              // Either output pointer may be null, and is then skipped.
              if (values) values[at] = p[order[static_cast<std::size_t>(i)] * inner];
              if (indices) indices[at] = order[static_cast<std::size_t>(i)];
            }
          }
        }
      });
    });
  }

 private:
  std::int64_t axis_;
  bool largest_, sorted_;
};

// ---------------------------------------------------------------- NonZero / Compress

// Output shapes that only the data settles: worked out from the value at
// run time.
class NonZeroOp final : public Op {
 public:
  std::string_view type() const override { return "NonZero"; }
  std::vector<int> valueInputs() const override { return {0}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& x = shapeOf(inputs[0]);
    // Until the data is known, just the first dimension, one row per input axis, can be given.
    if (!inputs[0].value) return {Fact(DataType::int64, {Dim(static_cast<std::int64_t>(x.size())), Dim::unknown()})};
    const Tensor& t = *inputs[0].value;
    // Flat positions of the nonzero elements, collected in row-major order. Their number gives the
    // second output dimension, so this pass must finish before the output tensor is made.
    std::vector<std::int64_t> hits;
    const Shape shape = t.shape();
    withStorageType(t.type(), [&](auto tag) {
      using T = decltype(tag);
      const T* p = static_cast<const T*>(t.rawData());
      for (std::int64_t i = 0; i < t.elementCount(); ++i) {
        if (p[i] != T(0)) hits.push_back(i);
      }
    });
    const std::int64_t rank = static_cast<std::int64_t>(shape.size());
    const std::int64_t n = static_cast<std::int64_t>(hits.size());
    Tensor out(DataType::int64, {rank, n});
    const Shape strides = contiguousStrides(shape);
    for (std::int64_t h = 0; h < n; ++h) {
      // Peels the coordinates off a flat position, largest stride first. In shape [2, 3] the
      // strides are 3 and 1, so position 4 gives 4 / 3 = 1 with 1 left over, then 1 / 1 = 1.
      std::int64_t rest = hits[static_cast<std::size_t>(h)];
      for (std::int64_t d = 0; d < rank; ++d) {
        // Coordinates are stored axis by axis: row d holds coordinate d of each hit, so one hit is
        // read down a column, n elements apart.
        out.data<std::int64_t>()[d * n + h] = rest / strides[static_cast<std::size_t>(d)];
        rest %= strides[static_cast<std::size_t>(d)];
      }
    }
    // The result leaves infer as a constant fact, and that value is what compile looks for.
    return {Fact::constant(std::move(out))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact>, std::span<const Fact> outputs) const override {
    if (!outputs[0].value) throw OnnxError(OnnxError::Kind::unsettledGraph, "the data is not known");
    // Captured by value so that the kernel keeps its own hold on the tensor after the facts are
    // gone. The 8 below is the size of the int64 coordinates.
    auto value = outputs[0].value;
    return kernelOf([value](const KernelIo& io) { copyElements(io.outputs[0], value->rawData(), value->elementCount(), 8); });
  }
};

// Keeps the slices along an axis whose condition is true or, with no axis, the elements of the
// flattened input. infer counts the true entries to size the output, and the kernel applies the
// same condition again to copy.
class CompressOp final : public Op {
 public:
  explicit CompressOp(std::optional<std::int64_t> axis) : axis_(axis) {}
  std::string_view type() const override { return "Compress"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& x = shapeOf(inputs[0]);
    if (typeOf(inputs[1]) != DataType::boolean) failNode("the condition must be boolean");
    std::optional<std::int64_t> kept;
    if (inputs[1].value) {
      const auto* c = static_cast<const std::uint8_t*>(inputs[1].value->rawData());
      kept = 0;
      const std::int64_t n = inputs[1].value->elementCount();
      const Dim length = axis_ ? x[static_cast<std::size_t>(normaliseAxis(*axis_, static_cast<int>(x.size())))] : Dim::unknown();
      // On an axis of fixed length, entries past its end do not count, in line with the kernel's
      // own bound. With length 4, the true entries of a condition of 6 are counted over the first
      // 4.
      const std::int64_t limit = length.isConstant() ? std::min(n, length.value()) : n;
      for (std::int64_t i = 0; i < limit; ++i) *kept += c[i] != 0;
    }
    const Dim d = kept ? Dim(*kept) : Dim::unknown();
    if (!axis_) return {Fact(typeOf(inputs[0]), {d})};
    DimShape out = x;
    out[static_cast<std::size_t>(normaliseAxis(*axis_, static_cast<int>(x.size())))] = d;
    return {Fact(typeOf(inputs[0]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const std::int64_t n = elementCount(concreteShape(inputs[1]));
    // -1 stands for no axis. The folded shape then stays outer = 1, len = all elements, inner = 1,
    // and the copy loop needs no separate case.
    const int axis = axis_ ? normaliseAxis(*axis_, static_cast<int>(x.size())) : -1;
    std::int64_t outer = 1, len = elementCount(x), inner = 1;
    if (axis >= 0) {
      len = x[static_cast<std::size_t>(axis)];
      for (int i = 0; i < axis; ++i) outer *= x[static_cast<std::size_t>(i)];
      for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < x.size(); ++i) inner *= x[i];
    }
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    return kernelOf([=](const KernelIo& io) {
      const auto* c = static_cast<const std::uint8_t*>(io.inputs[1]);
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      auto* dst = static_cast<std::byte*>(io.outputs[0]);
      const std::size_t block = static_cast<std::size_t>(inner) * size;
      for (std::int64_t o = 0; o < outer; ++o) {
        // A condition shorter than the axis drops what it does not reach: with 4 slices and the
        // condition [0, 1, 1], slices 1 and 2 are kept and slice 3 is not.
        for (std::int64_t i = 0; i < std::min(n, len); ++i) {
          if (!c[i]) continue;
          std::memcpy(dst, src + static_cast<std::size_t>(o * len + i) * block, block);
          // The destination moves just when a block is kept, which packs the output without gaps.
          dst += block;
        }
      }
    });
  }

 private:
  std::optional<std::int64_t> axis_;
};

// ---------------------------------------------------------------- OneHot

class OneHotOp final : public Op {
 public:
  explicit OneHotOp(std::int64_t axis) : axis_(axis) {}
  std::string_view type() const override { return "OneHot"; }
  std::vector<int> valueInputs() const override { return {1}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& idx = shapeOf(inputs[0]);
    // The axis is counted in the output, which has one more axis than the indices. This lets -1
    // put the new axis after the last one.
    const int rank = static_cast<int>(idx.size()) + 1;
    const int axis = normaliseAxis(axis_, rank);
    Dim depth = Dim::unknown();
    if (inputs[1].value) {
      if (inputs[1].value->elementCount() != 1) failNode("depth must hold one value");
      double d = 0;
      withNumericType(inputs[1].value->type(), [&](auto tag) {
        using T = decltype(tag);
        d = static_cast<double>(*static_cast<const T*>(inputs[1].value->rawData()));
      });
      // Written as a negated comparison so that a NaN depth fails too. A fractional depth is cut
      // to its whole part on the next line.
      if (!(d >= 1) || d > 1e9) failNode("depth is out of range");
      depth = Dim(static_cast<std::int64_t>(d));
    }
    DimShape out = idx;
    out.insert(out.begin() + axis, depth);
    return {Fact(typeOf(inputs[2]), out)};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape idx = concreteShape(inputs[0]);
    const Shape out = concreteShape(outputs[0]);
    const int axis = normaliseAxis(axis_, static_cast<int>(out.size()));
    // Taken from the output shape that infer settled, so the depth input is not read again when
    // the kernel runs.
    const std::int64_t depth = out[static_cast<std::size_t>(axis)];
    std::int64_t outer = 1, inner = 1;
    for (int i = 0; i < axis; ++i) outer *= out[static_cast<std::size_t>(i)];
    for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < out.size(); ++i) inner *= out[i];
    const DataType it = *inputs[0].type;
    return withNumericType(*inputs[2].type, [&](auto tag) -> std::unique_ptr<Kernel> {
      using T = decltype(tag);
      return kernelOf([=](const KernelIo& io) {
        const T* values = static_cast<const T*>(io.inputs[2]);
        T* y = static_cast<T*>(io.outputs[0]);
        // The output shape without its depth axis is the shape of the indices, so outer * inner is
        // their element count.
        const std::int64_t count = outer * inner;
        // The indices may come in any numeric type. Converting them once to double keeps the main
        // loop free of a second type parameter.
        std::vector<double> indices(static_cast<std::size_t>(count));
        withNumericType(it, [&](auto itag) {
          using I = decltype(itag);
          const I* p = static_cast<const I*>(io.inputs[0]);
          for (std::int64_t i = 0; i < count; ++i) indices[static_cast<std::size_t>(i)] = static_cast<double>(p[i]);
        });
        for (std::int64_t o = 0; o < outer; ++o) {
          for (std::int64_t d = 0; d < depth; ++d) {
            for (std::int64_t j = 0; j < inner; ++j) {
              double v = indices[static_cast<std::size_t>(o * inner + j)];
              // A negative index counts from the end: with depth 4, -1 becomes 3. One still
              // negative after this matches no d, so its line holds the off value throughout.
              if (v < 0) v += static_cast<double>(depth);
              // The cast cuts towards zero, so the sign is tested as well: with depth 4, -4.5
              // becomes -0.5, which casts to 0 and would otherwise match d = 0. values holds the
              // off value first, then the on value.
              y[(o * depth + d) * inner + j] = static_cast<std::int64_t>(v) == d && v >= 0 ? values[1] : values[0];
            }
          }
        }
      });
    });
  }

 private:
  std::int64_t axis_;
};

// ---------------------------------------------------------------- ReverseSequence

class ReverseSequenceOp final : public Op {
 public:
  ReverseSequenceOp(std::int64_t batchAxis, std::int64_t timeAxis) : batch_(batchAxis), time_(timeAxis) {}
  std::string_view type() const override { return "ReverseSequence"; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireIndexType(inputs[1]);
    if (inputs[0].rank() < 2) failNode("the input needs at least two axes");
    const int b = normaliseAxis(batch_, inputs[0].rank()), t = normaliseAxis(time_, inputs[0].rank());
    // With the two axes limited to 0 and 1, compile can take the time axis as 1 - b, and inner
    // starts from axis 2.
    if (b == t || b > 1 || t > 1) failNode("the batch and time axes must be 0 and 1");
    return {Fact(typeOf(inputs[0]), shapeOf(inputs[0]))};
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const int b = normaliseAxis(batch_, static_cast<int>(x.size()));
    const DataType it = *inputs[1].type;
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    std::int64_t inner = 1;
    for (std::size_t i = 2; i < x.size(); ++i) inner *= x[i];
    return kernelOf([=](const KernelIo& io) {
      const std::int64_t batches = x[static_cast<std::size_t>(b)], steps = x[static_cast<std::size_t>(1 - b)];
      const auto lens = indexValues(io.inputs[1], it, batches);
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      auto* dst = static_cast<std::byte*>(io.outputs[0]);
      const std::size_t block = static_cast<std::size_t>(inner) * size;
      for (std::int64_t n = 0; n < batches; ++n) {
        const std::int64_t len = lens[static_cast<std::size_t>(n)];
        // Keeps len - 1 - t within the sequence. A length of 0 or 1 is allowed and copies the
        // sequence unchanged.
        if (len < 0 || len > steps) throw OnnxError(OnnxError::Kind::runFailed, "a sequence length is out of range");
        for (std::int64_t t = 0; t < steps; ++t) {
          // With 5 steps and a length of 3, the steps are read from 2, 1, 0, 3, 4.
          const std::int64_t from = t < len ? len - 1 - t : t;
          auto offset = [&](std::int64_t step) {
            // The layout depends on which axis comes first: with the batch first, the steps of one
            // sequence are adjacent; with time first, they lie batches blocks apart.
            return static_cast<std::size_t>(b == 0 ? n * steps + step : step * batches + n) * block;
          };
          std::memcpy(dst + offset(t), src + offset(from), block);
        }
      }
    });
  }

 private:
  std::int64_t batch_, time_;
};

// ---------------------------------------------------------------- Unique

// Outputs whose lengths only the data settles: worked out from the value
// (at run time, the input's value is handed in).
class UniqueOp final : public Op {
 public:
  UniqueOp(std::optional<std::int64_t> axis, bool sorted) : axis_(axis), sorted_(sorted) {}
  std::string_view type() const override { return "Unique"; }
  std::vector<int> valueInputs() const override { return {0}; }
  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& x = shapeOf(inputs[0]);
    const DataType t = typeOf(inputs[0]);
    const int axis = axis_ ? normaliseAxis(*axis_, static_cast<int>(x.size())) : -1;
    if (!inputs[0].value) {
      // Even without the data, the length of the inverse output is known: one entry per slice
      // along the axis or, when flattened, one per element. The other outputs stay open along the
      // unique axis.
      DimShape y = axis < 0 ? DimShape{Dim::unknown()} : x;
      if (axis >= 0) y[static_cast<std::size_t>(axis)] = Dim::unknown();
      const Dim n = axis < 0 ? Dim::unknown() : x[static_cast<std::size_t>(axis)];
      DimShape all{Dim(1)};
      for (const Dim& d : x) all[0] = all[0] * d;
      return {Fact(t, y), Fact(DataType::int64, {Dim::unknown()}), Fact(DataType::int64, {axis < 0 ? all[0] : n}),
              Fact(DataType::int64, {Dim::unknown()})};
    }
    const Tensor& v = *inputs[0].value;
    const Shape shape = v.shape();
    std::int64_t outer = 1, len = v.elementCount(), inner = 1;
    if (axis >= 0) {
      len = shape[static_cast<std::size_t>(axis)];
      for (int i = 0; i < axis; ++i) outer *= shape[static_cast<std::size_t>(i)];
      for (std::size_t i = static_cast<std::size_t>(axis) + 1; i < shape.size(); ++i) inner *= shape[i];
    }
    std::vector<Fact> out;
    withStorageType(v.type(), [&](auto tag) {
      using T = decltype(tag);
      const T* p = static_cast<const T*>(v.rawData());
      // Collects one slice across the axis into a flat vector, so that slices can be compared as a
      // whole. Without an axis, outer and inner are 1 and a slice is a single element.
      auto sliceOf = [&](std::int64_t i) {
        std::vector<T> s;
        for (std::int64_t o = 0; o < outer; ++o) {
          for (std::int64_t j = 0; j < inner; ++j) s.push_back(p[(o * len + i) * inner + j]);
        }
        return s;
      };
      std::vector<std::vector<T>> uniques;
      std::vector<std::int64_t> first, inverse(static_cast<std::size_t>(len)), counts;
      for (std::int64_t i = 0; i < len; ++i) {
        auto s = sliceOf(i);
        // Each slice is looked up among those found so far. For [2, 1, 1, 3] this gives uniques
        // [2, 1, 3], first [0, 1, 3], counts [1, 2, 1] and inverse [0, 1, 1, 2], numbered by first
        // appearance.
        auto it = std::find(uniques.begin(), uniques.end(), s);
        if (it == uniques.end()) {
          uniques.push_back(std::move(s));
          first.push_back(i);
          counts.push_back(0);
          // push_back may move the storage and invalidate the iterator, so it is taken afresh.
          it = uniques.end() - 1;
        }
        const auto k = static_cast<std::size_t>(it - uniques.begin());
        ++counts[k];
        inverse[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(k);
      }
      // order lists the unique numbers in output order. Unsorted, it stays in order of first
      // appearance. Sorted, [2, 1, 3] gives order [1, 0, 2], as vectors compare element by
      // element.
      std::vector<std::size_t> order(uniques.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      if (sorted_) std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return uniques[a] < uniques[b]; });
      // rank undoes order: from a number by first appearance to its place in the output. The
      // inverse output needs it, because its entries were recorded before sorting.
      std::vector<std::int64_t> rank(order.size());
      for (std::size_t k = 0; k < order.size(); ++k) rank[order[k]] = static_cast<std::int64_t>(k);
      const std::int64_t u = static_cast<std::int64_t>(uniques.size());
      Shape yShape = axis < 0 ? Shape{u} : shape;
      if (axis >= 0) yShape[static_cast<std::size_t>(axis)] = u;
      Tensor y(storageType(v.type()), yShape);
      T* q = static_cast<T*>(y.rawData());
      for (std::int64_t k = 0; k < u; ++k) {
        const auto& s = uniques[order[static_cast<std::size_t>(k)]];
        for (std::int64_t o = 0; o < outer; ++o) {
          // Puts a slice back in the layout sliceOf read it from, with u in place of len. The o *
          // inner + j must follow the order in which sliceOf pushed the elements.
          for (std::int64_t j = 0; j < inner; ++j) q[(o * u + k) * inner + j] = s[static_cast<std::size_t>(o * inner + j)];
        }
      }
      Tensor idx(DataType::int64, {u}), inv(DataType::int64, {len}), cnt(DataType::int64, {u});
      for (std::int64_t k = 0; k < u; ++k) {
        idx.data<std::int64_t>()[k] = first[order[static_cast<std::size_t>(k)]];
        cnt.data<std::int64_t>()[k] = counts[order[static_cast<std::size_t>(k)]];
      }
      // Carrying on with [2, 1, 1, 3], the inverse [0, 1, 1, 2] goes through rank [1, 0, 2] to [1,
      // 0, 0, 2], which points into the sorted values [1, 2, 3].
      for (std::int64_t i = 0; i < len; ++i) inv.data<std::int64_t>()[i] = rank[static_cast<std::size_t>(inverse[static_cast<std::size_t>(i)])];
      // The tensor was built with the storage type, so the input's declared type t is passed along
      // with it.
      out.push_back(Fact::constant(std::move(y), t));
      out.push_back(Fact::constant(std::move(idx)));
      out.push_back(Fact::constant(std::move(inv)));
      out.push_back(Fact::constant(std::move(cnt)));
    });
    return out;
  }
  std::unique_ptr<Kernel> compile(std::span<const Fact>, std::span<const Fact> outputs) const override {
    std::vector<std::shared_ptr<const Tensor>> values;
    for (const Fact& f : outputs) {
      if (!f.value) throw OnnxError(OnnxError::Kind::unsettledGraph, "the data is not known");
      values.push_back(f.value);
    }
    return kernelOf([values](const KernelIo& io) {
      for (std::size_t o = 0; o < values.size(); ++o) {
        // A null output pointer is skipped, so a caller need not take all the results.
        if (io.outputs[o]) copyElements(io.outputs[o], values[o]->rawData(), values[o]->elementCount(), elementSize(values[o]->type()));
      }
    });
  }

 private:
  std::optional<std::int64_t> axis_;
  bool sorted_;
};

}  // namespace

// Each factory checks the input count, and the output count where it may vary, before it reads
// attributes and builds the operator. Defaults for missing attributes are set here, and the
// constructors just store what they are given.
void addIndexingOps(OpTable& table) {
  table["Unique"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    s.expectOutputs(1, 4);
    // findInt keeps a missing axis apart from axis 0: missing means the input is flattened.
    // Compress reads its axis the same way.
    return std::make_shared<UniqueOp>(s.attributes.findInt("axis"), s.attributes.getInt("sorted", 1) != 0);
  };
  table["ReverseSequence"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<ReverseSequenceOp>(s.attributes.getInt("batch_axis", 1), s.attributes.getInt("time_axis", 0));
  };
  table["TopK"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    s.expectOutputs(1, 2);
    return std::make_shared<TopKOp>(s.attributes.getInt("axis", -1), s.attributes.getInt("largest", 1) != 0,
                                    s.attributes.getInt("sorted", 1) != 0);
  };
  table["NonZero"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    return std::make_shared<NonZeroOp>();
  };
  table["Compress"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<CompressOp>(s.attributes.findInt("axis"));
  };
  table["OneHot"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    return std::make_shared<OneHotOp>(s.attributes.getInt("axis", -1));
  };
  table["GatherElements"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<GatherElementsOp>(s.attributes.getInt("axis", 0));
  };
  table["ScatterElements"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    return std::make_shared<ScatterElementsOp>(s.attributes.getInt("axis", 0), scatterReduction(s), "ScatterElements");
  };
  table["Scatter"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    // Shares the ScatterElements operator but reads no reduction attribute, so its updates replace
    // what is there.
    return std::make_shared<ScatterElementsOp>(s.attributes.getInt("axis", 0), ScatterReduction::none, "Scatter");
  };
  table["GatherND"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    return std::make_shared<GatherNDOp>(s.attributes.getInt("batch_dims", 0));
  };
  table["ScatterND"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    return std::make_shared<ScatterNDOp>(scatterReduction(s));
  };
  table["Trilu"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 2);
    return std::make_shared<TriluOp>(s.attributes.getInt("upper", 1) != 0);
  };
  table["EyeLike"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    // Left empty without a dtype, in which case EyeLikeOp::infer falls back to the input's type.
    std::optional<DataType> type;
    if (auto d = s.attributes.findInt("dtype")) {
      type = dataTypeFromOnnx(static_cast<int>(*d));
      if (!type) unsupported("EyeLike of " + std::string(onnxTypeName(static_cast<int>(*d))));
    }
    return std::make_shared<EyeLikeOp>(type, s.attributes.getInt("k", 0));
  };
  table["DepthToSpace"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    const auto block = s.attributes.findInt("blocksize");
    if (!block) failNode("DepthToSpace needs blocksize");
    return std::make_shared<DepthSpaceOp>(true, *block, s.attributes.getString("mode", "DCR") == "CRD");
  };
  table["SpaceToDepth"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(1, 1);
    const auto block = s.attributes.findInt("blocksize");
    if (!block) failNode("SpaceToDepth needs blocksize");
    // The last argument is the channel order, which the operator reads just when going from depth
    // to space.
    return std::make_shared<DepthSpaceOp>(false, *block, false);
  };
}

}  // namespace platform::onnxrt
