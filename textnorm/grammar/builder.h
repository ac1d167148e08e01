// Our grammar-building layer over OpenFst: byte-labelled transducers of
// tropical float arcs, built from string maps, products and closures,
// UTF-8 character classes, context-dependent rewrites and the tagged-text
// layouts of the classifiers and verbalizers. C++17 only (OpenFst's own
// headers); nothing here is part of the library itself.
#pragma once

#include <fst/vector-fst.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The vector FST of standard arcs is compiled once, in builder.cpp: every
// grammar source would otherwise compile all of its members again.
namespace fst {
extern template class VectorState<StdArc>;
extern template class VectorFst<StdArc>;
extern template class StateIterator<VectorFst<StdArc>>;
extern template class ArcIterator<VectorFst<StdArc>>;
extern template class MutableArcIterator<VectorFst<StdArc>>;
}  // namespace fst

namespace textnorm::grammar {

using fst_t = ::fst::StdVectorFst;
using weight_t = ::fst::TropicalWeight;

// Thrown by every operation whose OpenFst result carries the error bit.
class grammar_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One path reading and writing the bytes of `text` (the empty text: the
// empty string).
fst_t accept(std::string_view text);
// Reads `input`, writes `output`.
fst_t cross(std::string_view input, std::string_view output);
// The cross product of two acceptors: reads a string of `input`, writes
// one of `output`.
fst_t cross(const fst_t& input, const fst_t& output);
fst_t insert(std::string_view text);   // reads nothing, writes text
fst_t remove(std::string_view text);   // reads text, writes nothing
fst_t remove(const fst_t& acceptor);   // reads a string of it, writes nothing
// The union of cross(input, output) over every pair.
fst_t string_map(const std::vector<std::pair<std::string, std::string>>& pairs);
// "0" to "9" to the words of a runtime digit table.
fst_t string_map(const std::array<std::string_view, 10>& digit_words);

fst_t unite(const std::vector<fst_t>& parts);
fst_t concat(const std::vector<fst_t>& parts);
fst_t star(const fst_t& a);
fst_t plus(const fst_t& a);
fst_t optional(const fst_t& a);
fst_t compose(const fst_t& a, const fst_t& b);
// The strings of acceptor `a` that acceptor `b` does not hold.
fst_t difference(const fst_t& a, const fst_t& b);
// Adds `w` to every path.
fst_t weighted(const fst_t& a, float w);
// The input side as an acceptor.
fst_t input_side(const fst_t& a);

// UTF-8 character classes: any well-formed character, a listed set, the
// Unicode White_Space set, and any character outside it.
fst_t utf8_any_char();
fst_t utf8_chars(const std::vector<char32_t>& characters);
fst_t utf8_white_space();
fst_t utf8_non_white_space();

// Obligatory rewrite of every occurrence of phi (the input side of `tau`)
// by tau's output, where `left` precedes it and `right` follows it in the
// input, left to right, longest match first. `left` and `right` are
// acceptors over whole characters (either may accept the empty string);
// `sigma` is the alphabet, a set of characters (acceptor).
fst_t cdrewrite(const fst_t& tau, const fst_t& left, const fst_t& right, const fst_t& sigma);

// Minimal form of a transducer: label pairs and weights encoded as one
// label, determinised and minimised as an acceptor, decoded again.
fst_t compact(const fst_t& a);

// The outputs of every unweighted path of `m` reading `input` whole,
// epsilon inputs taken as they come.
std::vector<std::string> unweighted_outputs(const fst_t& m, std::string_view input);
// Whether `a` accepts nothing (no state is left once trimmed).
bool accepts_nothing(const fst_t& a);

// Epsilon removal, determinisation and minimisation where they are safe
// (acceptors), trimming and input-label arc sorting.
fst_t optimize(const fst_t& a);

// Tagged-text layouts. A classifier token: `tokens { <body> } ` where body
// writes the entries; a name entry: `name: "<value>"`.
fst_t tagged_token(const fst_t& body);
fst_t tagged_text_entry(std::string_view key, const fst_t& value);
// The verbalizer's reading of one serialised token: ` tokens { ` body
// `  } `, the serialiser's own spacing.
fst_t serialized_token(const fst_t& body);
fst_t serialized_text_entry(std::string_view key, const fst_t& value);

// The OpenFst binary file of a grammar, and its gzip member (FNAME when
// named, MTIME 0, extra flags 0, operating system 3).
std::string fst_binary(const fst_t& a);
std::string gzip_member(std::string_view data, const std::optional<std::string>& name);

// The check every member passes: a single gzip member with our header
// fields, an OpenFst vector file of standard arcs, version 2, flags 0,
// input-sorted arcs, labels up to 255 and no cycle of input-epsilon arcs.
// Returns the first fault, or none.
std::optional<std::string> check_member(std::string_view member, const std::optional<std::string>& name);

}  // namespace textnorm::grammar
