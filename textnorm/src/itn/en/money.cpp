// English money: dollars and cents, dollar amounts with a magnitude word,
// and won, yen and yuan amounts that carry one.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

// Each word is matched with a space in front of it, as the end of the text, so it counts only as a
// whole word.
constexpr std::array<std::string_view, 3> magnitudes = {"trillion", "billion", "million"};

// A single digit is padded, so "five cents" gives "05" and is written $0.05 instead of $0.5;
// longer values are left as they are.
std::string cents_text(int128_t cents) {
  std::string text = int128_to_decimal(cents);
  if (text.size() < 2) text.insert(0, "0");
  return text;
}

// The pieces of a text cut at every occurrence of a pattern.
std::vector<std::string_view> split_at(std::string_view text, std::string_view pattern) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (const auto at = find_text(text, pattern, start)) {
    pieces.push_back(text.substr(start, *at - start));
    start = *at + pattern.size();
  }
  // The tail is pushed even when it is empty, so n matches give n + 1 pieces, and a size of 2
  // tells the callers that the pattern occurred exactly once. The pieces are views into the
  // caller's text.
  pieces.push_back(text.substr(start));
  return pieces;
}

// Expects lower case text. None stands both for "no such currency" and for an amount that cannot
// be read.
std::optional<std::string> magnitude_currency(std::string_view l) {
  static constexpr std::array<std::string_view, 3> currencies = {"won", "yen", "yuan"};
  for (const std::string_view currency : currencies) {
    for (const std::string_view m : magnitudes) {
      const std::string suffix = " " + std::string(m) + " " + std::string(currency);
      if (!ends_with(l, suffix)) continue;
      const std::string_view n = strip_all(l, suffix);
      // Yuan keeps its name after the amount and has a decimal reading: "two point five million
      // yuan" gives "2.5 million yuan". Won and yen put a sign in front and hand the whole amount
      // to the number reader.
      if (currency == "yuan") {
        if (contains_text(n, " point ")) {
          const auto pieces = split_at(n, " point ");
          if (pieces.size() == 2) {
            const auto v = en_words_to_number(pieces[0]);
            const auto d = en_digit_words_to_digits(pieces[1]);
            if (!v || !d) return std::nullopt;
            return int128_to_decimal(*v) + "." + *d + " " + std::string(m) + " yuan";
          }
        }
        const auto v = en_words_to_number(n);
        if (!v) return std::nullopt;
        return int128_to_decimal(*v) + " " + std::string(m) + " yuan";
      }
      const auto v = en_words_to_number(n);
      if (!v) return std::nullopt;
      return std::string(currency == "won" ? "\xE2\x82\xA9" : "\xC2\xA5") + int128_to_decimal(*v) + " " +
             std::string(m);
    }
  }
  return std::nullopt;
}

// Takes the lower case text for matching and the typed text for output, so the magnitude word
// keeps its typed case: "three Million dollars" gives "$3 Million".
std::optional<std::string> magnitude_dollars(std::string_view l, std::string_view t) {
  for (const std::string_view m : magnitudes) {
    const std::string suffix = " " + std::string(m) + " dollars";
    if (!ends_with(l, suffix)) continue;
    const std::string_view n = l.substr(0, l.size() - suffix.size());
    // The magnitude word as typed, just before " dollars".
    const std::string written =
        t.size() >= 8 ? tail_as_written(t.substr(0, t.size() - 8), m) : std::string(m);
    // The part after the point is read digit by digit and not as a number, so "two point two five
    // million dollars" gives "$2.25 million".
    if (contains_text(n, " point ")) {
      const auto pieces = split_at(n, " point ");
      if (pieces.size() != 2) return std::nullopt;
      const auto v = en_words_to_number(pieces[0]);
      const auto d = en_digit_words_to_digits(pieces[1]);
      if (!v || !d) return std::nullopt;
      return "$" + int128_to_decimal(*v) + "." + *d + " " + written;
    }
    const auto v = en_words_to_number(n);
    if (!v) return std::nullopt;
    return "$" + int128_to_decimal(*v) + " " + written;
  }
  return std::nullopt;
}

std::optional<std::string> point_dollars(std::string_view l) {
  if (l.size() < 8) return std::nullopt;
  if (ends_with(l, " dollars") && contains_text(l, " point ")) {
    const std::string_view n = strip_all(l, " dollars");
    const auto at = find_text(n, " point ");
    // The search is repeated on the stripped text because " point " and " dollars" can share a
    // space: "one point dollars" passes the test above, but "one point" no longer holds the
    // pattern.
    if (!at) return std::nullopt;
    const std::string_view a = n.substr(0, *at);
    std::string integer;
    if (!a.empty()) {
      const auto v = en_words_to_number(a);
      if (!v) return std::nullopt;
      integer = int128_to_decimal(*v);
    }
    const auto d = en_digit_words_to_digits(n.substr(*at + 7));
    if (!d) return std::nullopt;
    return "$" + integer + "." + *d;
  }
  // An amount that opens with "point" has no space before it and misses the test above. The
  // minimum of 14 is both affixes together: "point dollars" has 13 characters and matches both
  // through one shared space, which would make the length below wrap around.
  if (l.size() >= 14 && starts_with(l, "point ") && ends_with(l, " dollars")) {
    const auto d = en_digit_words_to_digits(l.substr(6, l.size() - 14));
    if (!d) return std::nullopt;
    return "$." + *d;
  }
  return std::nullopt;
}

