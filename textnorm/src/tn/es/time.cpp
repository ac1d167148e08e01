/*
 * Reads hours and minutes around a colon as Spanish words, so "15:30" becomes "quince treinta".
 * Hours run from 0 to 23 and minutes from 0 to 59; anything else is declined.
 */
#include "textnorm/src/tn/es/common.h"
#include "textnorm/src/tn/es/mod.h"

namespace textnorm::tn::es {

using namespace detail;

std::optional<std::string> tn_es_time(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // The cut is at the first colon, so "12:30:15" leaves "30:15" as minutes and is declined.
  const std::string_view h = trim_white_space(t.substr(0, colon)), m = trim_white_space(t.substr(colon + 1));
  if (!non_empty_digits(h) || !non_empty_digits(m)) return std::nullopt;
  const auto hour = parse_u32(h), minute = parse_u32(m);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  // Midnight and noon must come before the general whole-hour case, which would take them too.
  if (*hour == 0 && *minute == 0) return fold_to_ascii(tables::midnight);
  if (*hour == 12 && *minute == 0) return fold_to_ascii(tables::noon);
  if (*minute == 0) return es_number_to_words(*hour) + " " + fold_to_ascii(tables::on_the_hour);
  return es_number_to_words(*hour) + " " + es_number_to_words(*minute);
}

}  // namespace textnorm::tn::es
