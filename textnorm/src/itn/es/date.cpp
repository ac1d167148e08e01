// Spanish dates: centuries in Roman numerals ("siglo veintiuno" to "siglo
// xxi"), years before Christ, and days of a month with or without a year.
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

#include <array>

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Writes Spanish dates by trying four shapes in order: a century, a year before Christ, a day with
// month and year, and a day with month only. The span is lower-cased and trimmed once, and the
// pieces are cut from that copy. The shape with a year has to come before the one without, and a
// shape whose number cannot be read lets the later ones try, except that the last one ends the
// search.
constexpr std::array<std::string_view, 12> months = {"enero", "febrero", "marzo",      "abril",   "mayo",
                                                     "junio", "julio",   "agosto",     "septiembre",
                                                     "octubre", "noviembre", "diciembre"};

constexpr std::array<std::string_view, 7> weekdays = {"lunes", "martes", "miércoles", "jueves",
                                                      "viernes", "sábado", "domingo"};

// Takes the largest numeral that still fits, again and again; the pairs such as "cm" and "iv" are
// in the table, so no subtraction rule is needed. 21 gives "x", "x", "i". Zero would give an empty
// text, so the caller checks the range first.
std::string roman_lower(std::int64_t v) {
  static constexpr std::array<std::pair<int, std::string_view>, 13> numerals = {{
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"},
  }};
  std::string out;
  for (const auto& [value, letters] : numerals) {
    while (v >= value) {
      out += letters;
      v -= value;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> itn_es_date(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (starts_with(text, "siglo ")) {
    if (const auto v = read64(text.substr(6)); v && *v >= 1 && *v <= 3999) return "siglo " + roman_lower(*v);
  }
  if (ends_with(text, " antes de cristo")) {
    if (const auto v = es_words_to_number(before_suffix(text, " antes de cristo"))) {
      return u128_to_decimal(*v) + " a. c.";
    }
  }
  for (const auto month : months) {
    const std::string middle = " de " + std::string(month) + " de ";
    const auto at = find_text(text, middle);
    if (!at) continue;
    const auto day = es_day_value(text.substr(0, *at));
    const auto year = es_words_to_number(text.substr(*at + middle.size()));
    if (day && year) return std::to_string(*day) + " de " + std::string(month) + " de " + u128_to_decimal(*year);
    // The month has been found, so other months are not tried; the shape without a year still gets
    // its turn.
    break;
  }
  for (const auto month : months) {
    const std::string tail = " de " + std::string(month);
    if (!ends_with(text, tail)) continue;
    std::string_view day_text = before_suffix(text, tail);
    std::string_view lead;
    // A leading article or weekday is set aside so that only the day's words reach es_day_value,
    // and is put back in front: "lunes cinco de mayo" gives "lunes 5 de mayo".
    if (starts_with(day_text, "el ")) {
      lead = "el";
      day_text = trim_white_space(day_text.substr(3));
    } else {
      for (const auto w : weekdays) {
        if (starts_with(day_text, w)) {
          lead = w;
          day_text = trim_white_space(day_text.substr(w.size()));
          break;
        }
      }
    }
    const auto day = es_day_value(day_text);
    // The text ends in this month, so no other month can match and the search stops.
    if (!day) return std::nullopt;
    std::string out = lead.empty() ? "" : std::string(lead) + " ";
    return out + std::to_string(*day) + " de " + std::string(month);
  }
  return std::nullopt;
}

}  // namespace textnorm::itn::es
