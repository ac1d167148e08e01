// The Italian grammars, from general Italian usage (no hand-written
// Italian classes stand beside them): cardinals with their elisions
// ("ventuno", "ventitré", "duemila"), ordinals, decimals, euro amounts,
// measures, percentages, dates, times, telephone numbers, electronic
// addresses and a small whitelist, over the first set's word fallback.
#pragma once

#include "textnorm/grammar/builder.h"

namespace textnorm::grammar::it {

fst_t classifier();
fst_t verbalizer();

}  // namespace textnorm::grammar::it
