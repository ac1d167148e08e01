/*
 * Turns token logits into per-frame results: either the index of the largest value in each row or
 * a copy of the leading rows. Both readers first reduce the array to a Layout, then walk batch 0
 * row by row; forEachRow hides the element type and stride from them, while Float16 argmax with
 * unit stride bypasses it and works on the raw bits. The argmax of one row goes to an AVX2 or a
 * portable kernel, and both forms must agree on ties and NaN because the processor decides which
 * one runs. The row copy and the shape check at the end stand apart from Layout and serve arrays
 * whose expected shape the caller knows.
 */
#include "Dezerezizi/Paraformer/LogitsReaders.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/onnxrt/Core/DataType.h"

namespace dezerezizi {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// Strides count elements, not bytes, since they are added to typed pointers. There is no batch
// stride because only batch 0 is read.
struct Layout {
  std::int64_t frames = 0;
  std::int64_t vocabulary = 0;
  std::int64_t frameStride = 0;
  std::int64_t vocabularyStride = 1;
};

// Only the rank is checked here; callers still have to bound the frame count against `frames`
// before any row pointer is formed.
Layout layoutOf(const MultiArray& logits) {
  if (logits.rank() < 3) {
    throw ASRError::processingFailed("Logits of shape " + platform::ml::shapeText(logits.shape()) +
                                     " have fewer than three dimensions");
  }
  return {logits.shape()[1], logits.shape()[2], logits.strides()[1], logits.strides()[2]};
}

// Visits the first `frames` rows as Float32, `vocabulary` values each.
// Float32 rows with unit stride are read in place; Float16 ones are widened
// one row at a time into a reused buffer (one bulk conversion per row, no
// copy of the whole array); anything else is read value by value.
template <class Visit>
void forEachRow(const MultiArray& logits, const Layout& layout, std::int64_t frames, Visit&& visit) {
  if (frames <= 0) return;
  const bool unitStride = layout.vocabularyStride == 1;
  if (unitStride && logits.dataType() == MultiArrayDataType::float32) {
    const float* data = logits.data<float>();
    // Rows need not be adjacent: frameStride may differ from the vocabulary, so only the values
    // within a row have to be consecutive.
    for (std::int64_t i = 0; i < frames; ++i) visit(i, data + i * layout.frameStride);
    return;
  }
  // Every visit on the paths below receives this same buffer, so a visitor must use or copy the
  // row before it returns.
  std::vector<float> row(static_cast<std::size_t>(layout.vocabulary));
  if (unitStride && logits.dataType() == MultiArrayDataType::float16) {
    const std::uint16_t* data = logits.data<std::uint16_t>();
    for (std::int64_t i = 0; i < frames; ++i) {
      platform::onnxrt::halvesToFloats(data + i * layout.frameStride, row.data(), layout.vocabulary);
      visit(i, static_cast<const float*>(row.data()));
    }
    return;
  }
  // Index 0 stays zero, which selects the first batch, and so do any dimensions past the third.
  std::vector<std::int64_t> index(static_cast<std::size_t>(logits.rank()), 0);
  for (std::int64_t i = 0; i < frames; ++i) {
    index[1] = i;
    for (std::int64_t v = 0; v < layout.vocabulary; ++v) {
      index[2] = v;
      row[static_cast<std::size_t>(v)] = static_cast<float>(logits.value(index));
    }
    visit(i, static_cast<const float*>(row.data()));
  }
}

std::int64_t argmaxRow(const float* row, std::int64_t count) {
  // The processor is queried on the first call only; the per-row calls after that just test the
  // stored flag.
  static const bool avx2 = platform::dsp::hasAvx2Fma();
  return avx2 ? logits::argmaxFloatsAvx2(row, count) : logits::argmaxFloatsPortable(row, count);
}

std::int64_t argmaxRow(const std::uint16_t* row, std::int64_t count) {
  static const bool avx2 = platform::dsp::hasAvx2Fma();
  return avx2 ? logits::argmaxHalvesAvx2(row, count) : logits::argmaxHalvesPortable(row, count);
}

// A half's bits as a signed integer in the order of its value: the
// magnitude, negated for the negative sign (so -0 and +0 meet at 0).
constexpr int halfOrderKey(std::uint16_t half) {
  // Raw bits would order negatives backwards: -2.0 is 0xC000 and -1.0 is 0xBC00. As keys they
  // become -16384 and -15360, so -1.0 is rightly the larger. NaN gets no special treatment here,
  // so callers filter it first.
  const int magnitude = half & 0x7FFF;
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// With the sign removed, 0x7C00 is infinity, and the larger patterns are the NaNs.
constexpr bool isNaNHalf(std::uint16_t half) { return (half & 0x7FFF) > 0x7C00; }

// The same key over sixteen halves, NaN of either sign sent below -inf
// (negative magnitude) so that it never wins.
__attribute__((target("avx2"))) inline __m256i halfOrderKeys(__m256i halves) {
  const __m256i magnitude = _mm256_and_si256(halves, _mm256_set1_epi16(0x7FFF));
  const __m256i nan = _mm256_cmpgt_epi16(magnitude, _mm256_set1_epi16(0x7C00));
  // The sign instruction negates lanes whose second operand is negative. The NaN mask is all ones,
  // so it forces that even for a positive NaN: 0x7E00 becomes -32256, below -inf at -31744. A zero
  // second operand gives zero, which happens only for +0, whose key is zero anyway.
  return _mm256_sign_epi16(magnitude, _mm256_or_si256(halves, nan));
}

}  // namespace

namespace logits {

std::int64_t argmaxFloatsPortable(const float* row, std::int64_t count) {
  std::int64_t best = 0;
  float largest = -INFINITY;
  bool found = false;
  for (std::int64_t v = 0; v < count; ++v) {
    // The equality branch lets a first -inf count as found, since it cannot exceed the starting
    // value: a row of NaN, -inf gives 1, not 0. Once something is found only a strictly larger
    // value replaces it, which keeps the lowest index on ties.
    if (row[v] > largest || (!found && row[v] == largest)) {
      largest = row[v];
      best = v;
      found = true;
    }
  }
  return best;
}

// Two passes: the largest value (max keeps its second operand when the
// first is NaN, so NaN never enters), then the first index holding it; the
// row is in cache for the second, which stops at the first hit.
__attribute__((target("avx2"))) std::int64_t argmaxFloatsAvx2(const float* row, std::int64_t count) {
  // Four independent accumulators let the max operations overlap instead of each waiting for the
  // previous one.
  __m256 m0 = _mm256_set1_ps(-INFINITY), m1 = m0, m2 = m0, m3 = m0;
  std::int64_t v = 0;
  for (; v + 32 <= count; v += 32) {
    m0 = _mm256_max_ps(_mm256_loadu_ps(row + v), m0);
    m1 = _mm256_max_ps(_mm256_loadu_ps(row + v + 8), m1);
    m2 = _mm256_max_ps(_mm256_loadu_ps(row + v + 16), m2);
    m3 = _mm256_max_ps(_mm256_loadu_ps(row + v + 24), m3);
  }
  // Of 45 values, the loop above takes 32, this one 8, and the scalar loop further down the last
  // 5.
  for (; v + 8 <= count; v += 8) m0 = _mm256_max_ps(_mm256_loadu_ps(row + v), m0);
  m0 = _mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3));
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m0);
  float largest = -INFINITY;
  for (const float lane : lanes) largest = std::max(largest, lane);
  for (; v < count; ++v) {
    if (row[v] > largest) largest = row[v];
  }
  const __m256 target = _mm256_set1_ps(largest);
  for (v = 0; v + 8 <= count; v += 8) {
    // The ordered comparison is false for NaN and treats -0 and +0 as equal. The lowest set bit is
    // the lowest matching lane, so hits of 0b00101000 at v = 8 give index 11.
    const int hits = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(row + v), target, _CMP_EQ_OQ));
    if (hits != 0) return v + __builtin_ctz(static_cast<unsigned>(hits));
  }
  for (; v < count; ++v) {
    if (row[v] == largest) return v;
  }
  return 0;  // every value NaN
}

