// English clock times: "seven thirty" to "07:30", "quarter to one" to
// "12:45", "ten to five p m" to "04:50 p.m.", with time zones.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

#include <array>

namespace textnorm::itn::en {

using namespace detail;

namespace {

// Reads a spoken clock time by peeling the span from its end: first a time zone, then a day
// period, which leaves the words of the time itself. Those words are tried against fixed shapes in
// turn (past, o'clock, to, then plain hour and minute), and the first shape that reads gives the
// result. Matching runs on a lower-cased copy, while the text as typed is kept beside it for the
// letter case of zone and period. Every success is written by format_en_clock_time, and a span
// that fits no shape gives nullopt.
constexpr std::array<std::string_view, 10> zones = {"g m t", "gmt", "e s t", "est", "p s t",
                                                    "pst",   "c s t", "cst", "m s t", "mst"};

// The phrase starts with a blank, so it matches only as a separate word: "seven am" ends in " am",
// "team" does not. A day_part phrase uses lower whatever the typed case; the others choose between
// lower and upper.
struct period_phrase {
  std::string_view phrase, lower, upper;
  bool day_part;
};
constexpr std::array<period_phrase, 7> periods = {{
    {" a m", "a.m.", "A.M.", false},
    {" am", "a.m.", "A.M.", false},
    {" p m", "p.m.", "P.M.", false},
    {" pm", "p.m.", "P.M.", false},
    {" in the morning", "a.m.", "a.m.", true},
    {" in the afternoon", "p.m.", "p.m.", true},
    {" in the evening", "p.m.", "p.m.", true},
}};

constexpr std::array<std::string_view, 12> hour_words = {"one", "two", "three", "four",   "five",  "six",
                                                         "seven", "eight", "nine", "ten", "eleven", "twelve"};

std::optional<int> hour_word_value(std::string_view w) {
  for (std::size_t i = 0; i < hour_words.size(); ++i) {
    if (w == hour_words[i]) return static_cast<int>(i + 1);
  }
  return std::nullopt;
}

bool is_minute_tens(std::string_view w) { return w == "twenty" || w == "thirty" || w == "forty" || w == "fifty"; }

// Zero-fills one digit, so 7 gives "07" and 30 stays "30"; a negative value is left as it is.
std::string pad2(std::int64_t v) {
  std::string text = int64_to_decimal(v);
  if (v >= 0 && text.size() < 2) text.insert(0, "0");
  return text;
}

// The hour wraps on a twelve-hour face: one goes back to 12, not to 0, while 24 goes back to 23.
std::int64_t hour_before(std::int64_t h) { return h == 1 ? 12 : h - 1; }

}  // namespace

std::string format_en_clock_time(std::int64_t hour, std::int64_t minute, std::string_view period,
                                 std::string_view zone) {
  std::string out = pad2(hour) + ":" + pad2(minute);
  if (!period.empty()) out += " " + std::string(period);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

std::optional<std::string> itn_en_time(std::string_view span, bool keep_small_number_words) {
  const std::string_view t = trim_white_space(span);
  const std::string l = to_lower(t);
  // Zone, at the very end; written as typed without its spaces.
  std::string zone;
  std::string_view body = l;
  std::string_view t_body = t;
  for (const std::string_view z : zones) {
    const bool spelled = z.size() == 5;
    if (l.size() < (spelled ? 5u : 3u) || !ends_with(l, z)) continue;
    const std::string as_typed = tail_as_written(t, z);
    // Dropping the blanks makes "P S T" into "PST" and keeps the typed case.
    for (const char c : as_typed) {
      if (c != ' ') zone.push_back(c);
    }
    body = trim_white_space(std::string_view(l).substr(0, l.size() - z.size()));
    // Cut in step with body, so that the period's typed letters can be taken from the end of
    // t_body. The size is checked again because lower-casing may change the byte length.
    if (t.size() >= z.size()) t_body = trim_white_space(t.substr(0, t.size() - z.size()));
    break;
  }
  // Day period.
  std::string period;
  std::string_view number = body;
  // The shortest period phrase has three bytes with its blank, and something must stand before it.
  if (body.size() >= 4) {
    for (const auto& p : periods) {
      if (p.day_part && body.size() < p.phrase.size()) continue;
      if (!ends_with(body, p.phrase)) continue;
      number = trim_white_space(body.substr(0, body.size() - p.phrase.size()));
      if (p.day_part) {
        period = std::string(p.lower);
      } else {
        const std::string typed = t_body.size() >= p.phrase.size()
                                      ? std::string(t_body.substr(t_body.size() - p.phrase.size()))
                                      : std::string(p.phrase);
        // One lower-case letter is enough for the lower form: "P M" gives "P.M.", but "Pm" gives
        // "p.m.".
        bool has_lower = false;
        for (const char c : typed) has_lower = has_lower || is_ascii_lower(c);
        period = std::string(has_lower ? p.lower : p.upper);
      }
      break;
    }
  }
  // A zone or a period marks the span as a time, which lets the looser readings below go ahead.
  const bool marked = !period.empty() || !zone.empty();
  const auto clock = [&](std::int64_t h, std::int64_t m) { return format_en_clock_time(h, m, period, zone); };

  if (number.size() >= 13 && starts_with(number, "quarter past ")) {
    if (const auto h = read64(strip_leading_all(number, "quarter past "))) return clock(*h, 15);
  }
  if (number.size() >= 10 && starts_with(number, "half past ")) {
    if (const auto h = read64(strip_leading_all(number, "half past "))) return clock(*h, 30);
  }
  if (ends_with(number, " o'clock") || ends_with(number, " oclock")) {
    if (const auto h = read64(strip_all(strip_all(number, " o'clock"), " oclock"))) return clock(*h, 0);
  }
  bool quarter_to = false;
  if (number.size() >= 11 && starts_with(number, "quarter to ")) {
    const auto h = read64(strip_leading_all(number, "quarter to "));
    // "quarter to one" reads h = 1, steps back to 12 and gives "12:45".
    if (h && *h >= 1 && *h <= 24) return clock(hour_before(*h), 45);
    quarter_to = true;
  }
  // Minutes to the hour: "ten to five", "twenty minutes to one".
  if (!quarter_to && !(keep_small_number_words && period.empty())) {
    // When small number words are to be kept, this reading needs a day period; a zone alone is not
    // enough.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (const auto at = find_text(number, " to ", start)) {
      pieces.push_back(number.substr(start, *at - start));
      start = *at + 4;
    }
    pieces.push_back(number.substr(start));
    // Exactly one " to " is allowed, so a text with two of them is not read as minutes to an hour.
    const auto h = pieces.size() == 2 ? read64(pieces[1]) : std::nullopt;
    if (h && *h >= 1 && *h <= 24) {
      std::string_view minutes = pieces[0];
      for (const std::string_view word : {" min", " mins", " minute", " minutes"}) minutes = strip_all(minutes, word);
      if (const auto m = read64(minutes)) {
        // "twenty minutes to one" leaves m = 20 and h = 1, hence 12 and 60 - 20 = 40: "12:40".
        if (*m >= 1 && *m <= 59) return clock(hour_before(*h), 60 - *m);
      } else if (marked) {
        // Words before the minute stay as typed: "meet me at ten to five p m".
        const auto words = split_white_space(minutes);
        if (words.size() >= 2) {
          const auto m = read64(words.back());
          if (m && *m >= 1 && *m <= 59) {
            const auto typed = split_white_space(t);
            // Only the tail has been cut off, so the leading words have the same indexes in both
            // lists. In the example words holds four entries, and typed gives back the first
            // three.
            std::string out = join(typed, 0, words.size() - 1);
            return out + " " + clock(hour_before(*h), 60 - *m);
          }
        }
      }
    }
  }
  // Hour and minute.
  const auto words = split_white_space(number);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) {
    // A lone hour needs a mark: "seven p m" gives "07:00 p.m.", while "seven" alone is declined.
    if (!marked) return std::nullopt;
    const auto h = read64(words[0]);
    if (!h || *h < 1 || *h > 24) return std::nullopt;
    return clock(*h, 0);
  }
  const auto hour = hour_word_value(words[0]);
  if (!hour) return std::nullopt;
  std::optional<std::int64_t> minute;
  if (words.size() == 2) {
    const auto m = read64(words[1]);
    // A minute below ten must be spoken with "o" or "oh", so "seven five" is declined and "seven
    // oh five" gives "07:05".
    if (m && *m >= 10 && *m <= 59) minute = m;
  } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
    const auto m = read64(words[2]);
    if (m && *m >= 0 && *m < 10) minute = m;
  } else if (words.size() == 3 && is_minute_tens(words[1])) {
    const auto d = en_digit_word_value(words[2]);
    if (d && *d != '0') {
      // For "seven thirty five" the range 1 to 3 joins "thirty five", read as 35. The digit check
      // above keeps out a zero after the tens word.
      const auto m = read64(join(words, 1, 3));
      if (m && *m < 60) minute = m;
    }
  }
  if (!minute) return std::nullopt;
  // Without a mark, "ten thirty" is declined because both parts are ten or more; "seven thirty"
  // passes and gives "07:30".
  if (!marked && *hour >= 10 && *minute >= 10 && *minute <= 99) return std::nullopt;
  return clock(*hour, *minute);
}

}  // namespace textnorm::itn::en
