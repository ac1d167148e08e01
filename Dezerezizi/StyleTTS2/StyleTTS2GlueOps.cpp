/*
 * These are free functions over flat arrays, and they share no state. The frame counts that
 * `durations` reads from the logits are what `alignmentMatrix` takes, and the 0/1 matrix it
 * returns has the flat row-major form that `matmul` and `transpose` accept. Arguments are checked
 * before data is touched: `glueCheckedCount` compares a span's length with its stated dimensions,
 * and `glueRefuse` turns a broken precondition into an exception.
 */
#include "Dezerezizi/StyleTTS2/StyleTTS2GlueOps.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Dezerezizi/StyleTTS2/StyleTTS2Constants.h"
#include "Dezerezizi/StyleTTS2/StyleTTS2Error.h"

namespace dezerezizi::StyleTTS2GlueOps {

namespace {

[[noreturn]] void glueRefuse(const std::string& operation, const std::string& what) {
  throw std::invalid_argument("StyleTTS2 " + operation + ": " + what);
}

// rows × cols, which must match `count`; negative or overflowing
// dimensions are refused.
std::size_t glueCheckedCount(const char* operation, const char* name, std::size_t count, std::int64_t rows,
                         std::int64_t cols) {
  // The sign is tested before the casts below, since a negative value would turn into a huge
  // unsigned one.
  if (rows < 0 || cols < 0) {
    glueRefuse(operation, std::string(name) + " has negative dimensions " + std::to_string(rows) + " x " + std::to_string(cols));
  }
  const auto r = static_cast<std::uint64_t>(rows);
  const auto c = static_cast<std::uint64_t>(cols);
  // Dividing the limit by c tests the product without computing it, so a wrapped product can't
  // happen to equal `count`. The test for zero keeps the division defined.
  if (c != 0 && r > std::numeric_limits<std::size_t>::max() / c) {
    glueRefuse(operation, std::string(name) + " dimensions " + std::to_string(rows) + " x " + std::to_string(cols) +
                          " are too large");
  }
  if (r * c != count) {
    glueRefuse(operation, std::string(name) + " holds " + std::to_string(count) + " values, not " + std::to_string(rows) +
                          " x " + std::to_string(cols));
  }
  return static_cast<std::size_t>(r * c);
}

// The result stays within 0 and 1 even for infinite input, because exp then gives 0 or infinity; a
// NaN passes through.
float glueSigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

// The batch index stays at 0, so entry 0 of the first axis is the one read. The sum over channels
// acts as an expected frame count: three channels with sigmoids 0.9, 0.8 and 0.6 sum to 2.3 and
// give 2 frames.
std::vector<std::int64_t> durations(const platform::ml::MultiArray& logits) {
  const auto& shape = logits.shape();
  if (shape.size() != 3) {
    throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", platform::ml::shapeText(shape));
  }
  const std::int64_t tokens = shape[1];
  const std::int64_t channels = shape[2];
  std::vector<std::int64_t> out(static_cast<std::size_t>(tokens));
  std::array<std::int64_t, 3> index{0, 0, 0};
  for (std::int64_t i = 0; i < tokens; ++i) {
    index[1] = i;
    float sum = 0.0f;
    for (std::int64_t j = 0; j < channels; ++j) {
      index[2] = j;
      sum += glueSigmoid(static_cast<float>(logits.value(index)));
    }
    // Each term lies within 0 and 1, so in practice a NaN logit is what trips this. It must be
    // caught before the cast, because converting a NaN to an integer is undefined.
    if (!std::isfinite(sum)) {
      throw StyleTTS2Error::invalidTensorShape("duration_logits", "finite values",
                                               "non-finite sum at token " + std::to_string(i));
    }
    const auto frames = static_cast<std::int64_t>(std::round(sum));
    // The floor gives even a token whose sum rounds to 0 one frame, so that it keeps a column in
    // the alignment: 0.3 gives 1, 1.4 gives 1 and 2.5 gives 3.
    out[static_cast<std::size_t>(i)] = frames < 2 ? 1 : frames;
  }
  return out;
}

// For durations {2, 1, 3} the result has 6 frames and the rows 110000, 001000 and 000111. Each
// column holds a single one, so multiplying features by this matrix repeats a token's features
// over its frames.
Alignment alignmentMatrix(std::span<const std::int64_t> durations) {
  std::int64_t frames = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    const std::int64_t d = durations[i];
    if (d < 0) glueRefuse("alignmentMatrix", "duration " + std::to_string(i) + " is negative (" + std::to_string(d) + ")");
    // The room left is compared before adding, as signed overflow would be undefined.
    if (d > std::numeric_limits<std::int64_t>::max() - frames) glueRefuse("alignmentMatrix", "the durations overflow");
    frames += d;
  }
  Alignment out;
  out.frames = frames;
  const auto rows = static_cast<std::int64_t>(durations.size());
  if (frames != 0 && static_cast<std::uint64_t>(rows) > std::numeric_limits<std::size_t>::max() / static_cast<std::uint64_t>(frames)) {
    glueRefuse("alignmentMatrix", "the alignment of " + std::to_string(rows) + " x " + std::to_string(frames) + " is too large");
  }
  out.matrix.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(frames), 0.0f);
  std::size_t column = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    float* row = out.matrix.data() + i * static_cast<std::size_t>(frames);
    // `column` carries the end of the previous token's run into the next row. A duration of 0
    // fills nothing and leaves `column` where it was, so that row stays all zeros.
    std::fill(row + column, row + column + static_cast<std::size_t>(durations[i]), 1.0f);
    column += static_cast<std::size_t>(durations[i]);
  }
  return out;
}

