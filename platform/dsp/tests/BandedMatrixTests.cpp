#include <gtest/gtest.h>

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
