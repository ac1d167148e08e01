// Time-stamped text segments of one Paraformer utterance: token times where
// a re-run of the CIF integration fires on a 20 ms grid, each span moved
// onto the nearest voiced stretch of a 10 ms energy envelope when there is
// one, and pieces ending in "@@" merged with the next.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct TimestampedSegment {
  double startTime = 0;  // seconds, never negative
  double endTime = 0;
  std::string text;  // never empty
  bool operator==(const TimestampedSegment&) const = default;
};

namespace paraformer {

// Indices whose running sum reaches `threshold`; each firing takes 1.0 off.
std::vector<std::int64_t> cifFirePositions(std::span<const float> weights, float threshold);
// RMS of each whole frame; empty when one frame is not shorter than the samples.
std::vector<float> frameRMS(std::span<const float> samples, int sampleRate, double frameSeconds);
std::vector<float> movingAverage(std::span<const float> values, int window);
// The sorted element at trunc(q * (count - 1)); 0 for no values.
float quantile(std::span<const float> values, float q);

// Never throws: short or silent input gives fewer or fallback spans.
std::vector<TimestampedSegment> buildTimestampedSegments(const platform::ml::MultiArray& logits,
                                                         std::int64_t tokenCount, std::span<const float> alphas,
                                                         std::span<const float> samples,
                                                         const TokenVocabulary& vocabulary);

}  // namespace paraformer
}  // namespace dezerezizi
