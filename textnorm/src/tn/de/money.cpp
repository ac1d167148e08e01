/*
 * Reads money amounts, with the euro mark after the number or a currency sign before it. The
 * suffix form is tried first; if it gives nothing, the sign at the front selects the currency, and
 * a scale word at the end decides between a scaled reading ("zwei millionen dollar") and one in
 * units and hundredths. Both forms share de_read_money_amount, which splits the text, and
 * de_money_words, which chooses the words.
 */
#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

namespace textnorm::tn::de {

using namespace detail;

namespace {

// Keeps the row order of tables::currencies; de_currency finds a sign in that table and uses the
// same index here.
std::array<DeCurrency, tables::currencies.size()> make_currencies() {
  std::array<DeCurrency, tables::currencies.size()> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& r = tables::currencies[i];
    out[i] = {fold_to_ascii(r.major_one), fold_to_ascii(r.major_other), fold_to_ascii(r.minor_one),
              fold_to_ascii(r.minor_other)};
  }
  return out;
}

// Hundredths from the text after the decimal mark: "" 0, "5" 50, "05" 5;
// characters after the second are ignored.
std::optional<std::int64_t> hundredths_of(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return 0;
  if (t.size() == 1) {
    if (!is_digit(t[0])) return std::nullopt;
    return 10 * (t[0] - '0');
  }
  if (!is_digit(t[0]) || !is_digit(t[1])) return std::nullopt;
  return 10 * (t[0] - '0') + (t[1] - '0');
}

// Reads the number before a scale word. The fraction belongs to the scale, so it is spoken after
// "komma" and not as cents, and the currency is always plural: "2" with "millionen" and the dollar
// gives "zwei millionen dollar".
std::optional<std::string> scaled_amount(std::string_view number, std::string_view scale, const DeCurrency& c) {
  if (!number.empty() && number.back() == '.') number.remove_suffix(1);
  const std::string n = drop_group_periods(number);
  // A comma outranks a period as the decimal mark; a period counts only when no comma is present.
  const char sep = contains(n, ',') ? ',' : contains(n, '.') ? '.' : '\0';
  if (sep != '\0') {
    const auto pieces = split_at(n, sep);
    if (pieces.size() != 2) return de_read_money_amount(n, c);
    if (!non_empty_digits(pieces[0])) return std::nullopt;
    const auto whole = parse_i64(pieces[0]);
    if (!whole) return std::nullopt;
    return de_number_to_words(*whole) + " komma " + de_digits_to_words(pieces[1]) + " " + std::string(scale) + " " +
           c.major_other;
  }
  const auto value = parse_i64(digits_of(n));
  if (!value) return std::nullopt;
  return de_number_to_words(*value) + " " + std::string(scale) + " " + c.major_other;
}

}  // namespace

// The folded table is static, so the returned reference stays valid and callers may keep its
// address. An unknown sign falls back to row 1, so reordering the currency table would change that
// fallback.
const DeCurrency& de_currency(std::string_view sign) {
  static const auto currencies = make_currencies();
  for (std::size_t i = 0; i < currencies.size(); ++i) {
    if (tables::currencies[i].sign == sign) return currencies[i];
  }
  return currencies[1];  // the euro
}

// A part that is zero is left out, unless both are: 0 and 50 give "fuenfzig cent", 0 and 0 "null
// euro". One major unit is "ein", so 1 and 5 give "ein euro und fuenf cent".
std::string de_money_words(std::int64_t units, std::int64_t hundredths, const DeCurrency& c) {
  const std::string& minor = hundredths == 1 ? c.minor_one : c.minor_other;
  const std::string count = units == 1 ? "ein" : de_number_to_words(units);
  const std::string& major = units == 1 ? c.major_one : c.major_other;
  if (units == 0 && hundredths == 0) return "null " + c.major_other;
  if (units == 0) return de_number_to_words(hundredths) + " " + minor;
  if (hundredths == 0) return count + " " + major;
  return count + " " + major + " und " + de_number_to_words(hundredths) + " " + minor;
}

std::optional<std::string> de_read_money_amount(std::string_view amount, const DeCurrency& c) {
  if (amount.empty()) return std::nullopt;
  const std::string a = drop_group_periods(amount);
  const char sep = contains(a, ',') ? ',' : contains(a, '.') ? '.' : '\0';
  if (sep != '\0') {
    const auto pieces = split_at(a, sep);
    // Only a single mark is a decimal mark. "1,234,567" splits into three pieces, so it skips this
    // branch and its digits are joined below into the whole amount 1234567.
    if (pieces.size() == 2) {
      std::int64_t units = 0;
      const std::string digits = digits_of(pieces[0]);
      // No digits before the mark means zero units: ",50" is fifty hundredths.
      if (!digits.empty()) {
        const auto v = parse_i64(digits);
        if (!v) return std::nullopt;
        units = *v;
      }
      const auto hundredths = hundredths_of(pieces[1]);
      if (!hundredths) return std::nullopt;
      return de_money_words(units, *hundredths, c);
    }
  }
  const std::string digits = digits_of(a);
  if (digits.empty()) return std::nullopt;
  const auto v = parse_i64(digits);
  if (!v) return std::nullopt;
  return de_money_words(*v, 0, c);
}

std::optional<std::string> tn_de_money(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  const DeCurrency& euro = de_currency("\xE2\x82\xAC");
  if (t.size() > 2) {
    for (const std::string_view suffix : tables::euro_suffixes) {
      if (!ends_with(t, suffix)) continue;
      const std::string_view amount = trim_white_space(t.substr(0, t.size() - suffix.size()));
      if (split_leading_number(amount)) {
        // A failed reading does not end the search: the next suffix is tried, then the prefix
        // signs.
        if (auto r = de_read_money_amount(amount, euro)) return r;
      }
    }
  }
  const DeCurrency* currency = nullptr;
  std::string_view amount;
  for (const auto& row : tables::currencies) {
    if (!starts_with(t, row.sign)) continue;
    // Points into the static currency table, so it is still valid after the loop.
    currency = &de_currency(row.sign);
    amount = trim_white_space(t.substr(row.sign.size()));
    break;
  }
  if (currency == nullptr || amount.empty()) return std::nullopt;
  // Scale words are looked for before the plain reading, which has no place for them. One without
  // a number in front is passed over.
  for (const std::string_view scale : tables::scale_words) {
    if (!ends_with(amount, scale)) continue;
    const std::string_view number = trim_end(amount.substr(0, amount.size() - scale.size()));
    if (number.empty() || !split_leading_number(number)) continue;
    return scaled_amount(number, scale, *currency);
  }
  std::string_view number = amount;
  // A closing period is dropped before the number is checked: "$5." is read as "$5".
  if (number.back() == '.') number.remove_suffix(1);
  if (!split_leading_number(number)) return std::nullopt;
  return de_read_money_amount(number, *currency);
}

}  // namespace textnorm::tn::de
