// The vector functions for AVX2 with FMA (compiled for it; called only
// where the processor has it).
#include "platform/onnxrt/Kernels/VectorMathImpl.h"

TIRLOW_VECTOR_MATH_ENTRIES(avx2, 8)
