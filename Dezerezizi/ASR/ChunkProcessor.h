// The chunked transcription of recordings longer than one 15 s encoder
// input: the recording is cut into overlapping windows (pause-aware where the
// models allow it), the windows are decoded side by side on a pool of
// recogniser workers that share one loaded model set, their tokens are
// joined at the seams without doubling or losing words, and words lost in a
// seam gap are decoded again from the audio around the gap.
//
// Time unit: the encoder frame, 1280 samples (0.08 s); token timestamps are
// frames from the start of the recording.
//
// Threads: the calling thread plans, reads every window's samples, owns the
// free-worker list and the result slots; each window (and each seam-gap
// probe) decodes on a thread of its own on the worker it was lent, one
// window per worker at a time. A failure or a stop request stops every
// running window and waits for it before the error leaves: a transcription
// yields all its tokens or none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/ASR/AsrManager.h"
#include "Dezerezizi/ASR/AsrModelVersion.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "Dezerezizi/Foundation/TokenLanguageFilter.h"

namespace dezerezizi {

struct WindowToken {
  std::int64_t token = 0;
  std::int64_t timestamp = 0;  // encoder frame of the whole recording
  float confidence = 0;
  std::int64_t duration = 0;  // frames
  bool operator==(const WindowToken&) const = default;
};

class ChunkProcessor {
 public:
  static constexpr std::int64_t frameSamples = 1280;
  static constexpr std::int64_t paddedLength = 240000;

  struct ChunkStartDecision {
    std::int64_t start = 0;
    bool useWarmupPrefix = false;
    bool pauseCut = false;
    bool operator==(const ChunkStartDecision&) const = default;
  };

  struct PlannedWindow {
    std::int64_t index = 0;
    std::int64_t start = 0;
    std::int64_t warmupSamples = 0;
    std::int64_t contextSamples = 0;
    std::int64_t chunkEnd = 0;
    std::int64_t audioEnd = 0;
    bool isLastChunk = false;
    bool operator==(const PlannedWindow&) const = default;
  };

  struct WindowFrames {
    std::int64_t decodeStart = 0;
    std::int64_t end = 0;
    bool operator==(const WindowFrames&) const = default;
  };

  struct TaskResult {
    std::int64_t index = 0;
    std::vector<WindowToken> tokens;
    std::int64_t workerIndex = 0;
  };

  struct WindowGeometry {
    std::int64_t chunk = 0;
    std::int64_t step = 0;
    std::int64_t context = 0;
    std::int64_t warmup = 0;
    bool operator==(const WindowGeometry&) const = default;
  };

  // One window task's inputs.
  struct WindowTask {
    std::int64_t decoderLayers = 2;
    std::vector<float> samples;  // [start − max(warm-up, context), audioEnd)
    PlannedWindow window;
    std::optional<float> pauseThreshold;
    std::optional<AsrModelVersion> modelVersion;
    std::optional<Language> language;
    AsrManager* manager = nullptr;
    std::int64_t paddedLength = ChunkProcessor::paddedLength;
    std::int64_t workerIndex = 0;
    // Decoded as the last chunk: the plan's final window, so that a token in
    // its last frames is kept even where the plan does not mark it last.
    bool decodeAsLastChunk = false;
  };
  // The window decode; tests put an instrumented one in its place.
  using WindowDecoder = std::function<TaskResult(WindowTask, std::stop_token)>;
  using ProgressHandler = std::function<void(double)>;

  struct WorkerPool {
    std::vector<AsrManager*> workers;  // entry 0 is the caller's manager
    std::vector<std::unique_ptr<AsrManager>> owned;
  };

  ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, std::int64_t totalSamples, AppLogger logger,
                 double overlapSeconds, std::int64_t melContextSamples, std::int64_t noMelWarmupPrefixFrames);

  const AudioSampleSource& sampleSource() const noexcept { return *sampleSource_; }
  std::int64_t totalSamples() const noexcept { return totalSamples_; }
  const AppLogger& logger() const noexcept { return logger_; }
  double overlapSeconds() const noexcept { return overlapSeconds_; }

