// Number words from the language's number table: Hindi by crore, lakh and
// thousand; French and Spanish by thousands and millions with their own
// irregular forms; Spanish voiced stops softened after vowels.
#include <string>

#include "Dezerezizi/Paradee/ParadeeG2P.h"
#include "Dezerezizi/TtsLanguages/French/FrenchPhonology.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {

// A missing key gives a reference to a shared empty string, not an error, and adds nothing to the
// table. A found word is a reference into the table and lives no longer than it does.
const std::string& numberWord(const ParadeeG2P::NumberTable& numbers, const std::string& key) {
  static const std::string empty;
  const auto found = numbers.find(key);
  return found != numbers.end() ? found->second : empty;
}

// Numeric keys are plain decimal digits: 45 is looked up as "45".
const std::string& numberWord(const ParadeeG2P::NumberTable& numbers, std::uint64_t value) {
  return numberWord(numbers, std::to_string(value));
}

void appendWords(std::vector<std::string>& words, std::vector<std::string> more) {
  for (std::string& each : more) words.push_back(std::move(each));
}

// The last scalar of a word, as text; "" for an empty word.
std::string lastScalar(std::string_view text) {
  if (text.empty()) return {};
  // Starts at the last byte and steps back over UTF-8 continuation bytes (10xxxxxx) to the lead
  // byte. For a word ending in U+0272, bytes C9 B2, it moves from B2 to C9 and returns both.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return std::string(text.substr(start));
}

constexpr char32_t kSpanishPrimaryStress = U'\u02C8';
constexpr char32_t kSpanishSecondaryStress = U'\u02CC';
// "œ̃": a single million or milliard.
constexpr std::string_view kFrenchOne = "\u0153\u0303";
// After one of these sounds a Spanish b, d or g keeps its hard form; see spanishLenition.
constexpr std::string_view kPausesAndNasals = "#nm\u0272\u014B";

}  // namespace

