#include "platform/dsp/Simd/CpuFeatures.h"

namespace platform::dsp {

bool hasAvx2Fma() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  }();
  return supported;
#else
  return false;
#endif
}

}  // namespace platform::dsp
