// Two services used before synthesis text becomes phonemes or tokens: the
// written-to-spoken rewrite of the text-normalisation library for one of
// seven languages, and cutting long text into pieces that fit one pass of
// a synthesis model.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dezerezizi {

struct FstTextNormalizer {
  // Raw values are the library's two-letter codes.
  enum class Language { english, mandarin, japanese, french, spanish, german, hindi };

  // "en", "zh", "ja", "fr", "es", "de", "hi".
  static std::string_view rawValue(Language language) noexcept;
  // Exact match of a code; else none.
  static std::optional<Language> languageFromRawValue(std::string_view code) noexcept;

  // The library's spoken form of the text; the text unchanged when the
  // library gives none (or when a NUL byte would cut the text short there).
  static std::string normalize(std::string_view text, Language language);
};

// A set of characters (extended grapheme clusters) compared under canonical
// equivalence.
class TtsCharacterSet {
 public:
  TtsCharacterSet(std::initializer_list<std::string_view> characters);
  bool contains(std::string_view character) const;
  bool empty() const noexcept { return members_.empty(); }

 private:
  std::unordered_set<std::string> members_;  // in NFC
};

// The nine characters after which a piece may end: , . ; : ! ? … — /
const TtsCharacterSet& synthesisBreakCharacters();

// A half-open range [start, end) of indexes into a character list.
struct CharacterRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const CharacterRange&) const = default;
};

// Cuts a text given as its characters into pieces of at most `maxLength`
// characters, each ending after the last blank (White_Space) or break
// character of its window where there is one, else hard-cut; pieces are
// trimmed of whitespace and newlines and never empty. Throws
// std::invalid_argument when maxLength is below 1.
std::vector<CharacterRange> splitSynthesisText(std::span<const std::string> characters, std::int64_t maxLength,
                                               const TtsCharacterSet& breakCharacters);

}  // namespace dezerezizi
