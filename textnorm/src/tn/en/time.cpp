/*
 * Reads clock times by taking the text apart from its end: first the zone, then the day period,
 * and what remains must be the clock. With a colon, two fields are a time of day and three are a
 * duration in hours, minutes and seconds. The marker and the zone are added back after the words,
 * in that order.
 */
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

// Minutes below ten get an "oh": 5 and 7 give "five oh seven". Full hours leave the minutes out,
// so 5 and 0 give "five o'clock" or just "five".
std::string clock_words(std::uint32_t h, std::uint32_t m, bool oclock) {
  const std::string hour = en_number_to_words(h);
  if (m == 0) return oclock ? hour + " o'clock" : hour;
  if (m < 10) return hour + " oh " + en_number_to_words(m);
  return hour + " " + en_number_to_words(m);
}

std::optional<std::uint32_t> time_number(std::string_view t) {
  t = trim_white_space(t);
  if (!non_empty_digits(t)) return std::nullopt;
  return parse_u32(t);
}

std::optional<std::vector<std::uint32_t>> time_fields(const std::vector<std::string_view>& pieces) {
  std::vector<std::uint32_t> values;
  for (const auto piece : pieces) {
    const auto v = time_number(piece);
    if (!v) return std::nullopt;
    values.push_back(*v);
  }
  return values;
}

std::string unit_words(std::uint32_t v, std::string_view unit) {
  return en_number_to_words(v) + " " + std::string(unit) + (v == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> tn_en_time(std::string_view token) {
  std::string text = ascii_lower(trim_white_space(token));
  std::string_view zone, marker;
  for (const auto& z : tables::time_zones) {
    const bool dotted = z.written.find('.') != std::string_view::npos;
    if (dotted ? text.size() <= 4 : text.size() < 3) continue;
    if (ends_with(text, z.written)) {
      zone = z.spoken;
      text.erase(text.size() - z.written.size());
      break;
    }
  }
  // From here on rest and clock are views into text, so text must not be changed any more; the
  // zone is erased before this for that reason.
  std::string_view rest = trim_end(text);
  for (const auto& p : tables::day_periods) {
    if (ends_with(rest, p.written)) {
      marker = p.spoken;
      rest.remove_suffix(p.written.size());
      break;
    }
  }
  const std::string_view clock = trim_white_space(rest);
  std::string words;
  if (clock.find(':') != std::string_view::npos) {
    const auto fields = time_fields(split_at(clock, ':'));
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    if (f.size() == 2) {
      if (f[0] > 23 || f[1] > 59) return std::nullopt;
      // A day period takes the place of "o'clock": "5:00" gives "five o'clock", "5:00 pm" gives
      // "five PM".
      words = clock_words(f[0], f[1], marker.empty());
    } else if (f.size() == 3) {
      if (f[0] > 23 || f[1] > 59 || f[2] > 59) return std::nullopt;
      words = unit_words(f[0], "hour") + " " + unit_words(f[1], "minute") + " and " + unit_words(f[2], "second");
    } else {
      return std::nullopt;
    }
  } else {
    // Without a colon the number could be anything, so a day period is required and a zone is not
    // enough: "5.30" is refused, while "5.30 pm" gives "five thirty PM".
    if (marker.empty()) return std::nullopt;
    if (const auto dot = clock.find('.'); dot != std::string_view::npos) {
      const auto h = time_number(clock.substr(0, dot));
      const auto m = time_number(clock.substr(dot + 1));
      if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
      words = clock_words(*h, *m, false);
    } else {
      const auto h = time_number(clock);
      if (!h || *h >= 24) return std::nullopt;
      words = en_number_to_words(*h);
    }
  }
  if (!marker.empty()) words += " " + std::string(marker);
  if (!zone.empty()) words += " " + std::string(zone);
  return words;
}

}  // namespace textnorm::tn::en