std::int64_t argmaxHalvesPortable(const std::uint16_t* row, std::int64_t count) {
  // A best of -1 marks that no number has been seen, so the initial `largest` is never compared
  // and rows of only negative values work.
  std::int64_t best = -1;
  int largest = 0;
  for (std::int64_t v = 0; v < count; ++v) {
    if (isNaNHalf(row[v])) continue;
    const int key = halfOrderKey(row[v]);
    if (best < 0 || key > largest) {
      largest = key;
      best = v;
    }
  }
  return best < 0 ? 0 : best;
}

// The float form's two passes over the integer keys, nothing widened.
__attribute__((target("avx2"))) std::int64_t argmaxHalvesAvx2(const std::uint16_t* row, std::int64_t count) {
  // The lambda is a function of its own, so it carries the target attribute itself to be able to
  // use AVX2 intrinsics.
  const auto load = [row](std::int64_t at) __attribute__((target("avx2"))) {
    return halfOrderKeys(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at)));
  };
  constexpr int nanKey = -0x7FFF;  // below every NaN's key, so "none yet"
  __m256i m0 = _mm256_set1_epi16(nanKey), m1 = m0, m2 = m0, m3 = m0;
  std::int64_t v = 0;
  for (; v + 64 <= count; v += 64) {
    m0 = _mm256_max_epi16(load(v), m0);
    m1 = _mm256_max_epi16(load(v + 16), m1);
    m2 = _mm256_max_epi16(load(v + 32), m2);
    m3 = _mm256_max_epi16(load(v + 48), m3);
  }
  for (; v + 16 <= count; v += 16) m0 = _mm256_max_epi16(load(v), m0);
  m0 = _mm256_max_epi16(_mm256_max_epi16(m0, m1), _mm256_max_epi16(m2, m3));
  alignas(32) std::int16_t lanes[16];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m0);
  int largest = nanKey;
  for (const std::int16_t lane : lanes) largest = std::max<int>(largest, lane);
  for (; v < count; ++v) {
    // The scalar key does not push NaN down as the vector one does: 0x7E00 would give 32256 and
    // beat +inf at 31744, hence the explicit test.
    if (!isNaNHalf(row[v])) largest = std::max(largest, halfOrderKey(row[v]));
  }
  if (largest < halfOrderKey(0xFC00)) return 0;  // every value NaN
  const __m256i target = _mm256_set1_epi16(static_cast<std::int16_t>(largest));
  for (v = 0; v + 16 <= count; v += 16) {
    const int hits = _mm256_movemask_epi8(_mm256_cmpeq_epi16(load(v), target));
    // The byte mask holds two bits per half, so the bit position is halved: a match in lane 5 sets
    // bits 10 and 11, and 10 / 2 is 5.
    if (hits != 0) return v + __builtin_ctz(static_cast<unsigned>(hits)) / 2;
  }
  for (; v < count; ++v) {
    if (!isNaNHalf(row[v]) && halfOrderKey(row[v]) == largest) return v;
  }
  return 0;
}

}  // namespace logits

