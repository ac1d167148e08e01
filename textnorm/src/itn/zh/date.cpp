// Chinese dates: eras, years, months and days.
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

#include <algorithm>

namespace textnorm::itn::zh {

namespace {

// The whole numeral run before 年 is the year: digit by digit when it
// holds only digits (二〇二四), otherwise its value (两千零二十四).
std::string years(std::string_view text) {
  static constexpr std::string_view unit = "年";
  std::string out;
  std::size_t from = 0;
  while (const auto at = find_text(text, unit, from)) {
    const std::string_view before = text.substr(from, *at - from);
    std::size_t start = runs::trailing_run_start(before, zh_is_numeral_char);
    // A run cannot open with 万 or 亿: such a scale closes the amount
    // before it ("五万元一千九百九十八年" is ¥5万 and the year 1998).
    for (const std::string_view scale : {"万", "萬", "亿", "億"}) {
      while (before.substr(start).substr(0, scale.size()) == scale) start += scale.size();
    }
    const std::string_view run = before.substr(start);
    out.append(before.substr(0, start));
    const std::u32string chars = runs::decode(run);
    if (!run.empty() && std::all_of(chars.begin(), chars.end(), zh_is_digit_char)) {
      out.append(zh_digits_to_text(run));
    } else if (const auto v = run.empty() ? std::nullopt : zh_numeral_value(std::u32string_view(chars))) {
      out.append(int64_to_decimal(*v));
    } else {
      out.append(run);
    }
    out.append(unit);
    from = *at + unit.size();
  }
  out.append(text.substr(from));
  return out;
}

std::optional<std::int64_t> value_of(std::string_view run) { return zh_numeral_value(run); }

}  // namespace

std::string zh_convert_before_unit(std::string_view text, std::string_view unit) {
  return runs::convert_before_unit(text, unit, zh_is_numeral_char, value_of);
}

std::string itn_zh_date(std::string_view text) {
  std::string t = replace_all(replace_all(text, "纪元前", "公元前"), "纪元", "公元");
  t = years(t);
  t = zh_convert_before_unit(t, "月");
  return zh_convert_before_unit(t, "日");
}

}  // namespace textnorm::itn::zh
