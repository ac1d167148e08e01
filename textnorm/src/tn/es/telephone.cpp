/*
 * Reads a telephone number digit by digit, with a comma between its groups. One pass over the
 * token rejects foreign characters and counts digits, and only then is it cut into groups.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

std::optional<std::string> tn_es_telephone(std::string_view token) {
  const std::string_view t = trim_white_space(token);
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
  // Without a separator a run of digits is declined, however long: "555-1234" passes and "5551234"
  // doesn't.
  if (digits < 7 || !is_digit(t.back()) || !separator) return std::nullopt;
  // A plus is tolerated anywhere but spoken only at the front.
  const bool plus = t.front() == '+';
  const auto groups = digit_groups(plus ? trim_start(t.substr(1)) : t);
  if (groups.empty()) return std::nullopt;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::string w = itn::join_words(es_digit_words(groups[i]), " ");
    items.push_back(plus && i == 0 ? fold_to_ascii(tables::plus_word) + " " + w : std::move(w));
  }
  return itn::join_words(items, ", ");
}

}  // namespace textnorm::tn::es
