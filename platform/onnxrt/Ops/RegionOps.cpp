// Operators over regions of an image or feature map: MaxUnpool,
// NonMaxSuppression, RoiAlign and GridSample.

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Ops/InternalOps.h"
#include "platform/onnxrt/Ops/OpFactory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace platform::onnxrt {
namespace {

// A scalar input's value as a double; `fallback` when the input is left out.
double scalarValue(const Fact& f, double fallback) {
  if (f.absent) return fallback;
  // The value is read without a check, so the caller must first make sure that a present input has
  // one. NonMaxSuppression does this in infer before it calls select.
  const Tensor& t = *f.value;
  if (t.elementCount() != 1) failNode("a scalar input holds " + std::to_string(t.elementCount()) + " values");
  switch (t.type()) {
    case DataType::float32: return t.data<float>()[0];
    case DataType::int64: return static_cast<double>(t.data<std::int64_t>()[0]);
    case DataType::int32: return t.data<std::int32_t>()[0];
    default: failNode("a scalar input of " + std::string(name(t.type())));
  }
}

void requireFloat(const Fact& f, const char* what) {
  if (!isFloating(typeOf(f))) unsupported(std::string(what) + " of " + std::string(name(typeOf(f))));
}

// ---------------------------------------------------------------- MaxUnpool

class MaxUnpoolOp final : public Op {
 public:
  // Pads hold the begin values of all spatial axes first, then the end values, so axis i uses
  // pads[i] and pads[i + n].
  MaxUnpoolOp(std::vector<std::int64_t> kernel, std::vector<std::int64_t> strides, std::vector<std::int64_t> pads)
      : kernel_(std::move(kernel)), strides_(std::move(strides)), pads_(std::move(pads)) {}
  std::string_view type() const override { return "MaxUnpool"; }
  // The values of input 2, the optional output_shape, are themselves the output's lengths.
  std::vector<int> valueInputs() const override { return {2}; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    const DimShape& x = shapeOf(inputs[0]);
    const std::size_t n = kernel_.size();
    if (x.size() != n + 2) failNode("kernel_shape does not match the input's spatial axes");
    if (typeOf(inputs[1]) != DataType::int64) failNode("the indices must be int64");
    if (shapeOf(inputs[1]).size() != x.size()) failNode("the indices must have the input's shape");
    if (inputs.size() > 2 && !inputs[2].absent) {
      const auto shape = constantIntegers(inputs[2]);
      // An output_shape whose values are not known yet still fixes the rank, which equals the
      // input's.
      if (!shape) return {Fact(typeOf(inputs[0]), DimShape(x.size(), Dim::unknown()))};
      if (shape->size() != x.size()) failNode("output_shape has the wrong length");
      DimShape out;
      for (std::int64_t d : *shape) {
        if (d < 0) failNode("output_shape holds a negative length");
        out.emplace_back(d);
      }
      return {Fact(typeOf(inputs[0]), out)};
    }
    DimShape out{x[0], x[1]};
    for (std::size_t i = 0; i < n; ++i) {
      // Inverts the shape rule of pooling. An input length of 2 with stride 2, kernel 2 and no
      // pads gives (2 - 1) * 2 + 2 = 4.
      out.push_back((x[i + 2] - Dim(1)) * Dim(strides_[i]) + Dim(kernel_[i] - pads_[i] - pads_[i + n]));
    }
    return {Fact(typeOf(inputs[0]), out)};
  }

