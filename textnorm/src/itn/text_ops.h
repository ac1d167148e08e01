// Small text operations that the grammars of every language share.
#pragma once

#include "textnorm/src/lib/int128.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::itn {

std::string int64_to_decimal(std::int64_t value);
std::string int128_to_decimal(int128_t value);

// Trimming and splitting use the Unicode White_Space set.
std::string_view trim_white_space(std::string_view text) noexcept;
std::vector<std::string_view> split_white_space(std::string_view text);

std::optional<std::size_t> find_text(std::string_view text, std::string_view pattern, std::size_t start = 0) noexcept;
std::optional<std::size_t> rfind_text(std::string_view text, std::string_view pattern) noexcept;
bool contains_text(std::string_view text, std::string_view pattern) noexcept;
std::string replace_all(std::string_view text, std::string_view pattern, std::string_view replacement);
std::string join_words(const std::vector<std::string>& items, std::string_view separator);
std::string join_words(const std::vector<std::string_view>& items, std::string_view separator);

// Full Unicode lower-casing in the root locale (final sigma included); a
// text of ASCII only takes a fast path of its own.
std::string to_lower(std::string_view text);

// An optional sign, then one or more ASCII digits; none on anything else
// or outside the signed 128-bit range.
std::optional<int128_t> parse_int128(std::string_view text) noexcept;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace textnorm::itn
