// Edit distance for vocabulary rescoring and its BK-tree search, and the
// package's readers of signed decimal integers (token ids in vocabulary
// files) and of decimal numbers (tunables, language-model files).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dezerezizi {

struct StringUtils {
  // An optional single "+" or "-", then one or more ASCII digits and nothing
  // else, within the signed 64-bit range; none for anything else ("abc",
  // "", "+", "1.5", " 7", "+-7").
  static std::optional<std::int64_t> parseSignedDecimal(std::string_view text) noexcept;

  // A decimal number in the C locale's form, whatever the process locale:
  // an optional "+" or "-", digits with an optional "." and exponent, or
  // "inf", "infinity", "nan"; the whole text and nothing else (no leading
  // or trailing white space). A value beyond Float's range becomes an
  // infinity, one below it zero (as the C library's reader does).
  // With `hexadecimal`, also the C library's hexadecimal form after the
  // optional sign ("0x1.8p1", "-0X10").
  static std::optional<float> parseFloat(std::string_view text, bool hexadecimal = false) noexcept;
  // The same reading into `value`, which is left as it was when the text is
  // not a number; for readers of millions of numbers, whom an optional
  // return and a call per number slow.
  static bool parseFloat(std::string_view text, float& value, bool hexadecimal = false) noexcept {
    if (plainDecimal(text, value)) return true;
    return parseFloatInto(text, value, hexadecimal);
  }

  // JSON text with each run of white space outside strings cut to one
  // space: the same document, which a parser then reads without holding
  // the runs (its lexer keeps every character since the last token).
  static std::string collapsingJsonWhitespace(std::string_view json);

  // The text without the Unicode space separators and tabs at either end
  // (line breaks stay), as decoded tokens are trimmed.
  static std::string_view trimmingHorizontalSpace(std::string_view text) noexcept;

  // Over user-perceived characters: a letter with its combining marks is
  // one character, and canonically equivalent characters are equal.
  static std::size_t levenshteinDistance(std::string_view a, std::string_view b);

  // The user-perceived characters of a text as keys for the span form, cut
  // once for many comparisons: equal keys for canonically equivalent
  // characters (exact for characters of up to three scalars in NFC, a hash
  // of the rest).
  static std::vector<std::uint64_t> characterKeys(std::string_view text);

  // Over any elements, compared with their own equality.
  template <class T>
  static std::size_t levenshteinDistance(std::span<const T> a, std::span<const T> b) {
    if (b.size() > a.size()) std::swap(a, b);  // the row runs over the shorter
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    if (n == 0) return m;
    if (n <= 64) return bitParallelDistance(a, b);
    // One row of the (m+1) x (n+1) table, on the stack for the short texts
    // this is called with many times over.
    constexpr std::size_t kept = 64;
    std::size_t stackRow[kept];
    std::vector<std::size_t> heapRow;
    std::size_t* row = stackRow;
    if (n + 1 > kept) {
      heapRow.resize(n + 1);
      row = heapRow.data();
    }
    for (std::size_t j = 0; j <= n; ++j) row[j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
      const T& x = a[i - 1];
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= n; ++j) {
        const std::size_t above = row[j];
        const std::size_t substitution = diagonal + (x == b[j - 1] ? 0 : 1);
        row[j] = std::min(std::min(above, row[j - 1]) + 1, substitution);
        diagonal = above;
      }
    }
    return row[n];
  }

  // The same distance with the table's column over the shorter text (1 to
  // 64 elements) held as bits of its vertical differences (Myers, Hyyrö),
  // one step per element of the longer.
  template <class T>
  static std::size_t bitParallelDistance(std::span<const T> longer, std::span<const T> shorter) {
    const std::size_t n = shorter.size();
    // The shorter text's distinct elements (where each is first), each with
    // the bits of its places.
    std::size_t first[64];
    std::uint64_t places[64];
    std::size_t distinct = 0;
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t s = 0;
      while (s < distinct && !(shorter[first[s]] == shorter[j])) ++s;
      if (s == distinct) {
        first[distinct] = j;
        places[distinct++] = 0;
      }
      places[s] |= std::uint64_t{1} << j;
    }
    const std::uint64_t last = std::uint64_t{1} << (n - 1);
    std::uint64_t up = ~std::uint64_t{0}, down = 0;  // vertical differences +1 and -1
    std::size_t distance = n;
    for (const T& x : longer) {
      std::size_t s = 0;
      while (s < distinct && !(shorter[first[s]] == x)) ++s;
      const std::uint64_t equal = s < distinct ? places[s] : 0;
      const std::uint64_t xv = equal | down;
      const std::uint64_t xh = (((equal & up) + up) ^ up) | equal;
      std::uint64_t hUp = down | ~(xh | up);
      std::uint64_t hDown = up & xh;
      if (hUp & last) ++distance;
      else if (hDown & last) --distance;
      // The first row grows by one per element.
      hUp = (hUp << 1) | 1;
      hDown <<= 1;
      up = hDown | ~(xv | hUp);
      down = hUp & xv;
    }
    return distance;
  }

  template <class T>
  static std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    return levenshteinDistance(std::span<const T>(a), std::span<const T>(b));
  }

 private:
  // Plain decimals ("-1.2345", "17") whose digits make an integer of at most
  // 2^24 and have at most ten after the point: that integer and the power of
  // ten are both exact in a Float, so one division is the correctly rounded
  // value, the same one from_chars gives. Language-model files hold millions.
  static bool plainDecimal(std::string_view text, float& value) noexcept {
    static constexpr float powersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    // Twelve characters hold eleven digits at most: no overflow below.
    if (p == end || end - p > 12) return false;
    const char* const first = p;
    const char* point = nullptr;
    std::uint64_t mantissa = 0;
    for (; p != end; ++p) {
      const auto digit = static_cast<unsigned>(*p - '0');
      if (digit < 10) {
        mantissa = mantissa * 10 + digit;
      } else if (*p == '.' && !point) {
        point = p;
      } else {
        return false;
      }
    }
    std::size_t fraction = 0;
    if (point) {
      fraction = static_cast<std::size_t>(end - point - 1);
      if (point == first || fraction == 0 || fraction > 10) return false;
    }
    if (mantissa > (1u << 24)) return false;
    const float magnitude = static_cast<float>(mantissa) / powersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    return true;
  }
  // Every other form, through the optional reading.
  static bool parseFloatInto(std::string_view text, float& value, bool hexadecimal) noexcept;
};

}  // namespace dezerezizi
