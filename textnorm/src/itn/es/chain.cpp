// The Spanish spoken-to-written chain in its order, and the span forms the
// sentence driver's tagger asks in place of the whitelist and addresses.
#include "textnorm/src/itn/es/mod.h"

namespace textnorm::itn::es {

void set_es_itn(std::vector<span_grammar>& chain, latin_itn_span_slots& span) {
  chain = {itn_es_whitelist, itn_es_punctuation, itn_es_time,    itn_es_date,    itn_es_money,    itn_es_measure,
           itn_es_electronic, itn_es_ordinal,     itn_es_fraction, itn_es_decimal, itn_es_cardinal, itn_es_telephone};
  span.whitelist = itn_es_whitelist_span;
  span.electronic = itn_es_electronic_span;
}

}  // namespace textnorm::itn::es
