/*
 * Builds the number words that the other Chinese classes share. A value is split by the powers of
 * ten in the group table, each quotient is spelled as a group of up to four digits and followed by
 * its group word, and the last four digits close the phrase. Clock times and decimals are put
 * together from the same builders.
 */
#include "textnorm/src/tn/zh/mod.h"

#include <array>
#include <vector>

#include "textnorm/src/tn/digit_tables.h"
#include "textnorm/src/tn/zh/common.h"

namespace textnorm::tn::zh {

using namespace detail;

namespace {

constexpr std::uint64_t pow10(int e) {
  std::uint64_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return v;
}

std::string_view digit(unsigned d) { return tn::tables::zh_digits[d]; }

}  // namespace

std::string zh_group_to_words(unsigned n) {
  const unsigned t = n / 1000, h = n / 100 % 10, x = n / 10 % 10, u = n % 10;
  std::vector<std::string> words;
  if (t > 0) words.push_back(std::string(digit(t)) + " qian");
  if (h > 0) {
    words.push_back(std::string(digit(h)) + " bai");
  } else if (t > 0 && n % 100 != 0) {
    // Zero hundreds under a thousand get one "ling", however many zeros follow: 1005 and 1050 both
    // say it once. The "ling" for empty tens needs h > 0, so the two cannot both apply.
    words.emplace_back("ling");
  }
  if (x > 0) {
    // 10 to 19 on their own start with a bare "shi"; in 110 the tens digit is spoken.
    if (t == 0 && h == 0 && x == 1) {
      words.emplace_back("shi");
    } else {
      words.push_back(std::string(digit(x)) + " shi");
    }
  } else if (h > 0 && u > 0) {
    words.emplace_back("ling");
  }
  if (u > 0) words.emplace_back(digit(u));
  return itn::join_words(words, " ");
}

std::string zh_number_to_words(std::int64_t n) {
  if (n == 0) return "ling";
  // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64 value,
  // where signed negation would overflow.
  std::uint64_t m = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::vector<std::string> parts;
  for (const auto& g : tables::groups) {
    const std::uint64_t v = pow10(g.exponent);
    if (m >= v) {
      parts.push_back(zh_group_to_words(static_cast<unsigned>(m / v)) + " " + std::string(g.word.spoken));
      m %= v;
    }
  }
  if (m != 0) {
    if (!parts.empty() && m < 1000) parts.emplace_back("ling");
    parts.push_back(zh_group_to_words(static_cast<unsigned>(m)));
  }
  const std::string words = itn::join_words(parts, " ");
  return n < 0 ? "fu " + words : words;
}

std::string zh_time_words(std::uint32_t hour, std::uint32_t minute) {
  const std::string h = zh_number_to_words(hour);
  if (minute == 0) return h + " dian zheng";
  if (minute < 10) return h + " dian ling " + zh_number_to_words(minute) + " fen";
  return h + " dian " + zh_number_to_words(minute) + " fen";
}

std::string detail::point_words(std::int64_t whole, std::string_view fraction) {
  return zh_number_to_words(whole) + " dian " + zh_digits_to_words(fraction);
}

}  // namespace textnorm::tn::zh
