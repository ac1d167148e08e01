// Eight keyword alignments side by side, one per lane of the AVX2 vectors:
// the same recursion as CtcDPAlgorithm::align, operation for operation, so
// the results are the same to the bit. The kernel works on plain arrays
// only (no library templates), as it is compiled for AVX2 alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dezerezizi::ctcdp {

inline constexpr int lanes = 8;

struct LaneGroup {
  std::size_t symbols = 0;  // keyword symbols of every list of the group
  // Per keyword symbol, one value per lane: the token's class, whether it
  // names a class at all (not a wildcard, 0 ... 2^31 - 1), whether it is a
  // wildcard, and whether its state may be entered by a skip.
  const std::int32_t* columns = nullptr;
  const std::int32_t* valid = nullptr;  // all bits set or none
  const std::int32_t* wildcards = nullptr;
  const std::int32_t* skips = nullptr;
  // Two state vectors (previous and current), each 2 * symbols + 3 padded
  // states of eight lanes: scores, start frames, end frames.
  float* scores[2] = {};
  std::int32_t* starts[2] = {};
  std::int32_t* ends[2] = {};
  int flip = 0;
};

// Advances the group over `count` frames, the first being `firstFrame`:
// rows[j] holds widths[j] values. Writes each frame's winning entry per
// lane to scores/starts/ends[j * lanes + lane].
void laneAdvance(LaneGroup& group, const float* const* rows, const std::size_t* widths, std::size_t count,
                 std::int64_t firstFrame, std::int64_t blankId, float* scores, std::int32_t* starts,
                 std::int32_t* ends) noexcept;

}  // namespace dezerezizi::ctcdp
