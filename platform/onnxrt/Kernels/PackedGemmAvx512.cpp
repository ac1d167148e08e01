// The packed product for AVX-512: panels of 32 columns, tiles of 12 rows.
#include "platform/onnxrt/Kernels/PackedGemmImpl.h"

TIRLOW_PACKED_GEMM_ENTRY(avx512, 16, 12)
