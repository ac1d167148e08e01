/*
 * Reads telephone numbers in two ways. A token with a dash is first tried as a mix of digit parts
 * and capital-letter parts; if that fails, it goes on to the plain reading, which speaks each
 * group of digits digit by digit and puts commas between the groups.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

std::optional<std::string> lettered(std::string_view t) {
  const auto parts = split_at(t, '-');
  if (parts.size() < 3) return std::nullopt;
  for (const char c : t) {
    if (is_lower(c)) return std::nullopt;
  }
  bool digits = false, letters = false;
  for (const auto p : parts) {
    if (p.empty()) return std::nullopt;
    if (all_digits(p)) {
      digits = true;
    } else if (all_alpha(p)) {
      letters = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || !letters) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (all_alpha(parts[i])) {
      out += parts[i];
      if (!last) out += ' ';
    } else {
      // Digit parts are read as whole numbers here, and a comma follows them while a space follows
      // letters: "1-800-FLOWERS" gives "one, eight hundred, FLOWERS".
      const auto v = parse_i64(parts[i]);
      if (!v) return std::nullopt;
      out += en_number_to_words(*v);
      if (!last) out += ", ";
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> tn_en_telephone(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (t.find('-') != std::string_view::npos) {
    if (auto r = lettered(t)) return r;
  }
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
  // Plain digits could be any number, so a separator is required: "555-1234" passes but "5551234"
  // does not. A plus sign is allowed but does not count as one.
  if (digits < 7 || !is_digit(t.back()) || !separator) return std::nullopt;
  std::vector<std::string> items;
  const bool plus = t.front() == '+';
  const auto groups = digit_groups(plus ? t.substr(1) : t);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string words = en_digits_to_words(groups[i]);
    // The sign was cut off before grouping and is spoken with the first group, without a comma
    // between them.
    if (plus && i == 0) words = "plus " + words;
    items.push_back(std::move(words));
  }
  if (items.empty()) return std::nullopt;
  return itn::join_words(items, ", ");
}

}  // namespace textnorm::tn::en
