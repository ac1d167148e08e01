// What the filler reanalysis uses of speech analysis: the filler lexicon
// test, the two frame scorers and their features, the speech heads with the
// speech encoder, and the finders of music, sounds and held sounds. Speech
// analysis implements it; until then tests stand in for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "TirlowEngine/Model/TimeRange.h"
#include "TirlowEngine/Model/Word.h"

namespace tirlow {

// The frame network "filler-ruuk" or the tree ensemble "filler-model.json".
struct FrameScorer {
  enum class Kind { network, trees };
  Kind kind = Kind::trees;
  std::string identifier;  // the network's identifier; unused for the trees
  std::shared_ptr<const void> model;
};

// Streaming 61-value feature rows, one per 160 samples of 16 kHz audio.
class FrameFeatureExtractor {
 public:
  virtual ~FrameFeatureExtractor() = default;
  virtual void append(std::span<const float> samples) = 0;
  // Computes every row whose frame is fully buffered, up to `limit` rows.
  virtual void computeReadyRows(std::int64_t limit) = 0;
  virtual void notePeakBytes(std::int64_t extra) = 0;
};

// A speech head with its fusion weights, as the reanalysis sees it.
struct FillerSpeechHead {
  std::string identifier;
  float networkWeight = 1;
  float speechWeight = 1;
  float bias = 0;
  std::shared_ptr<const void> model;
};

// Speech scoring over 240000-sample windows of the recording.
class SpeechScoringState {
 public:
  virtual ~SpeechScoringState() = default;
  virtual void append(std::span<const float> samples) = 0;
  // Scores the next window (zero-padded past the end). Throws prediction
  // errors.
  virtual void scoreNextWindow() = 0;
  virtual std::int64_t windowStart() const = 0;
  virtual std::int64_t total() const = 0;
  // One speech value per 10 ms frame scored so far.
  virtual std::vector<float> values() const = 0;
};

class FillerServices {
 public:
  virtual ~FillerServices() = default;

  // Whether the lexicon of the language's key holds the word as a filler.
  virtual bool isLexiconFiller(const std::string& text, const std::string& language) const = 0;
  // The scorers among the engine's resources. Throw load errors.
  virtual FrameScorer loadFrameNetwork() const = 0;
  virtual FrameScorer loadTreeEnsemble() const = 0;
  virtual std::unique_ptr<FrameFeatureExtractor> makeExtractor(std::int64_t chunkRows) const = 0;
  // One filler probability per 10 ms frame. `block` is called before each
  // block is scored and may throw (cancellation).
  virtual std::vector<float> frameProbabilities(
      FrameFeatureExtractor& extractor, const std::vector<Word>& words,
      const std::function<void(std::int64_t firstRow, const float* values, std::int64_t count)>& block,
      const FrameScorer& scorer) const = 0;
  // The speech head of a language; nullopt for an empty code or none in
  // the resources. Throws when a present head cannot be loaded.
  virtual std::optional<FillerSpeechHead> loadSpeechHead(const std::string& language) const = 0;
  // A scoring state over the recogniser pack's speech encoder. Throws when
  // the encoder cannot be loaded.
  virtual std::unique_ptr<SpeechScoringState> makeSpeechScoring(const std::filesystem::path& modelsRoot,
                                                                const FillerSpeechHead& head, std::int64_t total) const = 0;
  virtual std::vector<float> fuse(const std::vector<float>& probabilities, const std::vector<float>& speech,
                                  float networkWeight, float speechWeight, float bias) const = 0;
  virtual std::vector<TimeRange> musicFromSamples(std::span<const float> samples,
                                                  const std::vector<Word>& words) const = 0;
  virtual std::vector<TimeRange> soundsFromSamples(std::span<const float> samples,
                                                   const std::vector<Word>& words) const = 0;
  virtual std::vector<TimeRange> hesitationsFromSamples(std::span<const float> samples,
                                                        const std::vector<Word>& words) const = 0;
};

}  // namespace tirlow
