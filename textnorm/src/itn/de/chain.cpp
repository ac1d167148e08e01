// The German spoken-to-written chain in its order, and the span forms the
// sentence driver's tagger asks in place of the whitelist and addresses.
#include "textnorm/src/itn/de/mod.h"

namespace textnorm::itn::de {

void set_de_itn(std::vector<span_grammar>& chain, latin_itn_span_slots& span) {
  chain = {itn_de_whitelist, itn_de_punctuation, itn_de_time,    itn_de_date,    itn_de_money,    itn_de_measure,
           itn_de_electronic, itn_de_ordinal,     itn_de_fraction, itn_de_decimal, itn_de_cardinal, itn_de_telephone};
  span.whitelist = itn_de_whitelist_span;
  span.electronic = itn_de_electronic_span;
}

}  // namespace textnorm::itn::de
