// The first grammar set, the fallback of every later grammar: classifiers
// that cut text at white space into name tokens, verbalizers that say a
// name as written, and post-processors that drop a space before closing
// punctuation.
#pragma once

#include "textnorm/grammar/builder.h"

#include <optional>
#include <string>
#include <vector>

namespace textnorm::grammar {

fst_t name_classifier();
fst_t name_verbalizer();
fst_t closing_punctuation_postprocessor();

struct member_file {
  std::string file;                 // file written into the build tree
  std::optional<std::string> name;  // FNAME kept in the gzip header
  std::string bytes;
};

// All 18 members, in their order in the library's data.
std::vector<member_file> build_members();

}  // namespace textnorm::grammar
