/*
 * Gives text in NFC, running the normaliser only when a single scan cannot prove the text normal
 * already.
 */
#include "Dezerezizi/TtsFrontEnd/NfcKey.h"

#include <cstdint>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

bool isQuickNfc(std::string_view text) noexcept {
  std::uint8_t lastClass = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      lastClass = 0;
      ++at;
      continue;
    }
    const char32_t scalar = platform::unicode::decodeNext(text, at);
    if (platform::unicode::nfcQuickCheck(scalar) != platform::unicode::QuickCheck::yes) return false;
    const std::uint8_t combiningClass = platform::unicode::canonicalCombiningClass(scalar);
    // Marks must not fall in class: two that each pass the quick check, of classes 232 then 220,
    // still need swapping. Class 0 starts a new run.
    if (combiningClass != 0 && lastClass > combiningClass) return false;
    lastClass = combiningClass;
  }
  return true;
}

std::string nfcKey(std::string_view text) {
  if (isQuickNfc(text)) return std::string(text);
  return platform::unicode::normalizeNfc(text);
}

}  // namespace dezerezizi
