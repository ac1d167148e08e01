/*
 * Turns pause punctuation into pauses of a wanted length. `spans` finds the runs of pause marks
 * and records each one twice, in token positions and in scalar positions. `apply` uses the token
 * positions to rewrite the predicted durations and returns frame ranges for the runs it
 * lengthened; those ranges count frames of the rewritten durations, so `silence` must be given the
 * same vector afterwards. `splitInHalf` uses the scalar positions instead, to cut a phoneme string
 * just after a run.
 */
#include "Dezerezizi/Kokoro/KokoroAnePauses.h"

#include <algorithm>
#include <cstdlib>

#include "Dezerezizi/Kokoro/KokoroAneVocab.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "platform/foundation/Ordering/TotalOrder.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::KokoroAnePauses {

namespace unicode = platform::unicode;

namespace {

std::optional<std::int32_t> pauseFrames(const PauseTable& pauses, const std::string& character) {
  const auto found = pauses.find(character);
  if (found == pauses.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Walks the string once with at most one run open. With "a, b", all four scalars known and a table
// of "," to 10, the comma opens tokens 2..<3 and scalars 1..<2, the space stretches them to 2..<4
// and 1..<3, and "b" closes the run with 10 frames.
std::vector<Span> spans(std::string_view phonemes, const KokoroAneVocab& vocab,
                        const SourceCharacters* sourceCharacters, const PauseTable& pauses) {
  std::vector<Span> out;
  if (pauses.empty()) return out;
  std::int64_t counter = 0, offset = 0;
  std::optional<Span> open;
  std::string character;
  for (std::size_t position = 0; position < phonemes.size(); ++offset) {
    const char32_t scalar = unicode::decodeNext(phonemes, position);
    // A scalar without an id makes no token, so `counter` stays while `offset` still moves on; it
    // neither extends nor closes an open run.
    if (!vocab.scalarId(scalar)) continue;
    ++counter;
    if (unicode::isWhiteSpace(scalar)) {
      if (open) {
        open->tokens.upper = counter + 1;
        open->scalars.upper = offset + 1;
      }
      continue;
    }
    character.clear();
    unicode::appendUtf8(character, scalar);
    std::optional<std::int32_t> pause;
    // With a source map, an offset missing from it leaves `pause` empty and so ends an open run,
    // even if the phoneme character itself is in the table.
    if (sourceCharacters != nullptr) {
      if (const auto source = sourceCharacters->find(offset); source != sourceCharacters->end()) {
        pause = pauseFrames(pauses, source->second);
        if (!pause) pause = pauseFrames(pauses, character);
      }
    } else {
      pause = pauseFrames(pauses, character);
    }
    if (pause) {
      if (open) {
        open->tokens.upper = counter + 1;
        open->scalars.upper = offset + 1;
        open->frames = std::max(open->frames, *pause);
      } else {
        // `counter` was already raised for this scalar, so the first token is 1, after the
        // boundary id at 0. A negative table value counts as 0 frames.
        open = Span{{counter, counter + 1}, std::max<std::int32_t>(*pause, 0), {offset, offset + 1}};
      }
    } else if (open) {
      out.push_back(*open);
      open.reset();
    }
  }
  if (open) out.push_back(*open);
  return out;
}

std::vector<Range> apply(std::span<const Span> spans, std::vector<std::int32_t>& durations) {
  std::vector<Range> recorded;
  const auto count = static_cast<std::int64_t>(durations.size());
  for (const Span& span : spans) {
    const std::int64_t lo = span.tokens.lower, hi = span.tokens.upper;
    if (lo == hi || hi > count || lo < 0 || lo > hi) continue;
    std::int64_t sum = 0;
    for (std::int64_t i = lo; i < hi; ++i) sum += durations[static_cast<std::size_t>(i)];
    // Each token of the run is to keep at least one frame, so a wanted length below the token
    // count is raised to it.
    const std::int64_t target = std::max<std::int64_t>(span.frames, hi - lo);
    if (sum >= target) {
      std::int64_t excess = sum - target;
      // Durations 5, 4, 3 with a target of 6 have an excess of 6: the first token gives 4, the
      // second 2, leaving 1, 2, 3. A token at 1 or 0 gives nothing.
      for (std::int64_t i = lo; i < hi && excess > 0; ++i) {
        auto& duration = durations[static_cast<std::size_t>(i)];
        const std::int64_t give = std::min<std::int64_t>(excess, std::max<std::int64_t>(duration - 1, 0));
        duration = static_cast<std::int32_t>(duration - give);
        excess -= give;
      }
    } else {
      auto& first = durations[static_cast<std::size_t>(lo)];
      first = static_cast<std::int32_t>(first + (target - sum));
      recorded.push_back({lo, hi});
    }
  }
  std::vector<Range> frames;
  if (recorded.empty()) return frames;
  // Offsets are summed only after every run is fitted, because a change to one run shifts the
  // frames of all later ones. Durations 1, 3, 2, 4 with tokens 1..<3 wanted at 10 become 1, 8, 2,
  // 4; the run covers frames 1..<11 and 2..<10 is returned.
  std::vector<std::int64_t> offsets(durations.size() + 1, 0);
  for (std::size_t i = 0; i < durations.size(); ++i) offsets[i + 1] = offsets[i] + durations[i];
  for (const Range& run : recorded) {
    const std::int64_t start = offsets[static_cast<std::size_t>(run.lower)] + 1;
    const std::int64_t end = offsets[static_cast<std::size_t>(run.upper)] - 1;
    if (start < end) frames.push_back({start, end});
  }
  return frames;
}

void silence(std::vector<float>& f0, std::vector<float>& n, std::span<const Range> ranges,
             std::span<const std::int32_t> durations) {
  std::int64_t total = 0;
  for (const std::int32_t duration : durations) total += duration;
  const auto length = static_cast<std::int64_t>(f0.size());
  // The test for `total` comes first so that the remainder never divides by zero; it also proves
  // `durations` non-empty for `front()` and `back()` below.
  if (total < 1 || f0.empty() || f0.size() != n.size() || length % total != 0) {
    throw KokoroAneError::unexpectedOutputShape("prosody", "F0/N at a multiple of " + std::to_string(total) + " frames",
                                                "F0 " + std::to_string(f0.size()) + ", N " + std::to_string(n.size()));
  }
  const std::int64_t f = length / total;
  // The level N holds over the boundary tokens, which are silent.
  const auto take = [&](std::int32_t frames) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t{frames} * f, 0, length));
  };
  const std::size_t head = take(durations.front()), tail = take(durations.back());
  std::vector<float> edges;
  edges.reserve(head + tail);
  edges.insert(edges.end(), n.begin(), n.begin() + static_cast<std::ptrdiff_t>(head));
  edges.insert(edges.end(), n.end() - static_cast<std::ptrdiff_t>(tail), n.end());
  std::sort(edges.begin(), edges.end(), platform::NanLastLess{});
  // The upper median of the N values over the first and last token, taken before N is overwritten.
  // Durations 2, 5, 1 with 16 values give `f` = 2, so 4 + 2 values are sorted and the one at index
  // 3 is used.
  const float level = edges.empty() ? 0.0f : edges[edges.size() / 2];
  for (const Range& range : ranges) {
    const std::int64_t from = std::max<std::int64_t>(range.lower * f, 0);
    const std::int64_t to = std::min(range.upper * f, length);
    for (std::int64_t k = from; k < to; ++k) {
      f0[static_cast<std::size_t>(k)] = 0.0f;
      n[static_cast<std::size_t>(k)] = level;
    }
  }
}