  // The indices count in the shape the pooled input had (the attributes'
  // shape); a given output_shape only moves where that grid lies.
  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact> outputs) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape out = concreteShape(outputs[0]);
    Shape pooled{x[0], x[1]};
    const std::size_t n = kernel_.size();
    // The same formula as in infer, on concrete lengths. It is computed even when output_shape is
    // given, because the indices are to be split by these lengths and not by the output's.
    for (std::size_t i = 0; i < n; ++i) pooled.push_back((x[i + 2] - 1) * strides_[i] + kernel_[i] - pads_[i] - pads_[i + n]);
    const std::int64_t count = elementCount(x);
    const std::int64_t pooledCount = elementCount(pooled);
    const std::int64_t outCount = elementCount(out);
    // Values are moved as blocks of bytes of this size, so one kernel serves the different element
    // types.
    const std::size_t size = elementSize(storageType(*inputs[0].type));
    return kernelOf([=](const KernelIo& io) {
      const auto* src = static_cast<const std::byte*>(io.inputs[0]);
      const auto* idx = static_cast<const std::int64_t*>(io.inputs[1]);
      auto* y = static_cast<std::byte*>(io.outputs[0]);
      // Most output positions usually receive no value and must read as zero, so the clearing has
      // to come before the scatter.
      std::memset(y, 0, static_cast<std::size_t>(outCount) * size);
      for (std::int64_t j = 0; j < count; ++j) {
        std::int64_t rest = idx[j];
        // Checked before the index is taken apart. If a pooled length is 0 the count is 0 too, so
        // each index fails here and the remainder by that length is not reached.
        if (rest < 0 || rest >= pooledCount) {
          throw OnnxError(OnnxError::Kind::runFailed, "index " + std::to_string(rest) + " lies outside the " +
                                                          std::to_string(pooledCount) + " values it indexes");
        }
        // Row-major position in the pooled shape, then in the output's.
        std::int64_t at = 0, below = 1;
        // Peels coordinates off from the last axis. With pooled shape [1, 1, 4, 4], output [1, 1,
        // 5, 5] and index 5, the column is 1 and the row is 1, so the value goes to 1 + 1 * 5 = 6.
        for (std::size_t d = pooled.size(); d-- > 0;) {
          const std::int64_t coordinate = rest % pooled[d];
          rest /= pooled[d];
          // A larger output_shape just leaves zeros around the grid. In a smaller one a coordinate
          // can fall past the end of its axis, and without this test it would wrap into the next
          // row.
          if (coordinate >= out[d]) {
            throw OnnxError(OnnxError::Kind::runFailed, "index " + std::to_string(idx[j]) + " lies outside output_shape");
          }
          at += coordinate * below;
          below *= out[d];
        }
        // Runs in input order, so when two indices are equal the later value stays.
        std::memcpy(y + static_cast<std::size_t>(at) * size, src + static_cast<std::size_t>(j) * size, size);
      }
    });
  }

 private:
  std::vector<std::int64_t> kernel_, strides_, pads_;
};

// ---------------------------------------------------------------- NonMaxSuppression

struct Box {
  // Corners in order: y1 <= y2 and x1 <= x2 for boxes given by two corners, which boxAt sorts.
  float y1, x1, y2, x2;
};

