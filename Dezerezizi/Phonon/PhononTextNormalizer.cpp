// The scalar pass: one walk over the input's scalars, each rule writing
// through the rewriter's output operations; then the token pass and the
// removal of closing quotes at the very end.
#include "Dezerezizi/Phonon/PhononTextNormalizer.h"

#include <array>
#include <optional>

#include "Dezerezizi/Phonon/PhononScalars.h"
#include "Dezerezizi/Phonon/PhononTextRewriter.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using namespace phonon;

namespace {

using Out = PhononTextRewriter;

// En and em dashes are absent on purpose of the result: readAsSpace turns those into a space,
// while the dashes here become "-" and keep their neighbours in one token.
std::optional<char32_t> quoteOrDash(char32_t c) {
  switch (c) {
    case 0x00AB: case 0x00BB: case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033:
    case 0x2036: case 0x2039: case 0x203A: case 0x275D: case 0x275E: case 0x2760: case 0x2E42:
    case 0x301D: case 0x301E: case 0x301F: case 0xFF02:
      return U'"';
    case 0x0060: case 0x00B4: case 0x02B9: case 0x02BB: case 0x02BC: case 0x2018: case 0x2019:
    case 0x201A: case 0x201B: case 0x2032: case 0x2035: case 0x275B: case 0x275C: case 0x275F:
    case 0xFF07:
      return U'\'';
    case 0x2010: case 0x2011: case 0x2012: case 0x2015:
      return U'-';
    default:
      return std::nullopt;
  }
}

// Digits are contiguous from U+2080, so U+2085 becomes '0' + 5. The letters are scattered and need
// their own cases.
std::optional<char32_t> subscript(char32_t c) {
  if (c >= 0x2080 && c <= 0x2089) return U'0' + (c - 0x2080);
  switch (c) {
    case 0x208A: return U'+';
    case 0x208B: return U'-';
    case 0x2090: return U'a';
    case 0x2091: return U'e';
    case 0x2092: return U'o';
    case 0x2093: return U'x';
    case 0x2095: return U'h';
    case 0x2096: return U'k';
    case 0x2097: return U'l';
    case 0x2098: return U'm';
    case 0x2099: return U'n';
    case 0x209A: return U'p';
    case 0x209B: return U's';
    case 0x209C: return U't';
    case 0x1D62: return U'i';
    case 0x2C7C: return U'j';
    default: return std::nullopt;
  }
}

// Superscript 1, 2 and 3 sit in Latin-1, apart from the others, so only 4 to 9 can be computed:
// U+2077 gives '4' + 3, which is '7'. normalize also uses this as its test for whether a run of
// superscripts goes on.
std::optional<char32_t> superscript(char32_t c) {
  if (c >= 0x2074 && c <= 0x2079) return U'4' + (c - 0x2074);
  switch (c) {
    case 0x00B2: return U'2';
    case 0x00B3: return U'3';
    case 0x00B9: return U'1';
    case 0x2070: return U'0';
    case 0x207A: return U'+';
    case 0x207B: return U'-';
    case 0x207F: return U'n';
    default: return std::nullopt;
  }
}

// Alphabet order is required, since greekName indexes by code point offset: alpha to rho take 0 to
// 16, and sigma starts the second part at 17.
constexpr std::array<std::u32string_view, 24> greekNames = {
    U"alpha", U"beta", U"gamma",   U"delta", U"epsilon", U"zeta", U"eta", U"theta",
    U"iota",  U"kappa", U"lambda", U"mu",    U"nu",      U"xi",   U"omicron", U"pi",
    U"rho",   U"sigma", U"tau",    U"upsilon", U"phi",   U"chi",  U"psi", U"omega"};

// Each case is split in two after rho because the next code point is not the next letter: U+03A2
// is unassigned and U+03C2 is the final sigma, handled by itself. U+03C9 gives 17 + 6 = 23,
// "omega". Capital and small letters share one name.
std::optional<std::u32string_view> greekName(char32_t c) {
  if (c >= 0x0391 && c <= 0x03A1) return greekNames[c - 0x0391];
  if (c >= 0x03B1 && c <= 0x03C1) return greekNames[c - 0x03B1];
  if (c >= 0x03A3 && c <= 0x03A9) return greekNames[17 + (c - 0x03A3)];
  if (c >= 0x03C3 && c <= 0x03C9) return greekNames[17 + (c - 0x03C3)];
  if (c == 0x03C2) return greekNames[17];
  return std::nullopt;
}

std::optional<std::u32string_view> mathWord(char32_t c) {
  switch (c) {
    case 0x00D7: return U"times";
    case 0x00F7: return U"divided by";
    case 0x2030: return U"per mille";
    case 0x2211: return U"sigma";
    case 0x221A: return U"square root of";
    case 0x221E: return U"infinity";
    case 0x2248: return U"approximately";
    case 0x2260: return U"is not equal to";
    case 0x2264: return U"less than or equal to";
    case 0x2265: return U"greater than or equal to";
    default: return std::nullopt;
  }
}

// A '*' arrives here only if the "star" rule in normalize, which is tested earlier, did not take
// it.
bool readAsSpace(char32_t c) {
  switch (c) {
    case U'*': case U'[': case U']': case U'{': case U'}': case 0x00B7: case 0x2013: case 0x2014:
    case 0x2022: case 0x2023: case 0x25E6: case 0x279C: case 0x27A1:
      return true;
    default:
      return c >= 0x2190 && c <= 0x2193;
  }
}

bool isCurrencySign(char32_t c) {
  return c == U'$' || c == 0x00A2 || c == 0x00A3 || c == 0x00A5 || c == 0x20AC;
}

// These ranges overlap earlier rules: stars, hearts and some ornamental quotes lie within U+2600
// to U+27BF. normalize must therefore test this late, or those signs would be lost as spaces.
bool droppedAsSpace(char32_t c) {
  return (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0x200D ||
         (c >= 0x2600 && c <= 0x27BF) || c == 0xFE0F || platform::unicode::isControl(c) || isWhiteSpace(c);
}

void dropTrailingWhitespace(std::u32string& out) {
  while (!out.empty() && isWhiteSpace(out.back())) out.pop_back();
}

// The total is spoken only when empty stars were written, and a half counts as one more star in
// it. Three filled and two empty give "3 out of 5 stars"; four filled and a half give "4.5 stars".
std::u32string starRating(std::size_t filled, std::size_t empty, bool half) {
  std::u32string text = decimal(static_cast<long long>(filled));
  if (half) text += U".5";
  if (empty > 0) {
    text += U" out of " + decimal(static_cast<long long>(filled + empty + (half ? 1 : 0)));
  }
  return text + U" stars";
}

// The key ranges of the folding table.
struct ScalarRange {
  char32_t first;
  char32_t last;
};
// The ranges may hold letters that do not fold, because latinFolding filters them. The lowest key,
// U+00CC, is also the bound normalize tests before its lookup, so a lower key added here needs
// that bound lowered too.
constexpr std::array<ScalarRange, 28> foldingKeyRanges = {{
    {0x00CC, 0x00CC}, {0x00D2, 0x00D2}, {0x00DD, 0x00DD}, {0x00EC, 0x00EC}, {0x00F2, 0x00F2},
    {0x00FD, 0x00FD}, {0x00FF, 0x010F}, {0x0112, 0x0125}, {0x0128, 0x0130}, {0x0134, 0x0137},
    {0x0139, 0x013E}, {0x0143, 0x0148}, {0x014C, 0x0151}, {0x0154, 0x0165}, {0x0168, 0x017E},
    {0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC}, {0x01DE, 0x01E1}, {0x01E6, 0x01ED},
    {0x01F0, 0x01F0}, {0x01F4, 0x01F5}, {0x01F8, 0x01FB}, {0x0200, 0x021B}, {0x021E, 0x021F},
    {0x0226, 0x0233}, {0x1E00, 0x1E99}, {0x1EA0, 0x1EF9},
}};

}  // namespace

// The table is built on the first call. Initialization of a local static is thread-safe and the
// map is const afterwards, so concurrent calls can read it without a lock.
const std::unordered_map<char32_t, char32_t>& PhononTextNormalizer::latinFolding() {
  static const std::unordered_map<char32_t, char32_t> table = [] {
    std::unordered_map<char32_t, char32_t> built;
    for (const ScalarRange& range : foldingKeyRanges) {
      for (char32_t key = range.first; key <= range.last; ++key) {
        std::string letter;
        platform::unicode::appendUtf8(letter, key);
        const std::string decomposed = platform::unicode::normalizeNfd(letter);
        std::size_t position = 0;
        // Canonical decomposition puts the base letter first and the marks after it, so one decode
        // is enough even with several marks: U+1EBF decomposes to e, circumflex and acute, and
        // maps to 'e'.
        const char32_t base = platform::unicode::decodeNext(decomposed, position);
        // A key without a decomposition decomposes to itself, never ASCII.
        if (isAsciiLetter(base)) built.emplace(key, base);
      }
    }
    return built;
  }();
  return table;
}

// The first matching branch wins, so the order of the branches is part of the rules. Some rules
// look back at `out`, which holds text already rewritten and may be shortened; others look at
// `previous` and `next`, which are input scalars.
std::string PhononTextNormalizer::normalize(std::string_view text) {
  const std::u32string in = toScalars(text);
  const auto& folding = latinFolding();
  std::u32string out;
  out.reserve(in.size() + in.size() / 4);
  const std::size_t n = in.size();
  std::optional<char32_t> previous;  // the input scalar at which the last rule started
  std::size_t i = 0;
  while (i < n) {
    const char32_t c = in[i];
    const bool first = i == 0;
    const bool last = i + 1 == n;
    const char32_t next = last ? U'\0' : in[i + 1];
    std::size_t consumed = 1;

    if (const auto ascii = quoteOrDash(c)) {
      Out::appendScalar(out, *ascii);
    } else if (c == 0x2605 || c == 0x2606) {
      // The whole run is counted in one step, with an optional half sign after it, so that it is
      // spoken as one rating and not star by star.
      std::size_t filled = 0;
      std::size_t empty = 0;
      std::size_t j = i;
      for (; j < n && (in[j] == 0x2605 || in[j] == 0x2606); ++j) {
        (in[j] == 0x2605 ? filled : empty) += 1;
      }
      const bool half = j < n && in[j] == 0x00BD;
      if (half) ++j;
      consumed = j - i;
      Out::speakWord(out, starRating(filled, empty, half));
    } else if ((c == 0x00BA || c == 0x00B0) && [&] {
                 // Looks back for a lone "n" or "N", with or without a period. The letter must not
                 // follow a letter or digit, so the "n" that ends a longer word does not count.
                 std::size_t end = out.size();
                 if (end > 0 && out[end - 1] == U'.') --end;
                 if (end == 0 || (out[end - 1] != U'n' && out[end - 1] != U'N')) return false;
                 return end == 1 || !isAlphanumeric(out[end - 2]);
               }()) {
      // The test above has shown that the letter is there, so these reads stay in range. The
      // letter and its period are cut off and replaced: "N.º 5" becomes "Number 5".
      std::size_t end = out.size();
      if (out[end - 1] == U'.') --end;
      const bool capital = out[end - 1] == U'N';
      out.resize(end - 1);
      Out::speakWord(out, capital ? U"Number" : U"number");
    } else if (c == 0x00B0) {
      std::size_t end = out.size();
      while (end > 0 && isWhiteSpace(out[end - 1])) --end;
      // The singular needs a 1 that is the whole number, so the scalar before it must not be a
      // digit, comma or period: "1°" is "degree", while "21°" and "0.1°" are "degrees".
      const bool one = end > 0 && out[end - 1] == U'1' &&
                       (end == 1 || !(isDigit(out[end - 2]) || out[end - 2] == U',' || out[end - 2] == U'.'));
      Out::speakWord(out, one ? U"degree" : U"degrees");
      // C or F is a scale only when no letter or digit follows. "1°C" becomes "1 degree Celsius",
      // but in "5°Cool" the C stays part of the word.
      if (!last && (next == U'C' || next == U'F') && (i + 2 >= n || !isAlphanumeric(in[i + 2]))) {
        Out::speakWord(out, next == U'C' ? U"Celsius" : U"Fahrenheit");
        consumed = 2;
      }
    } else if (const auto folded = c >= 0x00CC ? folding.find(c) : folding.end(); folded != folding.end()) {
      Out::appendScalar(out, folded->second);
    } else if (const auto sub = subscript(c)) {
      Out::appendScalar(out, *sub);
    } else if (superscript(c)) {
      // The run is gathered first because its meaning depends on all of it: "10⁻³" gives the
      // exponent "-3", spoken as "10 to the power of -3".
      std::u32string exponent;
      std::size_t j = i;
      for (; j < n; ++j) {
        const auto digit = superscript(in[j]);
        if (!digit) break;
        exponent.push_back(*digit);
      }
      consumed = j - i;
      // Without a base before it, meaning a letter, digit or ")", the run is written as plain
      // characters and not spoken as a power.
      if (first) {
        Out::appendWord(out, exponent);
      } else if (previous && (*previous == U')' || isAlphanumeric(*previous))) {
        if (exponent == U"2") {
          Out::speakWord(out, U"squared");
        } else if (exponent == U"3") {
          Out::speakWord(out, U"cubed");
        } else {
          Out::speakWord(out, U"to the power of " + exponent);
        }
      } else {
        Out::appendWord(out, exponent);
      }
    } else if (const auto greek = greekName(c)) {
      Out::speakWord(out, *greek);
    } else if (const auto math = mathWord(c)) {
      Out::speakWord(out, *math);
    } else if (c == U'*' && !last && isDigit(next) && (first || (previous && isWhiteSpace(*previous)))) {
      // "*69" at the start or after whitespace becomes "star 69"; in "2*3" the sign falls through
      // to readAsSpace.
      Out::speakWord(out, U"star");
    } else if (c == U'~' && !last && isDigit(next)) {
      Out::speakWord(out, U"about");
    } else if (c == 0x00B1) {
      Out::speakWord(out, U"plus or minus");
    } else if (c == 0x2665 || c == 0x2764) {
      if (!last && next == U'\uFE0F') consumed = 2;
      Out::speakWord(out, U"love");
    } else if (readAsSpace(c)) {
      Out::separate(out);
    } else if (isCurrencySign(c)) {
      std::size_t end = out.size();
      while (end > 0 && isWhiteSpace(out[end - 1])) --end;
      // Closes the gap in "5 $" so that amount and sign form one token, "5$". If a digit follows,
      // as in "5 $3", the sign belongs to the next amount and the space stays.
      if (end < out.size() && end > 0 && isDigit(out[end - 1]) && !(!last && isDigit(next))) out.resize(end);
      Out::appendScalar(out, c);
    } else if (c == U'=') {
      Out::speakWord(out, U"equals");
    } else if (c == 0x2026) {
      // appendScalar lets a period replace whitespace and most punctuation before it, so "wait …"
      // becomes "wait.".
      Out::appendScalar(out, U'.');
    } else if (c == U':' && !first && !last && previous && !isWhiteSpace(*previous) && !isWhiteSpace(next)) {
      // A colon with no whitespace on either side, as in "3:30", stays for the token pass; others
      // become a comma below.
      Out::appendScalar(out, U':');
    } else if (c == U':' || c == U'(' || c == U')' || c == U';') {
      // Brackets turn into pauses: "cat (big) dog" becomes "cat, big, dog". Neighbouring signs do
      // not pile up commas, since appendScalar removes the earlier one.
      dropTrailingWhitespace(out);
      Out::appendScalar(out, U',');
      Out::separate(out);
    } else if (droppedAsSpace(c)) {
      Out::separate(out);
    } else {
      Out::appendScalar(out, c);
    }
    // After a rule that took several scalars this is the first of them, not the last.
    previous = c;
    i += consumed;
  }
  dropTrailingWhitespace(out);

  // The token pass splits at U' ', which works because whitespace reached `out` only as single
  // spaces between other text.
  std::string rewritten = PhononTextRewriter::rewrite(out);
  while (!rewritten.empty() && rewritten.back() == '"') rewritten.pop_back();
  // A final "'" may be an apostrophe, as in "dogs'", so it goes only when sentence or clause
  // punctuation stands before it.
  if (rewritten.size() >= 2 && rewritten.back() == '\'') {
    const char before = rewritten[rewritten.size() - 2];
    if (before == '.' || before == '!' || before == '?' || before == ',' || before == ';') rewritten.pop_back();
  }
  return rewritten;
}

}  // namespace dezerezizi
