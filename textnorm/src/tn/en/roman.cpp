/*
 * Turns Roman numerals into number words, both in a two-part token such as Louis XIV and in list
 * markers found in running text. Two parsers serve them: a small one for 1 to 39 and a full one up
 * to 3999, and both ignore case. The token reader picks a parser by the case of the numeral. The
 * prepass collects every marker first and only then decides whether to rewrite, because one lone
 * marker is weaker evidence than several.
 */
#include "textnorm/src/lib/utf8.h"
#include "textnorm/src/tn/en/common.h"
#include "textnorm/src/tn/en/mod.h"

#include <unicode/uchar.h>

#include <array>
#include <vector>

namespace textnorm::tn::en {

using namespace detail;

namespace {

struct roman_row {
  unsigned value;
  std::string_view letters;
};
// Ordered from high to low with the subtractive pairs in place, so taking the largest fitting row
// each time yields the standard spelling.
constexpr std::array<roman_row, 13> canonical = {{{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                  {90, "XC"}, {50, "L"}, {40, "XL"}, {10, "X"}, {9, "IX"},
                                                  {5, "V"}, {4, "IV"}, {1, "I"}}};
// The index is the value; the empty entry at 0 lets a numeral of tens alone, such as XX, match.
constexpr std::array<std::string_view, 10> small_units = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};

// Expects capitals; 0 marks a letter that is no numeral.
unsigned letter_value(char c) {
  switch (c) {
    case 'I': return 1;
    case 'V': return 5;
    case 'X': return 10;
    case 'L': return 50;
    case 'C': return 100;
    case 'D': return 500;
    case 'M': return 1000;
    default: return 0;
  }
}

bool is_list_letter(char32_t c) {
  return c == 'I' || c == 'V' || c == 'X' || c == 'i' || c == 'v' || c == 'x';
}

}  // namespace

// Counts up to three leading X and looks up the rest as a unit: XIV is one ten and IV, so 14. An
// empty text would come to 0 and is declined, and so is XL.
std::optional<unsigned> roman_to_int(std::string_view text) {
  const std::string upper = ascii_upper(text);
  std::size_t tens = 0;
  while (tens < upper.size() && upper[tens] == 'X') ++tens;
  if (tens > 3) return std::nullopt;
  const std::string_view rest = std::string_view(upper).substr(tens);
  for (unsigned unit = 0; unit < small_units.size(); ++unit) {
    if (rest == small_units[unit]) {
      const unsigned value = 10 * static_cast<unsigned>(tens) + unit;
      if (value == 0) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

// Adds the letters from right to left and subtracts those smaller than the largest seen: XIV goes
// 5, 4, 14.
std::optional<unsigned> parse_roman_numeral(std::string_view text) {
  const std::string upper = ascii_upper(text);
  if (upper.empty()) return std::nullopt;
  unsigned total = 0, largest = 0;
  for (auto it = upper.rbegin(); it != upper.rend(); ++it) {
    const unsigned v = letter_value(*it);
    if (v == 0) return std::nullopt;
    if (v < largest) {
      // The total is unsigned, so a subtraction below zero would wrap.
      if (total < v) return std::nullopt;
      total -= v;
    } else {
      total += v;
      largest = v;
    }
    // Stops long inputs before the sum can overflow.
    if (total > 100000) return std::nullopt;
  }
  if (total < 1 || total > 3999) return std::nullopt;
  // The value is spelled back and compared, which refuses non-standard forms: IIII sums to 4, but
  // 4 is spelled IV.
  std::string encoded;
  unsigned rest = total;
  for (const auto& row : canonical) {
    while (rest >= row.value) {
      encoded += row.letters;
      rest -= row.value;
    }
  }
  if (encoded != upper) return std::nullopt;
  return total;
}

std::optional<std::string> tn_en_roman(std::string_view token) {
  static const word_set headings = make_set(tables::roman_headings);
  const std::string_view t = trim_white_space(token);
  const auto space = t.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view head = t.substr(0, space);
  const std::string_view rest = trim_white_space(t.substr(space + 1));
  bool capitals = !rest.empty();
  for (const char c : rest) capitals = capitals && is_upper(c);
  // After a known heading the numeral is read as a cardinal. Capitals may reach 3999, lower case
  // only 39, and mixed case is declined.
  if (headings.count(ascii_lower(head)) != 0) {
    std::optional<unsigned> value;
    if (capitals) {
      value = parse_roman_numeral(rest);
    } else {
      for (const char c : rest) {
        if (!is_lower(c)) return std::nullopt;
      }
      value = roman_to_int(rest);
    }
    if (!value) return std::nullopt;
    return std::string(head) + " " + en_number_to_words(*value);
  }
  // Any other head must be a capitalised word of at least two letters, and its numeral becomes an
  // ordinal: Louis XIV gives "Louis fourteenth".
  if (head.size() <= 1 || !is_upper(head.front())) return std::nullopt;
  for (std::size_t i = 1; i < head.size(); ++i) {
    if (!is_lower(head[i])) return std::nullopt;
  }
  // A single capital after a name is too ambiguous, so at least two are needed here.
  if (rest.size() <= 1 || !capitals) return std::nullopt;
  const auto value = parse_roman_numeral(rest);
  if (!value) return std::nullopt;
  return std::string(head) + " " + en_number_to_ordinal_words(*value);
}

std::string tn_en_roman_prepass(std::string_view text) {
  // Characters with their byte offsets (one past the end closes the list).
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    chars.push_back(utf8::next(text, pos));
  }
  // This closing entry lets offsets[j] be read when a run reaches the end of the text.
  offsets.push_back(text.size());
  const std::size_t n = chars.size();
  struct match {
    std::size_t start, end;
    unsigned value;
    bool lower;
    std::string_view run;
  };
  std::vector<match> matches;
  const auto alnum = [](char32_t c) { return u_isalnum(static_cast<UChar32>(c)) != 0; };
  std::size_t i = 0;
  while (i < n) {
    if (!is_list_letter(chars[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && is_list_letter(chars[j])) ++j;
    const std::string_view run = text.substr(offsets[i], offsets[j] - offsets[i]);
    const bool all_lower = ascii_lower(run) == run;
    const bool all_upper = ascii_upper(run) == run;
    // The longest numeral roman_to_int accepts is XXXVIII, with seven letters. A marker also needs
    // a character after it, so a run that ends the text is refused.
    bool ok = (all_lower || all_upper) && run.size() <= 7 && j < n;
    if (ok) {
      const char32_t next = chars[j];
      const bool has_after = j + 1 < n;
      const char32_t after = has_after ? chars[j + 1] : 0;
      // For (ii), a letter before the opening bracket, as in f(x), or a letter or digit after the
      // closing one rules the marker out.
      if (i > 0 && chars[i - 1] == '(' && next == ')') {
        if (i >= 2 && u_isalpha(static_cast<UChar32>(chars[i - 2])) != 0) ok = false;
        if (has_after && alnum(after)) ok = false;
      } else if (next == ')' || next == '.') {
        if (next == ')' && has_after && alnum(after)) ok = false;
        // The period must be followed by white space, which keeps i.e. from matching.
        if (next == '.' && !(has_after && utf8::is_white_space(after))) ok = false;
        if (ok) {
          // Without an opening bracket, the marker must start a line, apart from spaces and tabs,
          // or follow a comma, period, colon or semicolon and one white space character. This also
          // refuses runs inside words, such as the end of "mix.".
          std::size_t k = i;
          while (k > 0 && (chars[k - 1] == ' ' || chars[k - 1] == '\t')) --k;
          const bool line_start = k == 0 || chars[k - 1] == '\n' || chars[k - 1] == '\r';
          if (!line_start) {
            const bool punctuated = i >= 2 && utf8::is_white_space(chars[i - 1]) &&
                                    (chars[i - 2] == ',' || chars[i - 2] == '.' || chars[i - 2] == ':' ||
                                     chars[i - 2] == ';');
            ok = punctuated;
          }
        }
      } else {
        ok = false;
      }
    }
    if (ok) {
      if (const auto value = roman_to_int(run)) matches.push_back({i, j, *value, all_lower, run});
    }
    i = j;
  }
  // Two or more markers are all rewritten. A lone one is rewritten only in lower case, and only if
  // it is i or has several letters that are not all x; a single v or x stays.
  bool replace = matches.size() >= 2;
  if (matches.size() == 1) {
    const match& m = matches.front();
    bool only_x = true;
    for (const char c : m.run) only_x = only_x && c == 'x';
    replace = m.lower && (m.run == "i" || (m.run.size() >= 2 && !only_x));
  }
  if (!replace) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (const match& m : matches) {
    // Only the numeral's own bytes are replaced, so brackets and periods survive: (i) becomes
    // (one).
    out.append(text.substr(copied, offsets[m.start] - copied));
    out += en_number_to_words(m.value);
    copied = offsets[m.end];
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace textnorm::tn::en
