/*
 * Derives sample counts and the noise stretch from the diarizer's settings, builds adjusted
 * configurations and checks their values. flat() and the with… methods return new objects and
 * check nothing, so validate() has to run on the final configuration. The sample-count methods
 * saturate on extreme input, while validate() rejects windows that would reach that point. Its
 * range tests are written as negated conditions so that NaN, for which comparisons are false,
 * fails them too.
 */
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerConfig.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"

namespace dezerezizi {


namespace {

// Truncation toward zero that saturates instead of being undefined.
std::int64_t truncatedSamples(double value) {
  // Converting NaN to an integer is undefined, and neither comparison below would catch it.
  if (std::isnan(value)) return 0;
  // The literal is 2^63, one above the largest int64, which a double cannot hold exactly; hence >=
  // rather than >.
  if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// Tells whether truncatedSamples() would convert the value without saturating; the strict bound
// also leaves out −2^63 itself.
bool representable(double value) { return std::isfinite(value) && std::fabs(value) < 9.2233720368547758e18; }

}  // namespace

// With the defaults, 10.0 s × 16000 gives 160000 samples.
std::int64_t OfflineDiarizerConfig::Segmentation::windowSamples() const {
  return truncatedSamples(windowDurationSeconds * static_cast<double>(sampleRate));
}

// Works from the already truncated window: 0.2 × 160000 gives 32000. The floor of 1 keeps a tiny
// ratio from producing a step of 0, with which a window would never advance.
std::int64_t OfflineDiarizerConfig::Segmentation::stepSamples() const {
  const std::int64_t step = truncatedSamples(stepRatio * static_cast<double>(windowSamples()));
  return step < 1 ? 1 : step;
}

OfflineDiarizerConfig OfflineDiarizerConfig::flat(double windowDuration, std::int64_t sampleRate, double minDurationOn,
                                                  double minDurationOff, double stepRatio, float speechOnsetThreshold,
                                                  float speechOffsetThreshold, std::int64_t embeddingBatchSize,
                                                  bool embeddingExcludeOverlap, double minSegmentDuration,
                                                  EmbeddingSkipStrategy embeddingSkipStrategy,
                                                  double clusteringThreshold, double warmStartFa, double warmStartFb,
                                                  std::int64_t maxVBxIterations, double convergenceTolerance,
                                                  double minGapDuration, bool exclusiveSegments,
                                                  std::optional<std::string> embeddingExportPath) {
  OfflineDiarizerConfig c;
  // These brace lists are positional and must follow the field order in the header; swapping two
  // fields of the same type there would still compile. The closing 32 is the segmentation batch
  // size, which this form does not expose.
  c.segmentation = {windowDuration, sampleRate, minDurationOn, minDurationOff, stepRatio,
                    speechOnsetThreshold, speechOffsetThreshold, 32};
  c.embedding = {embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration, embeddingSkipStrategy};
  // Set by name because the optional speaker limits and other fields here keep their defaults.
  c.clustering.threshold = clusteringThreshold;
  c.clustering.warmStartFa = warmStartFa;
  c.clustering.warmStartFb = warmStartFb;
  c.vbx = {maxVBxIterations, convergenceTolerance};
  c.postProcessing = {minGapDuration, exclusiveSegments};
  c.export_.embeddingsPath = std::move(embeddingExportPath);
  return c;
}

// Replaces both bounds, so an absent argument removes the old one. The exact count is cleared
// because SpeakerCountConstraints::resolve lets it override bounds.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakerBounds(std::optional<std::int64_t> minimum,
                                                               std::optional<std::int64_t> maximum) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.minSpeakers = minimum;
  copy.clustering.maxSpeakers = maximum;
  copy.clustering.numSpeakers.reset();
  return copy;
}

// The counterpart of withSpeakerBounds: an exact count leaves no bounds behind. The count is not
// checked here.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakerCount(std::int64_t count) const {
  OfflineDiarizerConfig copy = *this;
  copy.clustering.numSpeakers = count;
  copy.clustering.minSpeakers.reset();
  copy.clustering.maxSpeakers.reset();
  return copy;
}

