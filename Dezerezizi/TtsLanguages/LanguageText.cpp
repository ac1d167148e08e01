/*
 * Each helper tries a cheap scan over the text first and hands the whole text to the general
 * Unicode routine as soon as the scan meets something it can't settle. Work done up to that point
 * is thrown away, never merged with the general result.
 */
#include "Dezerezizi/TtsLanguages/LanguageText.h"

#include "Dezerezizi/TtsFrontEnd/NfcKey.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::languagetext {

namespace unicode = platform::unicode;

std::string lowered(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    if (scalar >= 0x100 || scalar == unicode::replacementCharacter) return unicode::toLower(text);
    // In these ranges the small letter lies 0x20 above the capital: É U+00C9 gives é U+00E9.
    // U+00D7, the multiplication sign, sits among the capitals but has no case.
    if ((scalar >= U'A' && scalar <= U'Z') || (scalar >= 0xC0 && scalar <= 0xDE && scalar != 0xD7)) {
      unicode::appendUtf8(out, scalar + 0x20);
    } else {
      out.append(text, start, at - start);
    }
  }
  return out;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t scalar = unicode::decodeNextLossy(text, at);
    // Controls, the soft hyphen and combining marks take part in cluster
    // rules; everything else below U+0300 stands alone.
    const bool alone = (scalar >= 0x20 && scalar < 0x7F) || (scalar >= 0xA0 && scalar < 0x300 && scalar != 0xAD);
    if (!alone) return ttstext::characters(text);
    // The pieces are views into the caller's text, which must outlive them.
    out.push_back(text.substr(start, at - start));
  }
  return out;
}

std::string composed(std::string_view text) {
  if (isQuickNfc(text) && unicode::isValidUtf8(text)) return std::string(text);
  return ttstext::canonical(text);
}

bool mayEqualUpperCase(std::string_view text) noexcept {
  for (const char c : text) {
    // Bytes of multi-byte UTF-8 are 0x80 or more and can't match here. "é" therefore gives true
    // although its capital differs.
    if (c >= 'a' && c <= 'z') return false;
  }
  return true;
}

}  // namespace dezerezizi::languagetext
