// The formats an export writes. The raw value is also the extension of the
// format's files.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

enum class ExportFormat { wav, m4a, flac, mp3 };

inline constexpr std::array<ExportFormat, 4> allExportFormats = {ExportFormat::wav, ExportFormat::m4a,
                                                                 ExportFormat::flac, ExportFormat::mp3};

// "wav", "m4a", "flac", "mp3".
std::string_view rawValue(ExportFormat format);
// Exactly one of the four lower-case raw values.
std::optional<ExportFormat> exportFormatFromRawValue(std::string_view text);
// M4A and MP3: the loudness search measures their decoded files.
bool isLossy(ExportFormat format);

}  // namespace tirlow

template <>
struct platform::json::Codec<tirlow::ExportFormat> {
  static Value encode(tirlow::ExportFormat format, const Encoder& encoder);
  static tirlow::ExportFormat decode(const Decoder& decoder);
};

template <>
struct std::hash<tirlow::ExportFormat> {
  std::size_t operator()(tirlow::ExportFormat format) const noexcept {
    return std::hash<std::string_view>{}(tirlow::rawValue(format));
  }
};