namespace {

// Float16 rows with unit stride straight from their bits; everything else
// through forEachRow.
void argmaxOfRows(const MultiArray& logits, const Layout& layout, std::int64_t frames, std::vector<std::int64_t>& ids) {
  if (layout.vocabularyStride == 1 && logits.dataType() == MultiArrayDataType::float16) {
    const std::uint16_t* data = logits.data<std::uint16_t>();
    for (std::int64_t i = 0; i < frames; ++i) {
      ids.push_back(argmaxRow(data + i * layout.frameStride, layout.vocabulary));
    }
    return;
  }
  forEachRow(logits, layout, frames,
             [&](std::int64_t, const float* row) { ids.push_back(argmaxRow(row, layout.vocabulary)); });
}

}  // namespace

std::vector<std::int64_t> ctcGreedyArgmax(const MultiArray& logits, std::int64_t frames) {
  const Layout layout = layoutOf(logits);
  // This check must come before any reading, because the fast paths compute row pointers without
  // bounds checks of their own.
  if (frames < 0 || frames > layout.frames) {
    throw ASRError::processingFailed("Cannot read " + std::to_string(frames) + " frames of logits of shape " +
                                     platform::ml::shapeText(logits.shape()));
  }
  std::vector<std::int64_t> ids;
  // Returning before the vocabulary check means that zero frames succeed even for an empty
  // vocabulary.
  if (frames == 0) return ids;
  if (layout.vocabulary <= 0) {
    throw ASRError::processingFailed("Logits of shape " + platform::ml::shapeText(logits.shape()) +
                                     " have no vocabulary");
  }
  ids.reserve(static_cast<std::size_t>(frames));
  argmaxOfRows(logits, layout, frames, ids);
  return ids;
}

