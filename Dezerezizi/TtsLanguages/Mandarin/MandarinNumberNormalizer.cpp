/*
 * Rewrites numbers in Mandarin text as spoken numerals by running an ordered list of regex rules,
 * each over the output of the one before. The rules pass their captured groups to the readers:
 * years digit by digit, other whole numbers through readInteger, amounts and percentages through
 * readDecimal. Whole numbers are split into groups of four digits by readMagnitude and spelled by
 * readGroup. The rule table is the only shared state and is constant once built.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinNumberNormalizer.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinText.h"
#include "platform/foundation/Text/Regex.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// Indexed by the digit's value; groupUnits is indexed by the four-digit group, lowest first.
constexpr std::array<std::string_view, 10> digitWords{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
constexpr std::array<std::string_view, 4> groupUnits{"", "万", "亿", "兆"};

using Groups = std::vector<std::string_view>;
using Reading = std::function<std::string(std::string_view whole, const Groups& groups)>;

struct Rule {
  platform::regex::Regex pattern;
  Reading reading;
};

// The patterns are constants in this code, so one that does not compile is a programming error and
// ends the process instead of dropping a rule silently.
platform::regex::Regex compiled(std::string_view pattern) {
  try {
    return platform::regex::Regex(pattern);
  } catch (const platform::regex::RegexError&) {
    std::fprintf(stderr, "MandarinNumberNormalizer: invalid regex %.*s\n", static_cast<int>(pattern.size()),
                 pattern.data());
    std::abort();
  }
}

// Expects year, month and day in groups 1 to 3. It writes 日 even where the text had 号: 2024年5月1号
// becomes 二零二四年五月一日.
std::string date(const Groups& g) {
  return MandarinNumberNormalizer::readDigits(g[1]) + "年" + MandarinNumberNormalizer::readIntegerText(g[2]) + "月" +
         MandarinNumberNormalizer::readIntegerText(g[3]) + "日";
}

// The returned function keeps a view of the unit, not a copy, and lives as long as the rule table,
// so the unit must be a string literal or otherwise outlast it.
Reading money(std::string_view unit) {
  return [unit](std::string_view, const Groups& g) {
    return MandarinNumberNormalizer::readDecimal(g[1]) + std::string(unit);
  };
}

// Compiled once per process; the same matches as compiling on each call.
const std::vector<Rule>& rules() {
  using N = MandarinNumberNormalizer;
  static const std::vector<Rule> table = [] {
    std::vector<Rule> r;
    // Order matters from here on: longer forms come before the shorter ones they contain. If the
    // bare year rule ran first, it would consume the digits that the full date needs.
    r.push_back({compiled(R"((\d{4})年(\d{1,2})月(\d{1,2})[日号])"), [](auto, const Groups& g) { return date(g); }});
    r.push_back({compiled(R"((\d{4})年(\d{1,2})月)"),
                 [](auto, const Groups& g) { return N::readDigits(g[1]) + "年" + N::readIntegerText(g[2]) + "月"; }});
    // Must precede the fraction rule, which would take 2024/5 out of 2024/5/1. The closing \b
    // stops 2024-05-123 from being read as day 12.
    r.push_back({compiled(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2})\b)"), [](auto, const Groups& g) { return date(g); }});
    r.push_back({compiled(R"((\d{4})年)"), [](auto, const Groups& g) { return N::readDigits(g[1]) + "年"; }});
    // Placed before the two-part time, which would otherwise take 12:30 out of 12:30:45 and leave
    // the seconds behind.
    r.push_back({compiled(R"((\d{1,2}):(\d{2}):(\d{2}))"), [](auto, const Groups& g) {
                   return N::readIntegerText(g[1]) + "点" + N::readIntegerText(g[2]) + "分" + N::readIntegerText(g[3]) +
                          "秒";
                 }});
    r.push_back({compiled(R"((\d{1,2}):(\d{2}))"), [](auto, const Groups& g) {
                   return N::readIntegerText(g[1]) + "点" + N::readIntegerText(g[2]) + "分";
                 }});
    // The amount rules run before the plain number rules, since the sign must still stand next to
    // its digits: ¥3.50 becomes 三点五元.
    r.push_back({compiled(R"([¥￥](\d+(?:\.\d+)?))"), money("元")});
    r.push_back({compiled(R"(\$(\d+(?:\.\d+)?))"), money("美元")});
    r.push_back({compiled(R"(€(\d+(?:\.\d+)?))"), money("欧元")});
    r.push_back({compiled(R"(£(\d+(?:\.\d+)?))"), money("英镑")});
    r.push_back(
        {compiled(R"((\d+(?:\.\d+)?)%)"), [](auto, const Groups& g) { return "百分之" + N::readDecimal(g[1]); }});
    // The denominator is spoken first, hence the swapped groups: 3/4 becomes 四分之三.
    r.push_back({compiled(R"((\d+)/(\d+))"),
                 [](auto, const Groups& g) { return N::readIntegerText(g[2]) + "分之" + N::readIntegerText(g[1]); }});
    // Has to come before the integer rule, which would read 3.14 as two numbers around a point.
    r.push_back({compiled(R"(\d+\.\d+)"), [](std::string_view whole, const Groups&) { return N::readDecimal(whole); }});
    r.push_back({compiled(R"(\d+)"), [](std::string_view whole, const Groups&) { return N::readIntegerText(whole); }});
    return r;
  }();
  return table;
}

// Copies the text between matches unchanged and puts each reading in place of its match. The
// groups are views into text, which stays untouched because the result grows in a separate string.
// Group 0 is the whole match, so g[1] is the first capture.
std::string applied(const Rule& rule, const std::string& text) {
  const auto matches = rule.pattern.allMatches(text);
  if (matches.empty()) return text;
  std::string out;
  out.reserve(text.size() * 2);
  std::size_t copied = 0;
  Groups groups;
  for (const auto& match : matches) {
    const auto whole = match.range();
    out.append(text, copied, whole.start - copied);
    groups.clear();
    for (std::size_t i = 0; i < match.groups.size(); ++i) groups.push_back(match.groupText(text, i));
    out += rule.reading(match.groupText(text, 0), groups);
    copied = whole.end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// Every rule needs a decimal digit: ASCII ones, or some scalar beyond ASCII.
bool mayHoldDigits(std::string_view text) noexcept {
  for (char c : text) {
    if ((c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// Accepts an optional sign and ASCII digits that fit int64; an empty string, a lone sign, another
// character or an overflow gives none.
std::optional<std::int64_t> parsedInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The negative limit is one larger, so that INT64_MIN parses.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. For 9223372036854775808 the magnitude
    // before the last digit is 922337203685477580, above (limit - 8) / 10 = 922337203685477579, so
    // it is refused; a last digit of 7 passes.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // A magnitude of 2^63 does not fit int64 before negation, so it is returned as INT64_MIN
  // directly.
  if (negative) return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

// Reads a positive value in groups of four digits. Four groups hold 16 digits, so from 10^16 on
// the digits are read one by one. Zero would give an empty string; readInteger handles it
// beforehand.
std::string readMagnitude(std::uint64_t value) {
  if (value >= 10'000'000'000'000'000ULL) return MandarinNumberNormalizer::readDigits(std::to_string(value));
  std::array<int, 4> groups{};
  for (int& group : groups) {
    group = static_cast<int>(value % 10000);
    value /= 10000;
  }
  std::string out;
  bool readSomething = false;
  for (int index = 3; index >= 0; --index) {
    const int group = groups[static_cast<std::size_t>(index)];
    if (group == 0) continue;
    // A lower group with fewer than four digits needs 零 to mark the gap: 10005 splits into 1 and 5
    // and reads 一万零五. Empty groups are skipped, so 100000005 has just one 零: 一亿零五.
    if (group < 1000 && readSomething) out += "零";
    out += MandarinNumberNormalizer::readGroup(group, !readSomething);
    out += groupUnits[static_cast<std::size_t>(index)];
    readSomething = true;
  }
  return out;
}

}  // namespace

std::string MandarinNumberNormalizer::normalize(std::string_view text) {
  std::string current(text);
  if (!mayHoldDigits(text)) return current;
  // The table order is the precedence, and each rule sees the text left by the earlier ones.
  for (const Rule& rule : rules()) current = applied(rule, current);
  return current;
}

std::string MandarinNumberNormalizer::readDigits(std::string_view text) {
  std::string out;
  for (std::string_view character : mandarin::characters(text)) {
    if (character == "-") {
      out += "负";
    } else if (character == ".") {
      out += "点";
    } else {
      std::size_t at = 0;
      const char32_t scalar = platform::unicode::decodeNextLossy(character, at);
      // A character made of several scalars is dropped, as is one whose numeric value is not a
      // whole number from 0 to 9. Full-width digits pass, because the test uses the Unicode value.
      if (at != character.size()) continue;
      const auto value = platform::unicode::numericValue(scalar);
      if (value && *value >= 0 && *value <= 9 && std::floor(*value) == *value)
        out += digitWords[static_cast<std::size_t>(*value)];
    }
  }
  return out;
}

std::string MandarinNumberNormalizer::readInteger(std::int64_t value) {
  if (value == 0) return "零";
  // Negating in unsigned arithmetic keeps INT64_MIN defined, where negating the signed value would
  // overflow.
  if (value < 0) return "负" + readMagnitude(std::uint64_t{0} - static_cast<std::uint64_t>(value));
  return readMagnitude(static_cast<std::uint64_t>(value));
}

// Spells a value from 1 to 9999; zero gives an empty string. leading means that nothing has been
// read before this group, which shortens 12 to 十二, while the lower group of 100012 keeps its 一:
// 十万零一十二.
std::string MandarinNumberNormalizer::readGroup(int value, bool leading) {
  const int thousands = value / 1000 % 10;
  const int hundreds = value / 100 % 10;
  const int tens = value / 10 % 10;
  const int ones = value % 10;
  std::string out;
  if (thousands > 0) (out += digitWords[static_cast<std::size_t>(thousands)]) += "千";
  if (hundreds > 0) (out += digitWords[static_cast<std::size_t>(hundreds)]) += "百";
  if (tens > 0) {
    // Marks skipped hundreds: 1050 reads 一千零五十. The ones step below does the same for missing
    // tens, and since it needs tens to be zero, 1005 gets a single 零.
    if (thousands > 0 && hundreds == 0) out += "零";
    if (thousands == 0 && hundreds == 0 && tens == 1 && leading)
      out += "十";
    else
      (out += digitWords[static_cast<std::size_t>(tens)]) += "十";
  }
  if (ones > 0) {
    if (tens == 0 && (thousands > 0 || hundreds > 0)) out += "零";
    out += digitWords[static_cast<std::size_t>(ones)];
  }
  return out;
}

std::string MandarinNumberNormalizer::readIntegerText(std::string_view text) {
  const auto value = parsedInteger(text);
  // Text that does not parse comes back as it was.
  return value ? readInteger(*value) : std::string(text);
}

std::string MandarinNumberNormalizer::readDecimal(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view integerPart = text.substr(0, point);
  const auto value = parsedInteger(integerPart);
  // An integer part that does not fit int64 is read digit by digit.
  std::string out = value ? readInteger(*value) : readDigits(integerPart);
  if (point == std::string_view::npos) return out;
  std::string_view fraction = text.substr(point + 1);
  while (fraction.size() >= 2 && fraction.back() == '0') fraction.remove_suffix(1);
  // Trailing zeros are already cut down to one digit at least, so 3.50 reads 三点五, and 3.00 leaves
  // a single 0 and reads just 三. Zeros inside stay: 3.05 reads 三点零五.
  if (!fraction.empty() && fraction != "0") {
    out += "点";
    out += readDigits(fraction);
  }
  return out;
}

}  // namespace dezerezizi
