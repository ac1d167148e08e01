#include "platform/onnxrt/Core/DataType.h"

#include <cpuid.h>
#include <immintrin.h>

#include <bit>
#include <cstring>

namespace platform::onnxrt {

std::string_view name(DataType type) noexcept {
  switch (type) {
    case DataType::float32: return "f32";
    case DataType::float16: return "f16";
    case DataType::int32: return "i32";
    case DataType::int64: return "i64";
    case DataType::boolean: return "bool";
    case DataType::int8: return "i8";
    case DataType::uint8: return "u8";
  }
  return "?";
}

std::size_t elementSize(DataType type) noexcept {
  switch (type) {
    case DataType::float32: return 4;
    case DataType::float16: return 2;
    case DataType::int32: return 4;
    case DataType::int64: return 8;
    case DataType::boolean: return 1;
    case DataType::int8: return 1;
    case DataType::uint8: return 1;
  }
  return 1;
}

std::optional<DataType> dataTypeFromOnnx(int code) noexcept {
  switch (code) {
    case 1: return DataType::float32;
    case 2: return DataType::uint8;
    case 3: return DataType::int8;
    case 6: return DataType::int32;
    case 7: return DataType::int64;
    case 9: return DataType::boolean;
    case 10: return DataType::float16;
    default: return std::nullopt;
  }
}

int onnxCode(DataType type) noexcept {
  switch (type) {
    case DataType::float32: return 1;
    case DataType::float16: return 10;
    case DataType::int32: return 6;
    case DataType::int64: return 7;
    case DataType::boolean: return 9;
    case DataType::int8: return 3;
    case DataType::uint8: return 2;
  }
  return 0;
}

std::string_view onnxTypeName(int code) noexcept {
  static constexpr std::string_view names[] = {
      "undefined", "float", "uint8", "int8", "uint16", "int16", "int32", "int64", "string",
      "bool", "float16", "double", "uint32", "uint64", "complex64", "complex128", "bfloat16"};
  if (code >= 0 && code < static_cast<int>(std::size(names))) return names[code];
  return "unknown";
}

std::uint16_t floatToHalf(float value) noexcept {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  if (magnitude >= 0x7f800000u) {
    // Infinity stays infinity; NaN keeps a quiet payload bit.
    return static_cast<std::uint16_t>(sign | 0x7c00u | (magnitude > 0x7f800000u ? 0x200u : 0u));
  }
  if (magnitude >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // overflow
  if (magnitude < 0x38800000u) {
    // Subnormal half or zero: shift the mantissa with the implicit bit in,
    // rounding to nearest even.
    if (magnitude < 0x33000000u) return static_cast<std::uint16_t>(sign);
    const std::uint32_t exponent = magnitude >> 23;
    const std::uint32_t mantissa = (magnitude & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126u - exponent;  // 14..24
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1u);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = ((magnitude - 0x38000000u) >> 13);
  const std::uint32_t rest = magnitude & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

float halfToFloat(std::uint16_t h) noexcept {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1fu;
  std::uint32_t mantissa = h & 0x3ffu;
  std::uint32_t bits;
  if (exponent == 0) {
    if (mantissa == 0) {
      bits = sign;
    } else {
      int e = -1;
      do {
        ++e;
        mantissa <<= 1;
      } while ((mantissa & 0x400u) == 0);
      bits = sign | ((112u - static_cast<std::uint32_t>(e)) << 23) | ((mantissa & 0x3ffu) << 13);
    }
  } else if (exponent == 31) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else {
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  }
  return std::bit_cast<float>(bits);
}

namespace {

// The processor's half-precision conversions (CPUID leaf 1, ECX bit 29),
// asked directly: not every compiler's feature test knows them by name.
bool cpuHasF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ecx & bit_F16C) != 0;
}

__attribute__((target("avx,f16c"))) void halvesToFloatsF16c(const std::uint16_t* in, float* out,
                                                            std::int64_t count) noexcept {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(h));
  }
  for (; i < count; ++i) out[i] = halfToFloat(in[i]);
}

// Round to nearest even, as floatToHalf does; NaN lanes are written again
// by it, as the instruction keeps payload bits that floatToHalf drops.
__attribute__((target("avx,f16c"))) void floatsToHalvesF16c(const float* in, std::uint16_t* out,
                                                            std::int64_t count) noexcept {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 f = _mm256_loadu_ps(in + i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(f, _MM_FROUND_TO_NEAREST_INT));
    const int nan = _mm256_movemask_ps(_mm256_cmp_ps(f, f, _CMP_UNORD_Q));
    if (nan != 0) {
      for (int lane = 0; lane < 8; ++lane) {
        if (nan & (1 << lane)) out[i + lane] = floatToHalf(in[i + lane]);
      }
    }
  }
  for (; i < count; ++i) out[i] = floatToHalf(in[i]);
}

__attribute__((target("avx,f16c"))) void roundToHalvesF16c(const float* in, float* out, std::int64_t count) noexcept {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 f = _mm256_loadu_ps(in + i);
    const int nan = _mm256_movemask_ps(_mm256_cmp_ps(f, f, _CMP_UNORD_Q));
    _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm256_cvtps_ph(f, _MM_FROUND_TO_NEAREST_INT)));
    if (nan != 0) {
      for (int lane = 0; lane < 8; ++lane) {
        if (nan & (1 << lane)) out[i + lane] = roundToHalf(in[i + lane]);
      }
    }
  }
  for (; i < count; ++i) out[i] = roundToHalf(in[i]);
}

}  // namespace

void floatsToHalves(const float* in, std::uint16_t* out, std::int64_t count) noexcept {
  static const bool f16c = cpuHasF16c() && __builtin_cpu_supports("avx");
  if (f16c) {
    floatsToHalvesF16c(in, out, count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = floatToHalf(in[i]);
}

void roundToHalves(const float* in, float* out, std::int64_t count) noexcept {
  static const bool f16c = cpuHasF16c() && __builtin_cpu_supports("avx");
  if (f16c) {
    roundToHalvesF16c(in, out, count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = roundToHalf(in[i]);
}

void halvesToFloats(const std::uint16_t* in, float* out, std::int64_t count) noexcept {
  static const bool f16c = cpuHasF16c() && __builtin_cpu_supports("avx");
  if (f16c) {
    halvesToFloatsF16c(in, out, count);
    return;
  }
  for (std::int64_t i = 0; i < count; ++i) out[i] = halfToFloat(in[i]);
}

}  // namespace platform::onnxrt
