// Forced alignment of a token sequence through per-frame CTC
// log-probabilities: the single best path, and for each token the first
// and last frame the path spends on it; and the likelihood of the tokens
// over all paths. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tirlow {

struct CTCViterbi {
  CTCViterbi() = delete;

  // Inclusive frame indices in which the path sits on one token.
  struct Span {
    std::int64_t first = -1;
    std::int64_t last = -1;
    bool operator==(const Span&) const = default;
  };

  // `values` is row-major: class c at frame t is values[t * classes + c];
  // more than frames * classes values are ignored. Nothing for invalid
  // input (no frames or classes, no tokens, too few values, a blank or a
  // token outside the classes) or when no path spells the tokens.
  static std::optional<std::vector<Span>> align(std::span<const float> values, std::int64_t frames,
                                                std::int64_t classes, std::span<const std::int64_t> tokens,
                                                std::int64_t blank);

  // The log-likelihood of the tokens over all paths through the frames
  // `values` holds (rows of `classes` values): minus infinity for invalid
  // input or no path.
  static double logLikelihood(std::span<const float> values, std::int64_t classes,
                              std::span<const std::int64_t> tokens, std::int64_t blank);

  // The first frame of each token, from one list of floats per frame; empty
  // when there are no rows, the first row is empty, the rows differ in
  // length, or there is no path.
  static std::vector<std::int64_t> firstFrames(const std::vector<std::vector<float>>& rows,
                                               std::span<const std::int64_t> tokens, std::int64_t blank);
};

}  // namespace tirlow
