// English letter-number words: spelled letters before one number word
// ("b twelve" to "b12"), and a number followed by a punctuation mark.
#include "textnorm/src/itn/en/common.h"
#include "textnorm/src/itn/en/mod.h"

namespace textnorm::itn::en {

using namespace detail;

std::optional<std::string> itn_en_word(std::string_view span) {
  const auto words = split_white_space(span);
  if (words.size() >= 2) {
    bool letters = true;
    std::string out;
    for (std::size_t i = 0; i + 1 < words.size() && letters; ++i) {
      letters = words[i].size() == 1 && is_ascii_letter(words[i][0]);
      out.append(words[i]);
    }
    // "a" and "i" before a scale word are words: "a hundred" is 100.
    const std::string before_last = ascii_lower(words[words.size() - 2]);
    if ((before_last == "a" || before_last == "i") && en_has_scale_word(ascii_lower(words.back()))) letters = false;
    if (letters) {
      if (const auto v = read64(words.back())) return out + int64_to_decimal(*v);
    }
  }
  if (span.size() > 1 && is_ascii_punctuation(span.back())) {
    static const number_parser strict = en_words_to_number;
    if (const auto r = itn_en_cardinal(span.substr(0, span.size() - 1), strict)) {
      return *r + " " + std::string(1, span.back());
    }
  }
  return std::nullopt;
}

void set_en_itn(en_itn_grammars& en) {
  en.whitelist = itn_en_whitelist;
  en.whitelist_span = itn_en_whitelist_span;
  en.punctuation = itn_en_punctuation;
  en.money = itn_en_money;
  en.measure = itn_en_measure;
  en.date = itn_en_date;
  en.time = itn_en_time;
  en.electronic = itn_en_electronic;
  en.electronic_span = itn_en_electronic_span;
  en.decimal = itn_en_decimal;
  en.fraction = itn_en_fraction;
  en.ordinal = itn_en_ordinal;
  en.cardinal = itn_en_cardinal;
  en.word = itn_en_word;
  en.telephone = itn_en_telephone;
  en.words_to_number = en_words_to_number;
  en.words_to_number_lenient = en_words_to_number_lenient;
}

}  // namespace textnorm::itn::en
