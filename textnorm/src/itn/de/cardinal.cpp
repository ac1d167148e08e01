// German number words and cardinals: the word tables, the compound
// splitter, the reader (signed 128 bits, every step checked) and the
// cardinal grammar.
#include "textnorm/src/itn/de/common.h"
#include "textnorm/src/itn/de/mod.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace textnorm::itn::de {

namespace {

using value_map = std::unordered_map<std::string_view, int128_t>;

// The result is exact up to n = 38, the largest power of ten a signed 128-bit integer holds; the
// scale table goes up to 18.
constexpr int128_t ten_to(int n) {
  int128_t v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// The keys are views of string literals, so they stay valid for the whole run. A word added here
// also becomes a piece the compound splitter can cut off.
const value_map& unit_words() {
  static const value_map m = {
      {"null", 0},     {"eins", 1},      {"ein", 1},        {"eine", 1},      {"einer", 1},     {"zwei", 2},
      {"drei", 3},     {"vier", 4},      {"fünf", 5},       {"sechs", 6},     {"sieben", 7},    {"acht", 8},
      {"neun", 9},     {"zehn", 10},     {"elf", 11},       {"zwölf", 12},    {"dreizehn", 13}, {"vierzehn", 14},
      {"fünfzehn", 15}, {"sechzehn", 16}, {"siebzehn", 17}, {"achtzehn", 18}, {"neunzehn", 19},
  };
  return m;
}

const value_map& tens_words() {
  static const value_map m = {
      {"zwanzig", 20}, {"dreißig", 30}, {"dreissig", 30}, {"vierzig", 40}, {"fünfzig", 50},
      {"sechzig", 60}, {"siebzig", 70}, {"achtzig", 80},  {"neunzig", 90},
  };
  return m;
}

// The reader multiplies by these values, while it adds those of the unit and tens words.
const value_map& scale_words() {
  static const value_map m = {
      {"hundert", 100},           {"tausend", 1000},          {"million", ten_to(6)},    {"millionen", ten_to(6)},
      {"milliarde", ten_to(9)},    {"milliarden", ten_to(9)},   {"billion", ten_to(12)},   {"billionen", ten_to(12)},
      {"billiarde", ten_to(15)},   {"billiarden", ten_to(15)},  {"trillion", ten_to(18)},  {"trillionen", ten_to(18)},
  };
  return m;
}

std::optional<int128_t> find_in(const value_map& m, std::string_view word) {
  const auto it = m.find(word);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// The compound pieces by their first byte, longest first, so the longest
// prefix is found first among the few that can match.
const std::array<std::vector<std::string_view>, 256>& compound_pieces() {
  static const std::array<std::vector<std::string_view>, 256> pieces = [] {
    std::array<std::vector<std::string_view>, 256> out;
    // The bucket index goes through unsigned char because the first byte of an umlaut is negative
    // where char is signed. The splitter's lookup does the same, so a word such as "über" finds an
    // empty bucket instead of indexing out of range.
    const auto add = [&out](std::string_view w) { out[static_cast<unsigned char>(w[0])].push_back(w); };
    add("und");
    for (const value_map* m : {&unit_words(), &tens_words(), &scale_words()}) {
      for (const auto& [word, value] : *m) add(word);
    }
    for (auto& bucket : out) {
      std::sort(bucket.begin(), bucket.end(), [](std::string_view a, std::string_view b) {
        // Longest first lets "dreizehn" win over "drei". Equal lengths are ordered by text, since
        // the order of a hash map is not fixed.
        return a.size() != b.size() ? a.size() > b.size() : a < b;
      });
    }
    return out;
  }();
  return pieces;
}

bool is_table_word(std::string_view w) {
  return unit_words().count(w) != 0 || tens_words().count(w) != 0 || scale_words().count(w) != 0;
}

const std::unordered_set<std::string_view>& small_number_words() {
  static const std::unordered_set<std::string_view> s = {"null", "eins", "ein",  "eine",   "einer", "zwei", "drei",
                                                         "vier", "fünf", "sechs", "sieben", "acht",  "neun"};
  return s;
}

// Tells whether a word lets a span of several words count as a number. The length is in bytes:
// "einhundert" has exactly 10 and passes, while shorter words that merely contain "und", such as
// "stunde", do not.
bool cardinal_cue(std::string_view w) {
  static constexpr std::array<std::string_view, 14> whole = {
      "hundert",   "tausend",    "million", "millionen", "milliarde", "milliarden", "billion",
      "billionen", "billiarde", "billiarden", "trillion", "trillionen", "minus",     "und"};
  for (const auto c : whole) {
    if (w == c) return true;
  }
  if (w.size() < 10) return false;
  for (const std::string_view part : {"hundert", "tausend", "million", "milliard", "billion", "billiard", "trillion",
                                      "und"}) {
    if (contains_text(w, part)) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::optional<int128_t> scale_word_value(std::string_view word) { return find_in(scale_words(), word); }

// Splitting first finds scale words inside compounds. Against "millionen", the number text
// "zweitausend" yields 1000, below 1,000,000, so the answer is false; "eine milliarde" makes it
// true. A final scale outside the table gives false.
bool holds_scale_at_least(std::string_view number_text, std::string_view final_scale) {
  const auto limit = scale_word_value(final_scale);
  if (!limit) return false;
  const std::string split = de_split_number_compounds(number_text);
  for (const auto w : split_white_space(split)) {
    if (const auto v = scale_word_value(w); v && *v >= *limit) return true;
  }
  return false;
}

}  // namespace detail

// Cuts each word greedily from the left, so "zweihundertfünfzig" becomes "zwei hundert fünfzig".
// Hyphens count as spaces, and the views collected here point into the local copy until the join
// builds the result.
std::string de_split_number_compounds(std::string_view text) {
  std::string dehyphened(text);
  for (char& c : dehyphened) {
    if (c == '-') c = ' ';
  }
  std::vector<std::string_view> out;
  for (const auto word : split_white_space(dehyphened)) {
    if (is_table_word(word) || word == "minus" || word == "und") {
      out.push_back(word);
      continue;
    }
    std::vector<std::string_view> pieces;
    std::string_view rest = word;
    bool whole = true;
    while (!rest.empty()) {
      std::string_view found;
      for (const auto piece : compound_pieces()[static_cast<unsigned char>(rest[0])]) {
        if (detail::starts_with(rest, piece)) {
          found = piece;
          break;
        }
      }
      if (found.empty()) {
        whole = false;
        break;
      }
      pieces.push_back(rest.substr(0, found.size()));
      rest.remove_prefix(found.size());
    }
    // A word is cut completely or not at all: in "hundertmal" the rest "mal" fits no piece, so the
    // word goes out unchanged and the reader rejects it as unknown.
    if (whole) {
      out.insert(out.end(), pieces.begin(), pieces.end());
    } else {
      out.push_back(word);
    }
  }
  return join_words(out, " ");
}

// Gives none for empty text, an unknown word, an overflow and also for zero, so callers that
// accept "null" must test for it themselves.
std::optional<int128_t> de_words_to_number(std::string_view text) {
  std::string s = de_split_number_compounds(text);
  // Only an "und" between two words is dropped. One at the start or end remains and fails the word
  // lookup below.
  s = replace_all(s, " und ", " ");
  s = replace_all(s, "  ", " ");
  const auto words = split_white_space(s);
  if (words.empty()) return std::nullopt;
  // A lone scale word is no number here: "hundert" declines, while "einhundert" arrives as two
  // words and gives 100.
  if (words.size() == 1) {
    auto v = find_in(unit_words(), words[0]);
    if (!v) v = find_in(tens_words(), words[0]);
    if (!v || *v == 0) return std::nullopt;
    return v;
  }
  // total collects the groups from a million up, block the thousands, current what is still open.
  // "zwei millionen dreihunderttausend vier" puts 2,000,000 in total, 300,000 in block and 4 in
  // current, which add up to 2,300,004.
  int128_t total = 0, block = 0, current = 0;
  for (const auto w : words) {
    if (const auto scale = find_in(scale_words(), w)) {
      if (*scale == 100) {
        if (current == 0) {
          // This also reads "neunzehnhundert" as 19 * 100, which the year reader relies on.
          // Repeated "hundert" grows without limit, so the step declines on overflow.
          current = 100;
        } else if (__builtin_mul_overflow(current, int128_t{100}, &current)) {
          return std::nullopt;
        }
      } else if (*scale == 1000) {
        int128_t add = 0;
        // With nothing open before it, "tausend" counts once, so "tausend eins" is 1001.
        if (__builtin_mul_overflow(current > 0 ? current : int128_t{1}, int128_t{1000}, &add) ||
            __builtin_add_overflow(block, add, &block)) {
          return std::nullopt;
        }
        current = 0;
      } else {
        int128_t count = 0, add = 0;
        // The thousands belong to the count: "zweitausend millionen" has block 2000 and gives
        // 2,000,000,000. Both parts are then cleared so they are not added again at the end.
        if (__builtin_add_overflow(current, block, &count)) return std::nullopt;
        if (count < 1) count = 1;
        if (__builtin_mul_overflow(*scale, count, &add) || __builtin_add_overflow(total, add, &total)) {
          return std::nullopt;
        }
        block = current = 0;
      }
      continue;
    }
    auto v = find_in(unit_words(), w);
    if (!v) v = find_in(tens_words(), w);
    if (!v) return std::nullopt;
    // Plain addition makes the order irrelevant, so "drei und zwanzig" gives 3 + 20 = 23.
    if (__builtin_add_overflow(current, *v, &current)) return std::nullopt;
  }
  int128_t result = 0;
  if (__builtin_add_overflow(total, block, &result) || __builtin_add_overflow(result, current, &result)) {
    return std::nullopt;
  }
  if (result == 0) return std::nullopt;
  return result;
}

// The small number words come back as words, before the reader can turn them into digits;
// "zwanzig" becomes "20".
std::optional<std::string> itn_de_cardinal(std::string_view span) {
  const std::string text = detail::lower_trim(span);
  if (text.empty()) return std::nullopt;
  if (small_number_words().count(text) != 0) return text;
  // The reader simply adds neighbouring words, so "zwei drei" would become 5. A span of several
  // words therefore needs at least one cue word.
  if (detail::has_white_space(text)) {
    bool cue = false;
    for (const auto w : split_white_space(text)) cue = cue || cardinal_cue(w);
    if (!cue) return std::nullopt;
  }
  std::string_view rest = text;
  // The sign is taken off here because the reader does not know "minus". The word is itself a cue,
  // so "minus zwei" gets this far and gives "-2".
  const bool negative = rest.size() > 5 && detail::starts_with(rest, "minus ");
  if (negative) rest.remove_prefix(6);
  const auto v = de_words_to_number(rest);
  if (!v) return std::nullopt;
  return (negative ? "-" : "") + int128_to_decimal(*v);
}

}  // namespace textnorm::itn::de
