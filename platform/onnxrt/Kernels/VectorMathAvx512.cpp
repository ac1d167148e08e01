// The vector functions for AVX-512 (compiled for it; called only where the
// processor has it).
#include "platform/onnxrt/Kernels/VectorMathImpl.h"

TIRLOW_VECTOR_MATH_ENTRIES(avx512, 16)