std::optional<std::array<Piece, 2>> splitInHalf(std::string_view phonemes, std::span<const Span> spans,
                                                const SourceCharacters* sourceCharacters) {
  std::vector<std::size_t> starts;  // byte offset of each scalar
  for (std::size_t position = 0; position < phonemes.size();) {
    starts.push_back(position);
    unicode::decodeNext(phonemes, position);
  }
  const auto count = static_cast<std::int64_t>(starts.size());
  const std::int64_t mid = count / 2;
  std::optional<std::int64_t> cut;
  for (const Span& span : spans) {
    const std::int64_t candidate = span.scalars.upper;
    if (candidate < 1 || candidate >= count) continue;
    // The strict comparison keeps the first of two equally near ends: with 10 scalars and runs
    // ending at 3 and 7, the cut is 3.
    if (!cut || std::abs(candidate - mid) < std::abs(*cut - mid)) cut = candidate;
  }
  if (!cut) return std::nullopt;
  const std::size_t byte = starts[static_cast<std::size_t>(*cut)];
  std::array<Piece, 2> pieces{Piece{std::string(phonemes.substr(0, byte)), std::nullopt},
                              Piece{std::string(phonemes.substr(byte)), std::nullopt}};
  if (sourceCharacters != nullptr) {
    pieces[0].sourceCharacters.emplace();
    pieces[1].sourceCharacters.emplace();
    // Offsets in the second piece restart at 0, to match its own text: with a cut at 3, offset 5
    // becomes 2. Entries outside the string are dropped.
    for (const auto& [offset, character] : *sourceCharacters) {
      if (offset >= 0 && offset < *cut) {
        pieces[0].sourceCharacters->emplace(offset, character);
      } else if (offset >= *cut && offset < count) {
        pieces[1].sourceCharacters->emplace(offset - *cut, character);
      }
    }
  }
  return pieces;
}

}  // namespace dezerezizi::KokoroAnePauses
