// The grammar slots of every chain. Each grammar family sets its own slots
// here; until then a slot is empty and the chain passes over it.
#include "textnorm/src/lib/grammars.h"
#include "textnorm/src/itn/de/mod.h"
#include "textnorm/src/itn/en/mod.h"
#include "textnorm/src/itn/es/mod.h"
#include "textnorm/src/itn/fr/mod.h"
#include "textnorm/src/itn/hi/mod.h"
#include "textnorm/src/itn/ja/mod.h"
#include "textnorm/src/itn/zh/mod.h"
#include "textnorm/src/tn/en/mod.h"
#include "textnorm/src/tn/de/mod.h"
#include "textnorm/src/tn/es/mod.h"
#include "textnorm/src/tn/fr/mod.h"
#include "textnorm/src/tn/hi/mod.h"
#include "textnorm/src/tn/ja/mod.h"
#include "textnorm/src/tn/zh/mod.h"

namespace textnorm {

namespace {

// English written-to-spoken: every class of both English chains.
void set_en_tn(en_tn_grammars& en) {
  using namespace tn::en;
  // Slots are set by name, so their order here has no effect. A slot left out stays an empty
  // std::function, which throws std::bad_function_call if it is called without a test first.
  en.whitelist = tn_en_whitelist;
  en.math = tn_en_math;
  en.roman = tn_en_roman;
  en.money = tn_en_money;
  en.measure = tn_en_measure;
  en.address = tn_en_address;
  en.date = tn_en_date;
  en.time = tn_en_time;
  en.fraction = tn_en_fraction;
  en.electronic = tn_en_electronic;
  en.range = tn_en_range;
  en.telephone = tn_en_telephone;
  en.ordinal = tn_en_ordinal;
  en.decimal = tn_en_decimal;
  en.cardinal = tn_en_cardinal;
  en.alphanumeric = tn_en_alphanumeric;
  en.symbol = tn_en_symbol;
  // Unlike the slots above, this one is a rewriting_pass: it returns a plain string and cannot
  // decline.
  en.roman_prepass = tn_en_roman_prepass;
}

// German, Spanish and French written-to-spoken: the ten-class chains.
void set_de_tn(tn_chain& c) {
  using namespace tn::de;
  // The list is positional and must follow tn_class: the third entry lands at tn_measure, index 2.
  // All ten share one type, so two swapped names would still compile and one class would answer in
  // the other's place.
  c = {tn_de_whitelist, tn_de_money,     tn_de_measure, tn_de_date,    tn_de_time,
       tn_de_electronic, tn_de_telephone, tn_de_ordinal, tn_de_decimal, tn_de_cardinal};
}

void set_es_tn(tn_chain& c) {
  using namespace tn::es;
  c = {tn_es_whitelist, tn_es_money,     tn_es_measure, tn_es_date,    tn_es_time,
       tn_es_electronic, tn_es_telephone, tn_es_ordinal, tn_es_decimal, tn_es_cardinal};
}

void set_fr_tn(tn_chain& c) {
  using namespace tn::fr;
  c = {tn_fr_whitelist, tn_fr_money,     tn_fr_measure, tn_fr_date,    tn_fr_time,
       tn_fr_electronic, tn_fr_telephone, tn_fr_ordinal, tn_fr_decimal, tn_fr_cardinal};
}

// Chinese, Japanese and Hindi written-to-spoken: the ten-class chains.
void set_zh_tn(tn_chain& c) {
  using namespace tn::zh;
  c = {tn_zh_whitelist, tn_zh_money,     tn_zh_measure, tn_zh_date,    tn_zh_time,
       tn_zh_electronic, tn_zh_telephone, tn_zh_ordinal, tn_zh_decimal, tn_zh_cardinal};
}

void set_ja_tn(tn_chain& c) {
  using namespace tn::ja;
  c = {tn_ja_whitelist, tn_ja_money,     tn_ja_measure, tn_ja_date,    tn_ja_time,
       tn_ja_electronic, tn_ja_telephone, tn_ja_ordinal, tn_ja_decimal, tn_ja_cardinal};
}

void set_hi_tn(tn_chain& c) {
  using namespace tn::hi;
  c = {tn_hi_whitelist, tn_hi_money,     tn_hi_measure, tn_hi_date,    tn_hi_time,
       tn_hi_electronic, tn_hi_telephone, tn_hi_ordinal, tn_hi_decimal, tn_hi_cardinal};
}

// Hindi, Japanese and Chinese spoken-to-written: the passes in chain order.
void set_hi_itn(std::vector<rewriting_pass>& p) {
  using namespace itn::hi;
  // Assignment replaces the whole vector, so it needs no sizing beforehand, and the sequence
  // written here is the pipeline's order.
  p = {itn_hi_whitelist, itn_hi_money,   itn_hi_date,     itn_hi_time,      itn_hi_measure, itn_hi_fraction,
       itn_hi_ordinal,   itn_hi_decimal, itn_hi_cardinal, itn_hi_telephone, itn_hi_address};
}

void set_ja_itn(std::vector<rewriting_pass>& p) {
  using namespace itn::ja;
  // Fraction and decimal stand ahead of cardinal, so they meet their number words before the
  // cardinal pass can rewrite them.
  p = {itn_ja_fraction, itn_ja_decimal, itn_ja_date, itn_ja_time, itn_ja_ordinal, itn_ja_cardinal};
}

void set_zh_itn(std::vector<rewriting_pass>& p) {
  using namespace itn::zh;
  // Date comes after decimal here but before it in the Hindi list, so one order cannot serve both.
  p = {itn_zh_whitelist, itn_zh_money, itn_zh_fraction, itn_zh_time,
       itn_zh_decimal,   itn_zh_date,  itn_zh_ordinal,  itn_zh_cardinal};
}

grammar_set make_grammars() {
  grammar_set g;
  // The counts match the chain orders listed in grammars.h: thirteen for French, which has a
  // separate email class, twelve for German and Spanish. Sizing comes first so that the setters
  // below receive vectors whose slots already exist, empty.
  g.fr_itn.resize(13);
  g.de_itn.resize(12);
  g.es_itn.resize(12);
  set_en_tn(g.en_tn);
  set_de_tn(g.de_tn);
  set_es_tn(g.es_tn);
  set_fr_tn(g.fr_tn);
  set_zh_tn(g.zh_tn);
  set_ja_tn(g.ja_tn);
  set_hi_tn(g.hi_tn);
  itn::en::set_en_itn(g.en_itn);
  itn::de::set_de_itn(g.de_itn, g.de_itn_span);
  itn::es::set_es_itn(g.es_itn, g.es_itn_span);
  itn::fr::set_fr_itn(g.fr_itn, g.fr_itn_span, g.fr_words_to_number);
  set_hi_itn(g.hi_itn);
  set_ja_itn(g.ja_itn);
  set_zh_itn(g.zh_itn);
  return g;
}

}  // namespace

const grammar_set& default_grammars() {
  // Built on the first call and kept until the program ends; C++ runs this initialisation once
  // even when several threads arrive together. Taggers hold the set by reference and rely on that
  // lifetime.
  static const grammar_set set = make_grammars();
  return set;
}

}  // namespace textnorm
