/*
 * Reads German clock times such as "14:30 Uhr" or "14 Uhr 30" into words. The trimmed token goes
 * first to the colon reading and, if that gives nothing, to the reading built around "uhr". Both
 * accept hours 0 to 23 and minutes 0 to 59 and hand the numbers to de_time_to_words; otherwise the
 * result is empty.
 */
#include "textnorm/src/tn/de/common.h"
#include "textnorm/src/tn/de/mod.h"

namespace textnorm::tn::de {

using namespace detail;

namespace {

std::optional<std::string> colon_form(std::string_view t) {
  // The size test comes first so that the index four from the end exists; "14:30 Uhr" loses its
  // last four bytes and leaves "14:30".
  if (t.size() > 4 && t[t.size() - 4] == ' ' && itn::equals_ignoring_ascii_case(t.substr(t.size() - 3), "uhr")) {
    t.remove_suffix(4);
  }
  const auto pieces = split_at(t, ':');
  if (pieces.size() != 2) return std::nullopt;
  const std::string_view h = trim_white_space(pieces[0]), m = trim_white_space(pieces[1]);
  if (!non_empty_digits(h) || !non_empty_digits(m)) return std::nullopt;
  const auto hour = parse_u32(h), minute = parse_u32(m);
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return de_time_to_words(*hour, *minute);
}

std::optional<std::string> word_form(std::string_view t) {
  const std::string lower = itn::to_lower(t);
  const auto at = lower.find(" uhr");
  if (at == std::string::npos) return std::nullopt;
  // Both views point into lower, which must outlive them. "14 uhr 30" gives h "14" and m "30";
  // with nothing after "uhr" the minute stays 0.
  const std::string_view h = trim_white_space(std::string_view(lower).substr(0, at));
  const std::string_view m = trim_white_space(std::string_view(lower).substr(at + 4));
  if (!non_empty_digits(h)) return std::nullopt;
  const auto hour = parse_u32(h);
  if (!hour || *hour > 23) return std::nullopt;
  std::uint32_t minute = 0;
  if (!m.empty()) {
    if (!all_digits(m)) return std::nullopt;
    const auto v = parse_u32(m);
    if (!v || *v > 59) return std::nullopt;
    minute = *v;
  }
  return de_time_to_words(*hour, minute);
}

}  // namespace

std::optional<std::string> tn_de_time(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  if (auto r = colon_form(t)) return r;
  return word_form(t);
}

}  // namespace textnorm::tn::de
