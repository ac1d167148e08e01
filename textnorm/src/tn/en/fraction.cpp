/*
 * Reads fractions such as 3/4 and mixed numbers such as 2 3/4 as English words, or declines with
 * nullopt. The entry point removes the spaces around the slash, so a space still left must part a
 * whole number from its fraction. The fraction itself is then split at the slash, both sides are
 * parsed as signed integers, and the denominator picks the closing word, plural unless the
 * numerator is 1.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

namespace textnorm::tn::en {

using namespace detail;

namespace {

// An optional sign and ASCII digits.
std::optional<std::int64_t> signed_integer(std::string_view t) {
  // The sign is dropped only for the digit test; parse_i64 still gets the signed text.
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (!non_empty_digits(digits)) return std::nullopt;
  return parse_i64(t);
}

}  // namespace

std::optional<std::string> en_fraction_words(std::string_view text, bool mixed) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view numerator_text = trim_white_space(text.substr(0, slash));
  std::string_view denominator_text = trim_white_space(text.substr(slash + 1));
  const auto numerator = signed_integer(numerator_text);
  if (!numerator) return std::nullopt;
  // An ordinal ending in either case is dropped when only digits precede it, so 1/4th reads like
  // 1/4.
  if (denominator_text.size() > 2) {
    const std::string suffix = ascii_lower(denominator_text.substr(denominator_text.size() - 2));
    const std::string_view before = denominator_text.substr(0, denominator_text.size() - 2);
    if ((suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") && all_digits(before)) {
      denominator_text = before;
    }
  }
  const auto denominator = signed_integer(denominator_text);
  if (!denominator) return std::nullopt;
  const std::string numerator_words = en_number_to_words(*numerator);
  if (*denominator == 1) return numerator_words + " over one";
  // Only after a whole number does 1/2 become "a half": 2 1/2 gives "two and a half", while 1/2
  // alone gives "one half".
  if (*numerator == 1 && mixed && *denominator == 2) return std::string("a half");
  const bool one = *numerator == 1;
  std::string word;
  switch (*denominator) {
    case 2: word = one ? "half" : "halves"; break;
    case 3: word = one ? "third" : "thirds"; break;
    case 4: word = one ? "quarter" : "quarters"; break;
    default:
      word = en_number_to_ordinal_words(*denominator);
      if (!one) word += "s";
  }
  return numerator_words + " " + word;
}

std::optional<std::string> tn_en_fraction(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.find('/') == std::string_view::npos) return std::nullopt;
  // Turns 1 / 2 into 1/2; otherwise the space before the slash would be taken for the one after a
  // whole number.
  const std::string text = itn::replace_all(itn::replace_all(t, " /", "/"), "/ ", "/");
  const auto space = text.find(' ');
  if (space == std::string::npos) return en_fraction_words(text, false);
  const std::string_view view(text);
  const auto whole = signed_integer(trim_white_space(view.substr(0, space)));
  if (!whole) return std::nullopt;
  const auto fraction = en_fraction_words(trim_white_space(view.substr(space + 1)), true);
  if (!fraction) return std::nullopt;
  return en_number_to_words(*whole) + " and " + *fraction;
}

}  // namespace textnorm::tn::en
