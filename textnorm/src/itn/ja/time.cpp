// Japanese times: the numerals before "時" and "分" ("分の" is a fraction).
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/numeral_runs.h"

namespace textnorm::itn::ja {

std::string itn_ja_time(std::string_view text) {
  const std::string hours = ja_convert_before_unit(text, "時");
  return runs::convert_before_unit(hours, "分", ja_is_numeral_char, ja_numeral_value, "の");
}

}  // namespace textnorm::itn::ja
