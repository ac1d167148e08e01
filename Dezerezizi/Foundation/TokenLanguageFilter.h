// Keeps the multilingual recogniser's output in one language's script: the
// languages and their scripts, character tests per script, and the choice of
// the best fitting token from a top-k list.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "Dezerezizi/Foundation/ASRConstants.h"

namespace dezerezizi {

enum class Script { latin, cyrillic, greek };

enum class Language {
  english, spanish, french, german, italian, portuguese, romanian, dutch, danish, swedish,
  finnish, hungarian, estonian, latvian, lithuanian, maltese, polish, czech, slovak, slovenian,
  croatian, bosnian, russian, ukrainian, belarusian, bulgarian, serbian, greek,
};

// All languages in their fixed order.
const std::array<Language, 28>& allLanguages();
// Two-letter code ("en" ... "el") and back; other texts give no language.
std::string_view code(Language language);
std::optional<Language> languageFromCode(std::string_view code);
Script script(Language language);

struct TokenChoice {
  int tokenId = 0;
  float probability = 0;
  bool operator==(const TokenChoice&) const = default;
};

struct TokenLanguageFilter {
  // True at the first Unicode scalar that does not fit the script; false for
  // empty text. Currency symbols fit every script.
  static bool hasNonLatinCharacter(std::string_view text);
  static bool hasNonCyrillicCharacter(std::string_view text);
  static bool hasNonGreekCharacter(std::string_view text);

  // Word markers are ignored; a text of markers only fits every script.
  static bool isCompatible(std::string_view tokenText, Script script);

  // The fitting token with the highest logit (the first of equal ones) and
  // its softmax probability over all n logits; none when nothing fits.
  static std::optional<TokenChoice> filterTopK(std::span<const int> topKIds, std::span<const float> topKLogits,
                                               const Vocabulary& vocabulary, Script script);
};

}  // namespace dezerezizi
