// The grammar slots of every chain. Each grammar family sets its own slots
// here; until then a slot is empty and the chain passes over it.
#include "textnorm/src/lib/grammars.h"

namespace textnorm {

namespace {

grammar_set make_grammars() {
  grammar_set g;
  g.fr_itn.resize(13);
  g.de_itn.resize(12);
  g.es_itn.resize(12);
  g.hi_itn.resize(11);
  g.ja_itn.resize(6);
  g.zh_itn.resize(8);
  return g;
}

}  // namespace

const grammar_set& default_grammars() {
  static const grammar_set set = make_grammars();
  return set;
}

}  // namespace textnorm
