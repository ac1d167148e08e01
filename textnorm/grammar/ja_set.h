// The Japanese grammars: a classifier that finds expressions inside runs of
// text without spaces and writes numbers in kanji (二千二十四, 〇), dates
// and times with 年 月 日 時 分, currencies and units in katakana, and the
// verbalizer of the re-serialised tokens, from the Japanese tables.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::ja {

fst_t classifier();
fst_t verbalizer();

}  // namespace textnorm::grammar::ja
