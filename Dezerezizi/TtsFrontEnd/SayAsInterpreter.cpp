/*
 * Rewrites the content of a say-as tag as English words, with a reader chosen by the tag's
 * interpret-as value. The readers pull integers out of the text and build on shared helpers for
 * cardinals, ordinals and years. The cardinal, ordinal, year, date, time and fraction readers give
 * the text back when they find no number they can use, while the digit reader then gives an empty
 * string. Apart from tables and patterns built once, no state is kept between calls.
 */
#include "Dezerezizi/TtsFrontEnd/SayAsInterpreter.h"

#include <array>
#include <cstdint>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/SpellOut.h"

namespace dezerezizi {

namespace {
namespace tt = ttstext;

constexpr std::array<std::string_view, 10> digitNames{"zero", "one", "two",   "three", "four",
                                                      "five", "six", "seven", "eight", "nine"};
// The empty first entry lets a month number from 1 to 12 serve as the index directly.
constexpr std::array<std::string_view, 13> monthNames{"",     "January", "February", "March",     "April",
                                                      "May",  "June",    "July",     "August",    "September",
                                                      "October", "November", "December"};
// Ordinals 1 to 19, index 0 unused.
constexpr std::array<std::string_view, 20> ordinalTable{
    "",          "first",      "second",     "third",      "fourth",    "fifth",     "sixth",
    "seventh",   "eighth",     "ninth",      "tenth",      "eleventh",  "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth",  "seventeenth", "eighteenth", "nineteenth"};

struct SayAsPatterns {
  platform::regex::Regex digitRuns{"\\d+"};
  // Minutes are digits directly before an apostrophe and seconds digits directly before a double
  // quote; group 1 is the number without its mark.
  platform::regex::Regex minutes{"(\\d+)'"};
  platform::regex::Regex seconds{"(\\d+)\\\""};
};

const SayAsPatterns& sayAsPatterns() {
  static const SayAsPatterns patterns;
  return patterns;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The characters of the text that are numbers, in order.
std::string numberCharacters(std::string_view text, bool keepHyphen) {
  std::string kept;
  if (tt::isAscii(text)) {
    for (char c : text) {
      if ((c >= '0' && c <= '9') || (keepHyphen && c == '-')) kept += c;
    }
    return kept;
  }
  for (auto c : tt::characters(text)) {
    if (tt::isNumberCharacter(c) || (keepHyphen && c == "-")) kept += c;
  }
  return kept;
}

// Other characters are dropped before parsing, so "1,234" is read as 1234, while the hyphen is
// kept for negative numbers. Text that does not parse, or that the speller has no words for, comes
// back as it was.
std::string cardinalWords(std::string_view text) {
  if (const auto value = tt::parseInteger(numberCharacters(text, true))) {
    if (auto words = platform::spellout::englishWords(*value)) return std::move(*words);
  }
  return std::string(text);
}

std::string cardinalOf(std::int64_t value) { return cardinalWords(std::to_string(value)); }

// From 20 on, only the end of the spelled cardinal is rewritten, so the words before it stay as
// the speller gave them.
std::string ordinalWords(std::int64_t n) {
  if (n >= 1 && n <= 19) return std::string(ordinalTable[static_cast<std::size_t>(n)]);
  auto spelled = platform::spellout::englishWords(n);
  if (!spelled) return std::to_string(n) + "th";
  std::string w = std::move(*spelled);
  const std::int64_t lastTwo = n % 100;
  struct Teen {
    std::int64_t remainder;
    std::string_view cardinal, ordinal;
  };
  // A spelling that ends in "twelve" cannot just take "th": without this step 112 would end in
  // "twelveth".
  for (const Teen& teen : {Teen{11, "eleven", "eleventh"}, Teen{12, "twelve", "twelfth"},
                           Teen{13, "thirteen", "thirteenth"}}) {
    if (lastTwo == teen.remainder && endsWith(w, teen.cardinal)) {
      return w.substr(0, w.size() - teen.cardinal.size()) + std::string(teen.ordinal);
    }
  }
  struct Unit {
    std::int64_t remainder;
    std::string_view cardinal, ordinal;
  };
  // The ending is checked as well as the remainder because 15 also leaves 5: 115 ends in
  // "fifteen", not "five", and so falls through to the plain "th".
  for (const Unit& unit : {Unit{1, "one", "first"}, Unit{2, "two", "second"}, Unit{3, "three", "third"},
                           Unit{5, "five", "fifth"}, Unit{8, "eight", "eighth"}, Unit{9, "nine", "ninth"}}) {
    if (n % 10 == unit.remainder && endsWith(w, unit.cardinal)) {
      return w.substr(0, w.size() - unit.cardinal.size()) + std::string(unit.ordinal);
    }
  }
  // Tens such as "twenty" become "twentieth"; 100 and 110 also leave 0 but do not end in "y", so
  // they take "th".
  if (n % 10 == 0 && endsWith(w, "y")) return w.substr(0, w.size() - 1) + "ieth";
  return w + "th";
}

// Four-digit years are read as two pairs: 1910 is "nineteen ten", 1905 "nineteen oh five" and 1900
// "nineteen hundred". Other values are plain cardinals.
std::string yearWords(std::int64_t n) {
  if (n < 1000 || n > 9999) return cardinalOf(n);
  // This must come before the test for a zero remainder, which would give "twenty hundred";
  // likewise 2001 to 2009 must be caught before the "oh" case.
  if (n == 2000) return "two thousand";
  const std::int64_t century = n / 100, rest = n % 100;
  if (rest == 0) return cardinalOf(century) + " hundred";
  if (n >= 2001 && n <= 2009) return "two thousand " + cardinalOf(rest);
  if (rest <= 9) return cardinalOf(century) + " oh " + cardinalOf(rest);
  return cardinalOf(century) + " " + cardinalOf(rest);
}

std::string digitWords(std::string_view text) {
  std::string words;
  const auto add = [&](std::string_view character) {
    const auto value = tt::parseInteger(character);
    // Keeps the table index in range and skips punctuation, so "555-0199" is read as its seven
    // digits alone.
    if (!value || *value < 0 || *value > 9) return;
    if (!words.empty()) words += ' ';
    words += digitNames[static_cast<std::size_t>(*value)];
  };
  if (tt::isAscii(text)) {
    for (std::size_t i = 0; i < text.size(); ++i) add(text.substr(i, 1));
  } else {
    for (auto c : tt::characters(text)) add(c);
  }
  return words;
}

std::string charactersSpelled(std::string_view value) {
  std::string out;
  for (auto c : tt::characters(value)) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

// The format gives the meaning of each digit run and also the order of the words: "3/5/1910" is
// "March fifth nineteen ten" as mdy and "third May nineteen ten" as dmy.
std::string interpretDate(std::string_view value, std::optional<std::string_view> format) {
  std::vector<std::int64_t> numbers;
  for (const auto& match : sayAsPatterns().digitRuns.allMatches(value)) {
    if (auto n = tt::parseInteger(match.groupText(value, 0))) numbers.push_back(*n);
  }
  if (numbers.empty()) return std::string(value);
  const std::string code = format ? tt::canonical(tt::lowercased(*format)) : std::string("mdy");
  enum Part { month, day, year };
  struct Layout {
    std::string_view code;
    std::vector<Part> parts;
  };
  static const std::array<Layout, 8> layouts{{
      {"mdy", {month, day, year}},
      {"dmy", {day, month, year}},
      {"ymd", {year, month, day}},
      {"md", {month, day}},
      {"dm", {day, month}},
      {"y", {year}},
      {"m", {month}},
      {"d", {day}},
  }};
  // An unknown format keeps this first layout, mdy. Numbers beyond the layout's parts are ignored,
  // but too few return the text.
  const Layout* layout = &layouts[0];
  for (const auto& candidate : layouts) {
    if (candidate.code == code) layout = &candidate;
  }
  if (numbers.size() < layout->parts.size()) return std::string(value);
  std::string words;
  for (std::size_t i = 0; i < layout->parts.size(); ++i) {
    const std::int64_t n = numbers[i];
    std::string word;
    switch (layout->parts[i]) {
      case month:
        // Guards the table index; the whole date is given back, not the words built so far.
        if (n < 1 || n > 12) return std::string(value);
        word = monthNames[static_cast<std::size_t>(n)];
        break;
      case day: word = ordinalWords(n); break;
      case year: word = yearWords(n); break;
    }
    if (!words.empty()) words += ' ';
    words += word;
  }
  return words.empty() ? std::string(value) : words;
}

// Zero stands for no match as well as for a real 0, and the caller leaves out both.
std::int64_t firstGroupNumber(const platform::regex::Regex& regex, std::string_view value) {
  const auto match = regex.firstMatch(value);
  if (!match) return 0;
  return tt::parseInteger(match->groupText(value, 1)).value_or(0);
}

std::string interpretTime(std::string_view value) {
  // Quote marks mean a duration and are tested before the colon of a clock time. 1'30" gives "one
  // minute thirty seconds", and 0'20" gives only "twenty seconds".
  if (tt::containsCharacter(value, '\'') || tt::containsCharacter(value, '"')) {
    const std::int64_t minutes = firstGroupNumber(sayAsPatterns().minutes, value);
    const std::int64_t seconds = firstGroupNumber(sayAsPatterns().seconds, value);
    std::string out;
    if (minutes >= 1) out = cardinalOf(minutes) + (minutes == 1 ? " minute" : " minutes");
    if (seconds >= 1) {
      if (!out.empty()) out += ' ';
      out += cardinalOf(seconds) + (seconds == 1 ? " second" : " seconds");
    }
    return out.empty() ? std::string(value) : out;
  }
  if (tt::containsCharacter(value, ':')) {
    std::vector<std::int64_t> numbers;
    for (auto piece : tt::splitAtCharacter(value, ':')) {
      if (auto n = tt::parseInteger(tt::trimWhitespace(piece))) numbers.push_back(*n);
    }
    if (numbers.size() < 2) return std::string(value);
    const std::int64_t hour = numbers[0], minute = numbers[1];
    // With hour 9, minute 0 gives "nine o'clock", 5 gives "nine oh five" and 30 gives "nine
    // thirty". A third number is not read.
    if (minute == 0) return cardinalOf(hour) + " o'clock";
    if (minute >= 1 && minute <= 9) return cardinalOf(hour) + " oh " + cardinalOf(minute);
    return cardinalOf(hour) + " " + cardinalOf(minute);
  }
  return std::string(value);
}

std::optional<std::string> fractionWords(std::string_view text) {
  const auto pieces = tt::splitAtCharacter(text, '/');
  if (pieces.size() != 2) return std::nullopt;
  const auto a = tt::parseInteger(tt::trimWhitespace(pieces[0]));
  const auto b = tt::parseInteger(tt::trimWhitespace(pieces[1]));
  if (!a || !b || *b < 1) return std::nullopt;
  // Halves and quarters need their own words, since the ordinals would give "second" and "fourth".
  // Other denominators use them: 3/8 is "three eighths" and 1/3 "one third".
  if (*b == 2) return *a == 1 ? std::string("one half") : cardinalOf(*a) + " halves";
  if (*b == 4) return *a == 1 ? std::string("one quarter") : cardinalOf(*a) + " quarters";
  return cardinalOf(*a) + " " + ordinalWords(*b) + (*a != 1 ? "s" : "");
}

std::string interpretFraction(std::string_view value) {
  // With the plus made a space, "1+1/2" and "1 1/2" both split into a whole and a fraction and
  // give "one and one half".
  const std::string spaced = tt::replacingCharacter(value, '+', " ");
  const auto pieces = tt::splitAtCharacter(spaced, ' ');
  if (pieces.size() == 2) {
    if (const auto whole = tt::parseInteger(pieces[0])) {
      if (auto fraction = fractionWords(pieces[1])) return cardinalOf(*whole) + " and " + *fraction;
    }
  }
  if (auto fraction = fractionWords(value)) return std::move(*fraction);
  return std::string(value);
}
}  // namespace

std::string SayAsInterpreter::interpret(std::string_view text, std::string_view interpretAs,
                                        std::optional<std::string_view> format) {
  const std::string key = tt::canonical(tt::trimWhitespace(tt::lowercased(interpretAs)));
  const std::string_view value = tt::trimWhitespace(text);
  if (key == "characters" || key == "spell-out") return charactersSpelled(value);
  if (key == "cardinal" || key == "number") return cardinalWords(value);
  if (key == "ordinal") {
    // Letters are dropped first, so "3rd" parses as 3 and gives "third".
    if (const auto n = tt::parseInteger(numberCharacters(value, false))) return ordinalWords(*n);
    return std::string(value);
  }
  if (key == "year") {
    const std::string digits = numberCharacters(value, false);
    if (!digits.empty()) {
      if (const auto n = tt::parseInteger(digits)) return yearWords(*n);
    }
    return std::string(text);
  }
  if (key == "digits") return digitWords(value);
  if (key == "date") return interpretDate(value, format);
  if (key == "time") return interpretTime(value);
  // Read digit by digit, so leading zeros are spoken.
  if (key == "telephone") return digitWords(numberCharacters(value, false));
  if (key == "fraction") return interpretFraction(value);
  // An unknown kind returns the text untrimmed.
  return std::string(text);
}

}  // namespace dezerezizi
