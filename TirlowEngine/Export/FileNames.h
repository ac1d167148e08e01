// Turning user text (project titles, typed base names, speaker names) into
// file names that are safe on the volume and of bounded length. Lengths
// count UTF-8 bytes; texts are UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

struct FileNames {
  FileNames() = delete;

  static constexpr std::size_t baseNameLimit = 200;
  static constexpr std::size_t speakerFirstCut = 200;
  static constexpr std::size_t speakerTrackName = 96;
  static constexpr std::size_t speakerInFileName = 100;
  static constexpr std::size_t stemLimit = 240;
  static constexpr std::string_view fallback = "Untitled";

  // The text's scalars without controls, with "/" and ":" as "-".
  static std::vector<char32_t> keptScalars(std::string_view text);
  // Composed, controls dropped, trimmed, leading dots removed; may be empty.
  static std::string clean(std::string_view text);
  // Nothing but white space and line breaks (or nothing at all).
  static bool isBlank(std::string_view text);
  // At most `limit` UTF-8 bytes of whole characters, trimmed of spaces and
  // tabs when anything was cut.
  static std::string cut(std::string_view text, std::size_t limit);
  static std::string baseName(std::string_view title);
  static std::string editedName(std::string_view title);
  // Names for per-track files, distinct ignoring case.
  static std::vector<std::string> speakerNames(const std::vector<std::string>& names);
  // stem [" " number] [" – " speaker] "." extension.
  static std::string fileName(std::string_view base, const std::optional<std::string>& speaker,
                              ExportFormat format, std::optional<int> number = std::nullopt);
};

}  // namespace tirlow
