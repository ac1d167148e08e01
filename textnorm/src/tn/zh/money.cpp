/*
 * Reads money written with a leading currency sign or a trailing yuan character. After a sign, an
 * amount ending in "yi" or "wan" is tried first, then a plain amount; the trailing form takes
 * plain amounts only. A currency with minor units is spoken in whole, tenth and hundredth units,
 * while the others are read as a decimal followed by the currency word.
 */
#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

namespace {

bool amount_characters(std::string_view t) {
  for (const char c : t) {
    if (!is_digit(c) && c != ' ' && c != ',' && c != '.') return false;
  }
  return true;
}

// Relies on the yuan being the first row of the currency table; a new row placed before it would
// change what the trailing yuan character says.
const ZhCurrency& yuan() { return tables::currencies[0]; }

std::optional<std::string> with_magnitude(std::string_view amount, const ZhCurrency& currency) {
  std::string_view number;
  std::string_view magnitude;
  if (amount.size() > 1 && ends_with(amount, "yi")) {
    number = trim_end(amount.substr(0, amount.size() - 2));
    magnitude = "yi";
  } else if (amount.size() > 2 && ends_with(amount, "wan")) {
    number = trim_end(amount.substr(0, amount.size() - 3));
    magnitude = "wan";
  }
  if (magnitude.empty() || number.empty() || !amount_characters(number)) return std::nullopt;
  const std::string major(currency.major.spoken);
  if (!contains(number, '.')) {
    const auto value = parse_i64(digits_of(number));
    if (!value) return std::nullopt;
    return zh_number_to_words(*value) + " " + std::string(magnitude) + " " + major;
  }
  const auto pieces = split_at(number, '.');
  if (pieces.size() == 2) {
    if (!non_empty_digits(pieces[0]) || !all_digits(pieces[1])) return std::nullopt;
    const auto value = parse_i64(pieces[0]);
    if (!value) return std::nullopt;
    return point_words(*value, pieces[1]) + " " + std::string(magnitude) + " " + major;
  }
  return zh_money_amount(number, currency);
}

}  // namespace

std::optional<std::string> zh_money_amount(std::string_view amount, const ZhCurrency& currency) {
  const auto pieces = split_at(amount, '.');
  const std::string major(currency.major.spoken);
  // Without exactly one point the separators are dropped and the digits read as one integer:
  // "1,234" gives 1234 and "1.234.567" gives 1234567.
  if (pieces.size() != 2) {
    const auto value = parse_i64(digits_of(amount));
    if (!value) return std::nullopt;
    return zh_number_to_words(*value) + " " + major;
  }
  const std::string whole_digits = digits_of(pieces[0]);
  const auto whole = whole_digits.empty() ? std::optional<std::int64_t>(0) : parse_i64(whole_digits);
  if (!whole) return std::nullopt;
  const std::string_view fraction = trim_white_space(pieces[1]);
  if (fraction.size() == 1 && !is_digit(fraction[0])) return std::nullopt;
  // The first two places must be digits before '0' is subtracted from them below. Places after the
  // second are not spoken, and nothing is rounded.
  if (fraction.size() >= 2 && (!is_digit(fraction[0]) || !is_digit(fraction[1]))) return std::nullopt;
  const unsigned first = fraction.empty() ? 0 : static_cast<unsigned>(fraction[0] - '0');
  const unsigned second = fraction.size() < 2 ? 0 : static_cast<unsigned>(fraction[1] - '0');
  // Zero parts are left out: 3.05 yuan has first = 0 and second = 5, so it says three yuan and
  // five fen with no jiao. When all parts are zero, "ling" and the currency word remain.
  if (!currency.minor.spoken.empty()) {
    std::vector<std::string> parts;
    if (*whole > 0) parts.push_back(zh_number_to_words(*whole) + " " + major);
    if (first != 0) parts.push_back(zh_number_to_words(first) + " " + std::string(currency.minor.spoken));
    if (second != 0) parts.push_back(zh_number_to_words(second) + " " + std::string(currency.sub_minor.spoken));
    if (parts.empty()) return "ling " + major;
    return itn::join_words(parts, " ");
  }
  if (*whole == 0 && fraction == "0") return "ling " + major;
  // A missing second place counts as zero: "$5.5" gives cents = 50 and reads both digits, 5 and 0.
  // "$5.00" gives 0 and is spoken without a point.
  const unsigned cents = first * 10 + second;
  if (cents == 0) return zh_number_to_words(*whole) + " " + major;
  const char two[2] = {static_cast<char>('0' + first), static_cast<char>('0' + second)};
  return point_words(*whole, std::string_view(two, 2)) + " " + major;
}

std::optional<std::string> tn_zh_money(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  for (const auto& currency : tables::currencies) {
    if (!starts_with(t, currency.sign)) continue;
    const std::string_view amount = trim_white_space(t.substr(currency.sign.size()));
    if (auto r = with_magnitude(amount, currency)) return r;
    const bool has_magnitude =
        (amount.size() > 1 && ends_with(amount, "yi")) || (amount.size() > 2 && ends_with(amount, "wan"));
    if (!has_magnitude && !amount.empty() && amount_characters(amount)) {
      if (auto r = zh_money_amount(amount, currency)) return r;
    }
    // The trailing form below is still tested, but a token that has both a sign and the yuan
    // character fails there, because the sign is neither a digit nor a point.
    break;
  }
  if (t.size() > tables::yuan_mark.size() && ends_with(t, tables::yuan_mark)) {
    const std::string_view amount = trim_white_space(t.substr(0, t.size() - tables::yuan_mark.size()));
    if (amount.empty()) return std::nullopt;
    for (const char c : amount) {
      if (!is_digit(c) && c != '.') return std::nullopt;
    }
    return zh_money_amount(amount, yuan());
  }
  return std::nullopt;
}

}  // namespace textnorm::tn::zh
