#include "platform/onnxrt/Kernels/Gemm.h"

#include "platform/onnxrt/Core/OnnxError.h"
#include "platform/onnxrt/Exec/Parallel.h"
#include "platform/onnxrt/Kernels/PackedGemm.h"
#include "platform/onnxrt/Kernels/Simd.h"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <mutex>

namespace platform::onnxrt {
namespace {

blasint checked(std::int64_t v) {
  if (v < 0 || v > INT_MAX) throw OnnxError(OnnxError::Kind::limitExceeded, "a matrix dimension exceeds 2^31");
  return static_cast<blasint>(v);
}

void single(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
            std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc) {
  if (m == 0 || n == 0) return;
  if (k == 0) {
    for (std::int64_t i = 0; i < m; ++i) {
      for (std::int64_t j = 0; j < n; ++j) c[i * ldc + j] = beta == 0 ? 0.0f : beta * c[i * ldc + j];
    }
    return;
  }
  if (m == 1) {
    // A row vector times a matrix: y = op(B)^T x.
    const blasint incx = transA ? checked(lda) : 1;
    if (transB) {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, checked(n), checked(k), alpha, b, checked(ldb), a, incx, beta, c, 1);
    } else {
      cblas_sgemv(CblasRowMajor, CblasTrans, checked(k), checked(n), alpha, b, checked(ldb), a, incx, beta, c, 1);
    }
    return;
  }
  if (n == 1) {
    const blasint incx = transB ? 1 : checked(ldb);
    if (transA) {
      cblas_sgemv(CblasRowMajor, CblasTrans, checked(k), checked(m), alpha, a, checked(lda), b, incx, beta, c,
                  checked(ldc));
    } else {
      cblas_sgemv(CblasRowMajor, CblasNoTrans, checked(m), checked(k), alpha, a, checked(lda), b, incx, beta, c,
                  checked(ldc));
    }
    return;
  }
  cblas_sgemm(CblasRowMajor, transA ? CblasTrans : CblasNoTrans, transB ? CblasTrans : CblasNoTrans, checked(m),
              checked(n), checked(k), alpha, a, checked(lda), b, checked(ldb), beta, c, checked(ldc));
}

}  // namespace

void useSingleThreadedBlas() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

void gemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
          std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
          const Parallel& parallel) {
  // Products of many rows go to our packed kernels: their sums do not
  // depend on the thread count, and OpenBLAS, whose threads a caller may
  // have raised, is not called from the pool's. Below 64 rows packing B on
  // every call costs more than it saves (the recogniser of
  // bench/PreparationSpeedBench took 20 % longer with it from 4 rows).
  if (m >= 64 && n >= 4 && k > 0 && (beta == 0.0f || beta == 1.0f) &&
      PackedMatrix::multiplyOnce(transA, transB, m, n, k, alpha, a, lda, b, ldb, c, ldc, beta == 1.0f, parallel))
    return;
  const int threads = parallel.threads();
  const double work = static_cast<double>(m) * static_cast<double>(n) * static_cast<double>(k);
  // B larger than half a core's second-level cache is read from further out
  // on every call: then even a few rows are worth splitting by columns.
  const bool streamed = static_cast<double>(n) * static_cast<double>(k) * 8.0 > static_cast<double>(simd::caches().l2);
  if (threads <= 1 || (work < 2.0e6 && !(streamed && work >= 1.0e5 && n >= m))) {
    single(transA, transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    return;
  }
  if (n >= m) {
    // Column blocks: each thread computes C[:, j0:j1] from B[:, j0:j1].
    const std::int64_t block = std::max<std::int64_t>(64, (n / threads + 15) / 16 * 16);
    const std::int64_t blocks = (n + block - 1) / block;
    parallel.forRange(blocks, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t blk = first; blk < last; ++blk) {
        const std::int64_t j0 = blk * block;
        const std::int64_t width = std::min(block, n - j0);
        const float* bj = transB ? b + j0 * ldb : b + j0;
        single(transA, transB, m, width, k, alpha, a, lda, bj, ldb, beta, c + j0, ldc);
      }
    });
  } else {
    const std::int64_t block = std::max<std::int64_t>(16, (m / threads + 7) / 8 * 8);
    const std::int64_t blocks = (m + block - 1) / block;
    parallel.forRange(blocks, 1, [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t blk = first; blk < last; ++blk) {
        const std::int64_t i0 = blk * block;
        const std::int64_t height = std::min(block, m - i0);
        const float* ai = transA ? a + i0 : a + i0 * lda;
        single(transA, transB, height, n, k, alpha, ai, lda, b, ldb, beta, c + i0 * ldc, ldc);
      }
    });
  }
}

}  // namespace platform::onnxrt
