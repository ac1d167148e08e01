// 8-bit integer matrix products summed exactly in 32-bit integers:
// C = (A - a0) (B - b0) with A and B int8 or uint8 and zero points a0 per
// row, b0 per column. B is packed once (for a constant, when the plan is
// made) for AVX-512 VNNI (vpdpbusd) or AVX2 (vpmaddwd on widened values),
// whichever the processor has, else plain loops; every path gives the same
// integers.
#pragma once

#include "platform/onnxrt/Kernels/Simd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::onnxrt {

class Parallel;

class PackedIntegerMatrix {
 public:
  enum class Kind { vnni512, avx2, plain };

  // B: k x n bytes with row stride ldb, int8 when `isSigned`, else uint8.
  static std::shared_ptr<const PackedIntegerMatrix> pack(const void* b, bool isSigned, std::int64_t k, std::int64_t n,
                                                         std::int64_t ldb);
  // The kind the current level (and processor) gives.
  static Kind kindForLevel();

  std::int64_t rows() const noexcept { return k_; }
  std::int64_t columns() const noexcept { return n_; }
  Kind kind() const noexcept { return kind_; }

  // Working bytes multiply needs for m rows of A.
  std::size_t scratchBytes(std::int64_t m) const;
  // C (int32, row stride ldc) = (A - aZero[row]) (B - bZero[column]); A is
  // m x k bytes, row stride lda, int8 when aSigned. aZero holds m values,
  // bZero n (either may be null for zeros).
  void multiply(std::int64_t m, const void* a, bool aSigned, std::int64_t lda, const std::int32_t* aZero,
                const std::int32_t* bZero, std::int32_t* c, std::int64_t ldc, std::byte* scratch,
                const Parallel& parallel) const;

  struct Layout {
    std::int64_t k = 0, n = 0, depth = 0, panelWidth = 0, panels = 0;  // depth: k padded to the kernel's group
  };

 private:
  PackedIntegerMatrix() = default;
  Kind kind_ = Kind::plain;
  std::int64_t k_ = 0, n_ = 0;
  Layout layout_;
  std::int32_t offset_ = 0;              // subtracted from B's values when packed (128 for uint8 on vector kinds)
  std::vector<std::int32_t> columnSums_;  // of the packed values
  std::unique_ptr<std::int8_t[]> storage_;
  std::int8_t* data_ = nullptr;
};

}  // namespace platform::onnxrt
