// The precision of the vocoder model the store loads.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dezerezizi {

// The enumerators, the array and the text mapping must be extended together, because parsing tries
// only the values in the array.
enum class KokoroAneVocoderPrecision { float16, float32 };

inline constexpr std::array<KokoroAneVocoderPrecision, 2> allKokoroAneVocoderPrecisions = {
    KokoroAneVocoderPrecision::float16, KokoroAneVocoderPrecision::float32};

// Anything but float32 reads as "float16", so a new enumerator needs its own case.
constexpr std::string_view rawValue(KokoroAneVocoderPrecision precision) noexcept {
  return precision == KokoroAneVocoderPrecision::float32 ? "float32" : "float16";
}

// The match is exact and case-sensitive: "Float16" gives nullopt.
constexpr std::optional<KokoroAneVocoderPrecision> kokoroAneVocoderPrecisionFromRawValue(
    std::string_view raw) noexcept {
  for (const KokoroAneVocoderPrecision precision : allKokoroAneVocoderPrecisions) {
    if (rawValue(precision) == raw) return precision;
  }
  return std::nullopt;
}

}  // namespace dezerezizi