// Interpolates linearly between 1 at noiseClearDb and noiseStretch at noiseFullDb. With a stretch
// of 1.5 and limits of 25 and 16 dB, 20.5 dB gives a share of 4.5 / 9 = 0.5 and a result of 1.25.
double OfflineDiarizerConfig::Clustering::stretchFor(double snrDb) const {
  // Also guards the division below against a zero or reversed range, since this can be called on
  // settings that were never validated.
  if (!(noiseStretch > 1) || !(noiseClearDb > noiseFullDb)) return 1.0;
  // std::clamp would pass NaN through into the result.
  if (std::isnan(snrDb)) return 1.0;
  const double share = std::clamp((noiseClearDb - snrDb) / (noiseClearDb - noiseFullDb), 0.0, 1.0);
  return 1.0 + (noiseStretch - 1.0) * share;
}

// Checks run in a fixed order, so a configuration with several bad values reports only the first.
// Batch sizes raise invalidBatchSize, everything else invalidConfiguration.
void OfflineDiarizerConfig::validate() const {
  using E = OfflineDiarizationError;
  const auto& s = segmentation;
  // Two unit vectors are at most 2 apart, so a larger cut could separate nothing more.
  if (!(clustering.threshold > 0 && clustering.threshold <= 2))
    throw E::invalidConfiguration("clustering.threshold must be within (0, 2], got " + diarization::decimalText(clustering.threshold));
  if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
    throw E::invalidConfiguration("clustering warm-start Fa/Fb must be positive (Fa=" + diarization::decimalText(clustering.warmStartFa) +
                                  ", Fb=" + diarization::decimalText(clustering.warmStartFb) + ")");
  if (!(clustering.noiseStretch >= 1 && clustering.noiseStretch <= 4))
    throw E::invalidConfiguration("clustering.noiseStretch must be within [1, 4], got " +
                                  diarization::decimalText(clustering.noiseStretch));
  // The strict order keeps the divisor in stretchFor() above zero, and it is enforced even when
  // noiseStretch is 1.
  if (!(std::isfinite(clustering.noiseFullDb) && clustering.noiseClearDb > clustering.noiseFullDb &&
        std::isfinite(clustering.noiseClearDb)))
    throw E::invalidConfiguration("clustering.noiseClearDb must lie above clustering.noiseFullDb (clear=" +
                                  diarization::decimalText(clustering.noiseClearDb) +
                                  ", full=" + diarization::decimalText(clustering.noiseFullDb) + ")");
  const auto& metric = clustering.pitchMetric;
  // Rounding the root keeps a slightly low square root from spoiling a true square. For 8 values
  // the side rounds to 3 and 9 ≠ 8 throws; an empty metric has side 0 and passes.
  const auto side = static_cast<std::size_t>(std::llround(std::sqrt(static_cast<double>(metric.size()))));
  if (side * side != metric.size())
    throw E::invalidConfiguration("clustering.pitchMetric must be a square matrix, got " + std::to_string(metric.size()) +
                                  " values");
  for (double x : metric)
    if (!std::isfinite(x)) throw E::invalidConfiguration("clustering.pitchMetric holds a value that is no number");
  // Zero is allowed and is the default, but infinity needs its own test because it satisfies >= 0.
  if (!(clustering.pitchMergeDistance >= 0 && std::isfinite(clustering.pitchMergeDistance)))
    throw E::invalidConfiguration("clustering.pitchMergeDistance must be finite and >= 0, got " +
                                  diarization::decimalText(clustering.pitchMergeDistance));
  // 1200 cents is one octave. Zero turns this merge off, whereas the agreement tolerance below
  // must stay above zero even then.
  if (!(clustering.shiftMergeCents >= 0 && clustering.shiftMergeCents <= 1200))
    throw E::invalidConfiguration("clustering.shiftMergeCents must be within [0, 1200], got " +
                                  diarization::decimalText(clustering.shiftMergeCents));
  if (!(clustering.shiftAgreementCents > 0 && clustering.shiftAgreementCents <= 1200))
    throw E::invalidConfiguration("clustering.shiftAgreementCents must be within (0, 1200], got " +
                                  diarization::decimalText(clustering.shiftAgreementCents));
  if (!(clustering.shiftMatchShare > 0 && clustering.shiftMatchShare <= 1))
    throw E::invalidConfiguration("clustering.shiftMatchShare must be within (0, 1], got " +
                                  diarization::decimalText(clustering.shiftMatchShare));
  if (!(s.windowDurationSeconds > 0))
    throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                  diarization::decimalText(s.windowDurationSeconds));
  if (!(s.sampleRate >= 1)) throw E::invalidConfiguration("sampleRate must be positive");
  // A ratio above 1 would leave samples between consecutive windows that no window covers.
  if (!(s.stepRatio > 0 && s.stepRatio <= 1))
    throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " + diarization::decimalText(s.stepRatio));
  if (!(s.batchSize >= 1 && s.batchSize <= 32))
    throw E::invalidBatchSize(
        "segmentation.batchSize must be within 1...32 (the segmentation model's batch range), got " +
        std::to_string(s.batchSize));
  if (!(embedding.batchSize >= 1)) throw E::invalidBatchSize("embeddingBatchSize must be > 0");
  if (!(embedding.batchSize <= 32)) throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
  // Unlike the durations that follow, the iteration limit and tolerance may not be zero.
  if (!(vbx.maxIterations >= 1))
    throw E::invalidConfiguration("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
  if (!(vbx.convergenceTolerance > 0)) throw E::invalidConfiguration("convergenceTolerance must be positive");
  if (!(embedding.minSegmentDurationSeconds >= 0))
    throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
  if (!(embedding.pieceSeconds >= 0)) throw E::invalidConfiguration("embedding.pieceSeconds must be >= 0");
  if (!(postProcessing.minGapDurationSeconds >= 0)) throw E::invalidConfiguration("minGapDuration must be >= 0");
  if (!(postProcessing.shortTurnSeconds >= 0))
    throw E::invalidConfiguration("postProcessing.shortTurnSeconds must be >= 0, got " +
                                  diarization::decimalText(postProcessing.shortTurnSeconds));
  if (!(postProcessing.shortTurnClearanceSeconds >= 0))
    throw E::invalidConfiguration("postProcessing.shortTurnClearanceSeconds must be >= 0, got " +
                                  diarization::decimalText(postProcessing.shortTurnClearanceSeconds));
  if (!(zeroVoteReembed.minDurationSeconds >= 0))
    throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                  diarization::decimalText(zeroVoteReembed.minDurationSeconds));
  if (!(s.minDurationOn >= 0)) throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
  if (!(s.minDurationOff >= 0)) throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
  if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1))
    throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " + diarization::decimalText(s.speechOnsetThreshold));
  // The onset has already been checked, so using it as the upper limit also keeps the offset
  // within 1. Equal thresholds pass, as in the defaults of 0.5 and 0.5.
  if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold))
    throw E::invalidConfiguration("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                                  diarization::decimalText(s.speechOffsetThreshold));
  // The derived sample counts must be representable; window lengths beyond
  // that would overflow every later size computation.
  const double window = s.windowDurationSeconds * static_cast<double>(s.sampleRate);
  // Repeats the arithmetic of windowSamples() and stepSamples() in floating point, where overflow
  // can still be seen. An infinite duration passes the positive test above and is stopped here, as
  // is 1e15 s at 16000 Hz, whose 1.6e19 samples exceed 2^63.
  if (!representable(window) || !representable(s.stepRatio * std::trunc(window)))
    throw E::invalidConfiguration("segmentation window of " + diarization::decimalText(window) + " samples is out of range");
}

}  // namespace dezerezizi
