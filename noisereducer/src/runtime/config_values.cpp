#include "noisereducer/src/runtime/config_values.h"

#include "noisereducer/src/runtime/error.h"

#include <charconv>
#include <limits>
#include <string>

namespace noisereducer {

namespace {

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string value_error_context(std::string_view section_name, std::string_view key) {
  return "Invalid value of \"" + std::string(key) + "\" in section [" + std::string(section_name) + "]";
}

}  // namespace

std::uint64_t parse_unsigned(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) throw error("cannot parse integer from empty string");
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) throw error("invalid digit found in " + quoted(text));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      throw error("number too large to fit in 64 bits: " + quoted(text));
    }
    value = value * 10 + digit;
  }
  return value;
}

float parse_float(std::string_view text) {
  // sign? (digits (. digits?)? | . digits) ([eE] sign? digits)?
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t mantissa_start = i;
  std::size_t mantissa_digits = 0;
  while (i < n && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < n && text[i] == '.') {
    ++i;
    while (i < n && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) throw error("invalid float literal " + quoted(text));
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) throw error("invalid float literal " + quoted(text));
  }
  if (i != n) throw error("invalid float literal " + quoted(text));
  // from_chars takes no "+" and reads the rest in the C locale's absence.
  const bool negative = mantissa_start > 0 && text[0] == '-';
  const std::string_view unsigned_part = text.substr(mantissa_start);
  float value = 0;
  const auto [end, status] = std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
  if (status == std::errc::result_out_of_range) throw error("float literal out of range: " + quoted(text));
  if (status != std::errc() || end != unsigned_part.data() + unsigned_part.size()) {
    throw error("invalid float literal " + quoted(text));
  }
  return negative ? -value : value;
}

const ini_section& require_section(const ini_document& config, std::string_view name) {
  const ini_section* section = config.section(name);
  if (section == nullptr) throw error("Missing section [" + std::string(name) + "] in config.ini");
  return *section;
}

std::string_view require_value(const ini_section& section, std::string_view section_name, std::string_view key) {
  const auto value = section.get(key);
  if (!value) {
    throw error("Missing key \"" + std::string(key) + "\" in section [" + std::string(section_name) + "] of config.ini");
  }
  return *value;
}

std::uint64_t read_unsigned(const ini_section& section, std::string_view section_name, std::string_view key) {
  const std::string_view text = require_value(section, section_name, key);
  try {
    return parse_unsigned(text);
  } catch (const error& e) {
    throw error(value_error_context(section_name, key), e);
  }
}

float read_float(const ini_section& section, std::string_view section_name, std::string_view key) {
  const std::string_view text = require_value(section, section_name, key);
  try {
    return parse_float(text);
  } catch (const error& e) {
    throw error(value_error_context(section_name, key), e);
  }
}

std::uint64_t read_unsigned_with_fallback(const ini_section& df, const ini_section& noisemodel, std::string_view key) {
  if (df.get(key)) return read_unsigned(df, "df", key);
  if (!noisemodel.get(key)) {
    throw error("Missing key \"" + std::string(key) + "\" in sections [df] and [noisemodel] of config.ini");
  }
  return read_unsigned(noisemodel, "noisemodel", key);
}

}  // namespace noisereducer
