// Element types a tensor can hold. Float16 values are stored as 16-bit
// halves in tensors handed in and out, and computed as float32 inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::onnxrt {

// int8 and uint8 hold quantized values; only the quantized operators
// compute with them.
enum class DataType : std::uint8_t { float32, float16, int32, int64, boolean, int8, uint8 };

std::string_view name(DataType type) noexcept;
std::size_t elementSize(DataType type) noexcept;

// The type a value of `type` has inside a running graph: float16 is
// widened to float32, everything else is kept.
constexpr DataType storageType(DataType type) noexcept {
  return type == DataType::float16 ? DataType::float32 : type;
}

constexpr bool isFloating(DataType type) noexcept {
  return type == DataType::float32 || type == DataType::float16;
}

// ONNX TensorProto element-type codes.
std::optional<DataType> dataTypeFromOnnx(int code) noexcept;
int onnxCode(DataType type) noexcept;
std::string_view onnxTypeName(int code) noexcept;

// IEEE half precision, round to nearest even.
std::uint16_t floatToHalf(float value) noexcept;
float halfToFloat(std::uint16_t bits) noexcept;
// halfToFloat over `count` values (with the processor's conversion
// instructions where it has them: the same values).
void halvesToFloats(const std::uint16_t* in, float* out, std::int64_t count) noexcept;
// floatToHalf over `count` values (the processor's conversion where it has
// one: the same halves, NaN included).
void floatsToHalves(const float* in, std::uint16_t* out, std::int64_t count) noexcept;
// Rounds a float to the nearest half and back.
inline float roundToHalf(float value) noexcept { return halfToFloat(floatToHalf(value)); }
// roundToHalf over `count` values (the processor's conversions where it has
// them: the same floats, NaN included); `out` may be `in`.
void roundToHalves(const float* in, float* out, std::int64_t count) noexcept;

}  // namespace platform::onnxrt
