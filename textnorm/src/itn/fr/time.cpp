// French clock times: "heures" with minutes, "et demie", "moins le quart",
// noon and midnight, and the evening markers ("trois heures et demie du
// soir" to "15 h 30").
#include "textnorm/src/itn/fr/common.h"
#include "textnorm/src/itn/fr/mod.h"

namespace textnorm::itn::fr {

using namespace detail;

namespace {

// Writes spoken French clock times as hours and minutes around "h". itn_fr_time handles the forms
// that count back from an hour, then "midi" and "minuit", and leaves the rest to general, which
// also applies the markers for the part of the day. Hours and minutes are read by the same number
// reader and checked against the clock's range before anything is written.
std::optional<std::int64_t> read(std::string_view text) { return low64(fr_words_to_number(text)); }

// The hour before the one said: "une heure moins le quart" is 0 h 45.
std::optional<std::int64_t> hour_before(std::int64_t hour) {
  // Adding 23 instead of taking 1 away keeps the remainder from going negative: 1 gives 0, and
  // both 0 and 24 give 23.
  if (hour < 0 || hour > 24) return std::nullopt;
  return (hour + 23) % 24;
}

std::optional<std::string> general(std::string_view text) {
  // The markers are noted before they are cut out, since the endings below are matched on the text
  // without them. "du matin" is cut but shifts nothing.
  const bool evening = contains_text(text, " du soir") || contains_text(text, " de l'après-midi");
  std::string core(text);
  for (const std::string_view marker : {" du matin", " du soir", " de l'après-midi"}) {
    core = replace_all(core, marker, "");
  }
  const auto adjusted = [evening](std::optional<std::int64_t> h) -> std::optional<std::int64_t> {
    if (!h) return std::nullopt;
    std::int64_t hour = *h;
    // Only hours below 12 move: "trois heures du soir" gives 15, while "quinze heures de
    // l'après-midi" stays 15.
    if (evening && hour < 12) hour += 12;
    if (hour > 23 || hour < 0) return std::nullopt;
    return hour;
  };
  const std::string_view c = core;
  // This form and the next must come before the search for " heures ", which would try to read "et
  // demie" as minutes and decline. The ending is 16 bytes long.
  if (c.size() > 15 && ends_with(c, " heures et demie")) {
    const auto h = adjusted(read(c.substr(0, c.size() - 16)));
    if (!h) return std::nullopt;
    return std::to_string(*h) + " h 30";
  }
  if (c.size() > 22 && ends_with(c, " heures et trois quarts")) {
    const auto h = adjusted(read(c.substr(0, c.size() - 23)));
    if (!h) return std::nullopt;
    return std::to_string(*h) + " h 45";
  }
  // "dix heures cinq" gives "10 h 05"; minutes must lie in 0 to 59.
  if (const auto at = find_text(c, " heures ")) {
    const auto h = adjusted(read(c.substr(0, *at)));
    const auto m = read(c.substr(*at + 8));
    if (!h || !m || *m < 0 || *m >= 60) return std::nullopt;
    return std::to_string(*h) + " h " + pad2(*m);
  }
  for (const std::string_view ending : {" heures", " heure"}) {
    if (!ends_with(c, ending) || (ending == " heures" && c.size() <= 6)) continue;
    const auto h = adjusted(read(c.substr(0, c.size() - ending.size())));
    if (!h) return std::nullopt;
    return std::to_string(*h) + " h";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> itn_fr_time(std::string_view span) {
  const std::string lower = to_lower(trim_white_space(span));
  const std::string_view text = lower;
  bool to_hour_done = false;
  // The ending is 22 bytes. "trois heures moins le quart" gives "2 h 45". If the hour cannot be
  // read, the flag keeps the next step from trying the same text again.
  if (text.size() > 21 && ends_with(text, " heures moins le quart")) {
    to_hour_done = true;
    if (const auto h = read(text.substr(0, text.size() - 22))) {
      const auto written = hour_before(*h);
      if (!written) return std::nullopt;
      return std::to_string(*written) + " h 45";
    }
  }
  if (!to_hour_done) {
    if (const auto at = find_text(text, " heures moins ")) {
      const auto h = read(text.substr(0, *at));
      const auto m = read(text.substr(*at + 14));
      if (h && m) {
        const auto written = hour_before(*h);
        // Minutes from 1 to 60 leave 59 to 0 after the subtraction: "trois heures moins dix" gives
        // "2 h 50".
        if (!written || *m < 1 || *m > 60) return std::nullopt;
        return std::to_string(*written) + " h " + pad2(60 - *m);
      }
    }
  }
  // Text that starts with "midi" is settled here and never reaches general: "midi moins dix" gives
  // "11 h 50", and forms not listed are declined.
  if (starts_with(text, "midi")) {
    if (text == "midi moins le quart") return std::string("11 h 45");
    if (text == "midi") return std::string("12 h");
    if (starts_with(text, "midi moins ")) {
      const auto m = read(text.substr(11));
      if (!m || *m < 1 || *m > 60) return std::nullopt;
      return "11 h " + pad2(60 - *m);
    }
    return std::nullopt;
  }
  if (text.size() > 5 && starts_with(text, "minuit")) {
    if (text == "minuit") return std::string("0 h");
    if (starts_with(text, "minuit ")) {
      // The 7 skips "minuit " with its space, so "minuit dix" gives "0 h 10".
      const auto m = read(text.substr(7));
      if (!m || *m >= 60) return std::nullopt;
      return "0 h " + pad2(*m);
    }
    return std::nullopt;
  }
  return general(text);
}

}  // namespace textnorm::itn::fr
