// Spanish times of day: "las cinco y media de la tarde" to "las 5:30 p.m.",
// minutes before the hour ("menos", "para las"), spoken marks and zones.
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Writes spoken Spanish times of day as digits. The main grammar first settles "para las" and the
// "y media de la tarde" form, then peels the article, zone and day mark off the span and passes
// the remaining words to clock_text. That function tries its forms in a fixed order, from minutes
// before the hour down to an hour followed by minutes. The value readers turn words into numbers,
// and es_write_time puts the pieces together.
struct clock {
  std::int64_t hour, minutes;
};

// Minutes before the hour, on a clock of 24 hours.
clock before_hour(std::int64_t hour, std::int64_t minutes) {
  // Works in minutes since midnight: hour 1 less 15 is 45, giving 0:45, and hour 0 less 15 is -15,
  // giving 23:45.
  const std::int64_t total = hour * 60 - minutes;
  // Integer division drops toward zero, so a negative total is rounded down by hand: -15 becomes
  // -(74 / 60) = -1, which wraps to 23.
  std::int64_t h = total >= 0 ? total / 60 : -((-total + 59) / 60);
  h %= 24;
  if (h < 0) h += 24;
  // The remainder keeps the sign of the total, so -15 stays -15 until 60 is added to make 45.
  std::int64_t m = total % 60;
  if (m < 0) m += 60;
  return {h, m};
}

// Expects a value of zero or more; the callers here pass minutes that meet this.
std::string two_digits(std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Hour one takes the singular article whatever was spoken; other hours keep the spoken one.
std::string_view article_for(std::int64_t hour, std::string_view spoken) { return hour == 1 ? "la" : spoken; }

// Hours and minutes within a sensible reach of the clock, so the
// arithmetic of "menos" never overflows.
bool in_reach(std::optional<std::int64_t> v) { return v && *v >= 0 && *v <= 1000000; }

std::optional<std::string> clock_text(std::string_view text, std::string_view article, std::string_view mark,
                                      std::string_view zone) {
  if (const auto at = find_text(text, " menos ")) {
    const auto h = es_hour_value(text.substr(0, *at));
    // The 7 is the length of " menos " with both its spaces.
    const auto m = es_minute_value(text.substr(*at + 7));
    if (in_reach(h) && in_reach(m)) {
      const clock c = before_hour(*h, *m);
      // The article follows the computed hour, not the spoken one: "las dos menos cuarto" is 120 -
      // 15 = 105 minutes, written "la 1:45".
      return es_write_time(c.hour == 1 ? "la" : "las", c.hour, c.minutes, mark, zone);
    }
  }
  for (const auto& [ending, minutes] : {std::pair<std::string_view, int>{" y cuarto", 15}, {" y media", 30}}) {
    if (!ends_with(text, ending)) continue;
    const auto h = es_hour_value(before_suffix(text, ending));
    // Once one of these endings matches, an unreadable hour declines the time and no later form is
    // tried.
    if (!h) return std::nullopt;
    return es_write_time(article_for(*h, article), *h, minutes, mark, zone);
  }
  // The hour before " y " or " con " is one word: in "dos cuarenta y
  // cinco" the "y" belongs to the minutes, read by the last form.
  for (const std::string_view joint : {" y ", " con "}) {
    const auto at = find_text(text, joint);
    if (!at || has_space(text.substr(0, *at))) continue;
    const auto h = es_hour_value(text.substr(0, *at));
    const auto m = read64(text.substr(*at + joint.size()));
    if (h && m && *m < 60) return es_write_time(article_for(*h, article), *h, *m, mark, zone);
  }
  const auto words = split_white_space(text);
  if (words.size() == 1) {
    const auto h = es_hour_value(words[0]);
    // A bare hour counts as a time only with a day mark: "las cinco" is declined, while "las cinco
    // de la tarde" gives "las 5:00 p.m.".
    if (!h || mark.empty()) return std::nullopt;
    return es_write_time(article_for(*h, article), *h, 0, mark, zone);
  }
  if (words.size() >= 2) {
    const auto h = es_hour_value(words[0]);
    // The first word is the hour and all the others are the minutes, so "dos cuarenta y cinco"
    // splits into 2 and 45.
    const std::vector<std::string_view> rest(words.begin() + 1, words.end());
    const auto m = read64(join_words(rest, " "));
    if (!h || !m || *m < 1 || *m > 59) return std::nullopt;
    return es_write_time(article_for(*h, article), *h, *m, mark, zone);
  }
  return std::nullopt;
}

}  // namespace

