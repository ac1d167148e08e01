// Where the PocketTTS models run.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class PocketTtsModelPlacement { gpu, ane, aneState };

// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement) noexcept;
// Exact bytes only: "ane_state" gives none.
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw) noexcept;

}  // namespace dezerezizi

template <>
struct std::hash<dezerezizi::PocketTtsModelPlacement> {
  std::size_t operator()(dezerezizi::PocketTtsModelPlacement placement) const noexcept {
    return std::hash<std::string_view>{}(dezerezizi::rawValue(placement));
  }
};
