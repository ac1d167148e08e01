// UTF-8 text as ICU's UTF-16 string with the byte offset of every UTF-16
// unit, so ICU's positions map back to exact UTF-8 byte ranges. Internal to
// platform/foundation (it needs ICU's headers, which only this library sees).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace platform::unicode::detail {

struct Utf16Text {
  icu::UnicodeString text;
  // byteOffsets[i]: where the scalar holding UTF-16 unit i begins in the
  // UTF-8 text; byteOffsets[text.length()] is the UTF-8 size.
  std::vector<std::uint32_t> byteOffsets;

  std::size_t byteOffset(int32_t unit) const { return byteOffsets[static_cast<std::size_t>(unit)]; }
};

// Ill-formed bytes become U+FFFD, one per maximal ill-formed subsequence.
Utf16Text toUtf16(std::string_view utf8);

}  // namespace platform::unicode::detail
