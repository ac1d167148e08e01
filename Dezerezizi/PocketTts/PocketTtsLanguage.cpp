/*
 * Maps each language to the row of a constant table and answers lookups for its raw name, pack
 * folder and layer count from there. The reverse lookup scans the same rows, so a raw name
 * converts both ways without a second list. Temperature and encoder choice are decided by
 * comparing the enum value instead.
 */
#include "Dezerezizi/PocketTts/PocketTtsLanguage.h"

namespace dezerezizi {

namespace {

struct LanguageRow {
  std::string_view raw;
  std::string_view packFolder;
  int layers;
};

// In case order.
constexpr std::array<LanguageRow, 11> rows = {{
    {"english", "v2.1/english_2026-10", 6},
    {"english_2026-04", "v2.1/english", 6},
    {"french_24l", "v2.1/french_24l", 24},
    {"german", "v2.1/german", 6},
    {"german_24l", "v2.1/german_24l", 24},
    {"italian", "v2.1/italian", 6},
    {"italian_24l", "v2.1/italian_24l", 24},
    {"portuguese", "v2.1/portuguese", 6},
    {"portuguese_24l", "v2.1/portuguese_24l", 24},
    {"spanish", "v2.1/spanish", 6},
    {"spanish_24l", "v2.1/spanish_24l", 24},
}};

// The enum's numeric value is the index, so rows must stay in enumerator order: german is 3 and
// finds the fourth row. The access is unchecked, so the argument must be a declared enumerator.
const LanguageRow& row(PocketTtsLanguage language) noexcept { return rows[static_cast<std::size_t>(language)]; }

}  // namespace

std::string_view rawValue(PocketTtsLanguage language) noexcept { return row(language).raw; }

std::optional<PocketTtsLanguage> pocketTtsLanguageFromRawValue(std::string_view raw) noexcept {
  for (const auto language : allPocketTtsLanguages) {
    if (row(language).raw == raw) return language;
  }
  return std::nullopt;
}

std::string_view packSubdirectory(PocketTtsLanguage language) noexcept { return row(language).packFolder; }

int layerCount(PocketTtsLanguage language) noexcept { return row(language).layers; }

float defaultTemperature(PocketTtsLanguage language) noexcept {
  return language == PocketTtsLanguage::english ? 0.3f : 0.7f;
}

bool usesPackLocalMimiEncoder(PocketTtsLanguage language) noexcept {
  return language != PocketTtsLanguage::english && language != PocketTtsLanguage::english2026Apr;
}

}  // namespace dezerezizi
