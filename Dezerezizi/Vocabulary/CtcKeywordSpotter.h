// Finds where the terms of a custom vocabulary are spoken in 16 kHz mono
// audio: the CTC model pair turns the audio into per-frame log-probabilities
// (overlapping 15 s windows for long audio, joined frame by frame), and each
// term's tokens are aligned against them. A value: every call reads the
// settings and models and returns a fresh result.
//
//   CtcKeywordSpotter spotter(models, static_cast<std::int64_t>(models.vocabulary.size()));
//   auto result = spotter.spotKeywords(samples, vocabulary);
//   for (const auto& d : result.detections) std::cout << d.term.text() << " at " << d.startTime << "\n";
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <tuple>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyContext.h"
#include "Dezerezizi/Vocabulary/CustomVocabularyTerm.h"

namespace dezerezizi {

struct CtcKeywordSpotter {
  // One row of log-probabilities per frame, one value per class.
  using LogProbMatrix = std::vector<std::vector<float>>;

  struct CtcLogProbResult {
    LogProbMatrix logProbs;
    double frameDuration = 0;  // seconds per frame
    std::int64_t totalFrames = 0;
    // Samples that carried audio rather than padding.
    std::int64_t audioSamplesUsed = 0;
  };

  struct KeywordDetection {
    CustomVocabularyTerm term;
    float score = 0;  // per-token log-probability
    std::int64_t totalFrames = 0;  // of the whole matrix
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;  // one past its last emitting frame
    double startTime = 0;
    double endTime = 0;
  };

  struct SpotKeywordsResult {
    std::vector<KeywordDetection> detections;
    LogProbMatrix logProbs;
    double frameDuration = 0;
    std::int64_t totalFrames = 0;
  };

  CtcKeywordSpotter(CtcModels models, std::int64_t blankId);

  AppLogger logger;
  CtcModels models;
  std::int64_t blankId;
  int sampleRate = 16000;
  int maxModelSamples = 240000;     // the mel model's fixed input (15 s)
  int chunkOverlapSamples = 32000;  // between consecutive windows (2 s)
  bool debugMode = false;
  float temperature = 1.0f;  // logits are divided by it before normalising
  float blankBias = 0.0f;    // taken off the blank's log-probability after

  // The matrix of the audio, then every term of the vocabulary (at least
  // minTermLength characters, with token ids) found in it: threshold -15
  // without `minScore`, else minScore less 1 for every token beyond the
  // third. Model and array errors propagate; settings that give no window
  // fail with ASRError processingFailed.
  SpotKeywordsResult spotKeywords(std::span<const float> audioSamples, const CustomVocabularyContext& customVocabulary,
                                  std::optional<float> minScore = std::nullopt, std::stop_token stop = {}) const;
  // The same over a matrix already made; no model work. The matrix is
  // returned in the result (move it in to spare a copy).
  SpotKeywordsResult spotKeywords(LogProbMatrix logProbs, double frameDuration,
                                  const CustomVocabularyContext& customVocabulary,
                                  std::optional<float> minScore = std::nullopt) const;

  // One window up to maxModelSamples, overlapping windows beyond, one after
  // another; the frames of the padding are cut. Fails with ASRError
  // processingFailed for a model without the expected features or an
  // output of another rank, and for settings that give no window.
  CtcLogProbResult computeLogProbs(std::span<const float> audioSamples, std::stop_token stop = {}) const;

  // The best alignment of the tokens inside frames [from, to): absolute
  // (start, end, per-token score); (lo, lo, -infinity) when nothing fits.
  std::tuple<std::int64_t, std::int64_t, float> scoreWindow(const LogProbMatrix& logProbs,
                                                           std::span<const std::int64_t> keywordTokens,
                                                           std::int64_t from, std::int64_t to) const;

  // Per row: divided by the temperature unless it is 1, log-softmax, then
  // the bias taken off the blank when the blank lies in the row. Empty rows
  // stay empty.
  static LogProbMatrix applyLogSoftmax(const LogProbMatrix& logits, std::int64_t blankId, float temperature,
                                       float blankBias);
  // The same on one row in place.
  static void logSoftmaxRow(std::span<float> row, std::int64_t blankId, float temperature, float blankBias);
  // Rows of a window of `validCount` samples that carry audio, of a window
  // of `frameCount` frames over `maxModelSamples`: ceil(valid / samples per
  // frame), within 1 ... frameCount; all of them for a full window.
  static std::int64_t keptFrames(std::int64_t frameCount, std::int64_t validCount, std::int64_t maxModelSamples);
  // Windows joined: the first `overlapFrames` rows of each later window
  // averaged (in probability) into the last rows so far, the rest appended.
  static LogProbMatrix joinWindows(std::vector<LogProbMatrix> windows, std::int64_t overlapFrames);

 private:
  CtcLogProbResult window(std::span<const float> samples) const;
  void checkSettings() const;
};

}  // namespace dezerezizi