std::vector<std::vector<float>> leadingFrameLogits(const MultiArray& logits, std::int64_t maxFrames) {
  const Layout layout = layoutOf(logits);
  // Asking for more frames than exist is clamped rather than refused, unlike in ctcGreedyArgmax.
  const std::int64_t frames = std::min(layout.frames, maxFrames);
  std::vector<std::vector<float>> out;
  if (frames <= 0) return out;
  out.reserve(static_cast<std::size_t>(frames));
  // Each row is copied into its own vector, as the pointer may refer to the buffer that the next
  // row overwrites.
  forEachRow(logits, layout, frames,
             [&](std::int64_t, const float* row) { out.emplace_back(row, row + layout.vocabulary); });
  return out;
}

// Nothing is checked here: the caller must know that the array has three dimensions and at least
// `rows` rows, and that `out` has room. requireRows can establish the shape part.
void copyLeadingRows(const MultiArray& array, std::int64_t rows, std::int64_t width, float* out) {
  if (rows <= 0) return;
  if (array.dataType() == MultiArrayDataType::float32 && array.isContiguous()) {
    // Taking rows * width consecutive values is right only when `width` equals the last extent;
    // otherwise later rows would start at the wrong place.
    std::memcpy(out, array.data<float>(), static_cast<std::size_t>(rows * width) * sizeof(float));
    return;
  }
  std::vector<std::int64_t> index(static_cast<std::size_t>(array.rank()), 0);
  for (std::int64_t t = 0; t < rows; ++t) {
    index[1] = t;
    for (std::int64_t d = 0; d < width; ++d) {
      index[2] = d;
      // The output is packed whatever the source strides are: with width 4, row 2 and column 1
      // land at 9.
      out[t * width + d] = static_cast<float>(array.value(index));
    }
  }
}

void requireRows(const MultiArray& array, std::int64_t rows, std::int64_t width, bool atLeastWidth,
                 std::string_view model, std::string_view output, std::string_view expected) {
  // The rank is tested first so that the extents are read only when all three exist.
  bool fits = array.rank() == 3 && array.shape()[0] >= 1 && array.shape()[1] >= rows;
  // A negative width means any width will do. For a last extent of 512 and a width of 256, the
  // array passes with atLeastWidth and fails without it.
  if (fits && width >= 0) fits = atLeastWidth ? array.shape()[2] >= width : array.shape()[2] == width;
  if (fits) return;
  throw ASRError::processingFailed(std::string(model) + " output `" + std::string(output) + "` has shape " +
                                   platform::ml::shapeText(array.shape()) + "; expected " + std::string(expected));
}

}  // namespace dezerezizi
