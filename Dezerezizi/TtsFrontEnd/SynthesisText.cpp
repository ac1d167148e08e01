/*
 * Passes text through the text-normalisation table in use, and cuts a character list into index
 * ranges no longer than a given limit. The two services do not call each other. The rewrite falls
 * back to its input, while the splitter only reports ranges and leaves the characters with the
 * caller. Stored and looked-up break characters are brought to one canonical form, so they compare
 * as plain bytes.
 */
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"

#include <array>
#include <stdexcept>

#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
using FstLanguage = FstTextNormalizer::Language;

// Indexed by the enumerator's value, so the order must stay that of Language: hindi is 6 and gives
// "hi".
constexpr std::array<std::string_view, 7> fstLanguageCodes{"en", "zh", "ja", "fr", "es", "de", "hi"};
}  // namespace

std::string_view FstTextNormalizer::rawValue(FstLanguage language) noexcept {
  return fstLanguageCodes[static_cast<std::size_t>(language)];
}

std::optional<FstLanguage> FstTextNormalizer::languageFromRawValue(std::string_view code) noexcept {
  for (std::size_t i = 0; i < fstLanguageCodes.size(); ++i) {
    if (fstLanguageCodes[i] == code) return static_cast<FstLanguage>(i);
  }
  return std::nullopt;
}

std::string FstTextNormalizer::normalize(std::string_view text, FstLanguage language) {
  if (holdsNulByte(text)) return std::string(text);
  const auto& library = TextNormLibrary::current();
  // A string_view need not end in NUL, so the C call gets owned copies.
  const std::string input(text);
  const std::string code(rawValue(language));
  if (auto spoken = library.take(library.fstNormalize(input.c_str(), code.c_str()))) return std::move(*spoken);
  return input;
}

TtsCharacterSet::TtsCharacterSet(std::initializer_list<std::string_view> characters) {
  for (auto c : characters) members_.insert(ttstext::canonical(c));
}

bool TtsCharacterSet::contains(std::string_view character) const {
  if (members_.empty()) return false;
  // ASCII is its own NFC form, so the common case skips the normalisation.
  if (ttstext::isAscii(character)) return members_.find(std::string(character)) != members_.end();
  return members_.find(platform::unicode::normalizeNfc(character)) != members_.end();
}

const TtsCharacterSet& synthesisBreakCharacters() {
  static const TtsCharacterSet set{",", ".", ";", ":", "!", "?", "\u2026", "\u2014", "/"};
  return set;
}

namespace {
// Blank: the first scalar has the White_Space property.
bool isSplitBlank(const std::string& character) noexcept {
  if (character.empty()) return false;
  const auto c = static_cast<unsigned char>(character.front());
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return platform::unicode::isWhiteSpace(ttstext::firstScalar(character));
}

// Trimmable: every scalar is in the whitespace-and-newline set.
bool isSplitTrimmable(const std::string& character) noexcept {
  for (std::size_t at = 0; at < character.size();) {
    if (!platform::unicode::isWhitespaceOrNewline(platform::unicode::decodeNextLossy(character, at))) return false;
  }
  return true;
}
}  // namespace

// Works from the left, taking the last cut in each window. With "ab cd ef" and a limit of 5, the
// first window is "ab cd"; the blank at 2 sets cut to 3 and emits [0, 2), then the remaining five
// characters fit and give [3, 8).
std::vector<CharacterRange> splitSynthesisText(std::span<const std::string> characters, std::int64_t maxLength,
                                               const TtsCharacterSet& breakCharacters) {
  if (maxLength < 1) {
    throw std::invalid_argument("splitSynthesisText: maxLength must be at least 1, not " + std::to_string(maxLength));
  }
  std::vector<CharacterRange> pieces;
  const std::size_t n = characters.size();
  const auto emit = [&](std::size_t a, std::size_t b) {
    while (a < b && isSplitTrimmable(characters[a])) ++a;
    while (b > a && isSplitTrimmable(characters[b - 1])) --b;
    // A range of only whitespace shrinks to nothing and is dropped.
    if (a < b) pieces.push_back({a, b});
  };
  // Compared in 64 bits before narrowing: past this test maxLength is below n, so the cast to
  // size_t cannot lose bits.
  const auto limit = static_cast<std::uint64_t>(maxLength);
  if (n <= limit) {
    emit(0, n);
    return pieces;
  }
  const auto window = static_cast<std::size_t>(maxLength);
  const bool breaks = !breakCharacters.empty();
  std::size_t s = 0;
  while (s < n && isSplitBlank(characters[s])) ++s;
  while (n - s > window) {
    const std::size_t w = s + window;
    // Hard cut unless the scan finds a better place; either way cut lies past s, so the loop ends
    // even with a limit of 1.
    std::size_t cut = w;
    // The window's first character is never a cut candidate.
    for (std::size_t i = w - 1; i > s; --i) {
      if (isSplitBlank(characters[i]) || (breaks && breakCharacters.contains(characters[i]))) {
        cut = i + 1;
        break;
      }
    }
    emit(s, cut);
    while (cut < n && isSplitBlank(characters[cut])) ++cut;
    s = cut;
  }
  if (s < n) emit(s, n);
  return pieces;
}

}  // namespace dezerezizi
