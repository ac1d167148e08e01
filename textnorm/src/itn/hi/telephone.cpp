// Hindi telephone numbers: digit groups joined, with "+" and a two-digit
// country code after a plus word.
#include "textnorm/src/itn/hi/common.h"

#include <algorithm>
#include <array>

namespace textnorm::itn::hi {

namespace {

// A Devanagari digit takes three bytes in UTF-8. Digit counts in this file are byte sizes, so
// limits and cuts must be multiples of this.
constexpr std::size_t devanagari_digit_bytes = 3;

}  // namespace

// True for words made up of written Devanagari digits, not for spoken number names.
bool hi_is_digit_word(std::string_view word) {
  // A length divisible by three keeps the reads at k + 1 and k + 2 below inside the word.
  if (word.empty() || word.size() % devanagari_digit_bytes != 0) return false;
  for (std::size_t k = 0; k < word.size(); k += devanagari_digit_bytes) {
    const auto b1 = static_cast<unsigned char>(word[k + 1]), b2 = static_cast<unsigned char>(word[k + 2]);
    // The digits ० to ९ are encoded as E0 A5 A6 to E0 A5 AF.
    if (static_cast<unsigned char>(word[k]) != 0xE0 || b1 != 0xA5 || b2 < 0xA6 || b2 > 0xAF) return false;
  }
  return true;
}

std::optional<std::pair<std::string, std::size_t>> hi_digit_group_run(word_list words, std::size_t start) {
  std::string digits;
  std::size_t k = start;
  while (k < words.size() && hi_is_digit_word(words[k])) digits.append(words[k++]);
  // Fewer than four digits in total are not taken as a number. The limit is on the joined digits,
  // so "९८ ७६" passes with two words.
  if (digits.size() < 4 * devanagari_digit_bytes) return std::nullopt;
  return std::pair{std::move(digits), k - start};
}

// Matches the lowercase names exactly, so "One" is not found.
std::optional<std::string_view> hi_english_digit(std::string_view word) {
  static constexpr std::array<std::string_view, 10> names = {"zero", "one", "two",   "three", "four",
                                                             "five", "six", "seven", "eight", "nine"};
  static constexpr std::array<std::string_view, 10> digits = {"०", "१", "२", "३", "४", "५", "६", "७", "८", "९"};
  for (std::size_t d = 0; d < names.size(); ++d) {
    if (word == names[d]) return digits[d];
  }
  return std::nullopt;
}

std::string itn_hi_telephone(std::string_view text) {
  return detail::rewrite_words(text, [&](word_list words, std::size_t i, std::vector<std::string>& out) -> std::size_t {
    const std::size_t n = words.size();
    const std::string_view w = words[i];
    if (w == "+" || w == "plus" || w == "प्लस") {
      if (const auto run = hi_digit_group_run(words, i + 1)) {
        const std::string& d = run->first;
        // The first two digits are the country code, however the groups were split: "+ ९१९८ ७६"
        // becomes "+९१ ९८७६".
        const std::size_t code = std::min(d.size(), 2 * devanagari_digit_bytes);
        std::string written = "+" + d.substr(0, code);
        if (code < d.size()) written += " " + d.substr(code);
        out.push_back(std::move(written));
        return i + 1 + run->second;
      }
    }
    // Reached also when a plus word had no digit run after it; that word is then copied unchanged.
    if (hi_is_digit_word(w)) {
      if (auto run = hi_digit_group_run(words, i)) {
        out.push_back(std::move(run->first));
        return i + run->second;
      }
    }
    if (hi_english_digit(w)) {
      std::string digits;
      std::size_t k = i;
      while (k < n) {
        const auto d = hi_english_digit(words[k]);
        if (!d) break;
        digits.append(*d);
        ++k;
      }
      // A shorter run of English digit names stays as words, so "one two three" is not changed.
      if (digits.size() >= 4 * devanagari_digit_bytes) {
        out.push_back(std::move(digits));
        return k;
      }
    }
    out.emplace_back(w);
    return i + 1;
  });
}

}  // namespace textnorm::itn::hi
