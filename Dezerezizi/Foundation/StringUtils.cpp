#include "Dezerezizi/Foundation/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

std::string_view StringUtils::trimmingHorizontalSpace(std::string_view text) noexcept {
  const auto horizontal = [](char32_t c) { return c == U'\t' || platform::unicode::isSpaceSeparator(c); };
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!horizontal(platform::unicode::decodeNext(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!horizontal(platform::unicode::decodeNext(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {
std::vector<std::string> comparableCharacters(std::string_view text) {
  auto clusters = platform::unicode::graphemeClusters(text);
  for (auto& cluster : clusters) cluster = platform::unicode::normalizeNfc(cluster);
  return clusters;
}
}  // namespace

std::optional<std::int64_t> StringUtils::parseSignedDecimal(std::string_view text) noexcept {
  // from_chars takes a "-" but no "+"; after either sign only digits follow.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  const std::string_view digits = !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

// Whether a hexadecimal significand with its binary exponent ("1.8p-3",
// already read whole) is at least one: the place of its first nonzero digit
// plus the exponent. Only the direction matters, so the exponent saturates.
bool hexExceedsOne(std::string_view body) noexcept {
  const auto p = body.find_first_of("pP");
  const std::string_view significand = body.substr(0, p);
  std::int64_t exponent = 0;
  if (p != std::string_view::npos) {
    std::string_view digits = body.substr(p + 1);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
    for (const char c : digits) exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), std::int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  const auto point = significand.find('.');
  const std::string_view whole = significand.substr(0, point);
  const std::size_t leadingZeros = std::min(whole.find_first_not_of('0'), whole.size());
  std::int64_t place = 4 * static_cast<std::int64_t>(whole.size() - leadingZeros);
  if (place == 0 && point != std::string_view::npos) {
    const std::string_view fraction = significand.substr(point + 1);
    place = -4 * static_cast<std::int64_t>(std::min(fraction.find_first_not_of('0'), fraction.size()));
  }
  return place + exponent > 0;
}

}  // namespace

std::optional<float> StringUtils::parseFloat(std::string_view text, bool hexadecimal) noexcept {
  // from_chars takes no "+" and never skips white space.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  if (float plain; plainDecimal(text, plain)) return plain;
  if (hexadecimal) {
    const bool negative = text.front() == '-';
    std::string_view body = negative ? text.substr(1) : text;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
      body.remove_prefix(2);
      // from_chars' hex form has no prefix and no sign of its own.
      if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
      // Read straight to Float, rounded once as strtof rounds; out of its
      // range the value is the infinity or, for an underflow, the zero.
      float value = 0;
      const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::hex);
      if (end != body.data() + body.size()) return std::nullopt;
      if (error == std::errc::result_out_of_range) {
        value = hexExceedsOne(body) ? std::numeric_limits<float>::infinity() : 0.0f;
      } else if (error != std::errc()) {
        return std::nullopt;
      }
      return negative ? -value : value;
    }
  }
  const char* const first = text.data();
  const char* const last = first + text.size();
  float value = 0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (end != last) return std::nullopt;
  if (error == std::errc()) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // Out of Float's range: the double reading says whether it overflows or
  // underflows; the conversion gives the infinity or the zero.
  double wide = 0;
  const auto [wideEnd, wideError] = std::from_chars(first, last, wide, std::chars_format::general);
  if (wideError == std::errc() && wideEnd == last) return static_cast<float>(wide);
  if (wideError != std::errc::result_out_of_range || wideEnd != last) return std::nullopt;
  // Beyond double too: the exponent's sign tells which.
  const std::string_view digits(first, text.size());
  const auto exponent = digits.find_first_of("eE");
  const bool negative = digits.front() == '-';
  const bool tiny = exponent != std::string_view::npos && exponent + 1 < digits.size() && digits[exponent + 1] == '-';
  if (tiny) return negative ? -0.0f : 0.0f;
  return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
}

std::string StringUtils::collapsingJsonWhitespace(std::string_view json) {
  std::string out;
  bool inString = false;
  bool escaped = false;
  bool inRun = false;
  for (const char c : json) {
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!inRun) out += ' ';
      inRun = true;
      continue;
    }
    inRun = false;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

bool StringUtils::parseFloatInto(std::string_view text, float& value, bool hexadecimal) noexcept {
  const auto parsed = parseFloat(text, hexadecimal);
  if (parsed) value = *parsed;
  return parsed.has_value();
}

std::vector<std::uint64_t> StringUtils::characterKeys(std::string_view text) {
  const auto clusters = comparableCharacters(text);
  std::vector<std::uint64_t> keys;
  keys.reserve(clusters.size());
  for (const auto& cluster : clusters) {
    std::uint64_t key = 0;
    std::size_t position = 0;
    int count = 0;
    while (position < cluster.size() && count < 3) {
      key |= static_cast<std::uint64_t>(platform::unicode::decodeNext(cluster, position)) << (21 * count);
      ++count;
    }
    if (position < cluster.size()) {
      // Longer clusters: a hash of the whole cluster, in a range of its own.
      std::uint64_t hash = 1469598103934665603ull;
      for (const char c : cluster) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      key = hash | (1ull << 63);
    }
    keys.push_back(key);
  }
  return keys;
}

std::size_t StringUtils::levenshteinDistance(std::string_view a, std::string_view b) {
  return levenshteinDistance(comparableCharacters(a), comparableCharacters(b));
}

}  // namespace dezerezizi
