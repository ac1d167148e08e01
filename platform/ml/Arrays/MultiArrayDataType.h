// Element types of multi-arrays, with the public type codes callers see
// (and write into messages): float32 65568, float16 65552, float64 65600,
// int32 131104. A code is a kind bit (0x10000 floating, 0x20000 integer)
// plus the element width in bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

namespace platform::ml {

enum class MultiArrayDataType : std::int32_t {
  float16 = 0x10000 | 16,
  float32 = 0x10000 | 32,
  float64 = 0x10000 | 64,
  int32 = 0x20000 | 32,
};

// The public code (65568 for float32 and so on).
constexpr std::int32_t code(MultiArrayDataType type) noexcept { return static_cast<std::int32_t>(type); }
std::optional<MultiArrayDataType> dataTypeFromCode(std::int64_t code) noexcept;

constexpr std::size_t elementSize(MultiArrayDataType type) noexcept {
  return static_cast<std::size_t>(code(type) & 0xffff) / 8;
}
constexpr bool isFloating(MultiArrayDataType type) noexcept { return (code(type) & 0x10000) != 0; }

// "float16", "float32", "float64", "int32": the names model folders store.
std::string_view name(MultiArrayDataType type) noexcept;
std::optional<MultiArrayDataType> dataTypeFromName(std::string_view name) noexcept;

// The C++ element type of each data type; half precision is held as its
// 16-bit pattern.
template <class T>
constexpr MultiArrayDataType dataTypeOf() {
  if constexpr (std::is_same_v<T, float>) return MultiArrayDataType::float32;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return MultiArrayDataType::float16;
  else if constexpr (std::is_same_v<T, double>) return MultiArrayDataType::float64;
  else if constexpr (std::is_same_v<T, std::int32_t>) return MultiArrayDataType::int32;
  else static_assert(sizeof(T) == 0, "no multi-array element type");
}

}  // namespace platform::ml
