/*
 * Reads an amount with a currency mark into Hindi words. A mark at the end of the token is tried
 * first, then one at the start; after a leading mark, with_scale gets the first chance at amounts
 * such as "5 crore". Other amounts go through hi_money_amount, which splits major from minor
 * units, and hi_money_words, which chooses the singular or plural names.
 */
#include <algorithm>

#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

namespace {

const HiCurrency& currency(tables::currency_index i) { return tables::currencies[i]; }

// Takes off one point at most, so a sentence end as in "Rs 500." is not read as a decimal mark.
std::string_view drop_final_period(std::string_view t) {
  if (!t.empty() && t.back() == '.') t.remove_suffix(1);
  return t;
}

// The result has three states: nullopt when no scale word ends the amount, an empty string when
// one does but the number is unreadable, and words otherwise. tn_hi_money relies on the difference
// to stop instead of trying the amount without its scale.
std::optional<std::string> with_scale(std::string_view amount, const HiCurrency& c) {
  std::string_view number, scale;
  if (amount.size() > 4 && ends_with(amount, "crore")) {
    scale = "crore";
  } else if (amount.size() >= 4 && ends_with(amount, "lakh")) {
    scale = "lakh";
  } else if (amount.size() >= 6 && ends_with(amount, "hazaar")) {
    scale = "hazaar";
  } else {
    return std::nullopt;
  }
  number = trim_end(amount.substr(0, amount.size() - scale.size()));
  if (!split_leading_number(number)) return std::nullopt;
  number = drop_final_period(number);
  // The plural name is used even for one: "₹1 crore" gives "ek crore rupaye".
  const std::string tail = " " + std::string(scale) + " " + std::string(c.major_other.spoken);
  if (const auto point = number.find('.'); point != std::string_view::npos) {
    const std::string_view whole = number.substr(0, point);
    // Before a point only bare digits are taken, so "1,234.5 crore" is declined; without a point,
    // digits_of below passes over the group marks.
    if (!non_empty_digits(whole)) return std::string();  // read, and declined
    const auto value = parse_i64(whole);
    if (!value) return std::string();
    return point_words(*value, number.substr(point + 1)) + tail;
  }
  const auto value = parse_i64(digits_of(number));
  if (!value) return std::string();
  return hi_number_to_words(*value) + tail;
}

}  // namespace

// Singular is for exactly 1. A zero part is left out, so 0 and 50 in rupees give "pachaas paise";
// when both are zero the major plural is spoken after "shunya".
std::string hi_money_words(std::int64_t major, std::int64_t minor, const HiCurrency& c) {
  const std::string major_word(major == 1 ? c.major_one.spoken : c.major_other.spoken);
  const std::string minor_word(minor == 1 ? c.minor_one.spoken : c.minor_other.spoken);
  if (major != 0 && minor == 0) return hi_number_to_words(major) + " " + major_word;
  if (major != 0)
    return hi_number_to_words(major) + " " + major_word + " aur " + hi_number_to_words(minor) + " " + minor_word;
  if (minor != 0) return hi_number_to_words(minor) + " " + minor_word;
  return "shunya " + std::string(c.major_other.spoken);
}

std::optional<std::string> hi_money_amount(std::string_view written, const HiCurrency& c) {
  if (written.empty()) return std::nullopt;
  // Several separators as measures read them: all but the last group
  // ("1.000.000", "10,00,000"), and a last one unlike the others is the
  // decimal mark ("1.000,50"). A lone comma groups as before.
  std::string kept = ungroup_amount(written);
  // A changed length shows that group marks were removed, so a comma still left is the decimal
  // mark: "1.000,50" becomes "1000,50" and then "1000.50". An unchanged "1,234" keeps its comma,
  // and digits_of yields 1234.
  if (kept.size() != written.size()) std::replace(kept.begin(), kept.end(), ',', '.');
  const std::string_view amount = kept;
  const auto point = amount.find('.');
  if (point == std::string_view::npos) {
    const std::string digits = digits_of(amount);
    if (digits.empty()) return std::nullopt;
    const auto value = parse_i64(digits);
    if (!value) return std::nullopt;
    return hi_money_words(*value, 0, c);
  }
  const std::string digits = digits_of(amount.substr(0, point));
  const auto major = digits.empty() ? std::optional<std::int64_t>(0) : parse_i64(digits);
  if (!major) return std::nullopt;
  const std::string_view fraction = trim_white_space(amount.substr(point + 1));
  std::int64_t minor = 0;
  if (fraction.size() == 1) {
    if (!is_digit(fraction[0])) return std::nullopt;
    // One fraction digit counts tenths: "10.5" is 10 major and 5 * 10 = 50 minor units.
    minor = (fraction[0] - '0') * 10;
  } else if (fraction.size() >= 2) {
    if (!is_digit(fraction[0]) || !is_digit(fraction[1])) return std::nullopt;
    minor = (fraction[0] - '0') * 10 + (fraction[1] - '0');
  }
  return hi_money_words(*major, minor, c);
}

std::optional<std::string> tn_hi_money(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (t.size() > 2) {
    struct end_mark {
      std::string_view mark;
      tables::currency_index currency;
    };
    for (const end_mark& e : {end_mark{"\xE2\x82\xB9", tables::rupee}, end_mark{"INR", tables::rupee},
                              end_mark{"\xE2\x82\xAC", tables::euro}, end_mark{"EUR", tables::euro}}) {
      if (!ends_with(t, e.mark)) continue;
      const std::string_view amount = trim_white_space(t.substr(0, t.size() - e.mark.size()));
      if (split_leading_number(amount)) {
        if (auto r = hi_money_amount(amount, currency(e.currency))) return r;
      }
      // Once a mark has matched, no other end mark is tried; an unread amount falls through to the
      // leading marks.
      break;
    }
  }
  if (t == "$") return std::nullopt;
  std::string_view rest;
  const HiCurrency* c = nullptr;
  if (starts_with(t, "\xE2\x82\xB9")) {
    c = &currency(tables::rupee);
    // The rupee sign takes three bytes in UTF-8.
    rest = t.substr(3);
  } else if (starts_with(t, "Rs")) {
    c = &currency(tables::rupee);
    // The size test guards t[2]; "Rs.500" skips three characters and "Rs500" two.
    rest = t.substr(t.size() > 2 && t[2] == '.' ? 3 : 2);
  } else {
    struct start_mark {
      std::string_view mark;
      tables::currency_index currency;
    };
    for (const start_mark& s : {start_mark{"$", tables::dollar}, start_mark{"\xE2\x82\xAC", tables::euro},
                                start_mark{"\xC2\xA3", tables::pound}, start_mark{"\xC2\xA5", tables::yen}}) {
      if (starts_with(t, s.mark)) {
        c = &currency(s.currency);
        rest = t.substr(s.mark.size());
        break;
      }
    }
  }
  if (c == nullptr) return std::nullopt;
  const std::string_view amount = trim_white_space(rest);
  if (amount.empty()) return std::nullopt;
  if (auto r = with_scale(amount, *c)) {
    if (r->empty()) return std::nullopt;
    return r;
  }
  const std::string_view number = drop_final_period(amount);
  if (!split_leading_number(number)) return std::nullopt;
  return hi_money_amount(number, *c);
}

}  // namespace textnorm::tn::hi
