// Hindi dates: day, month, year, era and year-range phrases.
#include "textnorm/src/itn/hi/common.h"
#include "textnorm/src/tn/hi/tables.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

namespace {

namespace tables = textnorm::tn::hi::tables;

// The year written, with its era after a space when one follows at `at`.
std::string year_with_era(word_list words, std::int64_t year, std::size_t& at) {
  // `at` is both input and output: it comes in just past the year and moves past the era only if
  // one is found, so callers can return it as the next position.
  std::string out = devanagari_integer(year);
  if (const auto era = hi_era(words, at)) {
    out += " " + std::string(era->first);
    at = era->second;
  }
  return out;
}

}  // namespace

bool hi_is_month_name(std::string_view word) {
  // This spelling is compared apart from the months table.
  if (word == tables::february_without_nukta) return true;
  return std::any_of(tables::months.begin(), tables::months.end(),
                     [&](const auto& m) { return m.hindi.native == word; });
}

// Gives the written era and the position after it, not a word count. A `pos` at or past the end
// gives nullopt, so callers need no bounds check.
std::optional<std::pair<std::string_view, std::size_t>> hi_era(word_list words, std::size_t pos) {
  if (pos < words.size() && (words[pos] == "ईसवी" || words[pos] == "ईस्वी"))
    return std::pair{std::string_view("ई."), pos + 1};
  if (pos + 1 < words.size() && words[pos] == "ईसा" && words[pos + 1] == "पूर्व") {
    return std::pair{std::string_view("ई.पू."), pos + 2};
  }
  return std::nullopt;
}

std::string itn_hi_date(std::string_view text) {
  // Filled on the first step, because the word list exists only inside the driver. The driver
  // hands the same list to each step, so one set of readings serves them all.
  std::optional<hi_number_runs> runs;
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    if (!runs) runs.emplace(words);
    // A result holds the end of the run and its value. Starts at or past the end of the text give
    // nullopt, which is why i + 1 and i + 2 are passed unchecked below.
    const auto hi_number_run = [&](word_list, std::size_t start) { return runs->numeric(start); };
    const std::size_t n = words.size();
    const std::string_view w = words[i];
    if (w == "सन" || w == "वर्ष") {
      if (const auto run = hi_number_run(words, i + 1)) {
        out.emplace_back(w);
        out.push_back(devanagari_integer(run->second));
        return run->first;
      }
    }
    if (hi_is_month_name(w)) {
      if (i + 1 < n && words[i + 1] == "की") {
        if (const auto run = hi_number_run(words, i + 2)) {
          // The word "की" is dropped: only the month and the number are written.
          out.emplace_back(w);
          out.push_back(devanagari_integer(run->second));
          return run->first;
        }
      }
      if (i + 1 < n) {
        // The whole run is tried as one number first, whether it is a day or a year.
        if (const auto run = hi_number_run(words, i + 1)) {
          out.push_back(std::string(w) + " " + devanagari_integer(run->second));
          return run->first;
        }
        // Reached when the run has no single reading. With the words for 10, 2, 1000, 20 after the
        // month, the multiplier "10 2" can't be read, so 10 is taken as the day and the rest gives
        // 2020, written "१०, २०२०" after the month.
        const auto day = hi_number_word_value(words[i + 1]);
        if (day && *day >= 1 && *day <= 31) {
          if (const auto year = hi_number_run(words, i + 2)) {
            out.push_back(std::string(w) + " " + devanagari_integer(*day) + ",");
            std::size_t at = year->first;
            out.push_back(year_with_era(words, year->second, at));
            return at;
          }
        }
      }
      out.emplace_back(w);
      return i + 1;
    }
    if (hi_is_numeric_word(w)) {
      const auto run = hi_number_run(words, i);
      // The test against n guards words[e] below. When the run has no reading, its first word is
      // copied and the next step tries the run one word shorter.
      if (run && run->first < n) {
        const auto [e, v] = *run;
        if (hi_is_month_name(words[e])) {
          // The year is tried before the plain day and month, which would otherwise return first
          // and leave the year behind.
          if (const auto year = hi_number_run(words, e + 1)) {
            out.push_back(devanagari_integer(v) + " " + std::string(words[e]) + ",");
            std::size_t at = year->first;
            out.push_back(year_with_era(words, year->second, at));
            return at;
          }
          out.push_back(devanagari_integer(v) + " " + std::string(words[e]));
          return e + 1;
        }
        if (words[e] == "से") {
          if (const auto until = hi_number_run(words, e + 1)) {
            std::size_t f = until->first;
            // Both ends go into one entry, since the driver's join would put spaces around the
            // hyphen. An era after the second number is written once, for the range.
            std::string range = devanagari_integer(v) + "-" + devanagari_integer(until->second);
            if (const auto era = hi_era(words, f)) {
              range += " " + std::string(era->first);
              f = era->second;
            }
            if (f < n && words[f] == "तक") {
              range += " तक";
              ++f;
            }
            out.push_back(std::move(range));
            return f;
          }
        }
        if (const auto era = hi_era(words, e)) {
          out.push_back(devanagari_integer(v) + " " + std::string(era->first));
          return era->second;
        }
      }
    }
    // A number with no month, range or era after it stays in words.
    out.emplace_back(w);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
