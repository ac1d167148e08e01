/*
 * Turns a written clock time, either marked with 时 or in colon form, into spoken words through
 * zh_time_words. The marked form is tried first, and a token it declines falls through to the
 * colon form. Both take an hour of 0 to 23 and a minute of 0 to 59.
 */
#include "textnorm/src/tn/zh/common.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm::tn::zh {

using namespace detail;

namespace {

std::optional<std::string> with_mark(std::string_view t) {
  std::string_view mark = "时";
  auto at = t.find(mark);
  if (at == std::string_view::npos) {
    mark = tables::hour_word.native;
    at = t.find(mark);
  }
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view hour = t.substr(0, at);
  if (!non_empty_digits(hour)) return std::nullopt;
  const auto h = parse_u32(hour);
  if (!h || *h > 23) return std::nullopt;
  const std::string_view minute = trim_white_space(strip_repeated(t.substr(at + mark.size()), "分"));
  std::uint32_t m = 0;
  // An hour with nothing after the mark keeps minute 0, so 8时 is worded as hour 8, minute 0.
  if (!minute.empty()) {
    if (!all_digits(minute)) return std::nullopt;
    const auto value = parse_u32(minute);
    if (!value || *value > 59) return std::nullopt;
    m = *value;
  }
  return zh_time_words(*h, m);
}

}  // namespace

std::optional<std::string> tn_zh_time(std::string_view token) {
  const std::string_view t = trim_white_space(token);
  if (!has_digit(t)) return std::nullopt;
  if (t.empty()) return std::nullopt;
  if (auto r = with_mark(t)) return r;
  const auto pieces = split_at(t, ':');
  // A token with seconds, such as 8:30:15, splits into three pieces and is declined.
  if (pieces.size() != 2) return std::nullopt;
  const std::string_view hour = trim_white_space(pieces[0]), minute = trim_white_space(pieces[1]);
  if (!non_empty_digits(hour) || !non_empty_digits(minute)) return std::nullopt;
  const auto h = parse_u32(hour), m = parse_u32(minute);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return zh_time_words(*h, *m);
}

}  // namespace textnorm::tn::zh
