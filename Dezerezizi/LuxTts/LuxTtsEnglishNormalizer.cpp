#include "Dezerezizi/LuxTts/LuxTtsEnglishNormalizer.h"

#include <functional>
#include <optional>
#include <vector>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Regex.h"

namespace dezerezizi::LuxTtsEnglishNormalizer {

namespace {

using platform::regex::Match;
using platform::regex::Regex;

constexpr std::array<std::string_view, 20> kUnits = {
    "zero", "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten",  "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                    "fifty", "sixty", "seventy", "eighty", "ninety"};

struct Scale {
  std::uint64_t value;
  std::string_view word;
};
constexpr std::array<Scale, 4> kScales = {{
    {1'000'000'000'000ULL, "trillion"},
    {1'000'000'000ULL, "billion"},
    {1'000'000ULL, "million"},
    {1'000ULL, "thousand"},
}};

constexpr std::array<Replacement, 7> kIrregularOrdinals = {{
    {"one", "first"},
    {"two", "second"},
    {"three", "third"},
    {"five", "fifth"},
    {"eight", "eighth"},
    {"nine", "ninth"},
    {"twelve", "twelfth"},
}};

// The magnitude is unsigned so that the most negative value has one.
std::string magnitudeWords(std::uint64_t n) {
  if (n <= 19) return std::string(kUnits[n]);
  if (n <= 99) {
    std::string out(kTens[n / 10]);
    if (n % 10 != 0) {
      out += '-';
      out += kUnits[n % 10];
    }
    return out;
  }
  if (n <= 999) {
    std::string out = std::string(kUnits[n / 100]) + " hundred";
    if (n % 100 != 0) out += " " + magnitudeWords(n % 100);
    return out;
  }
  std::string out;
  const auto addPart = [&out](const std::string& part) {
    if (!out.empty()) out += ", ";
    out += part;
  };
  for (const Scale& scale : kScales) {
    if (n >= scale.value) {
      addPart(magnitudeWords(n / scale.value) + " " + std::string(scale.word));
      n %= scale.value;
    }
  }
  if (n > 0) addPart(magnitudeWords(n));
  return out;
}

// Every match replaced by what `rule` makes of it. Matches never overlap
// and fall on scalar boundaries, so building the text front to back gives
// what replacing them from the last to the first would.
std::string rewrite(const Regex& regex, std::string_view text, const std::function<std::string(const Match&)>& rule) {
  const auto matches = regex.allMatches(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::size_t copied = 0;
  for (const auto& match : matches) {
    const auto whole = match.range();
    out.append(text.substr(copied, whole.start - copied));
    out += rule(match);
    copied = whole.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string replacingEvery(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t position = 0;
  for (;;) {
    const std::size_t found = text.find(from, position);
    if (found == std::string_view::npos) break;
    out.append(text.substr(position, found - position));
    out.append(to);
    position = found + from.size();
  }
  out.append(text.substr(position));
  return out;
}

std::string withoutCharacter(std::string_view text, char removed) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != removed) out += c;
  }
  return out;
}

// A digit string as a signed 64-bit value; none when empty, not all digits
// or too large.
std::optional<std::int64_t> integerOf(std::string_view digits) {
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  return ttstext::parseInteger(digits);
}

struct Patterns {
  Regex thousands{"([0-9][0-9\\,]+[0-9])"};
  Regex pounds{"£([0-9\\,]*[0-9]+)"};
  Regex dollars{"\\$([0-9\\.\\,]*[0-9]+)"};
  Regex fraction{"([0-9]+)/([0-9]+)"};
  Regex decimal{"([0-9]+\\.[0-9]+)"};
  Regex percent{"([0-9\\.\\,]*[0-9]+%)"};
  Regex ordinal{"[0-9]+(st|nd|rd|th)"};
  Regex number{"[0-9]+"};
  std::vector<Regex> abbreviations;

  Patterns() {
    abbreviations.reserve(abbreviationRules.size());
    for (const auto& rule : abbreviationRules) {
      abbreviations.emplace_back("\\b" + std::string(rule.from) + "\\b",
                                 platform::regex::Options{.caseInsensitive = true});
    }
  }
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace

std::string applyCharacterReplacements(std::string_view text) {
  std::string out(text);
  for (const auto& pair : characterReplacements) out = replacingEvery(out, pair.from, pair.to);
  return out;
}

std::string applyAbbreviationRules(std::string_view text) {
  const auto& p = patterns();
  std::string out(text);
  for (std::size_t i = 0; i < abbreviationRules.size(); ++i) {
    const std::string expansion(abbreviationRules[i].to);
    out = rewrite(p.abbreviations[i], out, [&](const Match&) { return expansion; });
  }
  return out;
}

std::string cardinalWords(std::int64_t n) {
  if (n < 0) return "minus " + magnitudeWords(0 - static_cast<std::uint64_t>(n));
  return magnitudeWords(static_cast<std::uint64_t>(n));
}

std::string numberWords(std::int64_t n) {
  if (n == 2000) return " two thousand ";
  if (n >= 2001 && n <= 2009) return " two thousand " + cardinalWords(n % 100) + " ";
  if (n >= 1001 && n <= 2999) {
    const std::int64_t high = n / 100, low = n % 100;
    if (low == 0) return " " + cardinalWords(high) + " hundred ";
    if (low <= 9) return " " + cardinalWords(high) + " oh " + cardinalWords(low) + " ";
    return " " + cardinalWords(high) + " " + cardinalWords(low) + " ";
  }
  return " " + cardinalWords(n) + " ";
}

std::string ordinalWords(std::string_view words) {
  const std::size_t split = words.find_last_of(" -");
  const std::string_view head = split == std::string_view::npos ? std::string_view() : words.substr(0, split + 1);
  const std::string_view last = split == std::string_view::npos ? words : words.substr(split + 1);
  for (const auto& irregular : kIrregularOrdinals) {
    if (last == irregular.from) return std::string(head) + std::string(irregular.to);
  }
  if (!last.empty() && last.back() == 'y')
    return std::string(head) + std::string(last.substr(0, last.size() - 1)) + "ieth";
  return std::string(words) + "th";
}

std::string fractionWords(std::int64_t numerator, std::int64_t denominator) {
  if (numerator == 1 && denominator == 2) return " one half ";
  if (numerator == 1 && denominator == 4) return " one quarter ";
  if (denominator == 4) return " " + cardinalWords(numerator) + " quarters ";
  if (denominator == 2) return " " + cardinalWords(numerator) + " halves ";
  return " " + cardinalWords(numerator) + " " + ordinalWords(cardinalWords(denominator)) + " ";
}

std::string dollarWords(std::string_view amount) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = amount.find('.', start);
    pieces.push_back(amount.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() > 2) return " " + std::string(amount) + " dollars ";
  const std::int64_t dollars = integerOf(pieces[0]).value_or(0);
  const std::int64_t cents = pieces.size() == 2 ? integerOf(pieces[1]).value_or(0) : 0;
  const std::string dollarWord = dollars == 1 ? "dollar" : "dollars";
  const std::string centWord = cents == 1 ? "cent" : "cents";
  if (dollars != 0 && cents != 0) {
    return " " + std::to_string(dollars) + " " + dollarWord + ", " + std::to_string(cents) + " " + centWord + " ";
  }
  if (dollars != 0) return " " + std::to_string(dollars) + " " + dollarWord + " ";
  if (cents != 0) return " " + std::to_string(cents) + " " + centWord + " ";
  return " zero dollars ";
}

std::string normalize(std::string_view input) {
  const auto& p = patterns();
  std::string text =
      rewrite(p.thousands, input, [&](const Match& m) { return withoutCharacter(m.groupText(input, 0), ','); });
  auto pass = [&text](const Regex& regex, const std::function<std::string(std::string_view, const Match&)>& rule) {
    const std::string before = std::move(text);
    text = rewrite(regex, before, [&](const Match& m) { return rule(before, m); });
  };
  pass(p.pounds, [](std::string_view t, const Match& m) { return std::string(m.groupText(t, 1)) + " pounds"; });
  pass(p.dollars, [](std::string_view t, const Match& m) { return dollarWords(m.groupText(t, 1)); });
  pass(p.fraction, [](std::string_view t, const Match& m) {
    return fractionWords(integerOf(m.groupText(t, 1)).value_or(0), integerOf(m.groupText(t, 2)).value_or(1));
  });
  pass(p.decimal, [](std::string_view t, const Match& m) { return replacingEvery(m.groupText(t, 0), ".", " point "); });
  pass(p.percent,
       [](std::string_view t, const Match& m) { return replacingEvery(m.groupText(t, 0), "%", " percent"); });
  pass(p.ordinal, [](std::string_view t, const Match& m) {
    const std::string_view whole = m.groupText(t, 0);
    const std::size_t digits = whole.find_first_not_of("0123456789");
    const auto value = integerOf(whole.substr(0, digits));
    if (!value) return std::string(whole);
    return " " + ordinalWords(cardinalWords(*value)) + " ";
  });
  pass(p.number,
       [](std::string_view t, const Match& m) { return numberWords(integerOf(m.groupText(t, 0)).value_or(0)); });
  return text;
}

}  // namespace dezerezizi::LuxTtsEnglishNormalizer
