// The options record that the sentence drivers and the FST entry read.
#pragma once

#include <cstddef>
#include <optional>

namespace textnorm {

struct NormalizeOptions {
  std::optional<std::size_t> max_span;  // unset means 16
  bool lenient_cardinal_first = false;
  bool second_not_ordinal = false;
  bool roman_prepass = false;
  bool keep_small_number_words = false;
};

inline constexpr std::size_t default_max_span = 16;

}  // namespace textnorm
