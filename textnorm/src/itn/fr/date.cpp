// French dates: a day, a month and an optional year ("premier janvier deux
// mille vingt" to "1ᵉʳ janvier 2020").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

#include <array>

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Splits a French date at its month name and reads the words before it as the day and those after
// it as the year. Months are searched in calendar order, not by their place in the text. If that
// split cannot be read, a second pass accepts a month that ends the text.
constexpr std::array<std::string_view, 12> months = {"janvier", "février", "mars",      "avril",   "mai",
                                                     "juin",    "juillet", "août",      "septembre",
                                                     "octobre", "novembre", "décembre"};

// Only the first of the month has a raised ending; other days are plain numbers, and empty text
// declines.
std::optional<std::string> day_of(std::string_view day_text) {
  if (day_text == "premier" || day_text == "première") return std::string("1\xE1\xB5\x89\xCA\xB3");
  const auto v = low64(fr_words_to_number(day_text));
  if (!v) return std::nullopt;
  return std::to_string(*v);
}

// Counts hits that do not overlap; the name must not be empty, or the search would not advance.
std::size_t occurrences(std::string_view text, std::string_view name) {
  std::size_t n = 0, from = 0;
  while (const auto at = find_text(text, name, from)) {
    ++n;
    from = *at + name.size();
  }
  return n;
}

}  // namespace

std::optional<std::string> itn_fr_date(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  std::string_view month;
  std::size_t at = 0;
  for (const auto m : months) {
    if (const auto found = find_text(text, m)) {
      month = m;
      at = *found;
      break;
    }
  }
  if (month.empty()) return std::nullopt;
  const std::string_view day_text = trim_white_space(text.substr(0, at));
  const std::string_view year_text = trim_white_space(text.substr(at + month.size()));
  if (const auto day = day_of(day_text)) {
    if (year_text.empty()) return *day + " " + std::string(month);
    // "deux mille vingt" reads as 2000 + 20 = 2020. An unreadable year moves on to the second
    // pass.
    if (const auto year = low64(fr_words_to_number(year_text))) {
      return *day + " " + std::string(month) + " " + std::to_string(*year);
    }
  }
  for (const auto m : months) {
    // A name that occurs twice leaves the split unclear and is passed over.
    if (occurrences(text, m) != 1) continue;
    const auto found = find_text(text, m);
    if (!trim_white_space(text.substr(*found + m.size())).empty()) continue;
    const auto day = day_of(trim_white_space(text.substr(0, *found)));
    if (!day) return std::nullopt;
    return *day + " " + std::string(m);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::fr
