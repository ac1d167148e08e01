#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::mandarin {

namespace {

// Scalars that never join a neighbour into one cluster: printable ASCII and
// the CJK ideograph blocks.
bool standsAlone(char32_t scalar) noexcept {
  return (scalar >= 0x20 && scalar < 0x7F) || (scalar >= 0x3400 && scalar <= 0x9FFF) ||
         (scalar >= 0xF900 && scalar <= 0xFAFF) || (scalar >= 0x20000 && scalar <= 0x3FFFF);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < text.size(); ++scalars) {
    if (!standsAlone(platform::unicode::decodeNextLossy(text, at))) return languagetext::characters(text).size();
  }
  return scalars;
}

}  // namespace dezerezizi::mandarin
