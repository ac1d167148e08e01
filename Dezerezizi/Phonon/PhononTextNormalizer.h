// Written text made speakable for the small Phonon synthesis model:
// typographic quotes and dashes to ASCII, accents beyond Latin-1 folded,
// symbols, Greek letters, ratings, degrees and exponents spoken, emoji
// dropped, whitespace collapsed; then the token pass (PhononTextRewriter).
// Pure: any number of calls may run at once on any threads.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace dezerezizi {

class PhononTextNormalizer {
 public:
  PhononTextNormalizer() = delete;

  // UTF-8 in (invalid bytes read as U+FFFD), valid UTF-8 out. Never fails;
  // empty or all-whitespace input gives "".
  static std::string normalize(std::string_view text);

  // Precomposed Latin letters beyond the kept Latin-1 ones, to their base
  // ASCII letter; built once from the canonical decompositions.
  static const std::unordered_map<char32_t, char32_t>& latinFolding();
};

}  // namespace dezerezizi
