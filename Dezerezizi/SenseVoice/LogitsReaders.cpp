#include "Dezerezizi/SenseVoice/LogitsReaders.h"

#include <cmath>
#include <string>

#include "Dezerezizi/ASR/ASRError.h"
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

// The values of the first `frames` rows as Float32, each row `vocabulary`
// values long, row i starting at i * stride of the returned span. Float32
// rows with unit stride are read in place; Float16 ones are widened in one
// pass over the rows' storage; anything else is read value by value.
class Rows {
 public:
  Rows(const MultiArray& logits, const Layout& layout, std::int64_t frames) {
    const bool unitStride = layout.vocabularyStride == 1 && layout.frameStride >= layout.vocabulary;
    if (frames == 0) return;
    if (unitStride && logits.dataType() == MultiArrayDataType::float32) {
      data_ = logits.data<float>();
      stride_ = layout.frameStride;
      return;
    }
    if (unitStride && logits.dataType() == MultiArrayDataType::float16) {
      const std::int64_t span = (frames - 1) * layout.frameStride + layout.vocabulary;
      scratch_.assign(static_cast<std::size_t>(span), 0.0f);
      platform::onnxrt::halvesToFloats(logits.data<std::uint16_t>(), scratch_.data(), span);
      data_ = scratch_.data();
      stride_ = layout.frameStride;
      return;
    }
    scratch_.resize(static_cast<std::size_t>(frames * layout.vocabulary));
    std::vector<std::int64_t> index(static_cast<std::size_t>(logits.rank()), 0);
    for (std::int64_t i = 0; i < frames; ++i) {
      index[1] = i;
      for (std::int64_t v = 0; v < layout.vocabulary; ++v) {
        index[2] = v;
        scratch_[static_cast<std::size_t>(i * layout.vocabulary + v)] = static_cast<float>(logits.value(index));
      }
    }
    data_ = scratch_.data();
    stride_ = layout.vocabulary;
  }
  const float* row(std::int64_t i) const { return data_ + i * stride_; }

 private:
  const float* data_ = nullptr;
  std::int64_t stride_ = 0;
  std::vector<float> scratch_;
};

std::int64_t argmax(const float* row, std::int64_t count) {
  std::int64_t best = 0;
  float bestValue = -INFINITY;
  bool found = false;
  for (std::int64_t v = 0; v < count; ++v) {
    const float value = row[v];
    if (std::isnan(value)) continue;
    if (!found || value > bestValue) {
      best = v;
      bestValue = value;
      found = true;
    }
  }
  return best;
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
  const Rows rows(logits, layout, frames);
  for (std::int64_t i = 0; i < frames; ++i) ids.push_back(argmax(rows.row(i), layout.vocabulary));
  return ids;
}

std::vector<std::vector<float>> leadingFrameLogits(const MultiArray& logits, std::int64_t maxFrames) {
  const Layout layout = layoutOf(logits);
  const std::int64_t frames = std::min(layout.frames, maxFrames);
  std::vector<std::vector<float>> out;
  if (frames <= 0) return out;
  const Rows rows(logits, layout, frames);
  out.reserve(static_cast<std::size_t>(frames));
  for (std::int64_t i = 0; i < frames; ++i) out.emplace_back(rows.row(i), rows.row(i) + layout.vocabulary);
  return out;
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
