// The two sizes of the Inflect model: micro and nano.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class InflectVariant { micro, nano };

namespace InflectVariants {

inline constexpr std::array<InflectVariant, 2> allCases{InflectVariant::micro, InflectVariant::nano};

// "micro", "nano".
std::string_view rawValue(InflectVariant variant) noexcept;
// Exactly "micro" or "nano"; none for any other text.
std::optional<InflectVariant> fromRawValue(std::string_view raw) noexcept;

}  // namespace InflectVariants

}  // namespace dezerezizi
