// The Chinese grammars: a classifier that finds expressions inside runs of
// text without spaces and writes their readings in characters (一百万零十,
// 一元二角三分, 公里), and the verbalizer of the re-serialised tokens.
// Built from the Chinese tables of the hand-written classes.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::zh {

fst_t classifier();
fst_t verbalizer();

}  // namespace textnorm::grammar::zh
