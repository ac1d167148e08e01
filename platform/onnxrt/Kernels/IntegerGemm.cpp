#include "platform/onnxrt/Kernels/IntegerGemm.h"

#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Ops/Op.h"

#include <algorithm>
#include <cstring>

namespace platform::onnxrt {
namespace integer {
void panelsVnni(std::int64_t m, const std::uint8_t* a, std::int64_t lda, const std::int8_t* data, std::int64_t groups,
                std::int64_t n, std::int32_t* c, std::int64_t ldc, std::int64_t first, std::int64_t last);
void panelsAvx2(std::int64_t m, const std::int16_t* a, std::int64_t lda, const std::int16_t* data, std::int64_t groups,
                std::int64_t n, std::int32_t* c, std::int64_t ldc, std::int64_t first, std::int64_t last);
}  // namespace integer

namespace {

std::int32_t valueAt(const void* p, bool isSigned, std::int64_t i) {
  return isSigned ? static_cast<const std::int8_t*>(p)[i] : static_cast<const std::uint8_t*>(p)[i];
}

}  // namespace

PackedIntegerMatrix::Kind PackedIntegerMatrix::kindForLevel() {
  const simd::Level level = simd::level();
  if (level == simd::Level::avx512 && simd::hasVnni512()) return Kind::vnni512;
  if (level >= simd::Level::avx2) return Kind::avx2;
  return Kind::plain;
}

std::shared_ptr<const PackedIntegerMatrix> PackedIntegerMatrix::pack(const void* b, bool isSigned, std::int64_t k,
                                                                     std::int64_t n, std::int64_t ldb) {
  std::shared_ptr<PackedIntegerMatrix> p(new PackedIntegerMatrix);
  p->kind_ = kindForLevel();
  p->k_ = k;
  p->n_ = n;
  Layout& l = p->layout_;
  l.k = k;
  l.n = n;
  // vpdpbusd multiplies unsigned by signed bytes: uint8 weights are packed
  // less 128 (the zero point takes it back); widened kinds keep values.
  p->offset_ = p->kind_ == Kind::vnni512 && !isSigned ? 128 : 0;
  std::int64_t bytes = 0;
  switch (p->kind_) {
    case Kind::vnni512:
      l.depth = (k + 3) / 4 * 4;
      l.panelWidth = 32;
      l.panels = (n + 31) / 32;
      bytes = l.panels * l.depth * 32;
      break;
    case Kind::avx2:
      l.depth = (k + 1) / 2 * 2;
      l.panelWidth = 16;
      l.panels = (n + 15) / 16;
      bytes = l.panels * l.depth * 16 * 2;
      break;
    case Kind::plain:
      l.depth = k;
      l.panelWidth = n;
      l.panels = 1;
      bytes = k * n * 2;
      break;
  }
  requireWorkingBytes(static_cast<std::uint64_t>(bytes), 1);
  p->storage_.reset(new std::int8_t[static_cast<std::size_t>(bytes) + 64]());
  p->data_ = reinterpret_cast<std::int8_t*>((reinterpret_cast<std::uintptr_t>(p->storage_.get()) + 63) &
                                            ~std::uintptr_t{63});
  p->columnSums_.assign(static_cast<std::size_t>(n), 0);
  auto packedValue = [&](std::int64_t r, std::int64_t col) -> std::int32_t {
    if (r >= k || col >= n) return 0;
    return valueAt(b, isSigned, r * ldb + col) - p->offset_;
  };
  // Sums wrap as the products' 32-bit sums do.
  for (std::int64_t col = 0; col < n; ++col) {
    std::uint32_t sum = 0;
    for (std::int64_t r = 0; r < k; ++r) sum += static_cast<std::uint32_t>(packedValue(r, col));
    p->columnSums_[static_cast<std::size_t>(col)] = static_cast<std::int32_t>(sum);
  }
  if (p->kind_ == Kind::vnni512) {
    const std::int64_t groups = l.depth / 4;
    for (std::int64_t j = 0; j < l.panels; ++j) {
      for (std::int64_t q = 0; q < groups; ++q) {
        std::int8_t* at = p->data_ + (j * groups + q) * 128;
        for (int h = 0; h < 2; ++h) {
          for (int c = 0; c < 16; ++c) {
            for (int e = 0; e < 4; ++e) {
              at[h * 64 + c * 4 + e] = static_cast<std::int8_t>(packedValue(4 * q + e, j * 32 + h * 16 + c));
            }
          }
        }
      }
    }
  } else if (p->kind_ == Kind::avx2) {
    auto* data = reinterpret_cast<std::int16_t*>(p->data_);
    const std::int64_t groups = l.depth / 2;
    for (std::int64_t j = 0; j < l.panels; ++j) {
      for (std::int64_t q = 0; q < groups; ++q) {
        std::int16_t* at = data + (j * groups + q) * 32;
        for (int h = 0; h < 2; ++h) {
          for (int c = 0; c < 8; ++c) {
            for (int e = 0; e < 2; ++e) {
              at[h * 16 + c * 2 + e] = static_cast<std::int16_t>(packedValue(2 * q + e, j * 16 + h * 8 + c));
            }
          }
        }
      }
    }
  } else {
    auto* data = reinterpret_cast<std::int16_t*>(p->data_);
    for (std::int64_t r = 0; r < k; ++r) {
      for (std::int64_t col = 0; col < n; ++col) data[r * n + col] = static_cast<std::int16_t>(packedValue(r, col));
    }
  }
  return p;
}

std::size_t PackedIntegerMatrix::scratchBytes(std::int64_t m) const {
  return static_cast<std::size_t>(m * layout_.depth * 2 + m * 4 + 128);
}

void PackedIntegerMatrix::multiply(std::int64_t m, const void* a, bool aSigned, std::int64_t lda,
                                   const std::int32_t* aZero, const std::int32_t* bZero, std::int32_t* c,
                                   std::int64_t ldc, std::byte* scratch, const Parallel& parallel) const {
  if (m <= 0 || n_ <= 0) return;
  const std::int64_t depth = layout_.depth;
  // A in the kernel's form, rows padded with zeros, and its row sums.
  auto* rowSums = reinterpret_cast<std::int32_t*>(scratch);
  std::byte* converted = scratch + (static_cast<std::size_t>(m) * 4 + 63) / 64 * 64;
  std::int32_t aOffset = 0;
  if (kind_ == Kind::vnni512) {
    // Signed bytes as unsigned: plus 128 (the flipped top bit).
    aOffset = aSigned ? 128 : 0;
    auto* au = reinterpret_cast<std::uint8_t*>(converted);
    for (std::int64_t i = 0; i < m; ++i) {
      const auto* src = static_cast<const std::uint8_t*>(a) + i * lda;
      std::uint8_t* dst = au + i * depth;
      std::uint32_t sum = 0;
      const std::uint8_t flip = aSigned ? 0x80 : 0;
      for (std::int64_t k = 0; k < k_; ++k) {
        dst[k] = static_cast<std::uint8_t>(src[k] ^ flip);
        sum += dst[k];
      }
      std::fill(dst + k_, dst + depth, std::uint8_t{0});
      rowSums[i] = static_cast<std::int32_t>(sum);
    }
  } else {
    auto* a16 = reinterpret_cast<std::int16_t*>(converted);
    for (std::int64_t i = 0; i < m; ++i) {
      std::int16_t* dst = a16 + i * depth;
      std::uint32_t sum = 0;
      if (aSigned) {
        const auto* src = static_cast<const std::int8_t*>(a) + i * lda;
        for (std::int64_t k = 0; k < k_; ++k) sum += static_cast<std::uint32_t>(dst[k] = src[k]);
      } else {
        const auto* src = static_cast<const std::uint8_t*>(a) + i * lda;
        for (std::int64_t k = 0; k < k_; ++k) sum += static_cast<std::uint32_t>(dst[k] = src[k]);
      }
      std::fill(dst + k_, dst + depth, std::int16_t{0});
      rowSums[i] = static_cast<std::int32_t>(sum);
    }
  }
  // (A - a0)(B - b0) = AB - a0 (colsum(B) - k b0) - b0 rowsum(A), with the
  // zero points moved by the offsets the packed forms carry; in unsigned
  // arithmetic, which wraps as the 32-bit sums do.
  auto correct = [&](std::int64_t j0, std::int64_t j1) {
    std::uint32_t columnTerm[256];
    std::uint32_t columnZero[256];
    for (std::int64_t jb = j0; jb < j1; jb += 256) {
      const std::int64_t je = std::min(j1, jb + 256);
      for (std::int64_t j = jb; j < je; ++j) {
        const std::uint32_t bz = static_cast<std::uint32_t>((bZero ? bZero[j] : 0) - offset_);
        columnZero[j - jb] = bz;
        columnTerm[j - jb] = static_cast<std::uint32_t>(columnSums_[static_cast<std::size_t>(j)]) -
                             static_cast<std::uint32_t>(k_) * bz;
      }
      for (std::int64_t i = 0; i < m; ++i) {
        const std::uint32_t az = static_cast<std::uint32_t>((aZero ? aZero[i] : 0) + aOffset);
        const std::uint32_t rs = static_cast<std::uint32_t>(rowSums[i]);
        auto* ci = reinterpret_cast<std::uint32_t*>(c + i * ldc) + jb;
        for (std::int64_t j = 0; j < je - jb; ++j) ci[j] = ci[j] - az * columnTerm[j] - rs * columnZero[j];
      }
    }
  };
  auto run = [&](std::int64_t first, std::int64_t last) {
    const std::int64_t j0 = first * layout_.panelWidth;
    const std::int64_t j1 = std::min(n_, last * layout_.panelWidth);
    switch (kind_) {
      case Kind::vnni512:
        integer::panelsVnni(m, reinterpret_cast<const std::uint8_t*>(converted), depth, data_, depth / 4, n_, c, ldc,
                            first, last);
        break;
      case Kind::avx2:
        integer::panelsAvx2(m, reinterpret_cast<const std::int16_t*>(converted), depth,
                            reinterpret_cast<const std::int16_t*>(data_), depth / 2, n_, c, ldc, first, last);
        break;
      case Kind::plain: {
        const auto* a16 = reinterpret_cast<const std::int16_t*>(converted);
        const auto* b16 = reinterpret_cast<const std::int16_t*>(data_);
        for (std::int64_t i = 0; i < m; ++i) {
          std::int32_t* ci = c + i * ldc;
          std::fill(ci + j0, ci + j1, 0);
          auto* cu = reinterpret_cast<std::uint32_t*>(ci);
          for (std::int64_t k = 0; k < k_; ++k) {
            const std::int32_t av = a16[i * depth + k];
            const std::int16_t* bk = b16 + k * n_;
            for (std::int64_t j = j0; j < j1; ++j) cu[j] += static_cast<std::uint32_t>(av * bk[j]);
          }
        }
        break;
      }
    }
    correct(j0, j1);
  };
  const double work = static_cast<double>(m) * static_cast<double>(n_) * static_cast<double>(k_);
  if (parallel.threads() <= 1 || work < 4.0e6 || layout_.panels < 2) {
    run(0, layout_.panels);
    return;
  }
  parallel.forRange(layout_.panels, 2, [&](std::int64_t first, std::int64_t last) { run(first, last); });
}

}  // namespace platform::onnxrt
