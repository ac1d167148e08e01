#include "Dezerezizi/SenseVoice/LogitsReaders.h"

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

struct Layout {
  std::int64_t frames = 0;
  std::int64_t vocabulary = 0;
  std::int64_t frameStride = 0;
  std::int64_t vocabularyStride = 1;
};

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
    for (std::int64_t i = 0; i < frames; ++i) visit(i, data + i * layout.frameStride);
    return;
  }
  std::vector<float> row(static_cast<std::size_t>(layout.vocabulary));
  if (unitStride && logits.dataType() == MultiArrayDataType::float16) {
    const std::uint16_t* data = logits.data<std::uint16_t>();
    for (std::int64_t i = 0; i < frames; ++i) {
      platform::onnxrt::halvesToFloats(data + i * layout.frameStride, row.data(), layout.vocabulary);
      visit(i, static_cast<const float*>(row.data()));
    }
    return;
  }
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

// The first index holding the largest value (the lowest id among ties); a
// NaN never wins, and a row of NaN only gives 0.
std::int64_t argmaxPlain(const float* row, std::int64_t count) {
  std::int64_t best = 0;
  float largest = -INFINITY;
  bool found = false;
  for (std::int64_t v = 0; v < count; ++v) {
    if (row[v] > largest || (!found && row[v] == largest)) {
      largest = row[v];
      best = v;
      found = true;
    }
  }
  return best;
}

// The same eight lanes at a time: per lane the largest value and the first
// index that holds it (strictly greater replaces, so a lane keeps its first
// index and NaN never enters), then the lowest index among the lanes that
// hold the overall largest.
__attribute__((target("avx2"))) std::int64_t argmaxAvx2(const float* row, std::int64_t count) {
  if (count < 8) return argmaxPlain(row, count);
  __m256 best = _mm256_set1_ps(-INFINITY);
  __m256i bestIndex = _mm256_set1_epi32(0);
  __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i step = _mm256_set1_epi32(8);
  std::int64_t v = 0;
  for (; v + 8 <= count; v += 8) {
    const __m256 values = _mm256_loadu_ps(row + v);
    const __m256 greater = _mm256_cmp_ps(values, best, _CMP_GT_OQ);
    best = _mm256_blendv_ps(best, values, greater);
    bestIndex = _mm256_blendv_epi8(bestIndex, index, _mm256_castps_si256(greater));
    index = _mm256_add_epi32(index, step);
  }
  alignas(32) float lanes[8];
  alignas(32) std::int32_t lanesIndex[8];
  _mm256_store_ps(lanes, best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanesIndex), bestIndex);
  float largest = -INFINITY;
  std::int64_t at = -1;
  for (int j = 0; j < 8; ++j) {
    if (lanes[j] > largest || (lanes[j] == largest && lanes[j] > -INFINITY && lanesIndex[j] < at)) {
      largest = lanes[j];
      at = lanesIndex[j];
    }
  }
  for (; v < count; ++v) {
    if (row[v] > largest) {
      largest = row[v];
      at = v;
    }
  }
  // Every value -inf or NaN: the plain rule decides (first -inf, else 0).
  return at < 0 || largest == -INFINITY ? argmaxPlain(row, count) : at;
}

std::int64_t argmax(const float* row, std::int64_t count) {
  static const bool avx2 = platform::dsp::hasAvx2Fma();
  return avx2 ? argmaxAvx2(row, count) : argmaxPlain(row, count);
}

}  // namespace

std::vector<std::int64_t> ctcGreedyArgmax(const MultiArray& logits, std::int64_t frames) {
  const Layout layout = layoutOf(logits);
  if (frames < 0 || frames > layout.frames) {
    throw ASRError::processingFailed("Cannot read " + std::to_string(frames) + " frames of logits of shape " +
                                     platform::ml::shapeText(logits.shape()));
  }
  std::vector<std::int64_t> ids;
  if (frames == 0) return ids;
  if (layout.vocabulary <= 0) {
    throw ASRError::processingFailed("Logits of shape " + platform::ml::shapeText(logits.shape()) +
                                     " have no vocabulary");
  }
  ids.reserve(static_cast<std::size_t>(frames));
  forEachRow(logits, layout, frames,
             [&](std::int64_t, const float* row) { ids.push_back(argmax(row, layout.vocabulary)); });
  return ids;
}

std::vector<std::vector<float>> leadingFrameLogits(const MultiArray& logits, std::int64_t maxFrames) {
  const Layout layout = layoutOf(logits);
  const std::int64_t frames = std::min(layout.frames, maxFrames);
  std::vector<std::vector<float>> out;
  if (frames <= 0) return out;
  out.reserve(static_cast<std::size_t>(frames));
  forEachRow(logits, layout, frames,
             [&](std::int64_t, const float* row) { out.emplace_back(row, row + layout.vocabulary); });
  return out;
}

void copyLeadingRows(const MultiArray& array, std::int64_t rows, std::int64_t width, float* out) {
  if (rows <= 0) return;
  if (array.dataType() == MultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(out, array.data<float>(), static_cast<std::size_t>(rows * width) * sizeof(float));
    return;
  }
  std::vector<std::int64_t> index(static_cast<std::size_t>(array.rank()), 0);
  for (std::int64_t t = 0; t < rows; ++t) {
    index[1] = t;
    for (std::int64_t d = 0; d < width; ++d) {
      index[2] = d;
      out[t * width + d] = static_cast<float>(array.value(index));
    }
  }
}

void requireRows(const MultiArray& array, std::int64_t rows, std::int64_t width, bool atLeastWidth,
                 std::string_view model, std::string_view output, std::string_view expected) {
  bool fits = array.rank() == 3 && array.shape()[0] >= 1 && array.shape()[1] >= rows;
  if (fits && width >= 0) fits = atLeastWidth ? array.shape()[2] >= width : array.shape()[2] == width;
  if (fits) return;
  throw ASRError::processingFailed(std::string(model) + " output `" + std::string(output) + "` has shape " +
                                   platform::ml::shapeText(array.shape()) + "; expected " + std::string(expected));
}

}  // namespace dezerezizi
