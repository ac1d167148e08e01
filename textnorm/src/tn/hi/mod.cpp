/*
 * Builds the number words the other Hindi classes share. Values are cut from the largest scale
 * down, and each multiplier is spoken before its scale word.
 */
#include "textnorm/src/tn/hi/mod.h"

#include <vector>

#include "textnorm/src/tn/hi/common.h"

namespace textnorm::tn::hi {

using namespace detail;

namespace {

// Needs n < 100, the size of the table; callers divide or take the remainder first.
std::string_view word(std::uint64_t n) { return tables::numbers[n].spoken; }

}  // namespace

std::string hi_multiplier_to_words(std::uint64_t m) {
  if (m < 100) return std::string(word(m));
  // Only the kharab multiplier can pass 99; 12345 recurses on 123 and gives "ek sau teis sau
  // paintaalees".
  std::string out = (m < 10000 ? std::string(word(m / 100)) : hi_multiplier_to_words(m / 100)) + " sau";
  if (m % 100 != 0) out += " " + std::string(word(m % 100));
  return out;
}

std::string hi_unsigned_to_words(std::uint64_t n) {
  std::vector<std::string> pieces;
  for (const auto& s : tables::scales) {
    // The hundred row ends the loop with n below 1000, so n / 100 is one digit.
    if (s.value == 100) break;
    if (n >= s.value) {
      pieces.push_back(hi_multiplier_to_words(n / s.value) + " " + std::string(s.word.spoken));
      n %= s.value;
    }
  }
  if (n >= 100) {
    pieces.push_back(std::string(word(n / 100)) + " sau");
    n %= 100;
  }
  if (n > 0) pieces.emplace_back(word(n));
  return itn::join_words(pieces, " ");
}

std::string hi_number_to_words(std::int64_t n) {
  if (n == 0) return std::string(word(0));
  if (n > 0) return hi_unsigned_to_words(static_cast<std::uint64_t>(n));
  // Negating as unsigned keeps the lowest int64 value defined, which has no positive int64
  // counterpart.
  return "rhin " + hi_unsigned_to_words(std::uint64_t{0} - static_cast<std::uint64_t>(n));
}

std::string hi_time_words(std::uint32_t hour, std::uint32_t minute) {
  if (minute == 0) return hi_number_to_words(hour) + " baje";
  return hi_number_to_words(hour) + " baj kar " + hi_number_to_words(minute) + " minat";
}

std::string detail::point_words(std::int64_t whole, std::string_view fraction) {
  return hi_number_to_words(whole) + " dashmlav " + hi_digits_to_words(fraction);
}

}  // namespace textnorm::tn::hi
