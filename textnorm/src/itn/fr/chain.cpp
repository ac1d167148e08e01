// The French spoken-to-written chain in its order, the span form of the
// e-mail grammar for the sentence driver's tagger, and the reader of the
// French two-word rule.
#include "textnorm/src/itn/fr/mod.h"

namespace textnorm::itn::fr {

void set_fr_itn(std::vector<span_grammar>& chain, latin_itn_span_slots& span,
                std::function<std::optional<std::int64_t>(std::string_view)>& words_to_number) {
  chain = {itn_fr_whitelist, itn_fr_punctuation, itn_fr_electronic, itn_fr_time,    itn_fr_date,
           itn_fr_money,     itn_fr_measure,     itn_fr_email,      itn_fr_fraction, itn_fr_ordinal,
           itn_fr_decimal,   itn_fr_cardinal,    itn_fr_telephone};
  // The whitelist already takes whole spans only.
  span.email = itn_fr_email_span;
  words_to_number = fr_words_to_number64;
}

}  // namespace textnorm::itn::fr
