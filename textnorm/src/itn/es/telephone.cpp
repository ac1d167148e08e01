// Spanish telephone numbers: digits said one, two or three at a time,
// "triple", a country code after "más" and an extension ("cinco cinco
// cinco uno dos tres cuatro" to "555-1234").
#include "textnorm/src/itn/es/common.h"
#include "textnorm/src/itn/es/mod.h"

namespace textnorm::itn::es {

using namespace detail;

namespace {

// Writes a spoken telephone number as hyphenated digits. The extension is cut from the end first,
// then a country code is taken from the front, and the words left between them become one digit
// string that is grouped by its length. Seven digits split as 3 and 4, so 5551234 gives 555-1234,
// and lengths without a pattern stay in one piece. A word that cannot be read as digits declines
// the whole span.
std::string grouped(const std::string& d) {
  const auto groups = [&](std::initializer_list<std::size_t> sizes) {
    std::string out;
    std::size_t at = 0;
    for (const std::size_t n : sizes) {
      if (at > 0) out.push_back('-');
      out += d.substr(at, n);
      at += n;
    }
    return out;
  };
  switch (d.size()) {
    case 7: return groups({3, 4});
    case 8: return groups({4, 4});
    case 9: return groups({3, 3, 3});
    case 10: return groups({3, 3, 4});
    default: return d;
  }
}

// Reads the half-open range from "from" up to but not including "to". An empty range gives no
// value, which covers "extensión" standing last.
std::optional<uint128_t> read_words(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  if (to > words.size() || from >= to) return std::nullopt;
  const std::vector<std::string_view> part(words.begin() + static_cast<std::ptrdiff_t>(from),
                                           words.begin() + static_cast<std::ptrdiff_t>(to));
  return es_words_to_number(join_words(part, " "));
}

std::optional<std::string> digits_of(const std::vector<std::string_view>& words, std::size_t from) {
  std::string out;
  std::size_t i = from;
  while (i < words.size()) {
    // "triple cinco" adds 555. When no digit word follows, "triple" falls through to the readers
    // below.
    if (words[i] == "triple" && i + 1 < words.size()) {
      if (const auto d = es_digit_word(words[i + 1])) {
        out.append(3, *d);
        i += 2;
        continue;
      }
    }
    // Tried before the single-word reading, so "treinta y cinco" adds 35 as a unit and the "y" is
    // not left over.
    if (i + 2 < words.size() && words[i + 1] == "y") {
      if (const auto v = read_words(words, i, i + 3); v && *v >= 10 && *v <= 99) {
        out += u128_to_decimal(*v);
        i += 3;
        continue;
      }
    }
    if (const auto v = es_words_to_number(words[i])) {
      // One word may add at most two digits; a larger value declines the number.
      if (*v >= 100) return std::nullopt;
      out += *v <= 9 ? u128_to_decimal(*v) : u128_to_decimal(*v);
      ++i;
      continue;
    }
    if (const auto d = es_digit_word(words[i])) {
      out.push_back(*d);
      ++i;
      continue;
    }
    return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> itn_es_telephone(std::string_view span) {
  const std::string text = lower_trim(span);
  if (!has_space(text)) return std::nullopt;
  auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  std::string extension;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "extensión") continue;
    const auto v = read_words(words, i + 1, words.size());
    if (!v) continue;
    // An extension needs a number in front of it.
    if (i == 0) return std::nullopt;
    extension = u128_to_decimal(*v);
    // Drops the marker and the extension words, so they are not read again as part of the main
    // number.
    words.resize(i);
    break;
  }
  std::string country;
  std::size_t start = 0;
  if (words[0] == "más" && words.size() > 1) {
    if (const auto d = es_digit_word(words[1])) {
      country = std::string(1, *d);
      start = 2;
    } else {
      // Tries the longest code first, three words down to one, so "treinta y cuatro" is taken as
      // 34 before "treinta" is tried alone. A code must lie between 10 and 999 and be followed by
      // a word that can begin the number.
      for (std::size_t k = std::min<std::size_t>(3, words.size() - 1); k >= 1 && country.empty(); --k) {
        const auto v = read_words(words, 1, 1 + k);
        if (!v || *v < 10 || *v > 999 || 1 + k >= words.size()) continue;
        const std::string_view next = words[1 + k];
        if (!es_digit_word(next) && !es_words_to_number(next) && next != "triple") continue;
        country = u128_to_decimal(*v);
        start = 1 + k;
      }
      if (country.empty()) return std::nullopt;
    }
  }
  // Also declines when the country code used up all the words, since an empty digit string gives
  // no value.
  const auto digits = digits_of(words, start);
  if (!digits) return std::nullopt;
  std::string out = country.empty() ? "" : "+" + country + "-";
  out += grouped(*digits);
  if (!extension.empty()) out += " ext. " + extension;
  return out;
}

}  // namespace textnorm::itn::es