// Picks the language's word list and joins it with single spaces. The context matters for Spanish
// only: it is the sound before the number and decides whether the first word is softened. English
// gives an empty string, as no words are built for it here.
std::string ParadeeG2P::readNumber(std::uint64_t value, ParadeeLanguage language, const NumberTable& numbers,
                                   std::string_view context) {
  std::vector<std::string> words;
  switch (language) {
    case ParadeeLanguage::americanEnglish:
    case ParadeeLanguage::britishEnglish:
      return "";
    case ParadeeLanguage::hindi:
      words = hindiNumberWords(value, numbers);
      break;
    case ParadeeLanguage::french:
      words = frenchNumberWords(value, numbers, true);
      break;
    case ParadeeLanguage::spanish: {
      words = spanishNumberWords(value, numbers);
      std::string previous(context);
      for (std::string& each : words) {
        each = spanishLenition(each, previous);
        // Each word is softened against the last scalar of the word before it. An empty word, from
        // a missing table key, has no last scalar, so the next word is judged by the outer
        // context.
        previous = each.empty() ? std::string(context) : lastScalar(each);
      }
      break;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ' ';
    joined += words[i];
  }
  return joined;
}

// Splits off crores, lakhs and thousands, then a hundreds word and a final word for 1 to 99.
// 12,345,678 gives the words for 1, crore, 23, lakh, 45, thousand, 600 and 78.
std::vector<std::string> ParadeeG2P::hindiNumberWords(std::uint64_t value, const NumberTable& numbers) {
  if (value <= 99) return {numberWord(numbers, value)};
  struct Scale {
    std::uint64_t value;
    const char* key;
  };
  static constexpr Scale scales[] = {{10'000'000, "crore"}, {100'000, "lakh"}, {1'000, "thousand"}};
  std::vector<std::string> words;
  for (const Scale& scale : scales) {
    if (value >= scale.value) {
      const std::uint64_t count = value / scale.value;
      // Lakh and thousand counts are at most 99 and take one lookup. A crore count has no such
      // bound and is split again: 10,000,000,000 is 1,000 crore and reads 1, thousand, crore.
      appendWords(words, hindiNumberWords(count, numbers));
      words.push_back(numberWord(numbers, scale.key));
      value -= count * scale.value;
    }
  }
  if (value > 99) {
    // Whole hundreds have their own keys: 678 looks up "600" and leaves 78.
    words.push_back(numberWord(numbers, value / 100 * 100));
    value %= 100;
  }
  // A zero remainder is silent, so 100,000 is just 1 and lakh. Zero as the whole number was
  // answered by the first line.
  if (value >= 1) words.push_back(numberWord(numbers, value));
  return words;
}

// Peels off milliards, millions, thousands and hundreds, and looks up the rest below 100 whole.
// 2,345,067 gives the words for 2, millions, 300, 45, thousand and 67.
std::vector<std::string> ParadeeG2P::frenchNumberWords(std::uint64_t value, const NumberTable& numbers, bool top) {
  struct Scale {
    std::uint64_t value;
    const char* one;
    const char* several;
  };
  static constexpr Scale scales[] = {{1'000'000'000, "milliard", "milliards"}, {1'000'000, "million", "millions"}};
  std::vector<std::string> words;
  for (const Scale& scale : scales) {
    if (value >= scale.value) {
      const std::uint64_t count = value / scale.value;
      if (count == 1) {
        words.emplace_back(kFrenchOne);
      } else {
        // A milliard count can itself exceed 999, so it goes through the full reading again.
        appendWords(words, frenchNumberWords(count, numbers, false));
      }
      words.push_back(numberWord(numbers, count == 1 ? scale.one : scale.several));
      value -= count * scale.value;
    }
  }
  if (value > 999) {
    // From 1,000 to 1,999 no count is spoken: 1,200 is thousand and 200, while 2,200 is 2,
    // thousand and 200.
    if (value >= 2000) appendWords(words, frenchNumberWords(value / 1000, numbers, false));
    words.push_back(numberWord(numbers, "thousand"));
    value %= 1000;
  }
  if (value >= 100) {
    words.push_back(numberWord(numbers, value / 100 * 100));
    value %= 100;
  }
  // The empty check gives plain 0 its word, while a zero remainder after other words, as in 300,
  // adds nothing.
  if (value > 0 || words.empty()) words.push_back(numberWord(numbers, value));
  // Only the last word of the whole number keeps its stress marks. Nested calls pass false because
  // a scale word always follows their words, so this one pass at the top covers them too.
  if (top && words.size() >= 2) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) words[i] = FrenchPhonology::removeStressMarks(words[i]);
  }
  return words;
}

std::vector<std::string> ParadeeG2P::spanishNumberWords(std::uint64_t value, const NumberTable& numbers) {
  std::vector<std::string> words;
  if (value >= 1'000'000) {
    // One million uses the singular key with no count word before it; from two million the count
    // is read first and the plural key follows.
    if (value >= 2'000'000) {
      appendWords(words, spanishNumberWords(value / 1'000'000, numbers));
      words.push_back(numberWord(numbers, "millones"));
    } else {
      words.push_back(numberWord(numbers, "mill\u00F3n"));
    }
    value %= 1'000'000;
  }
  if (value >= 1000) {
    // Counts before thousand go through spanishThousandsWords for the shortened form of one. 1,000
    // to 1,999 have no count, so that function is called with 2 to 999.
    if (value >= 2000) appendWords(words, spanishThousandsWords(value / 1000, numbers));
    words.push_back(numberWord(numbers, "thousand"));
    value %= 1000;
  }
  if (value >= 100) {
    const std::uint64_t rest = value % 100;
    // 101 to 199 take the separate key "100+", exactly 100 takes "100". So 123 reads "100+" and
    // 23, and 223 reads "200" and 23.
    words.push_back(rest != 0 && value / 100 == 1 ? numberWord(numbers, "100+")
                                                  : numberWord(numbers, value / 100 * 100));
    value = rest;
  }
  // Zero is spoken only when it is the whole number; 2,000 ends after the thousand word.
  if (value == 0 && !words.empty()) return words;
  words.push_back(numberWord(numbers, value));
  return words;
}

std::vector<std::string> ParadeeG2P::spanishThousandsWords(std::uint64_t value, const NumberTable& numbers) {
  std::vector<std::string> words = spanishNumberWords(value, numbers);
  // Drops the final "o" of a count ending in one: 21 and 101 qualify, 11 and 111 do not. The test
  // for "o" also leaves an empty or differently ending table word alone, and as "o" is a single
  // byte, removing one byte cannot split a scalar.
  if (value % 10 == 1 && value % 100 != 11 && !words.empty() && !words.back().empty() && words.back().back() == 'o') {
    words.back().pop_back();
  }
  return words;
}

// Replaces a word's opening b, d or script g (U+0261) by its soft counterpart, depending on the
// sound before it. After "a", "ˈdos" becomes "ˈðos"; after "n" it stays as it is.
std::string ParadeeG2P::spanishLenition(std::string_view word, std::string_view previous) {
  std::size_t position = 0;
  std::size_t first = 0;
  char32_t scalar = 0;
  // Skips leading stress marks. Afterwards first is the byte where the opening sound starts and
  // position the byte after it, so the marks and the tail can be copied unchanged. A scalar of 0
  // means the word was empty or held only marks.
  while (position < word.size()) {
    first = position;
    scalar = platform::unicode::decodeNext(word, position);
    if (scalar != kSpanishPrimaryStress && scalar != kSpanishSecondaryStress) break;
    scalar = 0;
  }
  if (scalar == 0) return std::string(word);
  // An empty previous sound also counts as paused, because containsScalars finds an empty needle
  // in everything. A number with no context therefore starts hard.
  const bool paused = containsScalars(kPausesAndNasals, previous);
  std::string_view softened;
  if (scalar == U'b' && !paused) softened = "\u03B2";
  if (scalar == U'\u0261' && !paused) softened = "\u0263";
  // Only d also stays hard after "l"; b and the script g soften there.
  if (scalar == U'd' && !paused && previous != "l") softened = "\u00F0";
  if (softened.empty()) return std::string(word);
  std::string result(word.substr(0, first));
  result += softened;
  result += word.substr(position);
  return result;
}

bool ParadeeG2P::containsScalars(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // In well-formed UTF-8 a byte match starts and ends on scalar boundaries.
  if (platform::unicode::isValidUtf8(haystack) && platform::unicode::isValidUtf8(needle)) {
    return haystack.find(needle) != std::string_view::npos;
  }
  // With malformed bytes on either side a byte match could begin or end inside a scalar, so both
  // strings are decoded and compared scalar by scalar.
  std::u32string hay;
  std::u32string wanted;
  for (std::size_t i = 0; i < haystack.size();) hay.push_back(platform::unicode::decodeNext(haystack, i));
  for (std::size_t i = 0; i < needle.size();) wanted.push_back(platform::unicode::decodeNext(needle, i));
  return hay.find(wanted) != std::u32string::npos;
}

}  // namespace dezerezizi
