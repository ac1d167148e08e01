// Word segmentation of runs of Chinese characters by Viterbi decoding of the
// four-state begin/middle/end/single model: every character begins, continues
// or ends a word of several characters, or is a word on its own.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/TtsLanguages/Mandarin/MandarinSegHmmTables.h"

namespace dezerezizi {

enum class SegHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

inline constexpr std::array<SegHmmState, 4> allSegHmmStates{SegHmmState::begin, SegHmmState::middle, SegHmmState::end,
                                                            SegHmmState::single};

// None outside 0 to 3.
std::optional<SegHmmState> segHmmStateFromRaw(int raw) noexcept;

struct MandarinSegHmm {
  // The emission of every state for a character the tables lack: finite,
  // so that such text still decodes.
  static constexpr double minimumLogProbability = -3.14e38;

  MandarinSegHmmTables tables;

  // The words of the text in order; their concatenation is the text.
  std::vector<std::string> cut(std::string_view text) const;
  // The decoded state of each character (empty for empty text).
  std::vector<SegHmmState> states(const std::vector<std::string_view>& characters) const;

  // The allowed predecessors of a state, in the order that settles ties.
  static const std::array<SegHmmState, 2>& predecessors(SegHmmState state) noexcept;
};

}  // namespace dezerezizi