Box boxAt(const float* b, bool centred) {
  if (centred) {
    // The centred form lists x before y, unlike Box. Centre (5, 4) with width 2 and height 6
    // becomes y from 1 to 7 and x from 4 to 6.
    const float xc = b[0], yc = b[1], w = b[2], h = b[3];
    return {yc - h / 2, xc - w / 2, yc + h / 2, xc + w / 2};
  }
  // Any diagonal pair of corners.
  return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

// Overlap as a share of the joint area. Two 2 by 2 boxes shifted by 1 along x share 2 of 4 + 4 - 2
// = 6, which gives about 0.33.
float intersectionOverUnion(const Box& a, const Box& b) {
  const float areaA = (a.y2 - a.y1) * (a.x2 - a.x1);
  const float areaB = (b.y2 - b.y1) * (b.x2 - b.x1);
  // A box without area overlaps nothing; returning early also avoids dividing 0 by 0 when both
  // areas are 0.
  if (areaA <= 0 || areaB <= 0) return 0;
  // Each side is held at 0 on its own. For boxes apart on both axes the two negative lengths would
  // otherwise multiply to a positive area.
  const float h = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
  const float w = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
  const float inter = h * w;
  return inter / (areaA + areaB - inter);
}

// The selection depends on the data: it is made when the values are known,
// as the shapes are worked out.
class NonMaxSuppressionOp final : public Op {
 public:
  explicit NonMaxSuppressionOp(bool centred) : centred_(centred) {}
  std::string_view type() const override { return "NonMaxSuppression"; }
  // Besides boxes and scores, the limit per class and the two thresholds decide how many rows come
  // out, so the values of the five inputs matter.
  std::vector<int> valueInputs() const override { return {0, 1, 2, 3, 4}; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "boxes");
    requireFloat(inputs[1], "scores");
    const DimShape& b = shapeOf(inputs[0]);
    const DimShape& s = shapeOf(inputs[1]);
    if (b.size() != 3 || !provablyEqual(b[2], Dim(4))) failNode("boxes must be [batches, boxes, 4]");
    if (s.size() != 3) failNode("scores must be [batches, classes, boxes]");
    // Fails only on lengths that are both constant and different. Symbolic lengths that cannot be
    // proved equal pass, and select compares the real ones.
    if (!provablyEqual(b[0], s[0]) && b[0].isConstant() && s[0].isConstant()) failNode("boxes and scores differ in batches");
    if (!provablyEqual(b[1], s[2]) && b[1].isConstant() && s[2].isConstant()) failNode("boxes and scores differ in boxes");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // While any given input lacks its value, the number of rows is open; each row still has
      // three entries.
      if (!inputs[i].absent && !inputs[i].value) return {Fact(DataType::int64, {Dim::unknown(), Dim(3)})};
    }
    // With the values at hand the selection is made here and becomes a constant, which compile
    // later only copies.
    return {Fact::constant(select(inputs))};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact>, std::span<const Fact> outputs) const override {
    if (!outputs[0].value) throw OnnxError(OnnxError::Kind::unsettledGraph, "the boxes are not known");
    // Held by the kernel itself, since the facts passed to compile need not outlive the call.
    auto value = outputs[0].value;
    return kernelOf([value](const KernelIo& io) {
      if (value->byteSize() > 0) std::memcpy(io.outputs[0], value->rawData(), value->byteSize());
    });
  }

 private:
  // Greedy suppression, separately for each batch and class: boxes are visited by falling score,
  // and one is kept if it does not overlap an already kept box too much.
  Tensor select(std::span<const Fact> inputs) const {
    const Tensor& boxes = *inputs[0].value;
    const Tensor& scores = *inputs[1].value;
    const Shape bs = boxes.shape(), ss = scores.shape();
    if (bs[0] != ss[0] || bs[1] != ss[2]) failNode("boxes and scores do not match");
    // Without a limit on the boxes per class the limit is 0, which selects nothing and yields a
    // tensor of zero rows.
    const double limit = inputs.size() > 2 ? scalarValue(inputs[2], 0) : 0;
    const float iouLimit = static_cast<float>(inputs.size() > 3 ? scalarValue(inputs[3], 0) : 0);
    const bool thresholded = inputs.size() > 4 && !inputs[4].absent;
    const float scoreLimit = static_cast<float>(thresholded ? scalarValue(inputs[4], 0) : 0);
    if (iouLimit < 0 || iouLimit > 1) failNode("iou_threshold lies outside [0, 1]");
    const std::int64_t batches = bs[0], count = bs[1], classes = ss[1];
    // The comparison with the box count is made in double, before the conversion, so a limit too
    // large for the integer type is cut to count first.
    const std::int64_t perClass = limit <= 0 ? 0 : static_cast<std::int64_t>(std::min<double>(limit, static_cast<double>(count)));
    const float* bp = boxes.data<float>();
    const float* sp = scores.data<float>();
    std::vector<std::int64_t> picked;
    std::vector<std::int64_t> order;
    std::vector<Box> chosen;
    for (std::int64_t b = 0; b < batches; ++b) {
      for (std::int64_t c = 0; c < classes; ++c) {
        if (perClass == 0) continue;
        // Scores are laid out as [batches, classes, boxes], while the boxes are shared by the
        // classes of a batch.
        const float* score = sp + (b * classes + c) * count;
        order.clear();
        for (std::int64_t i = 0; i < count; ++i) {
          // The threshold is strict, so a score equal to it is dropped. Without the input every
          // box is a candidate, negative scores included.
          if (!thresholded || score[i] > scoreLimit) order.push_back(i);
        }
        // Highest score first; ties keep the earlier box first.
        std::stable_sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) { return score[x] > score[y]; });
        // Starting afresh for each class means that boxes of different classes or batches do not
        // suppress each other.
        chosen.clear();
        std::int64_t taken = 0;
        for (std::int64_t i : order) {
          if (taken == perClass) break;
          const Box box = boxAt(bp + (b * count + i) * 4, centred_);
          bool keep = true;
          for (const Box& other : chosen) {
            // An overlap equal to the limit is allowed. Only kept boxes are compared: with limit
            // 0.5, if A drops B, then C survives an overlap of 0.6 with B as long as it overlaps A
            // by no more than 0.5.
            if (intersectionOverUnion(box, other) > iouLimit) {
              keep = false;
              break;
            }
          }
          if (!keep) continue;
          chosen.push_back(box);
          // One output row: batch, class and box index. Rows thus come out grouped by batch, then
          // class, then falling score.
          picked.insert(picked.end(), {b, c, i});
          ++taken;
        }
      }
    }
    const std::int64_t rows = static_cast<std::int64_t>(picked.size() / 3);
    Tensor out(DataType::int64, {rows, 3});
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!picked.empty()) std::memcpy(out.rawData(), picked.data(), picked.size() * sizeof(std::int64_t));
    return out;
  }

  bool centred_;
};

