// The token pass of the Phonon text front end: the scalar pass's output is
// cut at spaces into tokens, and tokens alone or in small groups become
// words a speech model reads well (money, numbers, ranges, phone numbers,
// codes, digit groups, addresses, abbreviations, elongated words, slashes,
// "@" and "+"). Every rule either declines (no value) or returns its text;
// a token every rule declines stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dezerezizi {

class PhononTextRewriter {
 public:
  PhononTextRewriter() = delete;

  // The whole token pass: scalars in (runs of whitespace already one space),
  // UTF-8 out. Never fails.
  static std::string rewrite(std::u32string_view scalars);

  // The output operations both passes build their text through.
  // Appends a scalar; "," and "." first clean the end of the output.
  static void appendScalar(std::u32string& out, char32_t scalar);
  static void appendWord(std::u32string& out, std::u32string_view word);
  // Appends one space unless the output is empty or already ends in whitespace.
  static void separate(std::u32string& out);
  // Separates, appends the word, separates.
  static void speakWord(std::u32string& out, std::u32string_view word);

  using Tokens = std::span<const std::u32string>;
  struct GroupReading {
    std::u32string text;
    std::size_t consumed = 0;
  };

  // Rules over several tokens, starting at token `index`.
  static std::optional<GroupReading> rewriteCurrencyScale(Tokens tokens, std::size_t index);
  static std::optional<GroupReading> rewritePhoneNumber(Tokens tokens, std::size_t index);
  static std::optional<GroupReading> rewriteEndingIn(Tokens tokens, std::size_t index,
                                                     std::optional<std::u32string_view> previousOutput);

  // Rules over one token.
  static std::optional<std::u32string> rewriteNumberToken(std::u32string_view token);
  static std::optional<std::u32string> rewriteCurrencyToken(std::u32string_view token);
  static std::optional<std::u32string> rewriteDigitGroups(std::u32string_view token);
  static std::optional<std::u32string> rewriteEmail(std::u32string_view token);
  static std::optional<std::u32string> rewriteWebAddress(std::u32string_view token);
  static std::optional<std::u32string> expandAbbreviation(std::u32string_view token);
  static std::optional<std::u32string> collapseElongation(std::u32string_view token);
  static std::u32string rewriteFallback(std::u32string_view token);

  // The single-token chain without the fallback: the first rule that reads
  // the token, else the token as it is.
  static std::u32string rewriteSingleToken(std::u32string_view token);

  // Number reading: digits kept below 1000 and for years 1900 to 2099,
  // larger values in groups with scale words.
  struct SpokenNumber {
    std::u32string text;
    std::u32string trailing;  // sentence punctuation after the number
  };
  static std::optional<SpokenNumber> spokenNumber(std::u32string_view scalars);
  // Digits by name, "-" dropped, other scalars kept, joined by spaces.
  static std::u32string spellDigits(std::u32string_view scalars);

  // Address reading.
  static std::u32string readLabel(std::u32string_view run);
  static std::vector<std::u32string> readSegment(std::u32string_view text);
  static bool isTopLevelDomain(std::u32string_view label);

  // The constant tables, for inspection.
  struct Abbreviation {
    std::string_view key;
    std::string_view expansion;
  };
  static std::span<const Abbreviation> abbreviations() noexcept;
  static std::span<const std::string_view> unitAbbreviations() noexcept;
  static std::span<const std::string_view> topLevelDomains() noexcept;

 private:
  // The phone groups from token `index` on: their cores, whether the first
  // token had a leading "+", the last group's tail, and whether every group
  // is a year (four scalars starting with "19" or "20").
  struct PhoneGroups {
    std::vector<std::u32string_view> groups;
    bool plus = false;
    std::u32string_view tail;
    bool allYears = true;
  };
  static PhoneGroups collectPhoneGroups(Tokens tokens, std::size_t index);

  enum class Currency { dollar, euro, pound, yen, cent };
  struct CurrencyAmount {
    Currency currency;
    std::u32string_view amount;
  };
  static std::optional<CurrencyAmount> parseCurrency(std::u32string_view scalars);
  static std::optional<Currency> currencyOfSign(char32_t scalar) noexcept;
  static std::u32string_view singular(Currency currency) noexcept;
  static std::u32string_view plural(Currency currency) noexcept;
};

}  // namespace dezerezizi
