#include "platform/dsp/Vector/BandedMatrix.h"

#include <stdexcept>

namespace platform::dsp {

BandedMatrix::BandedMatrix(std::vector<float> rowMajor, std::size_t rows, std::size_t columns)
    : values_(std::move(rowMajor)), first_(rows), end_(rows), rows_(rows), columns_(columns) {
  if (values_.size() != rows * columns) throw std::invalid_argument("matrix values do not match its size");
  for (std::size_t r = 0; r < rows; ++r) {
    const float* row = values_.data() + r * columns;
    std::size_t first = 0;
    while (first < columns && row[first] == 0.0f) ++first;
    std::size_t end = columns;
    while (end > first && row[end - 1] == 0.0f) --end;
    first_[r] = first;
    end_[r] = end;
  }
}

void BandedMatrix::multiply(std::span<const float> x, std::span<float> y) const {
  if (x.size() < columns_ || y.size() < rows_) throw std::invalid_argument("vector too short for the matrix");
  for (std::size_t r = 0; r < rows_; ++r) {
    const float* row = values_.data() + r * columns_;
    float sum = 0;
    for (std::size_t c = first_[r]; c < end_[r]; ++c) sum += row[c] * x[c];
    y[r] = sum;
  }
}

}  // namespace platform::dsp