// ---------------------------------------------------------------- RoiAlign

class RoiAlignOp final : public Op {
 public:
  RoiAlignOp(bool halfPixel, bool max, std::int64_t height, std::int64_t width, std::int64_t ratio, float scale)
      : halfPixel_(halfPixel), max_(max), height_(height), width_(width), ratio_(ratio), scale_(scale) {}
  std::string_view type() const override { return "RoiAlign"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "RoiAlign");
    requireFloat(inputs[1], "regions");
    const DimShape& x = shapeOf(inputs[0]);
    const DimShape& r = shapeOf(inputs[1]);
    const DimShape& b = shapeOf(inputs[2]);
    if (x.size() != 4) failNode("the input must be [N, C, H, W]");
    if (r.size() != 2 || !provablyEqual(r[1], Dim(4))) failNode("the regions must be [regions, 4]");
    const DataType bt = typeOf(inputs[2]);
    if ((bt != DataType::int64 && bt != DataType::int32) || b.size() != 1) failNode("batch_indices must be one integer per region");
    // One output for each pair of region and channel. The batch size does not appear, since
    // batch_indices says which image a region reads.
    return {Fact(typeOf(inputs[0]), {r[0], x[1], Dim(height_), Dim(width_)})};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const std::int64_t regions = concreteShape(inputs[1])[0];
    if (concreteShape(inputs[2])[0] != regions) failNode("batch_indices and the regions differ in count");
    // The indices come as int64 or int32; the choice is made once here and the kernel reads them
    // through the matching pointer type.
    const bool wide = storageType(*inputs[2].type) == DataType::int64;
    // The kernel keeps its own copy, as it would otherwise depend on this op staying alive.
    const RoiAlignOp op = *this;
    return kernelOf([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      const float* rois = static_cast<const float*>(io.inputs[1]);
      float* y = static_cast<float*>(io.outputs[0]);
      // Every batch index is checked before the parallel part begins, so a bad one stops the run
      // before any pooling and the loop below can form addresses from the indices directly.
      for (std::int64_t r = 0; r < regions; ++r) {
        const std::int64_t batch = wide ? static_cast<const std::int64_t*>(io.inputs[2])[r]
                                        : static_cast<const std::int32_t*>(io.inputs[2])[r];
        if (batch < 0 || batch >= x[0]) {
          throw OnnxError(OnnxError::Kind::runFailed, "batch index " + std::to_string(batch) + " is out of range");
        }
      }
      // One work item is one region and one channel. With 3 channels, item 7 is region 2 and
      // channel 1. Each item writes its own output plane, so the threads do not share output.
      io.parallel.forRange(regions * x[1], 4, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t p = first; p < last; ++p) {
          const std::int64_t r = p / x[1], c = p % x[1];
          const std::int64_t batch = wide ? static_cast<const std::int64_t*>(io.inputs[2])[r]
                                          : static_cast<const std::int32_t*>(io.inputs[2])[r];
          op.pool(in + (batch * x[1] + c) * x[2] * x[3], x[2], x[3], rois + r * 4, y + p * op.height_ * op.width_);
        }
      });
    });
  }

 private:
  // One region of one channel plane.
  void pool(const float* plane, std::int64_t h, std::int64_t w, const float* roi, float* out) const {
    // Shifts coordinates so that the centre of a cell falls on a whole number. At scale 0.5, a
    // region from x = 0 to 8 becomes -0.5 to 3.5, and two bins of two samples each then read x =
    // 0, 1, 2 and 3.
    const float offset = halfPixel_ ? 0.5f : 0.0f;
    // A region is stored as x1, y1, x2, y2, with x first, whereas the plane is addressed by row
    // and then column.
    const float x1 = roi[0] * scale_ - offset, y1 = roi[1] * scale_ - offset;
    const float x2 = roi[2] * scale_ - offset, y2 = roi[3] * scale_ - offset;
    float roiW = x2 - x1, roiH = y2 - y1;
    if (!halfPixel_) {
      // The older form keeps every region at least one cell wide.
      roiW = std::max(roiW, 1.0f);
      roiH = std::max(roiH, 1.0f);
    }
    // Taken after the widening above, so in the older form the bins divide the widened region.
    const float binH = roiH / static_cast<float>(height_), binW = roiW / static_cast<float>(width_);
    const std::int64_t gridH = ratio_ > 0 ? ratio_ : adaptiveGrid(roiH, height_);
    const std::int64_t gridW = ratio_ > 0 ? ratio_ : adaptiveGrid(roiW, width_);
    // At least 1, so that an empty grid yields 0 / 1 = 0 instead of a division by zero.
    const float count = static_cast<float>(std::max<std::int64_t>(gridH * gridW, 1));
    for (std::int64_t ph = 0; ph < height_; ++ph) {
      for (std::int64_t pw = 0; pw < width_; ++pw) {
        float sum = 0.0f;
        float best = 0.0f;
        // Lets the first sample replace the starting 0 of best. Without it a bin with purely
        // negative samples would report 0 in max mode.
        bool any = false;
        for (std::int64_t iy = 0; iy < gridH; ++iy) {
          // Samples sit in the middle of equal parts of the bin: with two per bin they lie at a
          // quarter and three quarters of its height.
          const float yy = y1 + static_cast<float>(ph) * binH +
                           (static_cast<float>(iy) + 0.5f) * binH / static_cast<float>(gridH);
          for (std::int64_t ix = 0; ix < gridW; ++ix) {
            const float xx = x1 + static_cast<float>(pw) * binW +
                             (static_cast<float>(ix) + 0.5f) * binW / static_cast<float>(gridW);
            float v = 0.0f;
            float vmax = 0.0f;
            sample(plane, h, w, yy, xx, v, vmax);
            sum += v;
            if (!any || vmax > best) best = vmax;
            any = true;
          }
        }
        // The divisor is the full grid, so samples that fall outside the plane count as zeros in
        // the average.
        out[ph * width_ + pw] = max_ ? best : sum / count;
      }
    }
  }

  // Samples per bin along an axis when the model leaves it to the region's
  // size. Regions come from data: a non-finite or empty one samples nothing,
  // a huge one at most 4096 times per bin.
  static std::int64_t adaptiveGrid(float extent, std::int64_t bins) {
    // An extent of 10 over 4 bins is 2.5 cells per bin, which rounds up to 3 samples.
    const float v = std::ceil(extent / static_cast<float>(bins));
    // Written as a negation so that NaN is caught together with zero and negative extents.
    if (!(v > 0)) return 0;
    // The cap is applied while the value is still a float, because converting one too large for
    // the integer type is undefined.
    return v > 4096 ? 4096 : static_cast<std::int64_t>(v);
  }

  // Bilinear value at (y, x); `largest` the largest weighted corner, which
  // max mode takes.
  static void sample(const float* plane, std::int64_t h, std::int64_t w, float y, float x, float& value, float& largest) {
    value = largest = 0.0f;
    // The negated form also turns away NaN, for which each comparison is false. Points up to one
    // cell outside the plane are still read, from the nearest edge after the clamping below.
    if (!(y >= -1.0f && y <= static_cast<float>(h) && x >= -1.0f && x <= static_cast<float>(w))) return;
    y = std::max(y, 0.0f);
    x = std::max(x, 0.0f);
    std::int64_t y0 = static_cast<std::int64_t>(y), x0 = static_cast<std::int64_t>(x);
    std::int64_t yh, xh;
    // On or past the last row there is no row below, so both rows become the last and y moves onto
    // it. With h = 4 and y = 3.6, y0 is 3 and ly is 0, which gives row 3 the full weight and keeps
    // the reads inside the plane.
    if (y0 >= h - 1) {
      yh = y0 = h - 1;
      y = static_cast<float>(y0);
    } else {
      yh = y0 + 1;
    }
    if (x0 >= w - 1) {
      xh = x0 = w - 1;
      x = static_cast<float>(x0);
    } else {
      xh = x0 + 1;
    }
    const float ly = y - static_cast<float>(y0), lx = x - static_cast<float>(x0);
    const float hy = 1.0f - ly, hx = 1.0f - lx;
    // The four weights add up to 1. For ly = 0.25 and lx = 0.5 they are 0.375, 0.375, 0.125 and
    // 0.125.
    const float a = hy * hx * plane[y0 * w + x0], b = hy * lx * plane[y0 * w + xh];
    const float c = ly * hx * plane[yh * w + x0], d = ly * lx * plane[yh * w + xh];
    value = a + b + c + d;
    largest = std::max(std::max(a, b), std::max(c, d));
  }

  bool halfPixel_, max_;
  std::int64_t height_, width_, ratio_;
  float scale_;
};

