// How voice activity is cut into speech segments, and the thresholds with
// hysteresis that batch segmentation and streaming events share.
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

  // Throws std::invalid_argument naming the field when minSilence is
  // negative or not a number.
  explicit VadSegmentationConfig(double minSilence);

  // The detector's own segmentation settings: 0.75 s of silence ends
  // speech, and speech is split past 14 s.
  static VadSegmentationConfig detectorDefaults();

  // Throws std::invalid_argument naming the first field that breaks its
  // bounds (NaN breaks every bound). The detector checks before using a
  // configuration, since the fields may change after construction.
  void validate() const;

  // The speech threshold: the detector's threshold without an explicit
  // negative threshold, else that plus the offset (at most 1).
  float speechThreshold(float detectorThreshold) const;
  // The end-of-speech threshold for a speech threshold.
  float effectiveNegativeThreshold(float threshold) const;

  bool operator==(const VadSegmentationConfig&) const = default;
};

}  // namespace dezerezizi
