// The packed product for AVX2 with FMA: panels of 16 columns, tiles of 6 rows.
#include "platform/onnxrt/Kernels/PackedGemmImpl.h"

TIRLOW_PACKED_GEMM_ENTRY(avx2, 8, 6)
