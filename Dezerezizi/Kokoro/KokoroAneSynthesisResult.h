// The result of one Kokoro synthesis, as both pipelines return it, and the
// joining of the results of the pieces of one text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Kokoro/KokoroAneStageTimings.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneConstants.h"

namespace dezerezizi {

struct KokoroAneSynthesisResult {
  // Mono audio as the last model made it: no trimming, no scaling.
  std::vector<float> samples;
  int sampleRate = KokoroAneConstants::sampleRate;
  // Input ids, the two boundary ids included.
  int encoderTokens = 0;
  // Sum of the final predicted durations.
  int acousticFrames = 0;
  std::vector<std::int32_t> inputIds;
  // Frames per input id after clamping and pause fitting.
  std::vector<std::int32_t> predictedDurations;
  // Filled by the manager; the pipelines leave them empty.
  std::optional<std::string> normalizedText;
  std::string phonemes;
  KokoroAneStageTimings timings;
  bool usedFastVocoder = false;

  // Seconds: the sample count over the sample rate.
  double duration() const noexcept;

  // The pieces one after another: arrays concatenated, counts and timings
  // summed, the first piece's sample rate (24000 for none), the fast
  // vocoder only when every piece used it (false for none); text fields
  // left for the manager.
  static KokoroAneSynthesisResult merged(std::span<const KokoroAneSynthesisResult> pieces);

  bool operator==(const KokoroAneSynthesisResult&) const = default;
};

}  // namespace dezerezizi
