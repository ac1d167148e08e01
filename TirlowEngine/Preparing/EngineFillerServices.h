// The filler reanalysis's services as speech analysis provides them: the
// engine's lexicon, scorers, speech heads and finders.
#pragma once

#include "TirlowEngine/Preparing/FillerServices.h"

namespace tirlow {

// Has no fields and only const methods. Whatever a load method returns belongs to the caller,
// whose shared pointer keeps the model alive between the load and its use.
class EngineFillerServices final : public FillerServices {
 public:
  bool isLexiconFiller(const std::string& text, const std::string& language) const override;
  FrameScorer loadFrameNetwork() const override;
  FrameScorer loadTreeEnsemble() const override;
  // The only source of extractors that frameProbabilities accepts.
  std::unique_ptr<FrameFeatureExtractor> makeExtractor(std::int64_t chunkRows) const override;
  // Consumes rows from an extractor already fed with samples; the scorer must be an unchanged
  // result of one of the two load methods.
  std::vector<float> frameProbabilities(
      FrameFeatureExtractor& extractor, const std::vector<Word>& words,
      const std::function<void(std::int64_t firstRow, const float* values, std::int64_t count)>& block,
      const FrameScorer& scorer) const override;
  std::optional<FillerSpeechHead> loadSpeechHead(const std::string& language) const override;
  // The head must carry the model that loadSpeechHead put in it, because it is cast back without a
  // check.
  std::unique_ptr<SpeechScoringState> makeSpeechScoring(const std::filesystem::path& modelsRoot,
                                                        const FillerSpeechHead& head, std::int64_t total) const override;
  // Takes the weights separately, so a caller passes on those of its FillerSpeechHead.
  std::vector<float> fuse(const std::vector<float>& probabilities, const std::vector<float>& speech,
                          float networkWeight, float speechWeight, float bias) const override;
  std::vector<TimeRange> musicFromSamples(std::span<const float> samples, const std::vector<Word>& words) const override;
  std::vector<TimeRange> soundsFromSamples(std::span<const float> samples,
                                           const std::vector<Word>& words) const override;
  std::vector<TimeRange> hesitationsFromSamples(std::span<const float> samples,
                                                const std::vector<Word>& words) const override;
};

}  // namespace tirlow
