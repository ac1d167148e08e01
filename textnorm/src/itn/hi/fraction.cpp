// Hindi fractions: fraction words, "X बटा Y" and "W सही X बटा Y".
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

namespace {

using detail::sub;

// Scans numeric words from `start` for `marker` below min(n, start + 12);
// its position when at least one numeric word precedes it.
std::optional<std::size_t> find_marker(word_list words, std::size_t start, std::string_view marker) {
  // The marker can stand at start + 11 at the latest, with eleven numeric words before it. A start
  // at the end of the list skips the loop and gives nullopt.
  const std::size_t limit = std::min(words.size(), start + 12);
  for (std::size_t pos = start; pos < words.size(); ++pos) {
    if (words[pos] == marker) {
      if (pos == start) return std::nullopt;
      return pos;
    }
    if (!hi_is_numeric_word(words[pos]) || pos + 1 >= limit) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool hi_is_time_word(std::string_view word) {
  static constexpr std::array<std::string_view, 5> time_words = {"बजे", "बजकर", "बजके", "घंटा", "घंटे"};
  return std::find(time_words.begin(), time_words.end(), word) != time_words.end();
}

// The second value is the number of words used, not a position, so callers add their start to it.
// "तीन बटा चार" gives "३/४" and 3. The denominator takes the full numeric run after the marker,
// and both sides must be readable.
std::optional<std::pair<std::string, std::size_t>> hi_bata_fraction(word_list words, std::size_t start) {
  const auto bata = find_marker(words, start, "बटा");
  if (!bata) return std::nullopt;
  const auto numerator = hi_words_to_number(sub(words, start, *bata));
  if (!numerator) return std::nullopt;
  std::size_t end = *bata + 1;
  while (end < words.size() && hi_is_numeric_word(words[end])) ++end;
  if (end == *bata + 1) return std::nullopt;
  const auto denominator = hi_words_to_number(sub(words, *bata + 1, end));
  if (!denominator) return std::nullopt;
  return std::pair{devanagari_integer(*numerator) + "/" + devanagari_integer(*denominator), end - start};
}

// Looks through the whole numeric run, not just its first word, so a scale behind a multiplier is
// found too.
bool hi_scale_follows(word_list words, std::size_t start) {
  for (std::size_t k = start; k < words.size() && hi_is_numeric_word(words[k]); ++k) {
    if (hi_scale_word_value(words[k])) return true;
  }
  return false;
}

std::string itn_hi_fraction(std::string_view text) {
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    const std::size_t n = words.size();
    const std::string_view w = words[i];
    if (w == "आधा" || w == "पाव") {
      out.emplace_back(w == "आधा" ? "१/२" : "१/४");
      return i + 1;
    }
    if (i + 1 < n && (words[i + 1] == "चौथाई" || words[i + 1] == "तिहाई")) {
      // Reads exactly one number word: "तीन चौथाई" becomes "३/४".
      if (const auto v = hi_number_word_value(w)) {
        out.push_back(devanagari_integer(*v) + (words[i + 1] == "चौथाई" ? "/४" : "/३"));
        return i + 2;
      }
    }
    // For "दो सही एक बटा दो" the marker is at i + 1 and the fraction uses 3 words, so "२ १/२" is
    // written and the step returns i + 5. If either part fails, the later cases still get their
    // turn.
    if (const auto sahi = find_marker(words, i, "सही")) {
      const auto whole = hi_words_to_number(sub(words, i, *sahi));
      const auto f = whole ? hi_bata_fraction(words, *sahi + 1) : std::nullopt;
      if (f) {
        out.push_back(devanagari_integer(*whole) + " " + f->first);
        return *sahi + 1 + f->second;
      }
    }
    if (const auto f = hi_bata_fraction(words, i)) {
      out.push_back(f->first);
      return i + f->second;
    }
    if (w == "ढाई" || w == "डेढ़") {
      // Before a numeric or time word the spoken form is kept. In "ढाई सौ" it belongs to the
      // scale, and hi_words_to_number reads the pair as 100 + 100 + 50 = 250; writing "२ १/२" here
      // would break that.
      if (i + 1 < n && (hi_is_numeric_word(words[i + 1]) || hi_is_time_word(words[i + 1]))) {
        out.emplace_back(w);
      } else {
        out.emplace_back(w == "ढाई" ? "२ १/२" : "१ १/२");
      }
      return i + 1;
    }
    if (w == "सवा" || w == "साढ़े" || w == "पौन" || w == "पौने" || w == "पौना") {
      const std::string_view ending = w == "सवा" ? "१/४" : w == "साढ़े" ? "१/२" : "३/४";
      // The three "पौन" forms share this prefix and count back from the next whole: "पौने चार" is
      // 4 - 1 = 3 with three quarters, written "३ ३/४".
      const bool less_a_quarter = w.substr(0, std::string_view("पौन").size()) == "पौन";
      // Must come before the next test, which reads words[i + 1].
      if (i + 1 == n) {
        out.emplace_back(ending);
        return i + 1;
      }
      // With a scale the fraction is a share of that scale, as in "सवा सौ" for 125, so the word is
      // kept.
      if (hi_scale_follows(words, i + 1) || hi_is_time_word(words[i + 1])) {
        out.emplace_back(w);
        return i + 1;
      }
      std::size_t end = i + 1;
      while (end < n && hi_is_number_or_scale(words[end])) ++end;
      // No scale is left in this run, so only a single number word can be read; a longer run gives
      // nullopt, and the bare ending is written while the words after it go to later steps.
      const auto v = end > i + 1 ? hi_words_to_number(sub(words, i + 1, end)) : std::nullopt;
      if (v) {
        out.push_back(devanagari_integer(less_a_quarter ? *v - 1 : *v) + " " + std::string(ending));
        return end;
      }
      out.emplace_back(ending);
      return i + 1;
    }
    out.emplace_back(w);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
