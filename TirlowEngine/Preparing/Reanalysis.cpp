/*
 * Repeats the filler search on an existing analysis by reading its tracks again, without
 * transcribing anew. The tracks are mixed into one signal held in memory, which feeds the frame
 * scorer, the optional speech head and the searches for music, sounds and hesitations. The models
 * and detectors are reached through the services argument, and the shorter overload supplies the
 * engine's own. The given analysis is left untouched: a changed copy is returned at the end, so an
 * exception yields no partial result.
 */
#include "TirlowEngine/Preparing/Reanalysis.h"

#include <algorithm>
#include <limits>

#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/Preparing/EngineFillerServices.h"
#include "TirlowEngine/Preparing/EngineSteps.h"

namespace tirlow::Reanalysis {

namespace {

// A code from a stored project must not name a resource outside the
// engine's own: a head name that is not a plain component means no head.
bool headNameIsPlain(const std::string& language, bool network) {
  // network is true only for "ru" and "uk", which are plain as they stand.
  if (network || language.empty()) return true;
  try {
    // The whole name is checked, for example "filler-de-speech" for "de".
    validateComponent("filler-" + language + "-speech");
    return true;
  } catch (const ModelManifestError&) {
    return false;
  }
}

}  // namespace

Analysis findFillers(const Analysis& analysis, const std::vector<std::filesystem::path>& tracks,
                     const std::optional<std::filesystem::path>& modelsRoot, const FillerServices& services,
                     std::stop_token token) {
  AudioSources sources;
  for (const auto& track : tracks) sources.push_back(AudioSource::open(track));

  std::int64_t total = 0;
  // The longest track sets the total, which only reserves memory; the mix takes its real length
  // from the blocks.
  for (const auto& source : sources) total = std::max(total, lengthAtRate(source->info(), kMixRate));
  std::vector<float> mix;
  mix.reserve(static_cast<std::size_t>(total));
  mixSources(
      sources, kMixRate, kMixBlockFrames, [&](std::span<const float> block) { mix.insert(mix.end(), block.begin(), block.end()); },
      token);

  const std::string& language = analysis.transcript.language;
  std::vector<Word> words = analysis.transcript.words;
  // Marks are only added: a word already marked stays so even when the lexicon does not know it.
  for (auto& word : words) word.isFillerWord = word.isFillerWord || services.isLexiconFiller(word.text, language);

  const bool network = language == "ru" || language == "uk";
  const FrameScorer scorer = network ? services.loadFrameNetwork() : services.loadTreeEnsemble();

  auto extractor = services.makeExtractor(kExtractorChunkRows);
  for (std::size_t at = 0; at < mix.size(); at += kExtractorPieceSamples) {
    // The last piece may be shorter: 2500 samples in pieces of 1000 would give 1000, 1000 and 500.
    // An empty mix skips the loop.
    const std::size_t n = std::min(kExtractorPieceSamples, mix.size() - at);
    extractor->append(std::span<const float>(mix.data() + at, n));
    extractor->computeReadyRows(std::numeric_limits<std::int64_t>::max());
  }
  extractor->notePeakBytes(0);
  auto probabilities = services.frameProbabilities(*extractor, words, {}, scorer);
  std::optional<std::string> fillerModel;
  if (network) fillerModel = scorer.identifier;

  const auto head = headNameIsPlain(language, network) ? services.loadSpeechHead(language) : std::nullopt;
  if (head && modelsRoot) {
    std::unique_ptr<SpeechScoringState> scoring;
    try {
      scoring = services.makeSpeechScoring(*modelsRoot, *head, static_cast<std::int64_t>(mix.size()));
    } catch (...) {
      // Without the speech encoder the frame scorer's probabilities stand.
    }
    // Only a failure to create the scoring state is tolerated; an exception while scoring or
    // fusing leaves the function.
    if (scoring) {
      scoring->append(mix);
      while (scoring->windowStart() < scoring->total()) scoring->scoreNextWindow();
      probabilities =
          services.fuse(probabilities, scoring->values(), head->networkWeight, head->speechWeight, head->bias);
      // Without the network the name begins with "trees", though fillerModel stays empty when the
      // trees score alone.
      fillerModel = (network ? scorer.identifier : std::string("trees")) + "+" + head->identifier;
    }
  }

  // These three read words, so they must come before it is moved into the result.
  auto music = services.musicFromSamples(mix, words);
  auto sounds = services.soundsFromSamples(mix, words);
  auto hesitations = services.hesitationsFromSamples(mix, words);

  // Starting from a copy keeps every field not assigned below, such as the transcript's language.
  Analysis result = analysis;
  result.transcript.words = std::move(words);
  result.fillerProbabilities = std::move(probabilities);
  result.fillerModel = std::move(fillerModel);
  result.music = std::move(music);
  result.sounds = std::move(sounds);
  result.hesitations = std::move(hesitations);
  return result;
}

Analysis findFillers(const Analysis& analysis, const std::vector<std::filesystem::path>& tracks,
                     const std::optional<std::filesystem::path>& modelsRoot, std::stop_token token) {
  return findFillers(analysis, tracks, modelsRoot, EngineFillerServices(), token);
}

}  // namespace tirlow::Reanalysis
