// The time-major depthwise convolution for AVX-512 (compiled for it;
// called only where the processor has it).
#include <algorithm>

#include "platform/onnxrt/Kernels/DepthwiseTimeImpl.h"

TIRLOW_DEPTHWISE_TIME_ENTRIES(avx512, 16)
