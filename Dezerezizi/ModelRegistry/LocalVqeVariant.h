// Versions of the LocalVQE speech enhancer's models.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

// The two enumerators convert to text and back: rawValue switches on the value, while the reverse
// lookup walks allLocalVqeVariants, so a new variant needs an entry in both.
enum class LocalVqeVariant { v13, v12 };

inline constexpr std::array<LocalVqeVariant, 2> allLocalVqeVariants{LocalVqeVariant::v13, LocalVqeVariant::v12};

constexpr std::string_view rawValue(LocalVqeVariant variant) noexcept {
  switch (variant) {
    case LocalVqeVariant::v13: return "v1.3";
    case LocalVqeVariant::v12: return "v1.2";
  }
  return "v1.3";
}

constexpr std::optional<LocalVqeVariant> localVqeVariantFromRawValue(std::string_view text) noexcept {
  for (auto variant : allLocalVqeVariants) {
    if (rawValue(variant) == text) return variant;
  }
  // The match is exact, so "1.3" or "V1.3" ends up here.
  return std::nullopt;
}

}  // namespace dezerezizi
