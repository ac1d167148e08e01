// The French grammars: a classifier whose class blocks already hold the
// spoken words in ordinary spelling ("zéro", "mètres", "février"), over
// the first set's word fallback, and the verbalizer of the re-serialised
// tokens, which makes counts agree with their nouns ("une heure",
// "vingt et une livres", "un million d'euros"). Built from the French
// tables of the hand-written classes.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::fr {

fst_t classifier();
fst_t verbalizer();

}  // namespace textnorm::grammar::fr
