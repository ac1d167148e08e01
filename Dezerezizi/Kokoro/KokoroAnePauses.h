// Pauses asked for per punctuation mark: the runs of pause punctuation in a
// phoneme string, their durations fitted to the wanted length after the
// duration model, the added frames made silent in the pitch and N curves
// after the prosody model, and the cut of a too-long piece at the pause
// nearest its middle. No state: every operation works on its arguments.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dezerezizi {

class KokoroAneVocab;

namespace KokoroAnePauses {

// lower ..< upper.
struct Range {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool operator==(const Range&) const = default;
};

struct Span {
  // Positions in the input ids (0 is the leading boundary id).
  Range tokens;
  // Wanted pause length in frames: the largest table value of the run.
  std::int32_t frames = 0;
  // Unicode-scalar offsets in the phoneme string.
  Range scalars;
  bool operator==(const Span&) const = default;
};

// A scalar offset of the phoneme string to the source Character it stands for.
using SourceCharacters = std::unordered_map<std::int64_t, std::string>;
// A Character to its pause in frames.
using PauseTable = std::unordered_map<std::string, std::int32_t>;

// The runs of pause characters (whitespace inside a run extends it), in
// string order. Only scalars the vocabulary knows make tokens. With source
// characters, only offsets they hold can be pauses, looked up by the source
// Character first.
std::vector<Span> spans(std::string_view phonemes, const KokoroAneVocab& vocab,
                        const SourceCharacters* sourceCharacters, const PauseTable& pauses);

// Fits each run's durations to max(frames, its token count): an excess is
// taken from the run's first tokens (each keeping one frame), a shortfall
// added to its first token. Returns the frames added to lengthened runs,
// without each run's first and last frame. Runs outside the durations are
// skipped.
std::vector<Range> apply(std::span<const Span> spans, std::vector<std::int32_t>& durations);

// Zeroes F0 and sets N to the boundary level over the frame ranges. Throws
// KokoroAneError.unexpectedOutputShape (stage "prosody") unless the
// durations sum to at least 1 and F0 and N are equally long, non-empty
// multiples of that sum; the curves are then unchanged.
void silence(std::vector<float>& f0, std::vector<float>& n, std::span<const Range> ranges,
             std::span<const std::int32_t> durations);

struct Piece {
  std::string text;
  std::optional<SourceCharacters> sourceCharacters;
  bool operator==(const Piece&) const = default;
};
// The string cut at the run end nearest its middle (the earlier on a tie);
// none when no run ends strictly inside it.
std::optional<std::array<Piece, 2>> splitInHalf(std::string_view phonemes, std::span<const Span> spans,
                                                const SourceCharacters* sourceCharacters);

}  // namespace KokoroAnePauses

}  // namespace dezerezizi
