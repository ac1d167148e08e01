// Pieces the Japanese classes share (private to this folder).
#pragma once

#include <string>
#include <string_view>

#include "textnorm/src/lib/shared_words.h"
#include "textnorm/src/tn/ja/tables.h"
#include "textnorm/src/tn/latin_helpers.h"

namespace textnorm::tn::ja::detail {

using namespace latin;

// Every class but the whitelist and the address reads digits: a span
// without one is declined before any other work.
inline bool has_digit(std::string_view t) noexcept {
  for (const char c : t) {
    if (is_digit(c)) return true;
  }
  return false;
}
using latin::contains;
inline bool contains(std::string_view t, std::string_view s) noexcept { return t.find(s) != std::string_view::npos; }

// Japanese writes the comma as a thousands mark: a comma between a digit
// and exactly three digits groups and is dropped ("1,000" is 1000); any
// other comma stays, a decimal mark ("2,5").
inline std::string drop_group_commas(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == ',' && i > 0 && is_digit(t[i - 1])) {
      std::size_t run = 0;
      while (i + 1 + run < t.size() && is_digit(t[i + 1 + run])) ++run;
      if (run == 3) continue;
    }
    out.push_back(t[i]);
  }
  return out;
}

// "{} ten {}": an integer and its fraction read digit by digit.
inline std::string point_words(std::int64_t whole, std::string_view fraction) {
  return ja_number_to_words(whole) + " ten " + ja_digits_to_words(fraction);
}

}  // namespace textnorm::tn::ja::detail
