// The Hindi grammars: a classifier whose class blocks hold the Devanagari
// words of the hand-written classes' readings (एक, सौ, हज़ार, अगस्त), over the
// first set's word fallback, the verbalizer of the re-serialised tokens and
// a post-processor that closes up the space before closing marks and "।".
// Built from the Hindi tables of the hand-written classes.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::hi {

fst_t classifier();
fst_t verbalizer();
fst_t postprocessor();

}  // namespace textnorm::grammar::hi
