#include "platform/onnxrt/Kernels/Simd.h"

#include <algorithm>
#include <atomic>

#include <unistd.h>

namespace platform::onnxrt::simd {
namespace {

Level detect() noexcept {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("fma")) {
    return Level::avx512;
  }
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Level::avx2;
  return Level::scalar;
}

// -1 until first asked: constant-initialised, so kernels may ask during
// static initialisation.
constinit std::atomic<int> current{-1};

}  // namespace

Level supported() noexcept {
  static const Level best = detect();
  return best;
}

Level level() noexcept {
  int v = current.load(std::memory_order_relaxed);
  if (v < 0) {
    int unset = -1;
    v = static_cast<int>(supported());
    if (!current.compare_exchange_strong(unset, v, std::memory_order_relaxed)) v = unset;
  }
  return static_cast<Level>(v);
}

Level setLevel(Level level) noexcept {
  const Level before = simd::level();
  const int wanted = std::clamp(static_cast<int>(level), 0, static_cast<int>(supported()));
  current.store(wanted, std::memory_order_relaxed);
  return before;
}

bool hasVnni512() noexcept {
  static const bool vnni = supported() == Level::avx512 && __builtin_cpu_supports("avx512vnni");
  return vnni;
}

bool hasBf16512() noexcept {
  static const bool bf16 = supported() == Level::avx512 && __builtin_cpu_supports("avx512bf16");
  return bf16;
}

const Caches& caches() noexcept {
  static const Caches sizes = [] {
    auto read = [](int name, long fallback, long least, long most) {
      const long v = sysconf(name);
      return v > 0 ? std::clamp(v, least, most) : fallback;
    };
    Caches c;
    c.l1 = read(_SC_LEVEL1_DCACHE_SIZE, 32 << 10, 16 << 10, 256 << 10);
    c.l2 = read(_SC_LEVEL2_CACHE_SIZE, 512 << 10, 128 << 10, 8 << 20);
    return c;
  }();
  return sizes;
}

}  // namespace platform::onnxrt::simd
