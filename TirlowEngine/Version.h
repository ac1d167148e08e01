#pragma once

#include <string_view>

namespace tirlow {
// The engine's own version; the project document reports the same text.
inline constexpr std::string_view engineVersion = "1.0.2";
}  // namespace tirlow
