// The English text preparation of the LuxTts front end: typographic and
// full-width punctuation to ASCII, common abbreviations to words, and
// numbers, currency, fractions, decimals, percentages and ordinals to words.
// Everything is pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dezerezizi::LuxTtsEnglishNormalizer {

struct Replacement {
  std::string_view from;
  std::string_view to;
};

// Applied in this order, each as a plain replacement of every occurrence.
inline constexpr std::array<Replacement, 15> characterReplacements = {{
    {"，", ","},
    {"。", "."},
    {"！", "!"},
    {"？", "?"},
    {"；", ";"},
    {"：", ":"},
    {"、", ","},
    {"‘", "'"},
    {"“", "\""},
    {"”", "\""},
    {"’", "'"},
    {"⋯", "…"},
    {"···", "…"},
    {"・・・", "…"},
    {"...", "…"},
}};

// Applied in this order, each as "\b" + abbreviation + "\b" matched without
// regard to case; the period after an abbreviation stays.
inline constexpr std::array<Replacement, 20> abbreviationRules = {{
    {"mrs", "misess"},    {"mr", "mister"},     {"dr", "doctor"},    {"st", "saint"},      {"co", "company"},
    {"jr", "junior"},     {"maj", "major"},     {"gen", "general"},  {"drs", "doctors"},   {"rev", "reverend"},
    {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"},  {"esq", "esquire"},
    {"ltd", "limited"},   {"col", "colonel"},   {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"},
}};

// The two tables above, in order.
std::string applyCharacterReplacements(std::string_view text);
std::string applyAbbreviationRules(std::string_view text);

// The eight number passes.
std::string normalize(std::string_view text);

// Words of an integer: "minus " before a negative one, no "and", scales
// joined by ", " (one thousand, two hundred thirty-four).
std::string cardinalWords(std::int64_t n);
// The spaced reading of a bare number: pairs for 1001 to 2999 (nineteen
// oh five, fifteen hundred), the cardinal otherwise.
std::string numberWords(std::int64_t n);
// The last word of cardinal words made ordinal (twenty-first, one hundredth).
std::string ordinalWords(std::string_view words);
std::string fractionWords(std::int64_t numerator, std::int64_t denominator);
// An amount after "$": dollars and cents, the numbers left in digits.
std::string dollarWords(std::string_view amount);

}  // namespace dezerezizi::LuxTtsEnglishNormalizer
