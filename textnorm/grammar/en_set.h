// The English grammars: a classifier whose class blocks already hold the
// spoken words, a verbalizer of the re-serialised tokens and the
// post-processor. Built from the English tables of the hand-written
// classes, over the first set's word and punctuation fallback.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::en {

fst_t classifier();
fst_t verbalizer();
fst_t postprocessor();

}  // namespace textnorm::grammar::en
