// How much speech one Chatterbox Nano synthesis may produce: the flow and
// vocoder bundles of the standard capacity take 500 speech tokens (20 s),
// those of the extended capacity 1000 (40 s).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace dezerezizi {

enum class ChatterboxNanoOutputCapacity { standard, extended };

namespace ChatterboxNanoOutputCapacities {
inline constexpr std::array<ChatterboxNanoOutputCapacity, 2> allCases{ChatterboxNanoOutputCapacity::standard,
                                                                      ChatterboxNanoOutputCapacity::extended};
}

// "standard", "extended".
std::string_view rawValue(ChatterboxNanoOutputCapacity capacity) noexcept;
// Exact raw values only.
std::optional<ChatterboxNanoOutputCapacity> chatterboxNanoOutputCapacity(std::string_view raw) noexcept;

int flowTokens(ChatterboxNanoOutputCapacity capacity) noexcept;
int vocoderFrames(ChatterboxNanoOutputCapacity capacity) noexcept;
std::string_view flowModel(ChatterboxNanoOutputCapacity capacity) noexcept;
std::string_view vocoderModel(ChatterboxNanoOutputCapacity capacity) noexcept;
// max(flowTokens − prompt tokens − 3, 0): the speech tokens a synthesis may
// generate with a voice of that many prompt tokens.
std::int64_t maxSpeechTokens(ChatterboxNanoOutputCapacity capacity, std::int64_t promptTokenCount) noexcept;

}  // namespace dezerezizi
