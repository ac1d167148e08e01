#include "TirlowEngine/Export/ExportFormat.h"

#include <string>

namespace tirlow {

std::string_view rawValue(ExportFormat format) {
  switch (format) {
    case ExportFormat::wav: return "wav";
    case ExportFormat::m4a: return "m4a";
    case ExportFormat::flac: return "flac";
    case ExportFormat::mp3: return "mp3";
  }
  return "wav";
}

std::optional<ExportFormat> exportFormatFromRawValue(std::string_view text) {
  for (const auto format : allExportFormats) {
    if (rawValue(format) == text) return format;
  }
  return std::nullopt;
}

bool isLossy(ExportFormat format) { return format == ExportFormat::m4a || format == ExportFormat::mp3; }

}  // namespace tirlow

namespace platform::json {

Value Codec<tirlow::ExportFormat>::encode(tirlow::ExportFormat format, const Encoder&) {
  return Value(std::string(tirlow::rawValue(format)));
}

tirlow::ExportFormat Codec<tirlow::ExportFormat>::decode(const Decoder& decoder) {
  const auto text = decoder.decode<std::string>();
  if (const auto format = tirlow::exportFormatFromRawValue(text)) return *format;
  decoder.fail(DecodingError::Kind::dataCorrupted, "unknown export format \"" + text + "\"");
}

}  // namespace platform::json
