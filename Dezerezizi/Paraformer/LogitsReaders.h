// Readers of [1, T, V] token logits (batch, frames, vocabulary) as models
// return them: the best token of each frame, and the full rows of the first
// frames. Float32 is read in place; Float16 rows are compared by their bits
// for the best token and widened for full rows; any other type is read value
// by value. Rows are read through the array's strides.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

// The id of the largest logit of each of the first n frames (the lowest id
// among equal maxima; NaN never wins). n = 0 reads nothing. Throws
// ASRError::processingFailed for an array of fewer than three dimensions,
// an empty vocabulary or n outside 0 ... T.
std::vector<std::int64_t> ctcGreedyArgmax(const platform::ml::MultiArray& logits, std::int64_t frames);

// The logit rows of the first min(T, maxFrames) frames; none when that is
// 0 or less. Throws like ctcGreedyArgmax for an array of fewer than three
// dimensions.
std::vector<std::vector<float>> leadingFrameLogits(const platform::ml::MultiArray& logits, std::int64_t maxFrames);

// The first `rows` rows of `width` values of a [1, rows+, width] array into
// `out` (rows * width floats): one block copy when the array is dense
// Float32, value by value through its strides otherwise.
void copyLeadingRows(const platform::ml::MultiArray& array, std::int64_t rows, std::int64_t width, float* out);

// Throws ASRError::processingFailed "<model> output `<output>` has shape
// <shape>; expected <expected>" unless the array has three dimensions and
// at least `rows` rows, and, when `width` is given, exactly that last
// extent (or at least it, with `atLeastWidth`).
void requireRows(const platform::ml::MultiArray& array, std::int64_t rows, std::int64_t width, bool atLeastWidth,
                 std::string_view model, std::string_view output, std::string_view expected);

namespace logits {

// The row kernels of ctcGreedyArgmax, named so that tests run the portable
// forms on any processor; the Avx2 ones only where hasAvx2Fma() holds. Each
// gives the first index of the largest value, NaN never winning (-0 and +0
// tie), and 0 for a row of NaN or no values.
std::int64_t argmaxFloatsPortable(const float* row, std::int64_t count);
std::int64_t argmaxFloatsAvx2(const float* row, std::int64_t count);
std::int64_t argmaxHalvesPortable(const std::uint16_t* row, std::int64_t count);
std::int64_t argmaxHalvesAvx2(const std::uint16_t* row, std::int64_t count);

}  // namespace logits
}  // namespace dezerezizi
