// Every tunable value of the offline speaker diarizer, grouped by stage, with
// the defaults the application runs with and the validation that runs before
// any work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dezerezizi {

struct OfflineDiarizerConfig {
  struct Segmentation {
    double windowDurationSeconds = 10.0;
    std::int64_t sampleRate = 16000;
    double minDurationOn = 0.0;
    double minDurationOff = 0.0;
    double stepRatio = 0.2;
    float speechOnsetThreshold = 0.5f;
    float speechOffsetThreshold = 0.5f;
    std::int64_t batchSize = 32;

    // windowDurationSeconds × sampleRate truncated (saturating at the ends of
    // the integer range; `validate` rejects such windows).
    std::int64_t windowSamples() const;
    // stepRatio × windowSamples truncated, at least 1.
    std::int64_t stepSamples() const;

    static Segmentation defaults() { return {}; }
    bool operator==(const Segmentation&) const = default;
  };

  struct EmbeddingSkipStrategy {
    enum class Kind { maskSimilarity, none };
    Kind kind = Kind::none;
    float threshold = 0;

    static EmbeddingSkipStrategy maskSimilarity(float threshold) { return {Kind::maskSimilarity, threshold}; }
    static EmbeddingSkipStrategy none() { return {}; }
    bool operator==(const EmbeddingSkipStrategy&) const = default;
  };

  struct Embedding {
    std::int64_t batchSize = 32;
    bool excludeOverlap = true;
    double minSegmentDurationSeconds = 1.0;
    EmbeddingSkipStrategy skipStrategy;
    // Local speakers with too little clean speech to cluster are embedded
    // too (clean frames when they hold minSegmentDurationSeconds, else all
    // their frames) and only given their nearest centroid.
    bool embedShortSpeakers = false;
    // A local speaker holding at least twice this much speech is also
    // embedded in consecutive pieces of about this much, each given its
    // nearest centroid and its frames following it: a window's run that
    // joins two voices (an overlap, a missed change) is not one speaker's.
    // 0 leaves local speakers whole.
    double pieceSeconds = 0;
    // A piece takes another cluster than its whole local speaker's only when
    // it is at least this much nearer to it (cosine similarity).
    double pieceMargin = 0.05;

    static Embedding defaults() { return {}; }
    bool operator==(const Embedding&) const = default;
  };

  struct Clustering {
    double threshold = 0.6;
    double warmStartFa = 0.07;
    double warmStartFb = 0.8;
    std::optional<std::int64_t> minSpeakers;
    std::optional<std::int64_t> maxSpeakers;
    std::optional<std::int64_t> numSpeakers;
    bool constrainedAssignment = true;
    // A room's noise draws the voices' embeddings toward its own spectrum,
    // so that they lie closer together: with speech less than noiseClearDb
    // over the recording's noise floor, the distances the clustering sees
    // are stretched, rising to noiseStretch times at noiseFullDb and below.
    // 1 leaves them as they are.
    double noiseStretch = 1.0;
    double noiseClearDb = 25.0;
    double noiseFullDb = 16.0;
    // A voice whose pitch moves between turns moves its features along
    // directions of its own. In a recording with speech at least
    // noiseClearDb over its noise, two clusters whose mean projections
    // differ by d with d · pitchMetric · d below pitchMergeDistance are one
    // voice and are joined. pitchMetric is row-major n × n over the first n
    // values of the projection; empty joins none so.
    std::vector<double> pitchMetric;
    double pitchMergeDistance = 0.0;
    // A voice moved higher or lower whole (pitch and formants together, as
    // a resampling moves them): in such a clear recording two clusters
    // whose median pitches and long-term spectra agree (within
    // shiftAgreementCents) on a move of under shiftMergeCents, and each of
    // which, moved by it onto the other, lies nearer the other's centroid
    // than its own, the two on average at least shiftMatchShare as near it
    // as the other's own speech, are one voice and are joined. 0 cents
    // joins none so.
    double shiftMergeCents = 0.0;
    double shiftAgreementCents = 75.0;
    double shiftMatchShare = 0.3;

    // The stretch for a recording whose speech stands snrDb over its noise.
    double stretchFor(double snrDb) const;

    static Clustering defaults() { return {}; }
    bool operator==(const Clustering&) const = default;
  };

  struct VBx {
    std::int64_t maxIterations = 20;
    double convergenceTolerance = 0.0001;

    static VBx defaults() { return {}; }
    bool operator==(const VBx&) const = default;
  };

  struct PostProcessing {
    double minGapDurationSeconds = 0.1;
    bool exclusiveSegments = false;
    // A segment shorter than the least a segment must last is still kept
    // when it lasts at least shortTurnSeconds and no other speaker's segment
    // comes within shortTurnClearanceSeconds of it: a short turn between
    // pauses ("Good."), not a moment of one voice against another's speech.
    // 0 drops every short segment.
    double shortTurnSeconds = 0;
    double shortTurnClearanceSeconds = 0.5;

