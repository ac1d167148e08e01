// Runs one grammar over one text along its best path.
#pragma once

#include "textnorm/src/fst/mod/grammars.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::fst {

struct LabelPair {
  std::uint32_t input = 0;
  std::uint32_t output = 0;
};

namespace engine {

// The best path of the text composed with the grammar, start to end; none
// when the grammar does not accept the text (or the composition loops).
std::optional<std::vector<LabelPair>> best_path(const FstGrammar& grammar, std::string_view text);

// The best path found through an OpenFst composition expanded whole, the
// way best_path takes for grammars its own search cannot serve; tests
// check the search against it.
std::optional<std::vector<LabelPair>> composed_best_path(const FstGrammar& grammar, std::string_view text);

// The path's output bytes; none when empty. Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> transduce(const FstGrammar& grammar, std::string_view text);

struct aligned_text {
  std::string text;
  // alignment[k]: input bytes consumed before output byte k+1; the last
  // entry is the whole input consumed.
  std::vector<std::size_t> alignment;
};

// As transduce, with the alignment table; none for invalid UTF-8 output.
std::optional<aligned_text> transduce_aligned(const FstGrammar& grammar, std::string_view text);

}  // namespace engine
}  // namespace textnorm::fst
