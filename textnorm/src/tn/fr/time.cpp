/*
 * Reads clock times written with "h" or a colon, such as "14h30" and "14:30". The "h" form is
 * tried first and falls through to the colon form when it fails; both end in clock, which checks
 * the ranges before asking for the words.
 */
#include "textnorm/src/tn/fr/common.h"
#include "textnorm/src/tn/fr/mod.h"

namespace textnorm::tn::fr {

using namespace detail;

namespace {

std::optional<std::string> clock(std::string_view h, std::string_view m) {
  if (!non_empty_digits(h)) return std::nullopt;
  const auto hour = parse_u32(h);
  if (!hour || *hour > 23) return std::nullopt;
  std::uint32_t minute = 0;
  // Empty minutes mean the full hour, which is how "14h" is read.
  if (!m.empty()) {
    if (!all_digits(m)) return std::nullopt;
    const auto v = parse_u32(m);
    if (!v || *v > 59) return std::nullopt;
    minute = *v;
  }
  return fr_clock_words(*hour, minute);
}

}  // namespace

std::optional<std::string> tn_fr_time(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (t.empty()) return std::nullopt;
  const std::string lower = itn::to_lower(t);
  if (const auto h = lower.find('h'); h != std::string::npos) {
    const std::string_view l(lower);
    if (auto r = clock(l.substr(0, h), trim_white_space(l.substr(h + 1)))) return r;
  }
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view m = trim_white_space(t.substr(colon + 1));
  // Unlike the "h" form, a colon needs minutes after it, so "14:" declines here instead of
  // reaching clock as a full hour.
  if (m.empty()) return std::nullopt;
  return clock(trim_white_space(t.substr(0, colon)), m);
}

}  // namespace textnorm::tn::fr
