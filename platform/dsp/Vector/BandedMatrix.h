// A dense row-major matrix that remembers, per row, the columns from its
// first to its last non-zero value, for matrix-vector products over
// filterbanks and interpolation matrices. The product adds the same terms in
// the same order as the dense product; only the zeros outside each row's
// band are left out. With AVX2, eight rows are summed at once, each lane in
// its row's order, to the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::dsp {

class BandedMatrix {
 public:
  BandedMatrix() = default;
  // Throws std::invalid_argument when the values do not fill rows x columns.
  BandedMatrix(std::vector<float> rowMajor, std::size_t rows, std::size_t columns);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t columns() const noexcept { return columns_; }
  std::span<const float> values() const noexcept { return values_; }

  // y = M x; x holds `columns()` values and y `rows()` (else
  // std::invalid_argument).
  void multiply(std::span<const float> x, std::span<float> y) const;

 private:
  std::vector<float> values_;
  std::vector<std::size_t> first_;
  std::vector<std::size_t> end_;
  std::size_t rows_ = 0;
  std::size_t columns_ = 0;
  // Groups of eight rows: per group laneSteps_ vectors of eight weights and
  // eight columns (see avx2::bandedProduct).
  std::vector<float> laneWeights_;
  std::vector<std::int32_t> laneColumns_;
  std::vector<std::uint32_t> laneSteps_;
};

}  // namespace platform::dsp
