// The Spanish grammars: a classifier whose class blocks already hold the
// spoken words in ordinary spelling ("dieciséis", "millón", "más"), over
// the first set's word fallback, and the verbalizer of the re-serialised
// tokens, which makes counts agree with their nouns ("una hora",
// "veintiuna libras", "un millón de euros"). Built from the Spanish tables
// of the hand-written classes.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::es {

fst_t classifier();
fst_t verbalizer();

}  // namespace textnorm::grammar::es
