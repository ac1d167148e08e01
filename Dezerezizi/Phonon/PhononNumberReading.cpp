// Numbers and amounts of money read aloud: digits stay digits below 1000 and
// for years, larger numbers get scale words, decimals " point ", amounts
// their currency words with cents and scale suffixes, and a few range forms
// " to ".
#include <array>
#include <cstdint>
#include <limits>

#include "Dezerezizi/Phonon/PhononScalars.h"
#include "Dezerezizi/Phonon/PhononTextRewriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using namespace phonon;

namespace {

constexpr std::array<std::u32string_view, 10> numberDigitNames = {
    U"zero", U"one", U"two", U"three", U"four", U"five", U"six", U"seven", U"eight", U"nine"};

// One step of a large number: spokenNumber divides by `scale` and says `word` after the quotient.
struct ScaleGroup {
  std::int64_t scale;
  std::u32string_view word;
};
// Largest scale first, because spokenNumber appends the groups in this order.
constexpr std::array<ScaleGroup, 3> scaleGroups = {{
    {1'000'000'000, U"billion"},
    {1'000'000, U"million"},
    {1000, U"thousand"},
}};

// Compared exactly with the token after an amount, so "Million" does not match.
constexpr std::array<std::u32string_view, 4> scaleWordsAfterAmount = {U"thousand", U"million", U"billion",
                                                                       U"trillion"};

struct ScaleSuffix {
  std::u32string_view suffix;
  std::u32string_view word;
};
// The order of entries does not matter: rewriteCurrencyToken wants a digit right before the
// suffix, so at most one entry can match an amount.
constexpr std::array<ScaleSuffix, 14> scaleSuffixes = {{
    {U"thousand", U"thousand"},
    {U"million", U"million"},
    {U"billion", U"billion"},
    {U"trillion", U"trillion"},
    {U"bn", U"billion"},
    {U"BN", U"billion"},
    {U"mn", U"million"},
    {U"tn", U"trillion"},
    {U"k", U"thousand"},
    {U"K", U"thousand"},
    {U"m", U"million"},
    {U"M", U"million"},
    {U"b", U"billion"},
    {U"B", U"billion"},
}};

// Keeps the billions group at 999 or less. With 1'000'000'000'000 that group would come out as
// 1000 % 1000 = 0 and vanish from the reading.
constexpr std::int64_t largestReadNumber = 999'999'999'999;

// Four digits starting with "1" or "20".
bool isYearLike(std::u32string_view s) {
  return s.size() == 4 && allDigits(s) && (s[0] == U'1' || (s[0] == U'2' && s[1] == U'0'));
}

// Single digits and leading zeros are excluded, so "5-10" is not read as a range.
bool isShortRangeEnd(std::u32string_view s) {
  return (s.size() == 2 || s.size() == 3) && allDigits(s) && s[0] != U'0';
}

// Expects digits only and has no overflow check. Its caller tests both ends with isShortRangeEnd
// first, so values stay below 1000.
std::int64_t smallValue(std::u32string_view digits) {
  std::int64_t value = 0;
  for (char32_t c : digits) value = value * 10 + (c - U'0');
  return value;
}

// Digits only, or grouped by commas: 1 to 3 digits first, then groups of 3.
bool isPlainOrGrouped(std::u32string_view s) {
  if (s.empty()) return false;
  if (allDigits(s)) return true;
  // splitKeepingEmpty returns at least one piece, so front() exists. "1,234" passes, while "12,34"
  // and "1,,234" fail on the size of a later group.
  const auto groups = splitKeepingEmpty(s, U',');
  if (groups.front().empty() || groups.front().size() > 3 || !allDigits(groups.front())) return false;
  for (std::size_t i = 1; i < groups.size(); ++i) {
    if (groups[i].size() != 3 || !allDigits(groups[i])) return false;
  }
  return true;
}

}  // namespace

// "007" becomes "zero zero seven". Hyphens are dropped and other scalars stand as pieces of their
// own.
std::u32string PhononTextRewriter::spellDigits(std::u32string_view scalars) {
  std::vector<std::u32string> pieces;
  for (char32_t c : scalars) {
    if (c == U'-') continue;
    if (isDigit(c)) {
      pieces.emplace_back(numberDigitNames[c - U'0']);
    } else {
      pieces.emplace_back(1, c);
    }
  }
  return joined(pieces, U" ");
}

// Reads an optional minus, digits with commas, an optional fraction and trailing sentence
// punctuation; other content declines the token. "-1,234.5!" gives the text "minus 1 thousand 234
// point 5" and the trailing "!".
std::optional<PhononTextRewriter::SpokenNumber> PhononTextRewriter::spokenNumber(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  // "007" is declined here, while "0.5" passes because its second scalar is no digit.
  if (s.size() >= 2 && s[0] == U'0' && isDigit(s[1])) return std::nullopt;
  bool negative = false;
  if (s[0] == U'-') {
    negative = true;
    s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
  }
  if (!isDigit(s[0]) && s[0] != U',') return std::nullopt;
  // Commas at the end of the run are handed back, so in "1,234," the last comma becomes trailing
  // punctuation. A run of commas alone shrinks to nothing and is declined.
  std::size_t runEnd = 0;
  while (runEnd < s.size() && (isDigit(s[runEnd]) || s[runEnd] == U',')) ++runEnd;
  while (runEnd > 0 && s[runEnd - 1] == U',') --runEnd;
  if (runEnd == 0) return std::nullopt;
  const std::u32string_view run = s.substr(0, runEnd);

  std::size_t position = runEnd;
  std::u32string_view fraction;
  // A "." is a decimal point only before a digit. In "5." it stays in the trailing punctuation.
  if (position + 1 < s.size() && s[position] == U'.' && isDigit(s[position + 1])) {
    std::size_t end = position + 1;
    while (end < s.size() && isDigit(s[end])) ++end;
    fraction = s.substr(position + 1, end - position - 1);
    position = end;
  }
  const std::u32string_view trailing = s.substr(position);
  if (!allSentencePunctuation(trailing)) return std::nullopt;

  std::int64_t value = 0;
  for (char32_t c : run) {
    if (c == U',') continue;
    const int digit = static_cast<int>(c - U'0');
    // Tested before the multiplication, since signed overflow is undefined. The limit below comes
    // too late to protect a very long run of digits.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value > largestReadNumber) return std::nullopt;

  std::u32string text;
  // 999 and 2024 stay digits, while 1234567 becomes "1 million 234 thousand 567".
  if (value < 1000 || (value >= 1900 && value <= 2099)) {
    text = decimal(value);
  } else {
    std::vector<std::u32string> parts;
    for (const ScaleGroup& group : scaleGroups) {
      // The remainder takes off the groups above this one: for 1234567 and thousands, 1234 % 1000
      // = 234. Groups of zero are left out, so 1000005 reads "1 million 5".
      const std::int64_t q = (value / group.scale) % 1000;
      if (q != 0) parts.push_back(decimal(q) + U" " + std::u32string(group.word));
    }
    if (value % 1000 != 0) parts.push_back(decimal(value % 1000));
    text = joined(parts, U" ");
  }
  // The fraction is appended as written, so "3.14" gives "3 point 14" and zeros at its end
  // survive.
  if (!fraction.empty()) text += U" point " + std::u32string(fraction);
  if (negative) text = U"minus " + text;
  return SpokenNumber{std::move(text), std::u32string(trailing)};
}

std::optional<PhononTextRewriter::Currency> PhononTextRewriter::currencyOfSign(char32_t scalar) noexcept {
  switch (scalar) {
    case U'$': return Currency::dollar;
    case U'\u20AC': return Currency::euro;
    case U'\u00A3': return Currency::pound;
    case U'\u00A5': return Currency::yen;
    case U'\u00A2': return Currency::cent;
    default: return std::nullopt;
  }
}

std::u32string_view PhononTextRewriter::singular(Currency currency) noexcept {
  switch (currency) {
    case Currency::dollar: return U"dollar";
    case Currency::euro: return U"euro";
    case Currency::pound: return U"pound";
    case Currency::yen: return U"yen";
    case Currency::cent: return U"cent";
  }
  // Reached only by a value outside the five enumerators.
  return U"";
}

std::u32string_view PhononTextRewriter::plural(Currency currency) noexcept {
  switch (currency) {
    case Currency::dollar: return U"dollars";
    case Currency::euro: return U"euros";
    case Currency::pound: return U"pounds";
    case Currency::yen: return U"yen";
    case Currency::cent: return U"cents";
  }
  return U"";
}

// Takes the sign from the front or else the back, so "$5" and "5€" both give the amount "5". The
// amount is a view into `s` and is empty for a lone sign; spokenNumber then declines it.
std::optional<PhononTextRewriter::CurrencyAmount> PhononTextRewriter::parseCurrency(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  if (const auto currency = currencyOfSign(s.front())) return CurrencyAmount{*currency, s.substr(1)};
  if (const auto currency = currencyOfSign(s.back())) return CurrencyAmount{*currency, s.substr(0, s.size() - 1)};
  return std::nullopt;
}

// Reads an amount and the scale word after it as one group: "$5" and "million," give "5 million
// dollars," and a count of 2 tokens. The currency word is plural even after 1.
std::optional<PhononTextRewriter::GroupReading> PhononTextRewriter::rewriteCurrencyScale(Tokens tokens,
                                                                                        std::size_t index) {
  if (index + 1 >= tokens.size()) return std::nullopt;
  const auto money = parseCurrency(tokens[index]);
  if (!money) return std::nullopt;
  const auto [core, tail] = splitCoreTail(tokens[index + 1]);
  bool isScaleWord = false;
  for (std::u32string_view word : scaleWordsAfterAmount) isScaleWord = isScaleWord || core == word;
  if (!isScaleWord) return std::nullopt;
  const auto number = spokenNumber(money->amount);
  // Punctuation between the two tokens, as in "$5, million", shows up as trailing text and stops
  // them from being joined.
  if (!number || !number->trailing.empty()) return std::nullopt;
  std::u32string text = number->text + U" " + std::u32string(core) + U" " + std::u32string(plural(money->currency));
  text += tail;
  return GroupReading{std::move(text), 2};
}

// Tries spelled digits, ranges, a plain number, then a number joined to a word, in that order. A
// nullopt means that no form matched.
std::optional<std::u32string> PhononTextRewriter::rewriteNumberToken(std::u32string_view token) {
  const auto [core, tail] = splitCoreTail(token);
  // Comes first because spokenNumber declines a leading zero before another digit. A single "0" is
  // left to it.
  if (core.size() > 1 && core[0] == U'0' && allDigits(core)) return spellDigits(core) + std::u32string(tail);

  if (const std::size_t dash = core.find(U'-'); dash != std::u32string_view::npos) {
    const std::u32string_view left = core.substr(0, dash);
    const std::u32string_view right = core.substr(dash + 1);
    const bool shortRange =
        isShortRangeEnd(left) && isShortRangeEnd(right) && smallValue(left) < smallValue(right);
    // Equal lengths, so scalar order is numeric order.
    const bool yearRange = isYearLike(left) && isYearLike(right) && left < right;
    // Compares the last two digits of the first year with the short end: "1914-18" passes since
    // "14" < "18", while "1998-05" does not.
    const bool shortenedYearRange =
        isYearLike(left) && right.size() == 2 && allDigits(right) && left.substr(2) < right;
    if (shortRange || yearRange || shortenedYearRange) {
      // Both ends are kept as written rather than passed to spokenNumber, so "1850-1860" reads
      // "1850 to 1860" with no scale words.
      return std::u32string(left) + U" to " + std::u32string(right) + std::u32string(tail);
    }
  }

  if (const auto number = spokenNumber(token)) return number->text + number->trailing;

  // For a number joined to a word: "5000-meter" becomes "5 thousand-meter". The letter required
  // after the dash keeps out forms such as "20-10".
  if (const std::size_t dash = token.find(U'-');
      dash != std::u32string_view::npos && dash + 1 < token.size() &&
      platform::unicode::isAlphabetic(token[dash + 1])) {
    if (const auto number = spokenNumber(token.substr(0, dash)); number && number->trailing.empty()) {
      return number->text + std::u32string(token.substr(dash));
    }
  }
  return std::nullopt;
}

std::optional<std::u32string> PhononTextRewriter::rewriteCurrencyToken(std::u32string_view token) {
  auto [core, tail] = splitCoreTail(token);
  // Declared outside the block below because `core` and `tail` may point into it until the
  // function returns.
  std::u32string rebuilt;
  if (core.size() >= 2 && core[0] == U'-' && currencyOfSign(core[1])) {
    // "-$5" is read as "$-5".
    rebuilt.push_back(core[1]);
    // With the sign moved to the front, parseCurrency finds it and the minus stays in the amount,
    // where spokenNumber reads it as "minus".
    rebuilt.push_back(U'-');
    rebuilt.append(core.substr(2));
    rebuilt.append(tail);
    const auto split = splitCoreTail(rebuilt);
    core = split.core;
    tail = split.tail;
  }
  const auto money = parseCurrency(core);
  if (!money) return std::nullopt;
  const std::u32string_view amount = money->amount;
  const std::u32string pluralWord(plural(money->currency));

  for (const ScaleSuffix& suffix : scaleSuffixes) {
    // The strict size test comes first so that the index of the digit before the suffix cannot
    // wrap. "$5.5bn" leaves "5.5" and reads "5 point 5 billion dollars".
    if (amount.size() > suffix.suffix.size() && amount.ends_with(suffix.suffix) &&
        isDigit(amount[amount.size() - suffix.suffix.size() - 1])) {
      const auto number = spokenNumber(amount.substr(0, amount.size() - suffix.suffix.size()));
      if (!number || !number->trailing.empty()) return std::nullopt;
      return number->text + U" " + std::u32string(suffix.word) + U" " + pluralWord + std::u32string(tail);
    }
  }

  // Amounts already in cents skip this step, so "5.50¢" reads "5 point 50 cents".
  if (money->currency != Currency::cent) {
    const std::size_t dot = amount.rfind(U'.');
    if (dot != std::u32string_view::npos) {
      const std::u32string_view integerPart = amount.substr(0, dot);
      const std::u32string_view cents = amount.substr(dot + 1);
      // Exactly two digits count as cents: "$1,234.50" reads "1 thousand 234 dollars and 50
      // cents". "$3.5" goes on to the plain reading, "3 point 5 dollars".
      if (cents.size() == 2 && allDigits(cents) && isPlainOrGrouped(integerPart)) {
        if (const auto number = spokenNumber(integerPart)) {
          const std::u32string unit(number->text == U"1" ? singular(money->currency) : plural(money->currency));
          // Tested before the zero case below, so "$0.00" reads "0 dollars".
          if (cents == U"00") return number->text + U" " + unit + std::u32string(tail);
          // Drops the leading zero, so "05" is said as "5" and "01" can match the singular "cent".
          const std::u32string c2(cents[0] == U'0' ? cents.substr(1) : cents);
          // With no whole units only the cents are said: "$0.01" gives "1 cent", while "$1.05"
          // gives "1 dollar and 5 cents".
          std::u32string text = number->text == U"0" ? c2 : number->text + U" " + unit + U" and " + c2;
          text += c2 == U"1" ? U" cent" : U" cents";
          return text + std::u32string(tail);
        }
      }
    }
  }

  const auto number = spokenNumber(amount);
  if (!number) return std::nullopt;
  // Compares the amount as written, not the spoken text, so "$1" takes the singular and "$1.0"
  // reads "1 point 0 dollars".
  const std::u32string unit(amount == U"1" ? singular(money->currency) : plural(money->currency));
  return number->text + U" " + unit + std::u32string(tail);
}

}  // namespace dezerezizi
