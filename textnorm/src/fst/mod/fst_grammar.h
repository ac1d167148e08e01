// The inside of FstGrammar, for the C++17 files that include OpenFst.
#pragma once

#include "textnorm/src/fst/mod/grammars.h"

#include <fst/vector-fst.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace textnorm::fst {

// The grammar laid out for the engine's search over a linear text: arcs of
// each state in one array, the input-epsilon arcs first, and a rank per
// state that rises along every input-epsilon arc.
struct search_form {
  struct arc {
    std::uint32_t ilabel, olabel;
    float weight;
    std::int32_t next;
  };
  std::vector<arc> arcs;
  std::vector<std::uint32_t> first;      // arcs of state s: [first[s], first[s + 1])
  std::vector<std::uint32_t> consuming;  // first arc of state s that reads a byte
  std::vector<float> final_weight;
  std::vector<std::uint32_t> rank;
  std::int32_t start = -1;
  bool sorted = false;
  // False when input-epsilon arcs close a cycle, or arcs are not sorted by
  // input label: the engine then composes through OpenFst.
  bool usable = false;
};

struct FstGrammar {
  search_form search;
  // The same grammar as an OpenFst transducer, made on first use (only
  // the composition that stands in for the search needs it).
  const ::fst::StdVectorFst& transducer() const;

 private:
  mutable std::once_flag made_;
  mutable std::unique_ptr<::fst::StdVectorFst> transducer_;
};

// Lays out the search form from the state records of a checked vector
// file (`states` bytes from the first state's record to the end).
void build_search_form(search_form& form, std::string_view states, std::int64_t start, std::int64_t num_states);

// OpenFst reports faults as errors, never by ending the process.
void use_recoverable_fst_errors() noexcept;

}  // namespace textnorm::fst
