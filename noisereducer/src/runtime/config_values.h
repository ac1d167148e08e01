// Reading the configuration's values: unsigned decimal integers and
// decimal floats, and keys that fall back to a second section.
#pragma once

#include "noisereducer/src/runtime/ini_document.h"

#include <cstdint>
#include <string_view>

namespace noisereducer {

// Decimal digits with an optional leading "+", within 64 bits. Throws
// noisereducer::error otherwise.
std::uint64_t parse_unsigned(std::string_view text);
// A decimal number with optional sign, fraction and exponent, within the
// range of a 32-bit float. Throws noisereducer::error otherwise.
float parse_float(std::string_view text);

// A section that must be there; throws naming it otherwise.
const ini_section& require_section(const ini_document& config, std::string_view name);

// The value of `key` in `section`; throws naming both when it is missing.
std::string_view require_value(const ini_section& section, std::string_view section_name, std::string_view key);

// Parsed values; a parse error names the key and carries the parse error.
std::uint64_t read_unsigned(const ini_section& section, std::string_view section_name, std::string_view key);
float read_float(const ini_section& section, std::string_view section_name, std::string_view key);

// `key` from "df", or from "noisemodel" when "df" lacks it.
std::uint64_t read_unsigned_with_fallback(const ini_section& df, const ini_section& noisemodel, std::string_view key);

}  // namespace noisereducer
