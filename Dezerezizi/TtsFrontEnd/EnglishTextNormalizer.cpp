/*
 * Rewrites numbers in English text as words. normalize first turns Roman list markers into words,
 * then offers the text to the normalisation library; if the library changes it, that result is
 * final. Otherwise a fixed series of regex passes runs, from special forms such as times and
 * decades down to plain numbers, each working on the output of the one before. A pass that cannot
 * find a reading leaves its match as written. The compiled patterns are shared by all calls.
 */
#include "Dezerezizi/TtsFrontEnd/EnglishTextNormalizer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/SayAsInterpreter.h"
#include "Dezerezizi/TtsFrontEnd/TextNormLibrary.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Regex.h"

namespace dezerezizi {

namespace {
namespace tt = ttstext;
using platform::regex::Regex;

// The lookarounds keep a pattern from taking part of a longer token. In "1,234" the number pattern
// refuses "1" because a comma and digit follow, and "234" because a comma stands before it.
struct EnglishPatterns {
  Regex parenthesisedNumeral{"(?<!\\p{L})\\(([ivx]{1,7}|[IVX]{1,7})\\)(?![\\p{L}0-9])"};
  // Captures the lead-in, the numeral and the closing mark separately, so that the outer two can
  // be put back unchanged.
  Regex listMarker{"(^[ \\t]*|[;:,.]\\s)([ivx]{1,7}|[IVX]{1,7})(\\)(?![\\p{L}0-9])|\\.(?=\\s))", {.multiLine = true}};
  // Covers values up to 39. The longest numeral is XXXVIII (38), which is why the marker patterns
  // allow seven letters.
  Regex romanValue{"^(X{0,3})(IX|IV|V?I{0,3})$"};
  Regex time{"(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])"};
  Regex decade{"(?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])"};
  Regex decimal{"(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"};
  Regex ordinal{"(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])"};
  Regex leadingZero{"(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"};
  Regex year{"(?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])"};
  Regex number{"(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])"};
};

const EnglishPatterns& englishPatterns() {
  // Compiled on first use and kept; the language makes this initialisation thread-safe.
  static const EnglishPatterns shared;
  return shared;
}

// The ones part of a Roman numeral (group 2 of the value pattern).
std::optional<int> romanOnesValue(std::string_view ones) {
  static constexpr std::array<std::string_view, 10> table{"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] == ones) return static_cast<int>(i);
  }
  return std::nullopt;
}

// Reads either case: "xiv" splits into "X" and "IV", giving 10 + 4 = 14. Letters in an order the
// pattern does not allow, such as "iix", give none.
std::optional<int> romanValue(std::string_view numeral) {
  std::string upper(numeral);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto match = englishPatterns().romanValue.firstMatch(upper);
  if (!match) return std::nullopt;
  const auto ones = romanOnesValue(match->groupText(upper, 2));
  if (!ones) return std::nullopt;
  return 10 * static_cast<int>(match->groupText(upper, 1).size()) + *ones;
}

// A lone numeral counts as a list marker when it is lower case and either
// "i" or longer than one character with something other than "x".
bool passesLowerCaseTest(std::string_view numeral) {
  for (char c : numeral) {
    if (c < 'a' || c > 'z') return false;
  }
  // So a lone "i", "ii" or "iv" is converted, while a lone "v", "x" or "xx" stays.
  if (numeral == "i") return true;
  return numeral.size() > 1 && numeral.find_first_not_of('x') != std::string_view::npos;
}

std::string hyphensToBlanks(std::string words) {
  for (char& c : words) {
    if (c == '-') c = ' ';
  }
  return words;
}

// A reading that still holds a number leaves its match as written.
std::optional<std::string> numericGuarded(std::string reading) {
  if (tt::holdsNumber(reading)) return std::nullopt;
  return reading;
}

std::optional<std::string> wordsOfNumber(int value) {
  return numericGuarded(hyphensToBlanks(SayAsInterpreter::interpret(std::to_string(value), "cardinal")));
}

using MatchGroups = std::vector<std::string_view>;

// Replaces each match the rule gives a replacement for. Matches do not
// overlap, so building the result front to back equals replacing them from
// the last to the first.
std::string rewriteMatches(const Regex& regex, const std::string& text,
                    const std::function<std::optional<std::string>(const MatchGroups&)>& rule) {
  const auto matches = regex.allMatches(text);
  if (matches.empty()) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t copied = 0;
  // The groups are views into text, valid only while a rule runs on it.
  MatchGroups groups;
  for (const auto& match : matches) {
    const auto whole = match.range();
    groups.clear();
    // Group 0, the whole match, is left out, so g[0] in a rule is the pattern's first capture.
    for (std::size_t g = 1; g < match.groups.size(); ++g) groups.push_back(match.groupText(text, g));
    out.append(text, copied, whole.start - copied);
    if (auto replacement = rule(groups)) {
      out += *replacement;
    } else {
      out.append(text, whole.start, whole.size());
    }
    copied = whole.end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// Works in two rounds: the first counts the valid numerals of both marker kinds, the second
// replaces them. A bracketed numeral is not counted twice, because the list pattern has no place
// for the opening bracket.
std::string rewriteRomanMarkers(const std::string& text) {
  const auto& p = englishPatterns();
  std::size_t count = 0;
  for (const auto& match : p.parenthesisedNumeral.allMatches(text)) {
    if (romanValue(match.groupText(text, 1))) ++count;
  }
  for (const auto& match : p.listMarker.allMatches(text)) {
    if (romanValue(match.groupText(text, 2))) ++count;
  }
  if (count == 0) return text;
  // Several markers support each other, so the lower-case test is dropped: "(i) a (v) b" converts
  // both, whereas "(v)" alone stays.
  const bool force = count != 1;
  const auto words = [&](std::string_view numeral) -> std::optional<std::string> {
    if (!force && !passesLowerCaseTest(numeral)) return std::nullopt;
    const auto value = romanValue(numeral);
    if (!value) return std::nullopt;
    return wordsOfNumber(*value);
  };
  const std::string parenthesised = rewriteMatches(p.parenthesisedNumeral, text, [&](const MatchGroups& g) -> std::optional<std::string> {
    if (auto w = words(g[0])) return "(" + *w + ")";
    return std::nullopt;
  });
  return rewriteMatches(p.listMarker, parenthesised, [&](const MatchGroups& g) -> std::optional<std::string> {
    if (auto w = words(g[1])) return std::string(g[0]) + *w + std::string(g[2]);
    return std::nullopt;
  });
}

// The shared route from digits to words; none means that the caller should keep its match.
std::optional<std::string> spokenReading(std::string_view digits, std::string_view interpretAs, bool hyphens) {
  std::string words = SayAsInterpreter::interpret(digits, interpretAs);
  return numericGuarded(hyphens ? hyphensToBlanks(std::move(words)) : std::move(words));
}

std::string pluralOfLastWord(std::string_view words) {
  const auto pieces = tt::splitAtCharacter(words, ' ');
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += ' ';
    std::string_view word = pieces[i];
    if (i + 1 == pieces.size()) {
      // "eighty" becomes "eighties"; other endings just take an "s", so "hundred" becomes
      // "hundreds".
      if (!word.empty() && word.back() == 'y') {
        out.append(word.substr(0, word.size() - 1));
        out += "ies";
      } else {
        out.append(word);
        out += 's';
      }
    } else {
      out.append(word);
    }
  }
  return out;
}

std::string expectedOrdinalSuffix(std::int64_t n) {
  const std::int64_t lastTwo = n % 100;
  // Must come before the last-digit test: 111 ends in 1 but takes "th", while 21 takes "st".
  if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) return "th";
  switch (n % 10) {
    case 1: return "st";
    case 2: return "nd";
    case 3: return "rd";
    default: return "th";
  }
}

// The order matters where patterns overlap. Leading zeros and years go before plain numbers, which
// would otherwise read "007" or "1984" as cardinals; text already turned into words holds no
// digits for later passes to match.
std::string applyRewrites(std::string text) {
  const auto& p = englishPatterns();
  text = rewriteMatches(p.time, text, [](const MatchGroups& g) -> std::optional<std::string> {
    auto words = spokenReading(std::string(g[0]) + ":" + std::string(g[1]), "time", true);
    if (!words) return std::nullopt;
    // The third capture is only the letter before the "m", in either case.
    return *words + (g[2] == "p" || g[2] == "P" ? " p m" : " a m");
  });
  text = rewriteMatches(p.decade, text, [](const MatchGroups& g) -> std::optional<std::string> {
    const std::string_view digits = g[0];
    const auto value = tt::parseInteger(digits);
    // Only round decades are read: "1985s" and "00s" stay as written. The pattern guarantees two
    // or four digits, so back() is valid.
    if (digits.back() != '0' || !value || *value == 0) return std::nullopt;
    auto words = spokenReading(digits, digits.size() == 4 ? "year" : "cardinal", true);
    if (!words || words->empty()) return std::nullopt;
    return pluralOfLastWord(*words);
  });
  text = rewriteMatches(p.decimal, text, [](const MatchGroups& g) -> std::optional<std::string> {
    // The two sides are read differently: "3.14" takes 3 as a cardinal and 14 digit by digit. If
    // either side has no reading, the whole match stays.
    auto whole = spokenReading(g[0], "cardinal", true);
    if (!whole) return std::nullopt;
    auto fraction = spokenReading(g[1], "digits", false);
    if (!fraction) return std::nullopt;
    return *whole + " point " + *fraction;
  });
  text = rewriteMatches(p.ordinal, text, [](const MatchGroups& g) -> std::optional<std::string> {
    const auto n = tt::parseInteger(g[0]);
    // A suffix that does not fit, as in "21th", leaves the text alone, and the later patterns
    // refuse it too because of the letters.
    if (!n || tt::lowercased(g[1]) != expectedOrdinalSuffix(*n)) return std::nullopt;
    return spokenReading(g[0], "ordinal", true);
  });
  text = rewriteMatches(p.leadingZero, text, [](const MatchGroups& g) { return spokenReading(g[0], "digits", false); });
  text = rewriteMatches(p.year, text, [](const MatchGroups& g) -> std::optional<std::string> {
    const auto n = tt::parseInteger(g[0]);
    // Four digits outside this range, such as 2100, fall through to the cardinal pass below.
    if (!n || *n < 1000 || *n > 2099) return std::nullopt;
    return spokenReading(g[0], "year", true);
  });
  return rewriteMatches(p.number, text, [](const MatchGroups& g) { return spokenReading(g[0], "cardinal", true); });
}

// The library's spoken form when it changed the text; none otherwise.
std::optional<std::string> librarySpokenForm(const std::string& text) {
  // c_str() hands over a C string, which ends at the first NUL, so the rest of such text would be
  // lost.
  if (holdsNulByte(text)) return std::nullopt;
  const auto& library = TextNormLibrary::current();
  // Every returned string is released, changed or not.
  auto spoken = library.take(library.fstNormalize(text.c_str(), "en"));
  // Unchanged text counts as no result, which sends normalize on to its own rewrites.
  if (!spoken || *spoken == text) return std::nullopt;
  return spoken;
}
}  // namespace

std::string EnglishTextNormalizer::normalize(std::string_view input) {
  std::string text = rewriteRomanMarkers(std::string(input));
  // The explicit move is needed because the string sits inside the optional and would otherwise be
  // copied.
  if (auto spoken = librarySpokenForm(text)) return std::move(*spoken);
  return applyRewrites(std::move(text));
}

const std::set<std::string, std::less<>>& EnglishTextNormalizer::letterNameOverrideWords() {
  // std::less<> lets callers look up a string_view without building a string.
  static const std::set<std::string, std::less<>> words{"AI", "US"};
  return words;
}

}  // namespace dezerezizi
