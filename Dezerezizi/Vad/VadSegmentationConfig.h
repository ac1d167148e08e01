// How voice activity is cut into speech segments.
#pragma once

#include <limits>
#include <optional>

namespace dezerezizi {

struct VadSegmentationConfig {
  double minSpeechDuration = 0.15;  // seconds
  double minSilenceDuration = 0;    // the caller's, 0 or more
  double maxSpeechDuration = std::numeric_limits<double>::infinity();
  double speechPadding = 0.1;
  float silenceThresholdForSplit = 0.3f;
  std::optional<float> negativeThreshold;
  float negativeThresholdOffset = 0.15f;
  double minSilenceAtMaxSpeech = 0.098;
  bool useMaxPossibleSilenceAtMaxSpeech = true;

  explicit VadSegmentationConfig(double minSilence) : minSilenceDuration(minSilence) {}
  bool operator==(const VadSegmentationConfig&) const = default;
};

}  // namespace dezerezizi
