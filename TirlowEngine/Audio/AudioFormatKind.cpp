#include "TirlowEngine/Audio/AudioFormatKind.h"

#include <string>

namespace tirlow {

std::string_view rawValue(AudioFormatKind kind) {
  switch (kind) {
    case AudioFormatKind::wav: return "wav";
    case AudioFormatKind::aiff: return "aiff";
    case AudioFormatKind::caf: return "caf";
    case AudioFormatKind::mp3: return "mp3";
    case AudioFormatKind::m4a: return "m4a";
    case AudioFormatKind::flac: return "flac";
  }
  return "wav";
}

std::optional<AudioFormatKind> audioFormatKindFromRawValue(std::string_view text) {
  for (const auto kind : allAudioFormatKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

std::optional<AudioFormatKind> audioFormatKindFromExtension(std::string_view extension) {
  std::string lower(extension);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "aif") return AudioFormatKind::aiff;
  if (lower == "aac") return AudioFormatKind::m4a;
  return audioFormatKindFromRawValue(lower);
}

}  // namespace tirlow

namespace platform::json {

Value Codec<tirlow::AudioFormatKind>::encode(tirlow::AudioFormatKind kind, const Encoder&) {
  return Value(std::string(tirlow::rawValue(kind)));
}

tirlow::AudioFormatKind Codec<tirlow::AudioFormatKind>::decode(const Decoder& decoder) {
  const auto text = decoder.decode<std::string>();
  if (const auto kind = tirlow::audioFormatKindFromRawValue(text)) return *kind;
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown audio format \"" + text + "\"");
}

}  // namespace platform::json
