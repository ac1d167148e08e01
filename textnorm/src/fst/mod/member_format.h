// The stored form of an embedded grammar: one gzip member holding an
// OpenFst binary vector file of standard (tropical float) arcs with byte
// labels. Reading and checking it needs none of OpenFst's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textnorm::fst::mod {

inline constexpr std::int32_t vector_magic = 2125659606;  // 0x7EB2FDD6

// Inflates one whole gzip member through a 32 KiB input buffer; returns
// the decoder's description of a fault, or none.
std::optional<std::string> inflate_member(std::string_view member, std::string& out);

struct stored_arc {
  std::int32_t ilabel, olabel;
  float weight;
  std::int32_t nextstate;
};

struct stored_state {
  float final_weight;
  std::vector<stored_arc> arcs;
};

struct vector_file {
  std::string fault;  // empty when the file reads
  std::int32_t version = 0, flags = 0;
  std::uint64_t properties = 0;
  std::int64_t start = -1, num_states = 0;
  std::size_t states_offset = 0;     // where the first state's record begins
  std::vector<stored_state> states;  // kept only when asked
};

// Reads and checks the header and every state: magic, "vector",
// "standard", version 2 or more, flags 0, a start and next states inside
// the file, no cut state, nothing after the last state.
vector_file read_vector_file(std::string_view data, bool keep_states = true);

}  // namespace textnorm::fst::mod
