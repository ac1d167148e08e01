// Text as Unicode scalars and back, for the Paradee front end's files.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::paradee_scalars {

inline std::u32string scalarsOf(std::string_view text) {
  std::u32string scalars;
  scalars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) scalars.push_back(platform::unicode::decodeNext(text, i));
  return scalars;
}

inline std::string textOf(std::u32string_view scalars) {
  std::string text;
  text.reserve(scalars.size());
  for (const char32_t scalar : scalars) platform::unicode::appendUtf8(text, scalar);
  return text;
}

}  // namespace dezerezizi::paradee_scalars
