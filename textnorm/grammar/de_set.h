// The German grammars: a classifier whose class blocks already hold the
// spoken words in ordinary spelling ("fünf", "dreißig", "märz"), over the
// first set's word fallback, and the verbalizer of the re-serialised
// tokens. Built from the German tables of the hand-written classes.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::de {

fst_t classifier();
fst_t verbalizer();

}  // namespace textnorm::grammar::de
