/*
 * Serves the filler reanalysis by forwarding each request to the engine's analysis classes,
 * converting types at the border. Extractor and Scoring put concrete objects behind the abstract
 * interfaces that callers hold. Models leave the load methods as untyped shared pointers and come
 * back through frameProbabilities and makeSpeechScoring, which cast them to the type the matching
 * load method stored. So a scorer or head has to come from this class, and a FrameScorer's kind
 * has to stay paired with its model. The service class keeps nothing between calls.
 */
#include "TirlowEngine/Preparing/EngineFillerServices.h"

#include "TirlowEngine/Analysis/FillerDetector.h"
#include "TirlowEngine/Analysis/FrameFeatures.h"
#include "TirlowEngine/Analysis/RegionFinder.h"
#include "TirlowEngine/Analysis/SoundFinder.h"
#include "TirlowEngine/Analysis/SpeechScoring.h"
#include "TirlowEngine/Preparing/EngineSteps.h"

namespace tirlow {

namespace {

// Adapter over FrameFeatures::Extractor. The wrapped object is public because frameProbabilities
// takes it out again to hand the detector the concrete type.
class Extractor final : public FrameFeatureExtractor {
 public:
  explicit Extractor(std::int64_t chunkRows) : inner(chunkRows) {}
  void append(std::span<const float> samples) override { inner.append(samples); }
  void computeReadyRows(std::int64_t limit) override { inner.computeReadyRows(limit); }
  void notePeakBytes(std::int64_t extra) override { inner.notePeakBytes(extra); }
  FrameFeatures::Extractor inner;
};

// Adapter over SpeechScoring. It owns the encoder callable and shares the head network, so both
// outlive the call to makeSpeechScoring that supplied them.
class Scoring final : public SpeechScoringState {
 public:
  Scoring(SpeechScoring::Encode encode, std::shared_ptr<FrameNetwork> head, std::int64_t total)
      : inner(std::move(encode), std::move(head), total) {}
  void append(std::span<const float> samples) override { inner.append(samples); }
  void scoreNextWindow() override { inner.scoreNextWindow(); }
  std::int64_t windowStart() const override { return inner.windowStart(); }
  std::int64_t total() const override { return inner.total(); }
  std::vector<float> values() const override { return inner.values(); }
  SpeechScoring inner;
};

}  // namespace

bool EngineFillerServices::isLexiconFiller(const std::string& text, const std::string& language) const {
  return EngineSteps::Aligning::isLexiconFiller(text, language);
}

FrameScorer EngineFillerServices::loadFrameNetwork() const {
  // The model is kept as a pointer to const void. The shared pointer's control block still
  // remembers how to destroy the network, so erasing the type does not affect its release.
  auto network = FrameNetwork::loadBundled();
  return {FrameScorer::Kind::network, network->identifier(), network};
}

// The model stored here is a whole FillerDetector built around the ensemble, not the bare
// ensemble, and frameProbabilities casts to exactly that. The identifier stays empty for this
// kind.
FrameScorer EngineFillerServices::loadTreeEnsemble() const {
  // The detector refuses an ensemble of another width than 61 here already.
  auto detector = std::make_shared<const FillerDetector>(TreeEnsemble::loadBundled());
  return {FrameScorer::Kind::trees, {}, detector};
}

std::unique_ptr<FrameFeatureExtractor> EngineFillerServices::makeExtractor(std::int64_t chunkRows) const {
  return std::make_unique<Extractor>(chunkRows);
}

std::vector<float> EngineFillerServices::frameProbabilities(
    FrameFeatureExtractor& extractor, const std::vector<Word>& words,
    const std::function<void(std::int64_t firstRow, const float* values, std::int64_t count)>& block,
    const FrameScorer& scorer) const {
  // The cast to a reference throws std::bad_cast when the extractor is another implementation than
  // the one makeExtractor returns.
  auto& inner = dynamic_cast<Extractor&>(extractor).inner;
  // Bridges the detector's unsigned count to the signed one of the interface, and lets callers
  // pass an empty function. Whatever the callback throws passes through, which is how a caller can
  // cancel.
  const auto observer = [&](std::int64_t first, const float* rows, std::size_t count) {
    if (block) block(first, rows, static_cast<std::int64_t>(count));
  };
  if (scorer.kind == FrameScorer::Kind::network) {
    // Constness has to be removed first, since a static cast cannot turn a pointer to const void
    // into one to a mutable FrameNetwork. The detector is built for this call only and takes a
    // shared pointer to the network. The cast is unchecked, so the kind tag alone decides that it
    // fits.
    const FillerDetector detector(std::static_pointer_cast<FrameNetwork>(std::const_pointer_cast<void>(scorer.model)));
    return detector.frameProbabilities(inner, words, observer).probabilities;
  }
  // The cast pointer is a temporary that ends with this statement; the reference stays valid
  // because scorer.model still owns the detector during the call.
  const auto& detector = *std::static_pointer_cast<const FillerDetector>(scorer.model);
  return detector.frameProbabilities(inner, words, observer).probabilities;
}

std::optional<FillerSpeechHead> EngineFillerServices::loadSpeechHead(const std::string& language) const {
  auto head = SpeechScoring::loadBundledHead(language);
  if (!head) return std::nullopt;
  // The fields are filled by position. The two weights and the bias are all floats, so swapping
  // them would still compile and would change the fusion unnoticed.
  return FillerSpeechHead{head->network->identifier(), head->networkWeight, head->speechWeight, head->bias,
                          head->network};
}

std::unique_ptr<SpeechScoringState> EngineFillerServices::makeSpeechScoring(const std::filesystem::path& modelsRoot,
                                                                            const FillerSpeechHead& head,
                                                                            std::int64_t total) const {
  auto network = std::static_pointer_cast<FrameNetwork>(std::const_pointer_cast<void>(head.model));
  // The encoder is loaded right here, not at the first window, so a missing or broken pack
  // surfaces as an exception from this call.
  return std::make_unique<Scoring>(EngineSteps::FindingFillers::recogniserEncoder(modelsRoot), std::move(network),
                                   total);
}

std::vector<float> EngineFillerServices::fuse(const std::vector<float>& probabilities, const std::vector<float>& speech,
                                              float networkWeight, float speechWeight, float bias) const {
  return SpeechScoring::fuse(probabilities, speech, networkWeight, speechWeight, bias);
}

std::vector<TimeRange> EngineFillerServices::musicFromSamples(std::span<const float> samples,
                                                              const std::vector<Word>& words) const {
  // Works from raw samples, whereas FindingFillers::find reaches the same finder through columns
  // it gathered while scoring.
  return RegionFinder::music(samples, words);
}

std::vector<TimeRange> EngineFillerServices::soundsFromSamples(std::span<const float> samples,
                                                               const std::vector<Word>& words) const {
  return SoundFinder::find(samples, words);
}

std::vector<TimeRange> EngineFillerServices::hesitationsFromSamples(std::span<const float> samples,
                                                                    const std::vector<Word>& words) const {
  // What the interface calls hesitations are the held sounds of HeldSounds.
  return HeldSounds::find(samples, words);
}

}  // namespace tirlow
