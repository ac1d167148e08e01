// English text prepared for the English synthesis engines: Roman-numeral
// list markers become number words, the text-normalisation library writes
// the text in its spoken form, and when the library changes nothing, seven
// rewrites of our own read out times, decades, decimals, ordinals, numbers
// with leading zeros, years and plain numbers.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace dezerezizi {

struct EnglishTextNormalizer {
  // Never fails: a rule that cannot give a clean reading leaves its match.
  static std::string normalize(std::string_view text);

  // The words the engines' English phonemisers spell letter by letter:
  // "AI" and "US".
  static const std::set<std::string, std::less<>>& letterNameOverrideWords();
};

}  // namespace dezerezizi
