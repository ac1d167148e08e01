#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "platform/dsp/Vector/BandedMatrix.h"

using platform::dsp::BandedMatrix;

TEST(BandedMatrix, ProductEqualsTheDenseProductExactly) {
  std::mt19937 random(3);
  std::uniform_real_distribution<float> uniform(0, 1);
  const std::size_t rows = 7, columns = 19;
  std::vector<float> dense(rows * columns, 0);
  // Bands of varying width, one row empty, one row full.
  for (std::size_t r = 0; r < rows; ++r) {
    if (r == 3) continue;
    const std::size_t first = r == 5 ? 0 : 2 * r, end = r == 5 ? columns : std::min(columns, 2 * r + 4);
    for (std::size_t c = first; c < end; ++c) dense[r * columns + c] = uniform(random);
  }
  dense[1 * columns + 3] = 0;  // a zero inside a band stays in the sum
  std::vector<float> x(columns);
  for (auto& v : x) v = uniform(random);

  BandedMatrix matrix(dense, rows, columns);
  std::vector<float> y(rows, -1);
  matrix.multiply(x, y);
  for (std::size_t r = 0; r < rows; ++r) {
    float sum = 0;
    for (std::size_t c = 0; c < columns; ++c) sum += dense[r * columns + c] * x[c];
    EXPECT_EQ(y[r], sum) << r;
  }
  EXPECT_THROW(BandedMatrix(dense, rows, columns + 1), std::invalid_argument);
  std::vector<float> shortX(columns - 1);
  EXPECT_THROW(matrix.multiply(shortX, y), std::invalid_argument);
}

TEST(BandedMatrix, WideProductsEqualTheBandSumsExactlyAlsoWithNonFiniteInputs) {
  // A filterbank's shape: bands that widen along the rows, rows that do not
  // fill the last group of eight, negative inputs and weights, and inputs
  // that are not finite (which must not leak into rows whose band misses
  // them).
  std::mt19937 random(4);
  std::uniform_real_distribution<float> uniform(-1, 1);
  const std::size_t rows = 21, columns = 257;
  std::vector<float> dense(rows * columns, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    if (r == 9) continue;
    const std::size_t first = r * r / 2, end = std::min(columns, first + 1 + 2 * r);
    for (std::size_t c = first; c < end; ++c) dense[r * columns + c] = uniform(random);
  }
  const BandedMatrix matrix(dense, rows, columns);
  const auto bandSum = [&](const std::vector<float>& x, std::size_t r) {
    const float* row = dense.data() + r * columns;
    std::size_t first = 0, end = columns;
    while (first < columns && row[first] == 0.0f) ++first;
    while (end > first && row[end - 1] == 0.0f) --end;
    float sum = 0;
    for (std::size_t c = first; c < end; ++c) sum += row[c] * x[c];
    return sum;
  };
  std::vector<float> x(columns);
  for (auto& v : x) v = 1000 * uniform(random);
  for (float odd : {0.0f, INFINITY, NAN}) {
    if (odd != 0.0f) x[200] = odd;
    std::vector<float> y(rows, -1);
    matrix.multiply(x, y);
    for (std::size_t r = 0; r < rows; ++r) {
      const float want = bandSum(x, r);
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(y[r])) << r;
      } else {
        EXPECT_EQ(y[r], want) << odd << " " << r;
      }
    }
  }
}
