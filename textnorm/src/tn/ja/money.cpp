/*
 * Reads an amount of money written either before 円 or after a currency sign. tn_ja_money finds the
 * currency, with_magnitude takes amounts ending in "oku" or "man", and ja_read_money_amount splits
 * the others into whole units and hundredths for ja_money_words to say. Grouping commas are
 * dropped before the decimal mark is looked for, so "1,000" is a whole amount and "2,50" is 2 and
 * 50 hundredths.
 */
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

namespace {

// Empty text passes too; the readers below test for it themselves.
bool amount_characters(std::string_view t) {
  for (const char c : t) {
    if (!is_digit(c) && c != ' ' && c != ',' && c != '.') return false;
  }
  return true;
}

std::optional<std::string> with_magnitude(std::string_view amount, const JaCurrency& currency, bool& had_magnitude) {
  std::string_view number, magnitude;
  for (const std::string_view m : {"oku", "man"}) {
    if (amount.size() > 2 && ends_with(amount, m)) {
      number = trim_end(amount.substr(0, amount.size() - m.size()));
      magnitude = m;
      break;
    }
  }
  if (magnitude.empty() || number.empty() || !amount_characters(number)) return std::nullopt;
  // From here on the text counts as a magnitude amount, and the caller takes even a nullopt as
  // final instead of trying the plain reading.
  had_magnitude = true;
  const std::string major(currency.major.spoken);
  const std::string ungrouped = drop_group_commas(number);
  // '\0' stands for no decimal mark; a point wins over a comma.
  const char separator = contains(ungrouped, '.') ? '.' : (contains(ungrouped, ',') ? ',' : '\0');
  if (separator == '\0') {
    const auto value = parse_i64(digits_of(ungrouped));
    if (!value) return std::nullopt;
    // The magnitude goes between number and currency: "$5 man" ends in "man doru".
    return ja_number_to_words(*value) + " " + std::string(magnitude) + " " + major;
  }
  const auto pieces = split_at(ungrouped, separator);
  if (pieces.size() != 2) return ja_read_money_amount(number, currency);
  // A digit is required before the mark: "$.5 man" declines, though plain "$.5" reads as 50 sento.
  if (!non_empty_digits(pieces[0]) || !all_digits(pieces[1])) return std::nullopt;
  const auto value = parse_i64(pieces[0]);
  if (!value) return std::nullopt;
  return point_words(*value, pieces[1]) + " " + std::string(magnitude) + " " + major;
}

}  // namespace

std::string ja_money_words(std::int64_t whole, std::int64_t hundredths, const JaCurrency& currency) {
  const std::string major(currency.major.spoken);
  // A currency with no minor word, the yen, says the whole amount alone.
  if (currency.minor.spoken.empty()) {
    return whole != 0 ? ja_number_to_words(whole) + " " + major : "zero " + major;
  }
  const std::string minor(currency.minor.spoken);
  if (whole > 0 && hundredths == 0) return ja_number_to_words(whole) + " " + major;
  if (whole > 0) return ja_number_to_words(whole) + " " + major + " " + ja_number_to_words(hundredths) + " " + minor;
  // Zero whole units are left out when there are hundredths: 0 and 50 in dollars gives just the
  // sento.
  if (hundredths != 0) return ja_number_to_words(hundredths) + " " + minor;
  return "zero " + major;
}

std::optional<std::string> ja_read_money_amount(std::string_view amount, const JaCurrency& currency) {
  if (amount.empty()) return std::nullopt;
  const std::string ungrouped = drop_group_commas(amount);
  const char separator = contains(ungrouped, '.') ? '.' : (contains(ungrouped, ',') ? ',' : '\0');
  if (separator == '\0') {
    const auto value = parse_i64(digits_of(ungrouped));
    if (!value) return std::nullopt;
    return ja_money_words(*value, 0, currency);
  }
  const auto pieces = split_at(ungrouped, separator);
  if (pieces.size() != 2) return std::nullopt;
  const std::string whole_digits = digits_of(pieces[0]);
  const auto whole = whole_digits.empty() ? std::optional<std::int64_t>(0) : parse_i64(whole_digits);
  if (!whole) return std::nullopt;
  const std::string_view fraction = trim_white_space(pieces[1]);
  std::int64_t hundredths = 0;
  if (fraction.size() == 1) {
    if (!is_digit(fraction[0])) return std::nullopt;
    // One digit counts tenths: "2.5" is 50 hundredths, not 5.
    hundredths = (fraction[0] - '0') * 10;
  } else if (fraction.size() >= 2) {
    // A sign inside the fraction is no amount of money.
    if (!is_digit(fraction[0]) || !is_digit(fraction[1])) return std::nullopt;
    hundredths = (fraction[0] - '0') * 10 + (fraction[1] - '0');
  }
  return ja_money_words(*whole, hundredths, currency);
}

std::optional<std::string> tn_ja_money(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  const std::string_view yen = tables::yen_mark;
  if (t.size() > yen.size() && ends_with(t, yen)) {
    const std::string_view amount = trim_white_space(t.substr(0, t.size() - yen.size()));
    if (amount_characters(amount)) {
      // The first row of currencies must be the yen. If this reading fails, the sign loop below
      // still gets the text.
      if (auto r = ja_read_money_amount(amount, tables::currencies[0])) return r;
    }
  }
  for (const auto& currency : tables::currencies) {
    if (!starts_with(t, currency.sign)) continue;
    const std::string_view amount = trim_white_space(t.substr(currency.sign.size()));
    if (amount.empty()) return std::nullopt;
    bool had_magnitude = false;
    auto r = with_magnitude(amount, currency, had_magnitude);
    if (had_magnitude) return r;
    if (!amount_characters(amount)) return std::nullopt;
    return ja_read_money_amount(amount, currency);
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::ja
