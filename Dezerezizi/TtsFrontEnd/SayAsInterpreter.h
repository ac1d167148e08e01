// English words for a short written form read as the SSML say-as tag asks
// (a number, ordinal, year, date, clock time or duration, telephone number,
// fraction, or characters to spell). It never fails: what it cannot read
// comes back as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dezerezizi {

struct SayAsInterpreter {
  // `interpretAs` is matched lower-cased and trimmed: "characters",
  // "spell-out", "cardinal", "number", "ordinal", "year", "digits", "date"
  // (with `format` one of mdy, dmy, ymd, md, dm, y, m, d; mdy when absent or
  // unknown), "time", "telephone", "fraction". An unknown value gives the
  // text exactly as passed in.
  static std::string interpret(std::string_view text, std::string_view interpretAs,
                               std::optional<std::string_view> format = std::nullopt);
};

}  // namespace dezerezizi