// The forms of "one" and the zero are settled here before the general reader is asked. No upper
// limit is applied to the hour.
std::optional<std::int64_t> es_hour_value(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t == "un" || t == "una" || t == "uno") return 1;
  if (t == "cero") return 0;
  return read64(t);
}

// "media" and "cuarto" are shares of an hour, 30 and 15 minutes; other words go to the general
// reader.
std::optional<std::int64_t> es_minute_value(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t == "media") return 30;
  if (t == "cuarto" || t == "un cuarto") return 15;
  return read64(t);
}

// The first day may be said as an ordinal, so "primero" counts as 1.
std::optional<std::int64_t> es_day_value(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t == "un" || t == "uno" || t == "una" || t == "primer" || t == "primero") return 1;
  return read64(t);
}

std::string es_write_time(std::string_view article, std::int64_t hour, std::int64_t minutes, std::string_view mark,
                          std::string_view zone) {
  std::string out = std::string(article) + " " + std::to_string(hour);
  // Zero minutes show only beside a mark: hour 5 gives "5:00 p.m." with one and plain "5" without.
  if (minutes != 0 || mark.empty()) {
    if (minutes > 0) out += ":" + two_digits(minutes);
  } else {
    out += ":00";
  }
  if (!mark.empty()) out += " " + std::string(mark);
  if (!zone.empty()) out += " " + std::string(zone);
  return out;
}

std::optional<std::string> itn_es_time(std::string_view span) {
  const std::string lower = lower_trim(span);
  const std::string_view text = lower;
  if (const auto at = find_text(text, " para las ")) {
    // The 10 is the length of " para las " with its spaces. "cuarto para las cinco" is 300 - 15 =
    // 285 minutes, written "las 4:45".
    const auto h = es_hour_value(text.substr(*at + 10));
    const auto m = es_minute_value(text.substr(0, *at));
    if (in_reach(h) && in_reach(m)) {
      const clock c = before_hour(*h, *m);
      return std::string(c.hour == 1 ? "la" : "las") + " " + std::to_string(c.hour) + ":" + two_digits(c.minutes);
    }
  }
  if (ends_with(text, " de la tarde")) {
    const std::string_view before = before_suffix(text, " de la tarde");
    if (ends_with(before, " y media")) {
      // Serves spans without an article, such as "cinco y media de la tarde" to "5:30 p.m."; if
      // the hour cannot be read, the article form below is tried.
      if (const auto h = es_hour_value(before_suffix(before, " y media"))) return std::to_string(*h) + ":30 p.m.";
    }
  }
  if (text.size() < 3) return std::nullopt;
  std::string_view article;
  if (starts_with(text, "la ")) article = "la";
  else if (starts_with(text, "las ")) article = "las";
  else return std::nullopt;
  std::string_view rest = trim_white_space(text.substr(article.size() + 1));
  std::string zone;
  // The zone has to go before the clock words are read, because the "menos" in "u t c menos tres"
  // would otherwise look like minutes before the hour.
  for (const auto& [word, written] : {std::pair<std::string_view, std::string_view>{" u t c más ", "UTC+"},
                                      {" u t c menos ", "UTC-"}}) {
    const auto at = find_text(rest, word);
    if (!at) continue;
    const auto v = es_words_to_number(rest.substr(*at + word.size()));
    if (!v) continue;
    zone = std::string(written) + u128_to_decimal(*v);
    // The text is shortened only after the offset was read, so a failed zone leaves it whole.
    rest = trim_white_space(rest.substr(0, *at));
    break;
  }
  std::string_view mark;
  if (ends_with(rest, " a eme")) {
    mark = "a.m.";
    rest = before_suffix(rest, " a eme");
  } else if (ends_with(rest, " pe eme")) {
    mark = "p.m.";
    rest = before_suffix(rest, " pe eme");
  }
  if (ends_with(rest, " de la tarde")) {
    // A spoken "a eme" or "pe eme" outranks the part of the day, which is still removed from the
    // text.
    if (mark.empty()) mark = "p.m.";
    rest = before_suffix(rest, " de la tarde");
  } else if (ends_with(rest, " de la mañana")) {
    if (mark.empty()) mark = "a.m.";
    rest = before_suffix(rest, " de la mañana");
  }
  return clock_text(rest, article, mark, zone);
}

}  // namespace textnorm::itn::es
