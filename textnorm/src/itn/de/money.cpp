// German money: dollars, euros and pounds with their currency symbol
// ("zwei euro fünfzig" to "€2,50"), amounts with a scale word or "komma",
// and amounts of cents or pence alone.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <array>

namespace textnorm::itn::de {

using namespace detail;

namespace {

// Turns a spoken amount into a symbol and digits by handing the lower-cased text to a row of
// readers and keeping the first result. An empty result means either "not this form" or "could not
// be read", and the next reader then gets the whole text again. Amounts that name both units are
// matched against one row per currency; the readers that start from the major word alone share a
// flat list of those words.
struct currency {
  std::array<std::string_view, 2> major;  // an empty word ends the list
  std::string_view symbol;
  std::array<std::string_view, 2> minor;
};

constexpr std::array<currency, 3> currencies = {{
    {{"dollar", "dollars"}, "$", {"cent", "cents"}},
    {{"euro", "euros"}, "\xE2\x82\xAC", {"cent", "cents"}},
    {{"pfund", ""}, "\xC2\xA3", {"pence", "penny"}},
}};

// The words repeat those of currencies, so a new major word has to go into both tables, or
// ending_with_minor and the other readers will disagree.
struct major_word {
  std::string_view word, symbol;
};

// Every major word in order, each with its currency's symbol.
constexpr std::array<major_word, 5> major_words = {{
    {"dollar", "$"}, {"dollars", "$"}, {"euro", "\xE2\x82\xAC"}, {"euros", "\xE2\x82\xAC"}, {"pfund", "\xC2\xA3"},
}};

constexpr std::array<std::string_view, 6> money_scales = {"millionen",  "million",   "milliarden",
                                                          "milliarde",  "billionen", "billion"};

std::optional<std::string> digits_of(std::string_view words) {
  const auto v = de_words_to_number(trim_white_space(words));
  if (!v) return std::nullopt;
  return int128_to_decimal(*v);
}

// For "zwei komma fünf millionen euro" it takes off "euro", then "millionen", splits the rest at
// "komma" and gives the symbol with "2,5 millionen". The scale stays a word.
std::optional<std::string> with_scale(std::string_view text) {
  for (const auto& m : major_words) {
    if (!ends_with(text, m.word)) continue;
    const std::string_view amount = before_suffix(text, m.word);
    for (const auto scale : money_scales) {
      if (!ends_with(amount, scale)) continue;
      const std::string_view number = before_suffix(amount, scale);
      if (holds_scale_at_least(number, scale)) return std::nullopt;
      std::string out(m.symbol);
      const auto parts = split_on(number, "komma");
      if (contains_text(number, "komma") && parts.size() == 2) {
        const auto whole = digits_of(parts[0]);
        const auto fraction = de_digit_words_to_digits(trim_white_space(parts[1]));
        if (!whole || !fraction) return std::nullopt;
        return out + *whole + "," + *fraction + " " + std::string(scale);
      }
      const auto v = digits_of(number);
      if (!v) return std::nullopt;
      return out + *v + " " + std::string(scale);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The part after "komma" is read digit by digit, not as a number, so "null fünf" keeps its zero as
// ",05", and "fünfzig" there declines.
std::optional<std::string> with_komma(std::string_view text) {
  if (!contains_text(text, "komma")) return std::nullopt;
  for (const auto& m : major_words) {
    if (!ends_with(text, m.word)) continue;
    const auto parts = split_on(before_suffix(text, m.word), "komma");
    if (parts.size() != 2) return std::nullopt;
    const auto whole = digits_of(parts[0]);
    const auto fraction = de_digit_words_to_digits(trim_white_space(parts[1]));
    if (!whole || !fraction) return std::nullopt;
    return std::string(m.symbol) + *whole + "," + *fraction;
  }
  return std::nullopt;
}

// A reading that fails here hands on to the major word inside.
std::optional<std::string> ending_with_minor(std::string_view text) {
  // A fitting minor word does not settle the currency: "zwei euro und fünfzig cent" fits the
  // dollar row first, finds no dollar before "und", and is read in the euro row as "2,50" after
  // the symbol.
  for (const auto& c : currencies) {
    for (const auto minor_word : c.minor) {
      if (!ends_with(text, minor_word)) continue;
      const std::string_view amount = before_suffix(text, minor_word);
      if (const auto at = rfind_text(amount, " und ")) {
        const std::string_view major_part = trim_white_space(amount.substr(0, *at));
        const auto minor = de_words_to_number(trim_white_space(amount.substr(*at + 5)));
        if (!minor) return std::nullopt;
        for (const auto major_word : c.major) {
          // Any text ends with an empty word, so without this test the pound row would accept a
          // part with no "pfund".
          if (major_word.empty() || !ends_with(major_part, major_word)) continue;
          const auto major = digits_of(before_suffix(major_part, major_word));
          if (!major) return std::nullopt;
          std::string out = std::string(c.symbol) + *major;
          // Two digits after the comma hold 99 at most: 5 gives ",05", while 150 is written out as
          // " und 150 cent".
          if (*minor <= 99) return out + "," + pad2(*minor);
          return out + " und " + int128_to_decimal(*minor) + " " + std::string(minor_word);
        }
        continue;
      }
      // Without "und" the major word stands inside, as in "zwei euro fünfzig cent"; the space
      // added to it keeps "euro" from matching in "euros".
      for (const auto major_word : c.major) {
        if (major_word.empty()) continue;
        const auto at = find_text(amount, std::string(major_word) + " ");
        if (!at) continue;
        const auto major = digits_of(amount.substr(0, *at));
        const auto minor = de_words_to_number(trim_white_space(amount.substr(*at + major_word.size() + 1)));
        if (!major || !minor) return std::nullopt;
        return std::string(c.symbol) + *major + "," + pad2(*minor);
      }
    }
  }
  return std::nullopt;
}

// Takes "zwei euro fünfzig", where no minor word is said. The word needs a space on both sides, so
// one at the very end is left to de_money_major_amount; the 2 in the offset counts these spaces.
std::optional<std::string> major_inside(std::string_view text) {
  for (const auto& m : major_words) {
    const auto at = find_text(text, " " + std::string(m.word) + " ");
    if (!at) continue;
    const auto major = digits_of(text.substr(0, *at));
    const auto minor = de_words_to_number(trim_white_space(text.substr(*at + m.word.size() + 2)));
    if (!major || !minor) return std::nullopt;
    return std::string(m.symbol) + *major + "," + pad2(*minor);
  }
  return std::nullopt;
}

}  // namespace

// Returns a string, not a number, so leading zeros are kept. One unknown word or an empty text
// gives no result.
std::optional<std::string> de_digit_words_to_digits(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, char>, 11> digits = {{
      {"null", '0'}, {"eins", '1'}, {"ein", '1'}, {"zwei", '2'}, {"drei", '3'}, {"vier", '4'},
      {"fünf", '5'}, {"sechs", '6'}, {"sieben", '7'}, {"acht", '8'}, {"neun", '9'},
  }};
  std::string out;
  for (const auto w : split_white_space(text)) {
    // This is the null character, not the digit '0', so it can mark a word without a match.
    char found = 0;
    for (const auto& [word, digit] : digits) {
      if (w == word) found = digit;
    }
    if (found == 0) return std::nullopt;
    out.push_back(found);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> de_money_major_amount(std::string_view text) {
  for (const auto& m : major_words) {
    if (!ends_with(text, m.word)) continue;
    const std::string_view before = before_suffix(text, m.word);
    if (before.empty()) continue;
    const auto v = digits_of(before);
    if (!v) return std::nullopt;
    return std::string(m.symbol) + *v;
  }
  return std::nullopt;
}

// With no major word said, "cent" is taken as euro cents, though the dollar has the same word.
// "fünf cent" gives "0,05" after the symbol; 100 or more keeps the spoken unit, as in "150 cent".
std::optional<std::string> de_money_minor_amount(std::string_view text) {
  for (const std::string_view w : {"cent", "cents", "pence", "penny"}) {
    if (!ends_with(text, w)) continue;
    const std::string_view before = before_suffix(text, w);
    if (before.empty()) continue;
    const auto v = de_words_to_number(before);
    if (!v) return std::nullopt;
    if (*v >= 100) return int128_to_decimal(*v) + " " + std::string(w);
    const bool pound = w == "pence" || w == "penny";
    return std::string(pound ? "\xC2\xA3" : "\xE2\x82\xAC") + "0," + pad2(*v);
  }
  return std::nullopt;
}

std::optional<std::string> itn_de_money(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (!has_white_space(text)) return std::nullopt;
  // with_scale has to run before de_money_major_amount, which could write the same millions out in
  // digits.
  if (auto r = with_scale(text)) return r;
  if (auto r = with_komma(text)) return r;
  if (auto r = ending_with_minor(text)) return r;
  if (auto r = major_inside(text)) return r;
  if (auto r = de_money_major_amount(text)) return r;
  return de_money_minor_amount(text);
}

}  // namespace textnorm::itn::de
