/*
 * Reads amounts that start with a currency sign, optionally followed by a magnitude or by a rate
 * after a slash. The entry point peels off the rate, finds the currency row, then looks for a
 * magnitude word and after that a magnitude letter. An amount with a magnitude is read as one
 * number before the plural currency name, while a plain amount is split into major and minor
 * units. Anything that does not fit gives nullopt.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

namespace {

// Checks characters only; a text of commas and periods passes too, so the parsers that follow
// still have to refuse it.
bool numeric(std::string_view t) {
  if (t.empty()) return false;
  for (const char c : t) {
    if (!is_digit(c) && c != ',' && c != '.') return false;
  }
  return true;
}

// Removes one period, so an amount that ends a sentence, such as 5., still reads as 5.
std::string_view drop_final_period(std::string_view t) {
  if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  return t;
}

// The views may point at temporary strings in the caller's argument list; these live until the
// call ends, and the result is an owned copy.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// 2.5 with million gives "two point five million" and the plural name. The plural is used even for
// 1, and a second decimal point declines the amount.
std::optional<std::string> with_magnitude(std::string_view number, std::string_view magnitude,
                                          const tables::currency_row& currency) {
  if (number.find('.') == std::string_view::npos) {
    const auto value = parse_i64(remove_char(number, ','));
    if (!value) return std::nullopt;
    return join({en_number_to_words(*value), magnitude, currency.major_other});
  }
  const auto pieces = split_at(number, '.');
  if (pieces.size() != 2) return std::nullopt;
  const auto whole = parse_i64(pieces[0]);
  if (!whole) return std::nullopt;
  return join({en_number_to_words(*whole), "point", en_digits_to_words(pieces[1]), magnitude, currency.major_other});
}

std::optional<std::string> plain_amount(std::string_view number, const tables::currency_row& c) {
  if (!split_leading_number(number)) return std::nullopt;
  const auto dot = number.find('.');
  if (dot == std::string_view::npos) {
    const auto value = parse_i64(remove_char(number, ','));
    if (!value) return std::nullopt;
    return en_money_number_words(*value) + " " + std::string(*value == 1 ? c.major_one : c.major_other);
  }
  const std::string whole_text = remove_char(number.substr(0, dot), ',');
  const std::string_view fraction = number.substr(dot + 1);
  // Trailing zeros are dropped to count the decimals that matter: 1.500 counts one and is read in
  // minor units, while 1.234 counts three.
  std::string_view stripped = fraction;
  while (!stripped.empty() && stripped.back() == '0') stripped.remove_suffix(1);
  // Three or more such decimals cannot be given in whole minor units, so the amount is read with
  // "point", using the full fraction with its trailing zeros.
  if (stripped.size() >= 3) {
    const std::string digits = en_digits_to_words(fraction);
    if (whole_text.empty()) return "point " + digits + " " + std::string(c.major_other);
    const auto whole = parse_i64(whole_text);
    if (!whole) return std::nullopt;
    return en_money_number_words(*whole) + " point " + digits + " " + std::string(c.major_other);
  }
  std::int64_t whole = 0;
  if (!whole_text.empty()) {
    const auto v = parse_i64(whole_text);
    if (!v) return std::nullopt;
    whole = *v;
  }
  std::int64_t cents = 0;
  if (stripped.size() == 1) {
    // A single remaining digit stands for tens: .5 and .50 both mean 50 minor units, while .05
    // keeps two digits and means 5.
    cents = 10 * (stripped.front() - '0');
  } else if (stripped.size() == 2) {
    const auto v = parse_i64(stripped);
    if (!v) return std::nullopt;
    cents = *v;
  }
  // Both parts are zero, so neither would produce words; this gives the amount a reading of its
  // own.
  if (whole == 0 && cents == 0) return "zero " + std::string(c.major_other);
  std::string whole_words, cent_words;
  if (whole == 1) {
    whole_words = "one " + std::string(c.major_one);
  } else if (whole != 0) {
    whole_words = en_money_number_words(whole) + " " + std::string(c.major_other);
  }
  cent_words = cents == 1 ? "one " + std::string(c.minor_one)
                          : en_money_number_words(cents) + " " + std::string(c.minor_other);
  // A zero part is left out: 3.00 names only the major unit and 0.50 only the minor one.
  if (cents == 0) return whole_words;
  if (whole == 0) return cent_words;
  return whole_words + " " + cent_words;
}

}  // namespace

std::optional<std::string> tn_en_money(std::string_view token) {
  static const word_map rates = make_map(tables::rate_units);
  static const word_map letters = make_map(tables::money_magnitude_letters);
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  // A rate needs both a known unit on the right and a readable amount on the left; otherwise the
  // whole text goes on to the steps below. The left side has no slash, so the recursion stops
  // after one level.
  if (const auto slash = t.find('/'); slash != std::string_view::npos) {
    if (const auto unit = lookup(rates, trim_white_space(t.substr(slash + 1)))) {
      if (auto words = tn_en_money(trim_white_space(t.substr(0, slash)))) {
        return *words + " per " + std::string(*unit);
      }
    }
  }
  if (t.size() == 1 && t != "$") return std::nullopt;
  const tables::currency_row* currency = nullptr;
  // The first row whose sign starts the text wins, so a sign that begins with another row's sign
  // must stand earlier in the table.
  for (const auto& row : tables::currencies) {
    if (row.sign == "US$" && t.size() <= 2) continue;
    if (row.sign == "\xE2\x82\xAC" && t.size() <= 2) continue;
    if (starts_with(t, row.sign)) {
      currency = &row;
      break;
    }
  }
  if (currency == nullptr) return std::nullopt;
  const std::string_view amount = trim_white_space(t.substr(currency->sign.size()));
  if (amount.empty()) return std::nullopt;
  // Words come before letters and must be lower case; the space before them is optional. If the
  // text in front is not numeric, the search goes on.
  for (const std::string_view word : {"trillion", "billion", "million", "thousand"}) {
    if (!ends_with(amount, word)) continue;
    const std::string_view number = trim_end(amount.substr(0, amount.size() - word.size()));
    if (numeric(number)) return with_magnitude(drop_final_period(number), word, *currency);
  }
  std::string_view number = amount;
  // Lower-cases an ASCII capital so that either case finds the letter. The character needs a
  // variable of its own because the lookup key is a view of it.
  const char last = static_cast<char>(amount.back() >= 'A' && amount.back() <= 'Z' ? amount.back() + 32 : amount.back());
  if (const auto word = lookup(letters, std::string_view(&last, 1))) {
    const std::string_view before = trim_end(amount.substr(0, amount.size() - 1));
    if (numeric(before)) return with_magnitude(drop_final_period(before), *word, *currency);
  }
  return plain_amount(drop_final_period(number), *currency);
}

}  // namespace textnorm::tn::en
