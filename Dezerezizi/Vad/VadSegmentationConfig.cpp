/*
 * Checks segmentation settings and derives the two hysteresis thresholds: the result of
 * speechThreshold is the input of effectiveNegativeThreshold, which uses it only when no negative
 * threshold is set.
 */
#include "Dezerezizi/Vad/VadSegmentationConfig.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace dezerezizi {

namespace {

// Callers pass the condition that must hold, so NaN, which fails every such comparison, throws
// too.
void require(bool holds, const char* field, const char* bound) {
  if (!holds) throw std::invalid_argument(std::string("VadSegmentationConfig.") + field + " must be " + bound);
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSilence) : minSilenceDuration(minSilence) {
  require(minSilence >= 0, "minSilenceDuration", "0 or more");
}

VadSegmentationConfig VadSegmentationConfig::detectorDefaults() {
  VadSegmentationConfig config(0.75);
  config.maxSpeechDuration = 14.0;
  return config;
}

void VadSegmentationConfig::validate() const {
  require(minSpeechDuration >= 0, "minSpeechDuration", "0 or more");
  require(minSilenceDuration >= 0, "minSilenceDuration", "0 or more");
  // Infinity passes, so the default of no maximum is valid.
  require(maxSpeechDuration > 0, "maxSpeechDuration", "more than 0");
  require(speechPadding >= 0, "speechPadding", "0 or more");
  require(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1, "silenceThresholdForSplit",
          "within 0...1");
  require(negativeThresholdOffset >= 0, "negativeThresholdOffset", "0 or more");
  require(minSilenceAtMaxSpeech >= 0, "minSilenceAtMaxSpeech", "0 or more");
  require(!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1), "negativeThreshold",
          "absent or within 0...1");
}

float VadSegmentationConfig::speechThreshold(float detectorThreshold) const {
  if (!negativeThreshold) return detectorThreshold;
  // The detector's threshold plays no part here: 0.5 with offset 0.15 gives 0.65, while 0.95 is
  // capped at 1.
  return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float threshold) const {
  if (negativeThreshold) return *negativeThreshold;
  // The floor keeps the result above zero: 0.5 gives 0.35, but 0.1 gives 0.01, not -0.05.
  return std::max(threshold - negativeThresholdOffset, 0.01f);
}

}  // namespace dezerezizi