    static PostProcessing defaults() { return {}; }
    bool operator==(const PostProcessing&) const = default;
  };

  struct ZeroVoteReembed {
    bool enabled = false;
    double minDurationSeconds = 0.4;

    static ZeroVoteReembed defaults() { return {}; }
    bool operator==(const ZeroVoteReembed&) const = default;
  };

  struct Export {
    std::optional<std::string> embeddingsPath;

    static Export defaults() { return {}; }
    bool operator==(const Export&) const = default;
  };

  Segmentation segmentation;
  Embedding embedding;
  Clustering clustering;
  VBx vbx;
  PostProcessing postProcessing;
  ZeroVoteReembed zeroVoteReembed;
  // `export` is a keyword here.
  Export export_;
  bool exposeChunkEmbeddings = false;

  static OfflineDiarizerConfig defaults() { return {}; }

  // The flat form for callers that tune only the common values; the rest
  // takes its defaults (speaker bounds absent, constrained assignment on,
  // zero-vote re-embedding off).
  static OfflineDiarizerConfig flat(double windowDuration, std::int64_t sampleRate, double minDurationOn,
                                    double minDurationOff, double stepRatio, float speechOnsetThreshold,
                                    float speechOffsetThreshold, std::int64_t embeddingBatchSize,
                                    bool embeddingExcludeOverlap, double minSegmentDuration,
                                    EmbeddingSkipStrategy embeddingSkipStrategy, double clusteringThreshold,
                                    double warmStartFa, double warmStartFb, std::int64_t maxVBxIterations,
                                    double convergenceTolerance, double minGapDuration, bool exclusiveSegments,
                                    std::optional<std::string> embeddingExportPath);

  // Flat view: each reads and writes one nested field.
  double windowDuration() const { return segmentation.windowDurationSeconds; }
  void setWindowDuration(double v) { segmentation.windowDurationSeconds = v; }
  std::int64_t sampleRate() const { return segmentation.sampleRate; }
  void setSampleRate(std::int64_t v) { segmentation.sampleRate = v; }
  double minDurationOn() const { return segmentation.minDurationOn; }
  void setMinDurationOn(double v) { segmentation.minDurationOn = v; }
  double minDurationOff() const { return segmentation.minDurationOff; }
  void setMinDurationOff(double v) { segmentation.minDurationOff = v; }
  double stepRatio() const { return segmentation.stepRatio; }
  void setStepRatio(double v) { segmentation.stepRatio = v; }
  float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
  void setSpeechOnsetThreshold(float v) { segmentation.speechOnsetThreshold = v; }
  float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
  void setSpeechOffsetThreshold(float v) { segmentation.speechOffsetThreshold = v; }
  std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
  void setEmbeddingBatchSize(std::int64_t v) { embedding.batchSize = v; }
  bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
  void setEmbeddingExcludeOverlap(bool v) { embedding.excludeOverlap = v; }
  double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
  void setMinSegmentDuration(double v) { embedding.minSegmentDurationSeconds = v; }
  EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
  void setEmbeddingSkipStrategy(EmbeddingSkipStrategy v) { embedding.skipStrategy = v; }
  double clusteringThreshold() const { return clustering.threshold; }
  void setClusteringThreshold(double v) { clustering.threshold = v; }
  double warmStartFa() const { return clustering.warmStartFa; }
  void setWarmStartFa(double v) { clustering.warmStartFa = v; }
  double warmStartFb() const { return clustering.warmStartFb; }
  void setWarmStartFb(double v) { clustering.warmStartFb = v; }
  std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
  void setMaxVBxIterations(std::int64_t v) { vbx.maxIterations = v; }
  double convergenceTolerance() const { return vbx.convergenceTolerance; }
  void setConvergenceTolerance(double v) { vbx.convergenceTolerance = v; }
  double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
  void setMinGapDuration(double v) { postProcessing.minGapDurationSeconds = v; }
  bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
  void setExclusiveSegments(bool v) { postProcessing.exclusiveSegments = v; }
  const std::optional<std::string>& embeddingExportPath() const { return export_.embeddingsPath; }
  void setEmbeddingExportPath(std::optional<std::string> v) { export_.embeddingsPath = std::move(v); }

  OfflineDiarizerConfig withSpeakerBounds(std::optional<std::int64_t> minimum, std::optional<std::int64_t> maximum) const;
  OfflineDiarizerConfig withSpeakerCount(std::int64_t count) const;

  // Throws OfflineDiarizationError at the first violated rule.
  void validate() const;

  bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace dezerezizi
