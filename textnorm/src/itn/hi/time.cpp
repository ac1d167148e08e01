// Hindi clock times and durations.
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

namespace {


bool is_clock_word(std::string_view w) { return w == "बजे" || w == "बजकर" || w == "बजके"; }
bool is_hour_word(std::string_view w) { return w == "घंटा"; }

// Asked about the word after a possible time. If that word continues the number or names a unit,
// the words before it are an amount, not a clock time.
bool numeric_or_unit(std::string_view w) { return hi_is_numeric_word(w) || hi_is_unit_word(w); }

// False for an empty entry and for one made only of Devanagari digits. A digit sequence cut short
// at the end counts as something else.
bool has_non_digit(std::string_view entry) {
  std::size_t pos = 0;
  while (pos < entry.size()) {
    const auto c = static_cast<unsigned char>(entry[pos]);
    // Devanagari digits are E0 A5 A6..AF.
    if (c == 0xE0 && pos + 2 < entry.size() && static_cast<unsigned char>(entry[pos + 1]) == 0xA5 &&
        static_cast<unsigned char>(entry[pos + 2]) >= 0xA6 && static_cast<unsigned char>(entry[pos + 2]) <= 0xAF) {
      pos += 3;
      continue;
    }
    return true;
  }
  return false;
}

// Hour run then `marker`: the hour and the position after the marker word.
std::optional<std::pair<std::int64_t, std::size_t>> hour_before(const hi_number_runs& runs, word_list words,
                                                                std::size_t i, bool (*marker)(std::string_view)) {
  const std::size_t k = runs.number_or_scale_end(i);
  if (k == i || k >= words.size() || !marker(words[k])) return std::nullopt;
  const auto h = runs.number_or_scale(i);
  if (!h) return std::nullopt;
  return std::pair{h->second, k + 1};
}

}  // namespace

// Lists single words only. Units of several words are caught by their first word, such as "वर्ग",
// "घन" or "मीट्रिक". The word "दशमलव" is included so that a number before a decimal point is not
// taken for a time.
bool hi_is_unit_word(std::string_view word) {
  static constexpr std::array<std::string_view, 29> unit_words = {
      "घन",      "इंच",       "फुट",      "मीटर",       "लीटर",         "पिंट",      "गैलन",   "एकड़",
      "वर्ष",     "वर्ग",      "घंटे",      "ग्राम",       "महीने",         "महीना",    "दर्जन",  "दशमलव",
      "किग्रा",   "ऐंपीयर",    "कैल्विन",   "मीट्रिक",     "किलोमीटर",     "मिलीमीटर", "हेक्टेयर", "सेल्सियस",
      "माइक्रॉन", "मिलिग्राम", "डेसिग्राम", "वर्गसेंटीमीटर", "क्यूबिकमिलीमीटर"};
  return std::find(unit_words.begin(), unit_words.end(), word) != unit_words.end();
}

bool hi_is_minute_word(std::string_view word) { return word == "मिनट"; }
bool hi_is_second_word(std::string_view word) { return word == "सेकंड" || word == "सेकण्ड"; }

// Reads the numeric run at `start` and accepts it only if the word right after it passes `test`.
// The second value is the position after that word, so calls can be chained from minutes to
// seconds.
std::optional<std::pair<std::int64_t, std::size_t>> hi_number_before(const hi_number_runs& runs, word_list words,
                                                                     std::size_t start, bool (*test)(std::string_view)) {
  const std::size_t k = runs.numeric_end(start);
  if (k == start || k >= words.size() || !test(words[k])) return std::nullopt;
  const auto v = runs.numeric(start);
  if (!v) return std::nullopt;
  return std::pair{v->second, k + 1};
}

std::string hi_time_text(std::int64_t hour, std::int64_t minutes, bool with_seconds, std::int64_t seconds) {
  std::string out = devanagari_integer(hour) + ":" + devanagari_two_digits(minutes);
  if (with_seconds) out += ":" + devanagari_two_digits(seconds);
  return out;
}

