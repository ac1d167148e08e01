/*
 * Reads a clock time as "10:30" or with the kanji marks, as "10時30分". tn_ja_time tries the colon
 * form first and the kanji form when that declines. Both hold hours to 23 and minutes to 59
 * through at_most before calling ja_time_words, which indexes its minute tables without a check of
 * its own.
 */
#include "textnorm/src/tn/ja/common.h"
#include "textnorm/src/tn/ja/mod.h"

namespace textnorm::tn::ja {

using namespace detail;

namespace {

// Zero is accepted, as midnight and full hours need it; empty text or a non-digit declines.
std::optional<std::uint32_t> at_most(std::string_view text, std::uint32_t high) {
  if (!non_empty_digits(text)) return std::nullopt;
  const auto value = parse_u32(text);
  if (!value || *value > high) return std::nullopt;
  return value;
}

std::optional<std::string> clock(std::string_view t) {
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = at_most(trim_white_space(t.substr(0, colon)), 23);
  // The text after the first colon must be a plain number, so "10:30:15" declines.
  const auto minute = at_most(trim_white_space(t.substr(colon + 1)), 59);
  if (!hour || !minute) return std::nullopt;
  return ja_time_words(*hour, *minute);
}

// 10時30分: nothing may follow the minute's mark.
std::optional<std::string> kanji_time(std::string_view t) {
  const std::string_view hour_mark = tables::hour_word.native, minute_mark = tables::minute_word.native;
  const auto h = t.find(hour_mark);
  if (h == std::string_view::npos) return std::nullopt;
  const auto hour = at_most(t.substr(0, h), 23);
  if (!hour) return std::nullopt;
  const std::string_view rest = t.substr(h + hour_mark.size());
  std::string_view minute_text;
  if (const auto m = rest.find(minute_mark); m != std::string_view::npos) {
    if (!trim_white_space(rest.substr(m + minute_mark.size())).empty()) return std::nullopt;
    minute_text = rest.substr(0, m);
  } else {
    // The minute's mark may be missing, as in "10時30".
    minute_text = trim_white_space(rest);
  }
  // "10時" has no minutes and is read as the full hour.
  if (minute_text.empty()) return ja_time_words(*hour, 0);
  const auto minute = at_most(minute_text, 59);
  if (!minute) return std::nullopt;
  return ja_time_words(*hour, *minute);
}

}  // namespace

std::optional<std::string> tn_ja_time(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (auto r = clock(t)) return r;
  return kanji_time(t);
}

}  // namespace textnorm::tn::ja
