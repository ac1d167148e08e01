// The vector instruction sets kernels choose from at run time. Kernels use
// the widest the processor has; tests and benchmarks may lower the level to
// compare the vector kernels with the scalar ones.
#pragma once

namespace platform::onnxrt::simd {

enum class Level : int { scalar = 0, avx2 = 1, avx512 = 2 };

// The widest level the processor (and its operating system) supports:
// avx2 means AVX2 with FMA; avx512 means AVX-512 F, BW, DQ and VL.
Level supported() noexcept;
// The level kernels use now.
Level level() noexcept;
// Sets the level kernels use, clamped to supported(); returns the previous one.
Level setLevel(Level level) noexcept;
// Whether the processor has AVX-512 VNNI (8-bit dot products) or AVX-VNNI.
bool hasVnni512() noexcept;
// Whether the processor has AVX-512 BF16 (bfloat16 dot products).
bool hasBf16512() noexcept;
// Whether it has AVX2 and the half-precision conversions (F16C).
bool hasF16c() noexcept;

// The data caches of one core, in bytes, as the processor reports them (a
// common size where it reports none). Kernels size their blocks by them
// when they are planned or packed.
struct Caches {
  long l1 = 0, l2 = 0;
};
Caches caches() noexcept;
// The sizes as the processor reports them, whatever setCaches says.
Caches reportedCaches() noexcept;
// Sets the sizes kernels size their blocks by (tests and benchmarks: the
// sizes of other processors), clamped to what kernels can use; a size of
// 0 keeps the reported one. Returns the previous sizes.
Caches setCaches(Caches sizes) noexcept;

// Sets cache sizes for the scope of the object (tests, benchmarks).
class ScopedCaches {
 public:
  explicit ScopedCaches(Caches sizes) noexcept : previous_(setCaches(sizes)) {}
  ~ScopedCaches() { setCaches(previous_); }
  ScopedCaches(const ScopedCaches&) = delete;
  ScopedCaches& operator=(const ScopedCaches&) = delete;

 private:
  Caches previous_;
};

// Sets a level for the scope of the object (tests, benchmarks).
class ScopedLevel {
 public:
  explicit ScopedLevel(Level level) noexcept : previous_(setLevel(level)) {}
  ~ScopedLevel() { setLevel(previous_); }
  ScopedLevel(const ScopedLevel&) = delete;
  ScopedLevel& operator=(const ScopedLevel&) = delete;

 private:
  Level previous_;
};

}  // namespace platform::onnxrt::simd
