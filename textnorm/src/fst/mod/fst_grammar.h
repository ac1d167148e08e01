// The inside of FstGrammar, for the C++17 files that include OpenFst.
#pragma once

#include "textnorm/src/fst/mod/grammars.h"

#include <fst/vector-fst.h>

namespace textnorm::fst {

struct FstGrammar {
  ::fst::StdVectorFst transducer;
};

// OpenFst reports faults as errors, never by ending the process.
void use_recoverable_fst_errors() noexcept;

}  // namespace textnorm::fst
