/*
 * Reads a telephone number group by group, keeping the written grouping as commas between the
 * spoken groups.
 */
#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

std::optional<std::string> tn_hi_telephone(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  std::size_t digits = 0;
  bool separator = false;
  for (const char c : t) {
    if (is_digit(c)) {
      ++digits;
    } else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.') {
      separator = true;
    } else if (c != '+') {
      return std::nullopt;
    }
  }
  // A plus does not count as a separator, so an unbroken run of digits is declined with or without
  // one. Seven digits are the minimum, and a token that ends in a bracket or point is declined.
  if (digits < 7 || !is_digit(t.back()) || !separator) return std::nullopt;
  const bool plus = t.front() == '+';
  const auto groups = digit_groups(plus ? trim_start(t.substr(1)) : t);
  std::vector<std::string> items;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string words = hi_digits_to_words(groups[i]);
    items.push_back(plus && i == 0 ? std::string(tables::phone_plus.spoken) + " " + words : std::move(words));
  }
  return itn::join_words(items, ", ");
}

}  // namespace textnorm::tn::hi
