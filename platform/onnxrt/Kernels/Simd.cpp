#include "platform/onnxrt/Kernels/Simd.h"

#include <cpuid.h>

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

// CPUID leaf 1, ECX bit 29, asked directly: not every compiler's feature
// test knows F16C by name.
bool hasF16c() noexcept {
  static const bool f16c = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return supported() >= Level::avx2 && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
  }();
  return f16c;
}

namespace {

constexpr long leastL1 = 16 << 10, mostL1 = 256 << 10, leastL2 = 128 << 10, mostL2 = 8 << 20;

// 0 until set: the reported sizes.
constinit std::atomic<long> chosenL1{0}, chosenL2{0};

}  // namespace

Caches reportedCaches() noexcept {
  static const Caches sizes = [] {
    auto read = [](int name, long fallback, long least, long most) {
      const long v = sysconf(name);
      return v > 0 ? std::clamp(v, least, most) : fallback;
    };
    Caches c;
    c.l1 = read(_SC_LEVEL1_DCACHE_SIZE, 32 << 10, leastL1, mostL1);
    c.l2 = read(_SC_LEVEL2_CACHE_SIZE, 512 << 10, leastL2, mostL2);
    return c;
  }();
  return sizes;
}

Caches caches() noexcept {
  Caches c = reportedCaches();
  if (const long l1 = chosenL1.load(std::memory_order_relaxed); l1 > 0) c.l1 = l1;
  if (const long l2 = chosenL2.load(std::memory_order_relaxed); l2 > 0) c.l2 = l2;
  return c;
}

Caches setCaches(Caches sizes) noexcept {
  const Caches before = caches();
  chosenL1.store(sizes.l1 > 0 ? std::clamp(sizes.l1, leastL1, mostL1) : 0, std::memory_order_relaxed);
  chosenL2.store(sizes.l2 > 0 ? std::clamp(sizes.l2, leastL2, mostL2) : 0, std::memory_order_relaxed);
  return before;
}

}  // namespace platform::onnxrt::simd