// ---------------------------------------------------------------- GridSample

enum class GridMode { bilinear, nearest, bicubic };
// With zeros the coordinate stays where it is and pixel() supplies 0 outside the plane; the other
// two move the coordinate first, in padded().
enum class GridPadding { zeros, border, reflection };

// Reflects x into [low, high] given as twice their values (the span folds
// back on itself at each end).
float reflectCoordinate(float x, std::int64_t twiceLow, std::int64_t twiceHigh) {
  // A range of no width has nothing to fold, and the fmod below would divide by zero.
  if (twiceLow == twiceHigh) return 0.0f;
  // The limits come doubled so that half cells stay exact integers: -1 and 7 stand for -0.5 and
  // 3.5.
  const float low = static_cast<float>(twiceLow) / 2;
  const float span = static_cast<float>(twiceHigh - twiceLow) / 2;
  x = std::fabs(x - low);
  const float extra = std::fmod(x, span);
  // After an even number of whole spans the coordinate runs forward from low, after an odd number
  // back from high. With range 0 to 3, x = 4 leaves 1 after one span, so the result is 3 - 1 = 2.
  const bool even = std::fmod(std::floor(x / span), 2.0f) == 0;
  return even ? extra + low : span - extra + low;
}

class GridSampleOp final : public Op {
 public:
  GridSampleOp(GridMode mode, GridPadding padding, bool alignCorners)
      : mode_(mode), padding_(padding), alignCorners_(alignCorners) {}
  std::string_view type() const override { return "GridSample"; }

