// The Kokoro asset generation a manager or store is made for: the
// seven-stage legacy models or the v3 pipeline. Chosen once, never switched.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class KokoroAneVersion { legacy, v3 };

inline constexpr std::array<KokoroAneVersion, 2> allKokoroAneVersions = {KokoroAneVersion::legacy,
                                                                         KokoroAneVersion::v3};

constexpr std::string_view rawValue(KokoroAneVersion version) noexcept {
  return version == KokoroAneVersion::v3 ? "v3" : "legacy";
}

// Exactly "legacy" and "v3".
constexpr std::optional<KokoroAneVersion> kokoroAneVersionFromRawValue(std::string_view raw) noexcept {
  for (const KokoroAneVersion version : allKokoroAneVersions) {
    if (rawValue(version) == raw) return version;
  }
  return std::nullopt;
}

}  // namespace dezerezizi
