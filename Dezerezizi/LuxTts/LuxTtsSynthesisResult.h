// What every LuxTts synthesis returns: 48 kHz mono samples and the frame and
// re-draw counts of the passes that made them.
#pragma once

#include <vector>

namespace dezerezizi {

struct LuxTtsSynthesisResult {
  static constexpr int outputSampleRate = 48000;

  // Clipped to [-1, 1].
  std::vector<float> samples;
  int sampleRate = outputSampleRate;
  // Feature frames of the (first) prompt.
  int promptFrames = 0;
  // Summed over all spans, as are the two counts below.
  int generatedFrames = 0;
  // promptFrames + generatedFrames.
  int featuresLength = 0;
  int redraws = 0;
  int residualPauses = 0;

  bool operator==(const LuxTtsSynthesisResult&) const = default;
};

}  // namespace dezerezizi
