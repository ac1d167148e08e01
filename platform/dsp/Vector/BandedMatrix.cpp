#include "platform/dsp/Vector/BandedMatrix.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/dsp/Simd/CpuFeatures.h"
#include "platform/dsp/Simd/Kernels.h"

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
  if (columns == 0 || columns > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return;
  for (std::size_t group = 0; group < rows; group += 8) {
    std::size_t steps = 0;
    for (std::size_t r = group; r < std::min(rows, group + 8); ++r) steps = std::max(steps, end_[r] - first_[r]);
    laneSteps_.push_back(static_cast<std::uint32_t>(steps));
    for (std::size_t k = 0; k < steps; ++k) {
      for (std::size_t lane = 0; lane < 8; ++lane) {
        const std::size_t r = group + lane;
        const bool inBand = r < rows && first_[r] + k < end_[r];
        laneWeights_.push_back(inBand ? values_[r * columns + first_[r] + k] : 0.0f);
        laneColumns_.push_back(static_cast<std::int32_t>(inBand ? first_[r] + k : 0));
      }
    }
  }
}

void BandedMatrix::multiply(std::span<const float> x, std::span<float> y) const {
  if (x.size() < columns_ || y.size() < rows_) throw std::invalid_argument("vector too short for the matrix");
  if (!laneSteps_.empty() && hasAvx2Fma() &&
      avx2::bandedProduct(laneWeights_.data(), laneColumns_.data(), laneSteps_.data(), laneSteps_.size(), x.data(),
                          columns_, y.data(), rows_)) {
    return;
  }
  for (std::size_t r = 0; r < rows_; ++r) {
    const float* row = values_.data() + r * columns_;
    float sum = 0;
    for (std::size_t c = first_[r]; c < end_[r]; ++c) sum += row[c] * x[c];
    y[r] = sum;
  }
}

}  // namespace platform::dsp
