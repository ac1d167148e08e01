// Weight precision of the Canary recogniser's models.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class CanaryPrecision { int4, fp16, int8 };

inline constexpr std::array<CanaryPrecision, 3> allCanaryPrecisions{CanaryPrecision::int4, CanaryPrecision::fp16,
                                                                    CanaryPrecision::int8};

constexpr std::string_view rawValue(CanaryPrecision precision) noexcept {
  switch (precision) {
    case CanaryPrecision::int4: return "int4";
    case CanaryPrecision::fp16: return "fp16";
    case CanaryPrecision::int8: return "int8";
  }
  return "int4";
}

constexpr std::optional<CanaryPrecision> canaryPrecisionFromRawValue(std::string_view text) noexcept {
  for (auto precision : allCanaryPrecisions) {
    if (rawValue(precision) == text) return precision;
  }
  return std::nullopt;
}

}  // namespace dezerezizi