std::vector<float> matmul(std::span<const float> a, std::int64_t rows, std::int64_t inner, std::span<const float> b,
                          std::int64_t cols) {
  glueCheckedCount("matmul", "a", a.size(), rows, inner);
  glueCheckedCount("matmul", "b", b.size(), inner, cols);
  std::vector<float> c(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), 0.0f);
  // BLAS wants leading dimensions of at least 1, so empty shapes return here. With `inner` 0 the
  // result is all zeros, the value of an empty sum.
  if (rows == 0 || cols == 0 || inner == 0) return c;
  if (rows > std::numeric_limits<int>::max() || inner > std::numeric_limits<int>::max() ||
      cols > std::numeric_limits<int>::max()) {
    glueRefuse("matmul", "dimensions beyond the BLAS integer range");
  }
  const int m = static_cast<int>(rows), k = static_cast<int>(inner), n = static_cast<int>(cols);
  // In row-major order each leading dimension is the row length: k for a, n for b and c. The
  // factor 0.0f before c makes the call overwrite it.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a.data(), k, b.data(), n, 0.0f, c.data(), n);
  return c;
}

std::vector<float> transpose(std::span<const float> x, std::int64_t rows, std::int64_t cols) {
  glueCheckedCount("transpose", "x", x.size(), rows, cols);
  const auto r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(cols);
  std::vector<float> out(x.size());
  // Blocks keep both sides in cache for large matrices.
  constexpr std::size_t block = 32;
  for (std::size_t r0 = 0; r0 < r; r0 += block) {
    const std::size_t r1 = std::min(r, r0 + block);
    for (std::size_t c0 = 0; c0 < c; c0 += block) {
      const std::size_t c1 = std::min(c, c0 + block);
      for (std::size_t i = r0; i < r1; ++i) {
        // In a 2 x 3 matrix the value at row 1, column 0 moves from x[3] to out[1].
        for (std::size_t j = c0; j < c1; ++j) out[j * r + i] = x[i * c + j];
      }
    }
  }
  return out;
}

std::vector<float> shiftRight(std::span<const float> x, std::int64_t rows, std::int64_t cols) {
  glueCheckedCount("shiftRight", "x", x.size(), rows, cols);
  // With no columns, `c - 1` below would wrap around and row[0] would lie outside the data.
  if (rows > 0 && cols < 1) glueRefuse("shiftRight", "rows of no columns");
  const auto c = static_cast<std::size_t>(cols);
  std::vector<float> out(x.size());
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
    const float* in = x.data() + r * c;
    float* row = out.data() + r * c;
    row[0] = in[0];
    // A row 1 2 3 4 becomes 1 1 2 3. With a single column nothing is copied and the value just
    // stays.
    std::copy(in, in + c - 1, row + 1);
  }
  return out;
}

MixedStyles mixStyles(std::span<const float> predicted, std::span<const float> reference, float alpha, float beta) {
  constexpr auto width = static_cast<std::size_t>(StyleTTS2Constants::styleDim);
  constexpr auto half = static_cast<std::size_t>(StyleTTS2Constants::styleHalfDim);
  if (predicted.size() != width || reference.size() != width) {
    glueRefuse("mixStyles", "styles of " + std::to_string(predicted.size()) + " and " + std::to_string(reference.size()) +
                            " values, not 256");
  }
  MixedStyles out{std::vector<float>(half), std::vector<float>(half)};
  for (std::size_t i = 0; i < half; ++i) {
    // A weight of 1 takes the predicted style alone and 0 the reference alone. With alpha 0.25, a
    // predicted 2.0 and a reference 4.0 give 0.5 + 3.0 = 3.5.
    out.acoustic[i] = alpha * predicted[i] + (1.0f - alpha) * reference[i];
    out.prosodic[i] = beta * predicted[half + i] + (1.0f - beta) * reference[half + i];
  }
  return out;
}

}  // namespace dezerezizi::StyleTTS2GlueOps