std::string itn_hi_time(std::string_view text) {
  std::optional<hi_number_runs> runs;
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) {
    // The runs are read once, at the first word, and then serve every later position of the text.
    if (!runs) runs.emplace(words);
    const std::size_t n = words.size();
    const std::string_view w = words[i];
    // Neighbours past the end become empty views, so the word comparisons below fail without
    // further bounds checks.
    const std::string_view w1 = i + 1 < n ? words[i + 1] : std::string_view{};
    const bool has_w2 = i + 2 < n;
    const std::string_view w2 = has_w2 ? words[i + 2] : std::string_view{};
    if (hi_is_fraction_word(w) && i + 1 < n) {
      const auto v = hi_number_word_value(w1);
      // These two words hold the hour themselves, 2:30 and 1:30, so no number word is expected
      // between them and the clock word.
      if ((w == "ढाई" || w == "डेढ़") && (is_clock_word(w1) || w1 == "घंटा")) {
        out.push_back(w == "ढाई" ? "२:३०" : "१:३०");
        return i + 2;
      }
      // "सवा" needs a clock word after the hour, unlike the two cases below, which also accept the
      // hour without one.
      if (w == "सवा" && v && *v >= 1 && *v <= 24 && has_w2 && is_clock_word(w2)) {
        out.push_back(devanagari_integer(*v) + ":१५");
        return i + 3;
      }
      if (w == "साढ़े" && v && *v >= 1 && *v <= 24) {
        if (has_w2 && is_clock_word(w2)) {
          out.push_back(devanagari_integer(*v) + ":३०");
          return i + 3;
        }
        // "साढ़े तीन" alone becomes "३:३०", but before "किलोमीटर" it is a quantity and is not read
        // as a time.
        if (!has_w2 || !numeric_or_unit(w2)) {
          out.push_back(devanagari_integer(*v) + ":३०");
          return i + 2;
        }
      }
      // A quarter to the hour is written with the hour before, so "पौने तीन" is "२:४५". Starting
      // at 2 keeps the written hour from falling to 0.
      if ((w == "पौन" || w == "पौने" || w == "पौना") && v && *v >= 2 && *v <= 24) {
        if (has_w2 && (is_clock_word(w2) || w2 == "घंटा")) {
          out.push_back(devanagari_integer(*v - 1) + ":४५");
          return i + 3;
        }
        if (!has_w2 || !numeric_or_unit(w2)) {
          out.push_back(devanagari_integer(*v - 1) + ":४५");
          return i + 2;
        }
      }
    }
    if (hi_is_numeric_word(w)) {
      // Minutes followed by seconds with no hour are a duration, written with "००" for the hours.
      // Minutes alone are not converted here.
      if (const auto m = hi_number_before(*runs, words, i, hi_is_minute_word)) {
        if (const auto s = hi_number_before(*runs, words, m->second, hi_is_second_word)) {
          out.push_back("००:" + devanagari_two_digits(m->first) + ":" + devanagari_two_digits(s->first));
          return s->second;
        }
      }
    }
    // The same reading is tried with a clock word after the hour and then with "घंटा".
    for (const bool clock : {true, false}) {
      const auto h = hour_before(*runs, words, i, clock ? is_clock_word : is_hour_word);
      if (!h) continue;
      std::size_t at = h->second;
      std::int64_t minutes = 0;
      const auto m = hi_number_before(*runs, words, at, hi_is_minute_word);
      if (m) {
        minutes = m->first;
        at = m->second;
      }
      // `at` moves only when minutes were found, so seconds may also follow the hour word
      // directly.
      const auto s = hi_number_before(*runs, words, at, hi_is_second_word);
      if (s) at = s->second;
      // A number with "घंटा" alone is an amount of hours. It becomes a time only with minutes or
      // seconds, while a clock word is enough by itself.
      if (!clock && !m && !s) continue;
      out.push_back(hi_time_text(h->first, minutes, s.has_value(), s ? s->first : 0));
      return at;
    }
    const int hour = hi_number_word_value(w).value_or(-1);
    const int minute = i + 1 < n ? hi_number_word_value(w1).value_or(-1) : -1;
    // Two bare number words are a time only if they fit one, as 3 and 15 do for "३:१५". A minute
    // below 10 is refused, so "दो तीन" stays. The neighbours must not be part of a longer number:
    // the source word before is checked as well as the last output, which an earlier conversion
    // may have turned into digits.
    if (hour >= 1 && hour <= 24 && minute >= 10 && minute <= 59 && (!has_w2 || !numeric_or_unit(w2)) &&
        (out.empty() || has_non_digit(out.back())) && (i == 0 || !hi_is_number_or_scale(words[i - 1]))) {
      out.push_back(devanagari_integer(hour) + ":" + devanagari_two_digits(minute));
      return i + 2;
    }
    out.emplace_back(w);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