  std::vector<Fact> infer(std::span<const Fact> inputs) const override {
    requireFloat(inputs[0], "GridSample");
    requireFloat(inputs[1], "a grid");
    const DimShape& x = shapeOf(inputs[0]);
    const DimShape& g = shapeOf(inputs[1]);
    if (x.size() != 4) unsupported("GridSample over " + std::to_string(static_cast<int>(x.size()) - 2) + " spatial axes");
    if (g.size() != 4 || !provablyEqual(g[3], Dim(2))) failNode("the grid must be [N, H, W, 2]");
    // Symbolic batch lengths pass; only two constants that differ are refused.
    if (x[0].isConstant() && g[0].isConstant() && x[0].value() != g[0].value()) failNode("the grid and the input differ in batch");
    return {Fact(typeOf(inputs[0]), {x[0], x[1], g[1], g[2]})};
  }

  std::unique_ptr<Kernel> compile(std::span<const Fact> inputs, std::span<const Fact>) const override {
    const Shape x = concreteShape(inputs[0]);
    const Shape g = concreteShape(inputs[1]);
    // Copied into the kernel, so that sampling does not need this op to live on.
    const GridSampleOp op = *this;
    return kernelOf([=](const KernelIo& io) {
      const float* in = static_cast<const float*>(io.inputs[0]);
      const float* grid = static_cast<const float*>(io.inputs[1]);
      float* y = static_cast<float*>(io.outputs[0]);
      const std::int64_t outPlane = g[1] * g[2];
      io.parallel.forRange(x[0] * x[1], 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t p = first; p < last; ++p) {
          // A work item is one channel of one image. The channels of an image read the same grid,
          // so the grid is found by n alone while the planes go by p.
          const std::int64_t n = p / x[1];
          const float* plane = in + p * x[2] * x[3];
          const float* gp = grid + n * outPlane * 2;
          float* out = y + p * outPlane;
          // A grid entry holds x first and then y, both in the normalized range where -1 and 1 are
          // the two ends of the axis.
          for (std::int64_t o = 0; o < outPlane; ++o) out[o] = op.at(plane, x[2], x[3], gp[2 * o], gp[2 * o + 1]);
        }
      });
    });
  }

 private:
  float unnormalize(float v, std::int64_t size) const {
    // For size 4, aligned corners map -1 to 0 and 1 to 3, the centres of the outer cells.
    // Otherwise -1 maps to -0.5 and 1 to 3.5, their outer edges.
    return alignCorners_ ? (v + 1) / 2 * static_cast<float>(size - 1) : ((v + 1) * static_cast<float>(size) - 1) / 2;
  }
  // Border and reflection padding move the coordinate inside the plane.
  float padded(float v, std::int64_t size) const {
    if (padding_ == GridPadding::border) return std::clamp(v, 0.0f, static_cast<float>(size - 1));
    if (padding_ == GridPadding::reflection) {
      // The fold happens at the same ends that unnormalize uses: cell centres when corners are
      // aligned, cell edges when not.
      v = alignCorners_ ? reflectCoordinate(v, 0, 2 * (size - 1)) : reflectCoordinate(v, -1, 2 * size - 1);
      // Folding at the cell edges leaves values from -0.5 to size - 0.5, so up to half a cell has
      // to be cut off to land between the first and last cell.
      return std::clamp(v, 0.0f, static_cast<float>(size - 1));
    }
    return v;
  }
  // Far outside the plane reads as outside (the plain conversion of such a
  // float to an integer is undefined).
  static std::int64_t index(float v) { return v > -1e9f && v < 1e9f ? static_cast<std::int64_t>(v) : -1; }
  static float pixel(const float* plane, std::int64_t h, std::int64_t w, std::int64_t r, std::int64_t c) {
    // Zero padding comes from this test. It also covers the neighbour one past the last cell,
    // which bilinear sampling asks for even when its weight is 0.
    return r >= 0 && r < h && c >= 0 && c < w ? plane[r * w + c] : 0.0f;
  }
  // Weights of the four taps around a point that lies t past the second one, at distances t + 1,
  // t, 1 - t and 2 - t. They add up to 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.09375,
  // 0.59375, 0.59375, -0.09375.
  static void cubicCoefficients(float t, float* k) {
    constexpr float a = -0.75f;
    auto near = [](float x) { return ((a + 2) * x - (a + 3)) * x * x + 1; };
    auto far = [](float x) { return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a; };
    k[0] = far(t + 1);
    k[1] = near(t);
    k[2] = near(1 - t);
    k[3] = far(2 - t);
  }

  float at(const float* plane, std::int64_t h, std::int64_t w, float gx, float gy) const {
    // A non-finite grid entry gives 0 under every padding mode, and is stopped before it can reach
    // the rounding and folding below.
    if (!std::isfinite(gx) || !std::isfinite(gy)) return 0.0f;
    if (mode_ == GridMode::bicubic) {
      // Padding applies to each tap, not to the coordinate.
      const float x = unnormalize(gx, w), y = unnormalize(gy, h);
      // The fraction left after floor picks the weights, and the taps run from one cell before x0
      // to two after it. Floor, unlike a cast, also rounds down for negative coordinates.
      const float x0 = std::floor(x), y0 = std::floor(y);
      float kx[4], ky[4];
      cubicCoefficients(x - x0, kx);
      cubicCoefficients(y - y0, ky);
      float sum = 0.0f;
      for (int i = 0; i < 4; ++i) {
        float row = 0.0f;
        // Each of the four rows is first combined across its columns, then the row results are
        // combined down with ky.
        for (int j = 0; j < 4; ++j) row += kx[j] * tap(plane, h, w, y0 - 1 + static_cast<float>(i), x0 - 1 + static_cast<float>(j));
        sum += ky[i] * row;
      }
      return sum;
    }
    const float x = padded(unnormalize(gx, w), w), y = padded(unnormalize(gy, h), h);
    if (mode_ == GridMode::nearest) {
      // Rounds halves to the even neighbour in the default rounding mode, so 1.5 and 2.5 both read
      // cell 2.
      return pixel(plane, h, w, index(std::nearbyint(y)), index(std::nearbyint(x)));
    }
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float lx = x - x0, ly = y - y0;
    // Very far outside, index() gives -1 and c + 1 becomes column 0. Floats of that size have no
    // fraction, so lx is 0 and that column adds no weight; the same holds for rows.
    const std::int64_t c = index(x0), r = index(y0);
    return (1 - ly) * ((1 - lx) * pixel(plane, h, w, r, c) + lx * pixel(plane, h, w, r, c + 1)) +
           ly * ((1 - lx) * pixel(plane, h, w, r + 1, c) + lx * pixel(plane, h, w, r + 1, c + 1));
  }
  // One tap of the bicubic sum. Its row and column are padded separately, so near an edge several
  // taps can read the same cell.
  float tap(const float* plane, std::int64_t h, std::int64_t w, float r, float c) const {
    r = padded(r, h);
    c = padded(c, w);
    return pixel(plane, h, w, index(r), index(c));
  }

  GridMode mode_;
  GridPadding padding_;
  bool alignCorners_;
};

}  // namespace

