/*
 * Reads an amount of money with its sign before it or a euro mark after it and returns the spoken
 * French. tn_fr_money finds the currency and checks the shape of the number, then passes it to
 * fr_with_magnitude when a word such as "millions" follows, or to fr_read_money_amount, which
 * splits it into units and hundredths for fr_money_words. The shape check has to come first,
 * because the later steps pull digits out of the text and would not notice stray characters. The
 * folded currency rows are built once and shared by reference.
 */
#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

namespace {

// Keeps the row order of tables::currencies; fr_currency relies on both arrays having the same
// index.
std::array<FrCurrency, tables::currencies.size()> make_fr_currencies() {
  std::array<FrCurrency, tables::currencies.size()> out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& r = tables::currencies[i];
    out[i] = {fold_to_ascii(r.major_one), fold_to_ascii(r.major_other), fold_to_ascii(r.minor_one),
              fold_to_ascii(r.minor_other), r.feminine};
  }
  return out;
}

// The text after the decimal mark as a count of hundredths. A single digit stands for tenths, so
// "5" gives 50 while "05" gives 5; an empty text gives 0.
std::optional<std::int64_t> fr_hundredths(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return 0;
  if (t.size() == 1) {
    if (!is_digit(t[0])) return std::nullopt;
    return 10 * (t[0] - '0');
  }
  if (!is_digit(t[0]) || !is_digit(t[1])) return std::nullopt;
  return 10 * (t[0] - '0') + (t[1] - '0');
}

// The number keeps its decimals as spelled digits instead of becoming minor units: "2,5" with
// "millions" and dollars gives "deux virgule cinq millions de dollars".
std::optional<std::string> fr_with_magnitude(std::string_view number, std::string_view magnitude,
                                             const FrCurrency& c) {
  const char sep = contains(number, ',') ? ',' : contains(number, '.') ? '.' : '\0';
  if (sep != '\0') {
    const auto at = number.find(sep);
    const std::string_view whole = number.substr(0, at);
    // Declines an empty or grouped whole part before a decimal mark, such as ",5" or "1 500,5".
    if (!non_empty_digits(whole)) return std::nullopt;
    const auto v = parse_i64(whole);
    if (!v) return std::nullopt;
    return fr_number_to_words(*v) + " virgule " + fr_spell_digits(number.substr(at + 1)) + " " +
           std::string(magnitude) + " de " + c.major_other;
  }
  const auto v = parse_i64(digits_of(number));
  if (!v) return std::nullopt;
  return fr_number_to_words(*v) + " " + std::string(magnitude) + " de " + c.major_other;
}

}  // namespace

const FrCurrency& fr_currency(std::string_view sign) {
  // Built on the first call and kept for the whole run, so the returned references stay valid.
  static const auto currencies = make_fr_currencies();
  for (std::size_t i = 0; i < currencies.size(); ++i) {
    if (tables::currencies[i].sign == sign) return currencies[i];
  }
  // Depends on the euro staying the second row of the table.
  return currencies[1];  // the euro
}

std::string fr_money_words(std::int64_t units, std::int64_t hundredths, const FrCurrency& c) {
  // Zero units leave out the major part, and zero hundredths leave out the minor part. The count
  // one is written here because it takes the gender of the currency: 1 and 50 in pounds give "une
  // livre et cinquante pence".
  const std::string& minor = hundredths == 1 ? c.minor_one : c.minor_other;
  if (units == 0 && hundredths == 0) return "zero " + c.major_other;
  if (units == 0) return fr_number_to_words(hundredths) + " " + minor;
  const std::string count = units == 1 ? (c.feminine ? "une" : "un") : fr_number_to_words(units);
  const std::string& major = units == 1 ? c.major_one : c.major_other;
  if (hundredths == 0) return count + " " + major;
  return count + " " + major + " et " + fr_number_to_words(hundredths) + " " + minor;
}

std::optional<std::string> fr_read_money_amount(std::string_view amount, const FrCurrency& c) {
  if (amount.empty()) return std::nullopt;
  // More than one separator: grouped digits, the last one the decimal mark.
  const std::string a = ungroup_amount(amount);
  const char sep = contains(a, ',') ? ',' : contains(a, '.') ? '.' : '\0';
  if (sep == '\0') {
    const auto v = parse_i64(digits_of(a));
    if (!v) return std::nullopt;
    return fr_money_words(*v, 0, c);
  }
  const auto at = a.find(sep);
  std::int64_t units = 0;
  const std::string digits = digits_of(std::string_view(a).substr(0, at));
  // No digits before the mark leaves units at 0, so ",50" is read as hundredths alone.
  if (!digits.empty()) {
    const auto v = parse_i64(digits);
    if (!v) return std::nullopt;
    units = *v;
  }
  const auto hundredths = fr_hundredths(std::string_view(a).substr(at + 1));
  if (!hundredths) return std::nullopt;
  return fr_money_words(units, *hundredths, c);
}

std::optional<std::string> tn_fr_money(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (t.size() > 2) {
    for (const std::string_view suffix : tables::euro_suffixes) {
      if (!ends_with(t, suffix)) continue;
      const std::string_view amount = trim_white_space(t.substr(0, t.size() - suffix.size()));
      // A failure here is not final: the token may still start with a currency sign and is tried
      // again below.
      if (split_leading_number(amount)) {
        if (auto r = fr_read_money_amount(amount, fr_currency("\xE2\x82\xAC"))) return r;
      }
    }
  }
  const FrCurrency* currency = nullptr;
  std::string_view rest;
  for (const auto& row : tables::currencies) {
    if (!starts_with(t, row.sign)) continue;
    currency = &fr_currency(row.sign);
    rest = trim_white_space(t.substr(row.sign.size()));
    break;
  }
  if (currency == nullptr || rest.empty()) return std::nullopt;
  for (const std::string_view word : tables::money_magnitudes) {
    if (!ends_with(rest, word)) continue;
    const std::string_view number = trim_end(rest.substr(0, rest.size() - word.size()));
    // The magnitude word counts only after a well-formed number; once one is found, the result of
    // fr_with_magnitude is final, even when it declines.
    if (!split_leading_number(number)) continue;
    return fr_with_magnitude(number, word, *currency);
  }
  // Drops one sentence period, as in "$5.", since the shape check wants a digit at the end.
  if (rest.back() == '.') rest.remove_suffix(1);
  if (!split_leading_number(rest)) return std::nullopt;
  return fr_read_money_amount(rest, *currency);
}

}  // namespace textnorm::tn::fr
