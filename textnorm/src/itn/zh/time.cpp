// Chinese clock times and durations.
#include "textnorm/src/itn/numeral_runs.h"
#include "textnorm/src/itn/text_ops.h"
#include "textnorm/src/itn/zh/mod.h"

namespace textnorm::itn::zh {

namespace {

// Pads 0 to 9 to two places for the clock form, so 5 gives "05" and 25 stays "25".
std::string two_digits(std::int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + int64_to_decimal(v); }

// Holds the progress of one left-to-right scan. Everything before `copied` is already in `out`,
// and everything from there on is still pending, so a rewrite has to start at or after `copied`.
struct walker {
  std::string_view text;
  std::size_t copied = 0;  // where R, the text after the last rewrite, begins
  std::string out;

  // Past the end it gives character 0 and length 0, so the scan can look ahead without checking
  // bounds itself.
  char32_t at(std::size_t pos, std::size_t& length) const {
    if (pos >= text.size()) {
      length = 0;
      return 0;
    }
    return runs::char_at(text, pos, length);
  }
  // The trailing numeral run of R before `pos`: its start, and its value.
  std::size_t run_before(std::size_t pos, std::optional<std::int64_t>& value) const {
    // The search is cut off at the last rewrite, so numerals that were already used cannot become
    // part of a second match.
    const std::string_view before = text.substr(copied, pos - copied);
    const std::size_t start = runs::trailing_run_start(before, zh_is_numeral_char);
    value = start < before.size() ? zh_numeral_value(before.substr(start)) : std::nullopt;
    return copied + start;
  }
  // Copies the untouched gap first, then the new text, and moves `copied` behind the replaced
  // part.
  void rewrite(std::size_t from, std::size_t to, std::string_view written) {
    out.append(text.substr(copied, from - copied));
    out.append(written);
    copied = to;
  }
};

}  // namespace

// Scans for 点, 分 and 秒 and reads the numerals around them. In 三点二十五分 the hour before 点 is 3 and
// the run after it is 25, closed by 分, so "03:25" is written. The cases after 点 run from the
// specific to the general, and the first that fits wins.
std::string itn_zh_time(std::string_view text) {
  walker w{text};
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    const char32_t c = w.at(pos, length);
    const std::size_t next = pos + length;
    std::size_t next_length = 0;
    const char32_t after = w.at(next, next_length);
    // 分 and 秒 count as a duration only with 钟 behind them, so 五分钟 becomes "5分钟".
    if ((c == U'分' || c == U'秒') && pos > w.copied && after == U'钟') {
      std::optional<std::int64_t> n;
      const std::size_t start = w.run_before(pos, n);
      if (n) {
        w.rewrite(start, next + next_length, int64_to_decimal(*n) + (c == U'分' ? "分钟" : "秒钟"));
        pos = w.copied;
        continue;
      }
    }
    if ((c == U'点' || c == U'點') && pos > w.copied) {
      std::optional<std::int64_t> h;
      const std::size_t start = w.run_before(pos, h);
      if (h) {
        const std::string hour = int64_to_decimal(*h);
        if (next == text.size()) {
          w.rewrite(start, next, hour + "点");
          pos = w.copied;
          continue;
        }
        if (after == U'半') {
          w.rewrite(start, next + next_length, hour + "点半");
          pos = w.copied;
          continue;
        }
        const std::size_t m_end = runs::run_end(text, next, zh_is_numeral_char);
        // Minutes and quarters need a unit behind the run, so a run that reaches the end of the
        // text is not taken here.
        if (m_end > next && m_end < text.size()) {
          std::size_t unit_length = 0;
          const char32_t unit = w.at(m_end, unit_length);
          const auto m = zh_numeral_value(text.substr(next, m_end - next));
          if (unit == U'分' && m) {
            const std::size_t s_from = m_end + unit_length;
            const std::size_t s_end = runs::run_end(text, s_from, zh_is_numeral_char);
            std::size_t second_length = 0;
            const auto s = s_end > s_from ? zh_numeral_value(text.substr(s_from, s_end - s_from)) : std::nullopt;
            // Seconds are used only when 秒 closes them. Otherwise the rewrite stops after 分, and
            // the numerals behind it stay in the pending text.
            if (s && w.at(s_end, second_length) == U'秒') {
              w.rewrite(start, s_end + second_length, two_digits(*h) + ":" + two_digits(*m) + ":" + two_digits(*s));
            } else {
              w.rewrite(start, s_from, two_digits(*h) + ":" + two_digits(*m));
            }
            pos = w.copied;
            continue;
          }
          if (unit == U'刻' && m) {
            w.rewrite(start, m_end + unit_length, hour + "点" + int64_to_decimal(*m) + "刻");
            pos = w.copied;
            continue;
          }
        }
        // Minutes with a leading 零 that were not rewritten above are tried again without it, so
        // 三点零五分 gives "03:05".
        if (after == U'零') {
          const std::size_t from = next + next_length;
          const std::size_t end = runs::run_end(text, from, zh_is_numeral_char);
          std::size_t unit_length = 0;
          const auto m = end > from ? zh_numeral_value(text.substr(from, end - from)) : std::nullopt;
          if (m && w.at(end, unit_length) == U'分') {
            w.rewrite(start, end + unit_length, two_digits(*h) + ":" + two_digits(*m));
            pos = w.copied;
            continue;
          }
        }
        // A digit right after 点 may make it a decimal, as in 三点一四, so that text is left alone.
        // Anything else makes it a plain hour.
        if (!zh_is_digit_char(after)) {
          w.rewrite(start, next, hour + "点");
          pos = w.copied;
          continue;
        }
      }
    }
    // Characters passed over here are not lost: they stay pending until the next rewrite or the
    // final append copies them.
    pos = next;
  }
  w.out.append(text.substr(w.copied));
  return w.out;
}

}  // namespace textnorm::itn::zh
