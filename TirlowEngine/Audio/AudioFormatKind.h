// The source formats the engine accepts. The file extension decides alone;
// contents are not sniffed.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

enum class AudioFormatKind { wav, aiff, caf, mp3, m4a, flac };

inline constexpr std::array<AudioFormatKind, 6> allAudioFormatKinds = {
    AudioFormatKind::wav, AudioFormatKind::aiff, AudioFormatKind::caf,
    AudioFormatKind::mp3, AudioFormatKind::m4a,  AudioFormatKind::flac};

// "wav", "aiff", "caf", "mp3", "m4a", "flac".
std::string_view rawValue(AudioFormatKind kind);
// Exactly one of the six raw values, case-sensitive.
std::optional<AudioFormatKind> audioFormatKindFromRawValue(std::string_view text);
// The extension lower-cased; "aif" and "aac" are accepted as aiff and m4a.
std::optional<AudioFormatKind> audioFormatKindFromExtension(std::string_view extension);

}  // namespace tirlow

template <>
struct platform::json::Codec<tirlow::AudioFormatKind> {
  static Value encode(tirlow::AudioFormatKind kind, const Encoder& encoder);
  static tirlow::AudioFormatKind decode(const Decoder& decoder);
};

template <>
struct std::hash<tirlow::AudioFormatKind> {
  std::size_t operator()(tirlow::AudioFormatKind kind) const noexcept {
    return std::hash<std::string_view>{}(tirlow::rawValue(kind));
  }
};