  // ---- Driver ----
  // Throws the decoding's errors, the sample source's, platform::Cancelled.
  ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                    const ProgressHandler& progressHandler, std::optional<Language> language,
                    std::stop_token stop = {}, const WindowDecoder& windowDecoder = {}) const;
  std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, std::int64_t size) const;

  // ---- Values shared by the stages ----
  static std::vector<WindowToken> zipWindowTokens(const std::vector<std::int64_t>& ids,
                                                  const std::vector<std::int64_t>& frames,
                                                  const std::vector<float>& confidences,
                                                  const std::vector<std::int64_t>& durations);
  static bool containsWordCharacter(std::string_view text);

  // ---- Window planning ----
  WindowGeometry windowGeometry(bool melContext, std::optional<AsrModelVersion> version) const;
  std::int64_t stepSamples(std::int64_t chunk) const;
  std::vector<ChunkStartDecision> fixedChunkStarts(std::int64_t step) const;
  std::vector<ChunkStartDecision> planChunkStarts(std::int64_t chunk, std::int64_t step, bool warmupInUse,
                                                  bool ladderPresent) const;
  std::vector<PlannedWindow> planWindows(const std::vector<ChunkStartDecision>& decisions, std::int64_t chunk,
                                         std::int64_t step, std::int64_t context, std::int64_t warmup,
                                         bool trimMode, std::int64_t trimmedEnd, bool ladderPresent) const;
  static WindowFrames windowFrames(const PlannedWindow& window);
  std::int64_t trailingSpeechEnd() const;
  float pauseRmsThreshold() const;
  std::vector<float> frameEnergies() const;
  std::optional<std::int64_t> ladderPauseCut(std::int64_t previousCut, std::int64_t chunk,
                                             const std::vector<float>& energies) const;
  bool speechFollows(std::int64_t position) const;
  float meanSquareAround(std::int64_t centre, std::int64_t halfWidth) const;

  // ---- Per-window decode ----
  static TaskResult decodeWindow(WindowTask task, std::stop_token stop);
  static bool endsInPause(std::span<const float> samples, float threshold);

  // ---- Merge and seam de-duplication ----
  static std::optional<std::set<std::int64_t>> wordBoundaryTokenIds(const Vocabulary& vocabulary);
  static std::optional<std::map<std::int64_t, std::int64_t>> caseFoldCanonicalIds(const Vocabulary& vocabulary);
  static std::optional<std::set<std::int64_t>> punctuationOnlyTokenIds(const Vocabulary& vocabulary);
  static bool isPunctuationOnlyText(std::string_view text);
  static bool isWordStartText(std::string_view text);
  std::vector<WindowToken> mergeOverlappingTokens(
      const std::vector<WindowToken>& left, const std::vector<WindowToken>& right,
      const std::optional<std::set<std::int64_t>>& wordBoundaryIds,
      const std::optional<std::map<std::int64_t, std::int64_t>>& caseFoldIds,
      const std::optional<std::set<std::int64_t>>& punctuationIds,
      const std::optional<std::pair<WindowFrames, WindowFrames>>& seamFrames) const;
  static std::vector<WindowToken> enforceMonotonicTimestamps(std::vector<WindowToken> tokens);
  std::vector<WindowToken> removeSeamDuplicates(const std::vector<WindowToken>& tokens,
                                                const Vocabulary& vocabulary) const;

  // ---- Seam-gap repair ----
  // Decodes every placement of its probes on a thread each, at most one per
  // worker at a time; a probe takes the words of its first placement that
  // finds confident ones.
  // `decoder` decodes one placement; absent: the manager's window pass.
  std::vector<WindowToken> repairSeamGaps(std::vector<WindowToken> tokens, const std::vector<AsrManager*>& workers,
                                          std::int64_t decoderLayers, std::int64_t paddedLength,
                                          const std::vector<double>& encoderLadderSeconds,
                                          const std::optional<std::set<std::int64_t>>& wordBoundaryIds,
                                          const Vocabulary& vocabulary, std::optional<Language> language,
                                          double minGapSeconds, float pauseThreshold, std::stop_token stop) const;
  float activeSpeechSeconds(std::int64_t start, std::int64_t end, float threshold) const;
  // The most probes one repair makes over this recording.
  std::int64_t seamGapProbeLimit() const;
  // The probes the repair would make for the gaps `tokens` leave that begin
  // in frames [from, to) (`leading`: the gap before the first token too),
  // and the window decodes they take at most.
  struct SeamGapWork {
    std::int64_t probes = 0;
    std::int64_t decodes = 0;
  };
  SeamGapWork seamGapWork(const std::vector<WindowToken>& tokens, std::int64_t from, std::int64_t to, bool leading,
                          const std::optional<std::set<std::int64_t>>& boundary, const Vocabulary& vocabulary,
                          double minGapSeconds, float pauseThreshold) const;
  // The probes the repair made in this processor's last call.
  std::int64_t seamGapProbeCount() const noexcept { return *probeCount_; }

  // ---- Dual decode ----
  struct DualDecodeProbeSettings {
    std::int64_t maxProbeWindows = 3;
    std::int64_t warmupPrefixFrames = 7;
    float confidenceMargin = 0.001f;
    float maxBRatio = 0.9f;
    float minBRatio = 0.6f;
    float minCRatio = 1.15f;
    float confidenceTolerance = 0.03f;
    float minAgreement = 0.75f;
  };
  struct ArbitrationCounts {
    std::int64_t nA = 0, nB = 0, nC = 0;
    float meanA = 0, meanB = 0, meanC = 0;
    float ratioB = 1, ratioC = 1, agreement = 1;
  };
  // 'A', 'B' or 'C'.
  static char arbitrate(const ArbitrationCounts& counts, const DualDecodeProbeSettings& settings);
  static std::string probeLogLine(const ArbitrationCounts& counts, char choice);
  ASRResult processWithDualDecode(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                  std::int64_t decoderLayers, std::int64_t paddedLength,
                                  std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language,
                                  std::stop_token stop) const;
  struct ArbitrationGeometry {
    std::int64_t readStart = 0;
    std::int64_t end = 0;
    std::int64_t warmup = 0;
    bool isLastChunk = false;
    bool empty = false;
  };
  ArbitrationGeometry arbitrationGeometry(std::int64_t start, std::int64_t warmup, std::int64_t windowSamples,
                                          std::int64_t speechEnd) const;

 private:
  // The transcription of the merged tokens, as the manager words it.
  ASRResult resultOf(AsrManager& manager, const std::vector<WindowToken>& merged,
                     std::chrono::steady_clock::time_point startTime) const;
  std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;
  double meanSquare(std::int64_t begin, std::int64_t end) const;

  std::shared_ptr<const AudioSampleSource> sampleSource_;
  std::int64_t totalSamples_ = 0;
  AppLogger logger_;
  double overlapSeconds_ = 2.0;
  std::int64_t melContextSamples_ = 1280;
  std::int64_t noMelWarmupPrefixFrames_ = 0;
  std::shared_ptr<std::int64_t> probeCount_ = std::make_shared<std::int64_t>(0);
};

}  // namespace dezerezizi