std::optional<std::string> dollars_and_cents(std::string_view l) {
  // The longest separator has to come first: " dollars and " also occurs inside it and would leave
  // "united states" in the dollar part, which is read as a number.
  static constexpr std::array<std::string_view, 3> separators = {" united states dollars and ", " dollar and ",
                                                                 " dollars and "};
  const auto written = [](std::string_view d, std::string_view c) -> std::optional<std::string> {
    const auto dollars = en_words_to_number(d);
    const auto cents = en_words_to_number(c);
    if (!dollars || !cents) return std::nullopt;
    return "$" + int128_to_decimal(*dollars) + "." + cents_text(*cents);
  };
  for (const std::string_view separator : separators) {
    const auto at = find_text(l, separator);
    if (!at) continue;
    const std::string_view d = l.substr(0, *at);
    const std::string_view r = l.substr(*at + separator.size());
    // The size of r is tested because l can end in " cents" by borrowing the separator's last
    // space: in "five dollars and cents" r is just "cents", with no amount before it.
    const bool applies = (r.size() >= 6 && ends_with(l, " cents")) || (r.size() >= 5 && ends_with(l, " cent"));
    if (!applies) continue;
    return written(d, strip_all(strip_all(r, " cents"), " cent"));
  }
  // Without "and": "five dollars fifty", and one dollar as the
  // written-to-spoken side says it, "one dollar twenty five cents".
  for (const std::string_view word : {std::string_view(" dollars "), std::string_view(" dollar ")}) {
    const auto at = find_text(l, word);
    if (!at) continue;
    const std::string_view d = l.substr(0, *at);
    const std::string_view r = l.substr(*at + word.size());
    if (r.size() >= 6 && ends_with(l, " cents")) return written(d, strip_all(r, " cents"));
    if (r.size() >= 5 && ends_with(l, " cent")) return written(d, strip_all(r, " cent"));
    // With no cent word at the end, the range 1 to 99 is what marks the tail as cents: "five
    // dollars fifty" gives "$5.50", while "five dollars two hundred" is declined.
    const auto cents = en_words_to_number(r);
    if (!cents || *cents < 1 || *cents > 99) return std::nullopt;
    return written(d, r);
  }
  return std::nullopt;
}

std::optional<std::string> whole_dollars(std::string_view l) {
  if (l == "one dollar") return "$1";
  std::string_view amount;
  if (ends_with(l, " dollar")) {
    amount = strip_all(l, " dollar");
  } else if (ends_with(l, " dollars")) {
    amount = strip_all(l, " dollars");
  } else {
    return std::nullopt;
  }
  // The money reader is used here, so "one fifty dollars" becomes $150.
  const auto v = en_money_amount_to_number(amount);
  if (!v) return std::nullopt;
  return "$" + int128_to_decimal(*v);
}

std::optional<std::string> cents_alone(std::string_view l) {
  if (l == "one cent") return "$0.01";
  if (l.size() < 6 || !ends_with(l, " cents")) return std::nullopt;
  const auto v = en_words_to_number(strip_all(l, " cents"));
  if (!v) return std::nullopt;
  return "$0." + cents_text(*v);
}

}  // namespace

std::optional<int128_t> en_money_amount_to_number(std::string_view text) {
  const auto words = split_white_space(text);
  // Reads counts of hundreds below one hundred: "fifteen hundred" is 15 * 100 = 1500. Larger
  // counts go on to the readings below.
  if (words.size() >= 2 && words.back() == "hundred") {
    const auto v = en_words_to_number(join(words, 0, words.size() - 1));
    if (v && *v < 100) return *v * 100;
  }
  static constexpr std::array<std::string_view, 9> digits = {"one", "two", "three", "four", "five",
                                                             "six", "seven", "eight", "nine"};
  if (words.size() >= 2) {
    bool digit_first = false;
    for (const auto d : digits) digit_first = digit_first || words[0] == d;
    if (digit_first) {
      const auto n = en_words_to_number(words[0]);
      const auto r = en_words_to_number(join(words, 1, words.size()));
      // A digit word followed by 10 to 99 is a spoken hundred: "two twenty five" is 2 * 100 + 25 =
      // 225. Outside that range the plain number reader decides.
      if (n && r && *r >= 10 && *r <= 99) return *n * 100 + *r;
    }
  }
  return en_words_to_number(text);
}

// The result stays text so that leading zeros survive. One word that is no digit declines the
// whole, while text without words gives an empty string, not none.
std::optional<std::string> en_digit_words_to_digits(std::string_view text) {
  std::string out;
  for (const auto w : split_white_space(text)) {
    const auto d = en_digit_word_value(w);
    if (!d) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

std::optional<std::string> itn_en_money(std::string_view span) {
  const std::string_view t = trim_white_space(span);
  const std::string l = to_lower(t);
  if (l == "one dollars") return std::nullopt;
  // The order matters: whole_dollars takes other texts ending in " dollars" too and writes digits
  // alone, so the magnitude forms must be tried first to keep their word. A helper that returns
  // none passes the span on to the next one.
  if (auto r = magnitude_currency(l)) return r;
  if (auto r = magnitude_dollars(l, t)) return r;
  if (auto r = point_dollars(l)) return r;
  if (auto r = dollars_and_cents(l)) return r;
  if (auto r = whole_dollars(l)) return r;
  return cents_alone(l);
}

}  // namespace textnorm::itn::en
