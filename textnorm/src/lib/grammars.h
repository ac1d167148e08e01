// The hand-written grammars that the language chains try, per language and
// direction, in the chains' own order. Each grammar family fills its slots
// in grammar_tables.cpp; an empty slot is a grammar that never applies.
#pragma once

#include <array>
#include "textnorm/src/lib/int128.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm {

using span_grammar = std::function<std::optional<std::string>(std::string_view)>;
using flag_grammar = std::function<std::optional<std::string>(std::string_view, bool)>;
using number_parser = std::function<std::optional<int128_t>(std::string_view)>;
using parser_grammar = std::function<std::optional<std::string>(std::string_view, const number_parser&)>;
using rewriting_pass = std::function<std::string(std::string_view)>;

struct en_itn_grammars {
  span_grammar whitelist, punctuation, money, measure, date;
  flag_grammar time;  // flag: keep_small_number_words
  span_grammar electronic, decimal, fraction, ordinal;
  parser_grammar cardinal;
  span_grammar word, telephone;
  number_parser words_to_number, words_to_number_lenient;
  // The whitelist and the electronic grammar as the span tagger asks them;
  // empty falls back to whitelist and electronic.
  span_grammar whitelist_span, electronic_span;
};

struct en_tn_grammars {
  span_grammar whitelist, math, roman, money, measure, address, date, time, fraction, electronic, range,
      telephone, ordinal, decimal, cardinal, alphanumeric, symbol;
  // Roman numerals in context rewritten as words; empty copies the text.
  rewriting_pass roman_prepass;
};

// The ten classes of the other written-to-spoken chains, in their order.
enum tn_class : std::size_t {
  tn_whitelist, tn_money, tn_measure, tn_date, tn_time, tn_electronic, tn_telephone, tn_ordinal, tn_decimal,
  tn_cardinal, tn_class_count
};
using tn_chain = std::array<span_grammar, tn_class_count>;

// The whitelist and address grammars of a German, Spanish or French chain
// as the sentence driver's tagger asks them, in place of the chain's own
// slots; an empty slot keeps the chain's grammar.
struct latin_itn_span_slots {
  span_grammar whitelist, electronic, email;
};

struct grammar_set {
  en_itn_grammars en_itn;
  // After the custom rules, in chain order:
  // fr: whitelist punctuation electronic time date money measure email
  //     fraction ordinal decimal cardinal telephone
  // de: whitelist punctuation time date money measure electronic ordinal
  //     fraction decimal cardinal telephone
  // es: as de.
  std::vector<span_grammar> fr_itn, de_itn, es_itn;
  latin_itn_span_slots fr_itn_span, de_itn_span, es_itn_span;
  std::function<std::optional<std::int64_t>(std::string_view)> fr_words_to_number;
  // Pipelines:
  // hi: whitelist money date time measure fraction ordinal decimal cardinal
  //     telephone address
  // ja: fraction decimal date time ordinal cardinal
  // zh: whitelist money fraction time decimal date ordinal cardinal
  std::vector<rewriting_pass> hi_itn, ja_itn, zh_itn;
  en_tn_grammars en_tn;
  tn_chain fr_tn, es_tn, de_tn, zh_tn, hi_tn, ja_tn;
};

// The library's own grammars.
const grammar_set& default_grammars();

}  // namespace textnorm