// Each entry checks its attributes when the op is created, so that infer and the kernels can use
// them without testing them again.
void addRegionOps(OpTable& table) {
  table["MaxUnpool"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 3);
    const std::vector<std::int64_t> kernel = s.attributes.getInts("kernel_shape");
    if (kernel.empty()) failNode("MaxUnpool needs kernel_shape");
    std::vector<std::int64_t> strides = s.attributes.getInts("strides");
    std::vector<std::int64_t> pads = s.attributes.getInts("pads");
    // Missing strides become 1 and missing pads 0. This comes before the length check, which
    // therefore concerns just the lists the model gave.
    if (strides.empty()) strides.assign(kernel.size(), 1);
    if (pads.empty()) pads.assign(2 * kernel.size(), 0);
    if (strides.size() != kernel.size() || pads.size() != 2 * kernel.size()) failNode("strides or pads have the wrong length");
    for (std::size_t i = 0; i < kernel.size(); ++i) {
      if (kernel[i] < 1 || strides[i] < 1 || kernel[i] > (1 << 20) || strides[i] > (1 << 20)) {
        failNode("kernel and strides must be positive");
      }
      // Looks at the begin and end pad of axis i together, relying on the length check above for
      // the second half of the list.
      if (pads[i] < 0 || pads[i + kernel.size()] < 0 || pads[i] > (1 << 30) || pads[i + kernel.size()] > (1 << 30)) {
        failNode("pads must not be negative");
      }
    }
    return std::make_shared<MaxUnpoolOp>(kernel, strides, pads);
  };
  table["NonMaxSuppression"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 5);
    const std::int64_t centred = s.attributes.getInt("center_point_box", 0);
    // Other values are refused instead of being taken as true, since the flag changes how the four
    // numbers of a box are read.
    if (centred != 0 && centred != 1) failNode("center_point_box must be 0 or 1");
    return std::make_shared<NonMaxSuppressionOp>(centred == 1);
  };
  table["RoiAlign"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(3, 3);
    // Before operator set 16 the coordinates had no half-pixel shift.
    const std::string transform = s.attributes.getString("coordinate_transformation_mode",
                                                         s.opset >= 16 ? "half_pixel" : "output_half_pixel");
    if (transform != "half_pixel" && transform != "output_half_pixel") failNode("coordinate_transformation_mode " + transform + " is unknown");
    const std::string mode = s.attributes.getString("mode", "avg");
    if (mode != "avg" && mode != "max") failNode("mode " + mode + " is unknown");
    const std::int64_t h = s.attributes.getInt("output_height", 1), w = s.attributes.getInt("output_width", 1);
    const std::int64_t ratio = s.attributes.getInt("sampling_ratio", 0);
    // Both are at least 1 because pool divides the region by them.
    if (h < 1 || w < 1 || h > (1 << 16) || w > (1 << 16)) failNode("output_height and output_width must be positive");
    // A ratio of 0 is valid and makes pool choose the number of samples from the size of the
    // region.
    if (ratio < 0 || ratio > (1 << 16)) failNode("sampling_ratio must not be negative");
    const float scale = s.attributes.getFloat("spatial_scale", 1.0f);
    if (!std::isfinite(scale)) failNode("spatial_scale must be finite");
    return std::make_shared<RoiAlignOp>(transform == "half_pixel", mode == "max", h, w, ratio, scale);
  };
  table["GridSample"] = [](const OpRequest& s) -> OpPtr {
    s.expectInputs(2, 2);
    // Operator set 20 renamed the modes.
    const std::string mode = s.attributes.getString("mode", s.opset >= 20 ? "linear" : "bilinear");
    GridMode m;
    if (mode == "bilinear" || mode == "linear") m = GridMode::bilinear;
    else if (mode == "nearest") m = GridMode::nearest;
    else if (mode == "bicubic" || mode == "cubic") m = GridMode::bicubic;
    else failNode("mode " + mode + " is unknown");
    const std::string padding = s.attributes.getString("padding_mode", "zeros");
    GridPadding p;
    if (padding == "zeros") p = GridPadding::zeros;
    else if (padding == "border") p = GridPadding::border;
    else if (padding == "reflection") p = GridPadding::reflection;
    else failNode("padding_mode " + padding + " is unknown");
    return std::make_shared<GridSampleOp>(m, p, s.attributes.getInt("align_corners", 0) != 0);
  };
}

}  // namespace platform::onnxrt
