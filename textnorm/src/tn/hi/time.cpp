/*
 * Reads clock times such as "5:30" and romanised ones such as "5 baj kar 30 minat". Both routes
 * check their numbers through at_most and end in hi_time_words, so they give the same wording.
 */
#include "textnorm/src/tn/hi/common.h"
#include "textnorm/src/tn/hi/mod.h"

namespace textnorm::tn::hi {

using namespace detail;

namespace {

std::optional<std::uint32_t> at_most(std::string_view text, std::uint32_t high) {
  // Refuses empty text and signs before parsing.
  if (!non_empty_digits(text)) return std::nullopt;
  const auto value = parse_u32(text);
  if (!value || *value > high) return std::nullopt;
  return value;
}

std::optional<std::string> clock(std::string_view t) {
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = at_most(trim_white_space(t.substr(0, colon)), 23);
  // Everything after the first colon must be the minutes, so "5:30:15" is declined.
  const auto minute = at_most(trim_white_space(t.substr(colon + 1)), 59);
  if (!hour || !minute) return std::nullopt;
  return hi_time_words(*hour, *minute);
}

// "5 baje", "5 baj kar 30 minat": the whole token is the time, so nothing
// written after it is lost.
std::optional<std::string> spoken(std::string_view token) {
  // The views below point into this string, so it must outlive them.
  const std::string lower = ascii_lower(token);
  const std::string_view t = lower;
  const auto at = t.find("baj");
  if (at == std::string_view::npos) return std::nullopt;
  const auto hour = at_most(trim_white_space(t.substr(0, at)), 23);
  if (!hour) return std::nullopt;
  const std::string_view rest = t.substr(at);
  if (rest == "baje") return hi_time_words(*hour, 0);
  if (!starts_with(rest, "baj kar")) return std::nullopt;
  // "baj kar" is seven characters, and the prefix test above ensures they are there. The minute
  // word is optional: "5 baj kar 30" reads as well.
  std::string_view minute = trim_white_space(rest.substr(7));
  for (const std::string_view word : {"minat", "minute"}) {
    if (ends_with(minute, word)) {
      minute = trim_white_space(minute.substr(0, minute.size() - word.size()));
      break;
    }
  }
  const auto value = at_most(minute, 59);
  if (!value) return std::nullopt;
  return hi_time_words(*hour, *value);
}

}  // namespace

std::optional<std::string> tn_hi_time(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (auto r = clock(t)) return r;
  return spoken(t);
}

}  // namespace textnorm::tn::hi
