// The array steps between the StyleTTS2 stages: frame counts from the
// duration logits, the hard alignment they give, row-major products and
// transposes, the one-frame shift and the style mix. Matrices are flat
// row-major float arrays; [R x C] is R rows of C values. Every operation
// checks its own preconditions and throws std::invalid_argument naming the
// one broken; only `durations` judges model output and throws StyleTTS2Error.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi::StyleTTS2GlueOps {

// Per token i of logits shaped [1, T, C] (read by index, so any strides and
// data type): the sum over j of sigmoid(x[0, i, j]) in single precision,
// rounded half away from zero, at least 1. Throws
// StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", shape)
// for another rank, and ("duration_logits", "finite values", "non-finite
// sum at token <i>") when a sum cannot be rounded.
std::vector<std::int64_t> durations(const platform::ml::MultiArray& logits);

struct Alignment {
  std::vector<float> matrix;  // [T x frames]
  std::int64_t frames = 0;
};
// Row i holds ones at the columns of token i's frames: from the sum of the
// earlier durations, durations[i] of them. Durations must not be negative.
Alignment alignmentMatrix(std::span<const std::int64_t> durations);

// [rows x inner] times [inner x cols] (cblas_sgemm, factor 1).
std::vector<float> matmul(std::span<const float> a, std::int64_t rows, std::int64_t inner, std::span<const float> b,
                          std::int64_t cols);
// [rows x cols] to [cols x rows].
std::vector<float> transpose(std::span<const float> x, std::int64_t rows, std::int64_t cols);
// Each row moved one column right; column 0 keeps its value and the last
// old column drops out. cols must be at least 1 when rows is positive.
std::vector<float> shiftRight(std::span<const float> x, std::int64_t rows, std::int64_t cols);

struct MixedStyles {
  std::vector<float> acoustic;  // 128
  std::vector<float> prosodic;  // 128
};
// Both styles of 256 values: the acoustic half alpha · predicted +
// (1 − alpha) · reference, the prosodic half the same with beta.
MixedStyles mixStyles(std::span<const float> predicted, std::span<const float> reference, float alpha, float beta);

}  // namespace dezerezizi::StyleTTS2GlueOps
