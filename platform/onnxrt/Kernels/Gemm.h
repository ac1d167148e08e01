// Matrix products, row-major: on our packed kernels where they serve, else
// through OpenBLAS, kept on one thread. Products large enough are split
// over the session's threads.
#pragma once

#include <cstdint>

namespace platform::onnxrt {

class Parallel;

// C = alpha * op(A) * op(B) + beta * C, with op(A) M x K and op(B) K x N.
void gemm(bool transA, bool transB, std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
          std::int64_t lda, const float* b, std::int64_t ldb, float beta, float* c, std::int64_t ldc,
          const Parallel& parallel);

// Pins OpenBLAS to one thread (once per process).
void useSingleThreadedBlas();

}  // namespace platform::onnxrt
