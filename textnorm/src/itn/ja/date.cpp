// Japanese dates: weekdays, ranges and the numerals before the date units.
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"

#include <array>

namespace textnorm::itn::ja {

// Passes no not_before text, so every occurrence of the unit is eligible, unlike the 分 pass of
// itn_ja_time, which leaves 分の alone.
std::string ja_convert_before_unit(std::string_view text, std::string_view unit) {
  return runs::convert_before_unit(text, unit, ja_is_numeral_char, ja_numeral_value);
}

std::string itn_ja_date(std::string_view text) {
  struct weekday {
    std::string_view spoken, written;
  };
  static constexpr std::array<weekday, 7> weekdays = {{{"月曜日", "(月)"},
                                                       {"火曜日", "(火)"},
                                                       {"水曜日", "(水)"},
                                                       {"木曜日", "(木)"},
                                                       {"金曜日", "(金)"},
                                                       {"土曜日", "(土)"},
                                                       {"日曜日", "(日)"}}};
  std::string current(text);
  // Weekdays go first because 月曜日 and 日曜日 begin with the date units 月 and 日. Once written as (月),
  // the character follows a bracket, so the unit passes below no longer join it to a numeral
  // before the weekday.
  for (const auto& w : weekdays) {
    if (contains_text(current, w.spoken)) current = replace_all(current, w.spoken, w.written);
  }

  static constexpr std::string_view range_word = "から";
  std::string ranged;
  std::string_view r = current;
  // A range needs a valued numeral on both sides and a unit right after the second: 三から五日 gives
  // 3〜5日. Otherwise the walk resumes just after から, so 三から五から七日 still gives 三から5〜7日.
  while (const auto at = find_text(r, range_word)) {
    const std::string_view b = r.substr(0, *at), a = r.substr(*at + range_word.size());
    const std::size_t first_start = runs::trailing_run_start(b, ja_is_numeral_char);
    const std::size_t second_end = runs::run_end(a, 0, ja_is_numeral_char);
    const std::string_view u = a.substr(second_end);
    // The lengths are UTF-8 bytes, three for each character. substr clamps to what is left, so a
    // short or empty remainder compares unequal.
    const bool unit_follows = u.substr(0, 3) == "日" || u.substr(0, 3) == "月" || u.substr(0, 6) == "年代";
    const auto first = first_start < b.size() && unit_follows ? ja_numeral_value(b.substr(first_start)) : std::nullopt;
    const auto second = first && second_end > 0 ? ja_numeral_value(a.substr(0, second_end)) : std::nullopt;
    if (first && second) {
      ranged.append(b.substr(0, first_start));
      ranged.append(int64_to_decimal(*first) + "〜" + int64_to_decimal(*second));
      // The unit stays in the remainder and is copied with the text that follows.
      r = u;
    } else {
      ranged.append(b);
      ranged.append(range_word);
      r = a;
    }
  }
  ranged.append(r);

  std::string out = std::move(ranged);
  for (const std::string_view unit : {"世紀", "年代", "年", "月", "日"}) out = ja_convert_before_unit(out, unit);
  return out;
}

}  // namespace textnorm::itn::ja
