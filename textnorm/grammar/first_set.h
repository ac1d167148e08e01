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

// The grammar sets, each built by a build step of its own: "first" (the
// fallback members of every language still without grammars of its own),
// "en", and "de", "es", "fr" and "it".
const std::vector<std::string>& member_sets();

// The members of one set, in their order in the library's data; an unknown
// set is an std::invalid_argument.
std::vector<member_file> build_members(const std::string& set);

// The file a member is written to and the name its gzip header keeps, in
// the library's order; nothing is built.
struct member_entry {
  std::string file;
  std::optional<std::string> name;
  std::string set;
};
const std::vector<member_entry>& member_entries();

}  // namespace textnorm::grammar
