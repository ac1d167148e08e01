// One fuzz input through all 23 C entries, shared by the libFuzzer target
// and the deterministic fuzz test. Returns a description of the first
// broken promise (a malformed result, a result where NULL is due), or an
// empty string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace textnorm::fuzz {

std::string exercise_entries(const std::uint8_t* data, std::size_t size);

}  // namespace textnorm::fuzz
