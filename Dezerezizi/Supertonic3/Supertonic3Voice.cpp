/*
 * Maps the preset voices to and from their raw names and builds the path of each style file.
 * Lookups go through two parallel tables, which must stay in step with the Case enum.
 */
#include "Dezerezizi/Supertonic3/Supertonic3Voice.h"

#include <array>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
constexpr std::array<Supertonic3Voice, 10> voiceCases{
    Supertonic3Voice::f1, Supertonic3Voice::f2, Supertonic3Voice::f3, Supertonic3Voice::f4, Supertonic3Voice::f5,
    Supertonic3Voice::m1, Supertonic3Voice::m2, Supertonic3Voice::m3, Supertonic3Voice::m4, Supertonic3Voice::m5};
// Entry i names voiceCases[i], and rawValue indexes this table directly with the enum value, so a
// new voice must take the same position in all three lists.
constexpr std::array<std::string_view, 10> voiceRawValues{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
}  // namespace

std::span<const Supertonic3Voice> Supertonic3Voice::allCases() noexcept { return voiceCases; }

std::optional<Supertonic3Voice> Supertonic3Voice::fromRawValue(std::string_view rawValue) noexcept {
  for (std::size_t i = 0; i < voiceRawValues.size(); ++i) {
    if (voiceRawValues[i] == rawValue) return voiceCases[i];
  }
  return std::nullopt;
}

// Only the argument's case is forgiven: " m3" with a space still finds nothing.
std::optional<Supertonic3Voice> Supertonic3Voice::named(std::string_view name) {
  return fromRawValue(platform::unicode::toUpper(name));
}

std::string_view Supertonic3Voice::rawValue() const noexcept { return voiceRawValues[value_]; }

std::string Supertonic3Voice::relativePath() const { return "voice_styles/" + std::string(rawValue()) + ".json"; }

}  // namespace dezerezizi
