/*
 * Cuts text into characters and brings keys to NFC, with a fast path by scalar range in front of
 * the general routines. The text functions decode scalar by scalar and, at the first one outside
 * their range list, give the whole text to the cluster or normalisation code. There are two range
 * lists because standing alone as a cluster and being left unchanged by NFC are separate
 * properties.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"

#include "Dezerezizi/TtsLanguages/LanguageText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::mandarin {

namespace {

// Scalars that never join a neighbour into one cluster: printable ASCII and
// the CJK ideograph blocks.
bool standsAlone(char32_t scalar) noexcept {
  return (scalar >= 0x20 && scalar < 0x7F) || (scalar >= 0x3105 && scalar <= 0x312F) ||
         (scalar >= 0x3400 && scalar <= 0x9FFF) || (scalar >= 0xF900 && scalar <= 0xFAFF) ||
         (scalar >= 0x20000 && scalar <= 0x3FFFF);
}

// Starters that NFC leaves alone and that compose with nothing before them.
bool isStableStarter(char32_t scalar) noexcept {
  // The compatibility ideographs from U+F900 are not listed, though they stand alone as clusters,
  // because NFC replaces many of them with unified ideographs.
  return scalar < 0x80 || (scalar >= 0x3105 && scalar <= 0x312F) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
         (scalar >= 0x4E00 && scalar <= 0x9FFF);
}

}  // namespace

bool isCertainlyNfc(std::string_view text) noexcept {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    // The whole text is checked, not just the rest: in "e" followed by U+0301 the "e" has already
    // passed, yet the pair composes to one scalar.
    if (!isStableStarter(platform::unicode::decodeNext(text, at))) return isQuickNfc(text);
  }
  return true;
}

std::string canonicalKey(std::string_view text) {
  if (isCertainlyNfc(text)) return std::string(text);
  return nfcKey(text);
}

bool isWhiteSpace(char32_t scalar) noexcept {
  if (scalar < 0x80) return scalar == U' ' || (scalar >= U'\t' && scalar <= U'\r');
  if (scalar >= 0x3400 && scalar <= 0x9FFF) return false;
  return platform::unicode::isWhiteSpace(scalar);
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  out.reserve(text.size() / 2);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // The pieces gathered so far are dropped, since a combining mark here would belong to the
    // character before it.
    if (!standsAlone(platform::unicode::decodeNextLossy(text, at))) return languagetext::characters(text);
    out.push_back(text.substr(start, at - start));
  }
  return out;
}

std::size_t characterCount(std::string_view text) {
  std::size_t scalars = 0;
  for (std::size_t at = 0; at < text.size(); ++scalars) {
    if (!standsAlone(platform::unicode::decodeNextLossy(text, at))) return languagetext::characters(text).size();
  }
  return scalars;
}

}  // namespace dezerezizi::mandarin
