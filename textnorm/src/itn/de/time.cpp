// German clock times: "uhr" forms, "halb", "viertel vor" and "viertel
// nach", minutes before and after the hour, seconds, day periods and
// spelled time zones.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

namespace textnorm::itn::de {

using namespace detail;

namespace {

// Tries five readers in turn on the lower-cased span and returns the first result; a reader that
// declines leaves the whole text to the next. A spelled zone or a day period is cut off the end
// before the numbers are read and put back after "Uhr". The period does not change the hour: "acht
// uhr abends" gives "8 Uhr abends". Times with minutes are padded to two digits, a bare hour is
// not.
std::string two_digit_clock(int128_t hour, int128_t minute) { return pad2(hour) + ":" + pad2(minute) + " Uhr"; }

std::string with_tail(std::string out, std::string_view period, std::string_view zone) {
  if (!period.empty()) out += " " + std::string(period);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

std::optional<int128_t> read_number(std::string_view text) { return de_words_to_number(trim_white_space(text)); }

// The hour before the one said ("halb drei" is 2:30).
int128_t hour_before(int128_t hour) { return (hour + 23) % 24; }

// Reads "drei uhr fünf minuten zehn sekunden" as "03:05:10 Uhr" by cutting at " uhr " and then at
// the minute word; both units have to be said.
std::optional<std::string> with_seconds(std::string_view text) {
  if (!contains_text(text, "minute") || !contains_text(text, "sekunde")) return std::nullopt;
  const auto [rest, zone] = de_time_zone_letters(text);
  const auto uhr = find_text(rest, " uhr ");
  if (!uhr) return std::nullopt;
  const std::string_view hour_text = std::string_view(rest).substr(0, *uhr);
  const std::string_view after = std::string_view(rest).substr(*uhr + 5);
  // The plural has to be tried first: " minute" would also be found inside " minuten", and the "n"
  // after it would fail the check for a space below.
  std::string_view minute_word = " minuten";
  auto at = find_text(after, minute_word);
  if (!at) {
    minute_word = " minute";
    at = find_text(after, minute_word);
  }
  if (!at || *at + minute_word.size() >= after.size() || after[*at + minute_word.size()] != ' ') return std::nullopt;
  const std::string_view minute_text = after.substr(0, *at);
  std::string_view second_text = after.substr(*at + minute_word.size() + 1);
  if (const auto s = find_text(second_text, " sekunden")) {
    second_text = second_text.substr(0, *s);
  } else if (const auto s1 = find_text(second_text, " sekunde")) {
    second_text = second_text.substr(0, *s1);
  }
  const auto h = de_clock_number(hour_text), m = de_clock_number(minute_text), s = de_clock_number(second_text);
  if (!h || !m || !s) return std::nullopt;
  return with_tail(pad2(*h) + ":" + pad2(*m) + ":" + pad2(*s) + " Uhr", "", zone);
}

// "halb" and "viertel vor" count towards the hour said, so "viertel vor drei" is 02:45, while
// "viertel nach drei" stays in the hour at 03:15. The substr offsets are the prefix lengths.
std::optional<std::string> quarters_and_halves(std::string_view text) {
  if (starts_with(text, "halb ")) {
    if (const auto h = read_number(text.substr(5))) return two_digit_clock(hour_before(*h), 30);
    return std::nullopt;
  }
  if (starts_with(text, "viertel vor ")) {
    const auto [rest, period] = de_day_period(text.substr(12));
    if (const auto h = read_number(rest)) return with_tail(two_digit_clock(hour_before(*h), 45), period, "");
    return std::nullopt;
  }
  if (starts_with(text, "viertel nach ")) {
    const auto [rest, period] = de_day_period(text.substr(13));
    const auto [hour_text, zone] = de_time_zone_letters(rest);
    if (const auto h = read_number(hour_text)) return with_tail(two_digit_clock(*h, 15), period, zone);
    return std::nullopt;
  }
  return std::nullopt;
}

// Minutes before or after the hour; a count of an hour or more is no
// minute of the clock and declines.
std::optional<std::string> before_and_after(std::string_view text) {
  if (const auto at = find_text(text, " vor ")) {
    const auto count = read_number(text.substr(0, *at));
    const auto h = read_number(text.substr(*at + 5));
    if (!count || !h || *count >= 60) return std::nullopt;
    // For "zehn vor drei" the hour is (3 + 23) % 24 = 2 and the minute 60 - 10 = 50, so "02:50
    // Uhr". Hour 0 steps back to 23.
    return two_digit_clock(hour_before(*h), 60 - *count);
  }
  if (const auto at = find_text(text, " nach ")) {
    const auto count = read_number(text.substr(0, *at));
    const auto [hour_text, zone] = de_time_zone_letters(text.substr(*at + 6));
    const auto h = read_number(hour_text);
    if (!count || !h || *count >= 60) return std::nullopt;
    return with_tail(two_digit_clock(*h, *count), "", zone);
  }
  return std::nullopt;
}

// Takes "uhr" written onto the hour, as in "dreiuhr" or "dreiuhrzehn"; with a space before "uhr"
// the text is left to spaced_uhr.
std::optional<std::string> joined_uhr(std::string_view text) {
  const auto [rest_text, zone] = de_time_zone_letters(text);
  const std::string_view rest = rest_text;
  if (contains_text(rest, " uhr")) return std::nullopt;
  const auto at = find_text(rest, "uhr");
  if (!at) return std::nullopt;
  const auto h = read_number(rest.substr(0, *at));
  if (!h) return std::nullopt;
  const std::string_view after = rest.substr(*at + 3);
  if (after.empty()) return with_tail(int128_to_decimal(*h) + " Uhr", "", zone);
  if (const auto m = read_number(after); m && *m < 60) return with_tail(two_digit_clock(*h, *m), "", zone);
  // A zone may also be joined to the minutes: "zehnest" loses "est" and leaves 10. The codes all
  // have three letters, so one at most fits and the loop can stop there.
  for (const std::string_view z : {"est", "pst", "cst", "mst", "cet", "gmt", "utc"}) {
    if (!ends_with(after, z)) continue;
    if (const auto m = read_number(after.substr(0, after.size() - z.size())); m && *m < 60) {
      return two_digit_clock(*h, *m) + " " + std::string(z);
    }
    break;
  }
  return std::nullopt;
}

// The zone comes off before the day period, so "drei uhr morgens e s t" gives "3 Uhr morgens est".
std::optional<std::string> spaced_uhr(std::string_view text) {
  const auto [without_zone, zone] = de_time_zone_letters(text);
  std::string_view rest = without_zone;
  std::string_view period;
  for (const std::string_view p : {"mittags", "nachts", "morgens", "abends"}) {
    if (ends_with(rest, p)) {
      period = p;
      rest = before_suffix(rest, p);
      break;
    }
  }
  const auto parts = split_on(rest, " uhr");
  if (parts.size() != 2) return std::nullopt;
  const std::string_view hour_text = trim_white_space(parts[0]);
  const auto h = hour_text == "null" ? std::optional<std::int64_t>(0) : de_clock_number(hour_text);
  if (!h) return std::nullopt;
  const std::string_view minute_text = trim_white_space(parts[1]);
  // With no minutes said the result is a bare "3 Uhr"; "drei uhr null" has minute 0 and gives
  // "03:00 Uhr".
  if (minute_text.empty()) return with_tail(int128_to_decimal(*h) + " Uhr", period, zone);
  const auto m = minute_text == "null" ? std::optional<std::int64_t>(0) : de_clock_number(minute_text);
  if (!m || *m > 59) return std::nullopt;
  return with_tail(two_digit_clock(*h, *m), period, zone);
}

}  // namespace

// The forms of "ein" used before a noun, as in "eine minute", are settled here before the general
// parser is asked.
std::optional<std::int64_t> de_clock_number(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t == "ein" || t == "eine" || t == "eins" || t == "einer") return 1;
  if (t == "null") return 0;
  return narrow64(de_words_to_number(t));
}

// Splits a run of single letters off the end: "drei uhr e s t" gives "drei uhr" and "est". The
// letters are not compared with a list of zones. Without such a run the text comes back whole,
// with an empty zone.
std::pair<std::string, std::string> de_time_zone_letters(std::string_view text) {
  const auto words = split_white_space(text);
  std::size_t first = words.size();
  while (first > 0 && words[first - 1].size() == 1 && is_ascii_lower(static_cast<char>(words[first - 1][0] | 0x20))) {
    --first;
  }
  // One letter is not enough for a zone, and a text of nothing but single letters has no time
  // before them.
  if (words.size() < 3 || words.size() - first < 2 || first == 0) return {std::string(text), {}};
  std::string letters;
  for (std::size_t i = first; i < words.size(); ++i) letters.append(words[i]);
  // The words are views into text, so the distance between the two pointers is the byte offset of
  // the first letter.
  const std::size_t cut = static_cast<std::size_t>(words[first].data() - text.data());
  return {std::string(trim_white_space(text.substr(0, cut))), letters};
}

// The period has to end the text; otherwise the text comes back unchanged with an empty period.
// Both strings are copies and do not depend on the argument's buffer.
std::pair<std::string, std::string> de_day_period(std::string_view text) {
  for (const std::string_view p : {"nachts", "mittags", "morgens", "abends"}) {
    if (ends_with(text, p)) return {std::string(before_suffix(text, p)), std::string(p)};
  }
  return {std::string(text), {}};
}

std::optional<std::string> itn_de_time(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (text.empty()) return std::nullopt;
  if (auto r = with_seconds(text)) return r;
  if (auto r = quarters_and_halves(text)) return r;
  if (auto r = before_and_after(text)) return r;
  if (auto r = joined_uhr(text)) return r;
  return spaced_uhr(text);
}

}  // namespace textnorm::itn::de
