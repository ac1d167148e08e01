#include "Dezerezizi/ModelRegistry/PocketTtsModelPlacement.h"

#include <array>
#include <utility>

namespace dezerezizi {

namespace {

constexpr std::array<std::pair<PocketTtsModelPlacement, std::string_view>, 3> raws = {{
    {PocketTtsModelPlacement::gpu, "gpu"},
    {PocketTtsModelPlacement::ane, "ane"},
    {PocketTtsModelPlacement::aneState, "ane-state"},
}};

}  // namespace

std::string_view rawValue(PocketTtsModelPlacement placement) noexcept {
  return raws[static_cast<std::size_t>(placement)].second;
}

std::optional<PocketTtsModelPlacement> pocketTtsModelPlacementFromRawValue(std::string_view raw) noexcept {
  for (const auto& [placement, text] : raws) {
    if (text == raw) return placement;
  }
  return std::nullopt;
}

}  // namespace dezerezizi
