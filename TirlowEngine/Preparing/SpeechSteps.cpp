// The transcribing and aligning steps over the transcriber, the language
// detector, the filler lexicon, the CTC aligner and the boundary refiner.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "TirlowEngine/Analysis/BoundaryRefiner.h"
#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/Analysis/FillerLexicon.h"
#include "TirlowEngine/Analysis/LanguageDetector.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "TirlowEngine/Preparing/EngineSteps.h"

namespace tirlow::EngineSteps {

std::optional<std::string> Transcribing::model() const {
  return Layout{modelsRoot}.installedVersion(Transcriber::packID);
}

std::vector<Word> Transcribing::transcribe(const MixFile& mix, const ProgressSink& progress,
                                           std::stop_token token) const {
  return transcribeForeseeing(mix, progress, {}, token);
}

std::vector<Word> Transcribing::transcribeForeseeing(const MixFile& mix, const ProgressSink& progress,
                                                     const ProgressSink& workAhead, std::stop_token token) const {
  const Transcriber transcriber(modelsRoot, reducedPrecision);
  const auto samples = mix.read();
  if (!progress) return transcriber.transcribe(samples, std::nullopt, {}, token);
  constexpr double share = kTranscriptionWindowsShare;
  // Once per round of windows (or probe stretches) decoded side by side,
  // and at the last: a round's decodes end close together, so that a report
  // for each would show the pace of its first as though the rest were still
  // to come.
  const std::int64_t round = std::max<std::int64_t>(1, transcriber.manager->config().parallelChunkConcurrency());
  std::atomic<std::int64_t> windows{0}, stretches{0};
  const auto windowShare = [&](double f) {
    if (++windows % round == 0 || f >= 1) progress(share * f);
  };
  const auto probeShare = [&](double f) {
    if (f > 0 && (++stretches % round == 0 || f >= 1)) progress(share + (1 - share) * f);
  };
  return transcriber.transcribe(samples, std::nullopt, windowShare, token, probeShare, workAhead);
}

std::optional<std::string> Transcribing::detectLanguage(const std::string& text) const {
  return LanguageDetector::detect(text);
}

std::optional<std::string> Aligning::model(const std::string& language) const {
  try {
    (void)CTCAligner::locatePack(language, modelsRoot);
  } catch (const CTCAlignerError& error) {
    if (error.errorCase() == CTCAlignerError::Case::packNotInstalled) return std::nullopt;
    throw;
  }
  // A code from a stored project must not name a folder outside the root.
  const auto id = CTCAligner::packID(language);
  try {
    validateComponent(id);
  } catch (const ModelManifestError&) {
    return std::nullopt;
  }
  const auto marker = Layout::readMarker(Layout{modelsRoot}.packFolder(id));
  if (!marker) return std::nullopt;
  return marker->version;
}

bool Aligning::isLexiconFiller(const std::string& text, const std::string& language) {
  return !language.empty() && FillerLexicon::isFiller(text, language);
}

std::vector<Word> Aligning::align(const std::vector<Word>& words, const MixFile& mix, const std::string& language,
                                  bool aligned, const ProgressSink& progress, std::stop_token token) const {
  std::vector<Word> marked = words;
  for (auto& word : marked) word.isFillerWord = isLexiconFiller(word.text, language);
  if (!aligned) return marked;
  const auto aligner = CTCAligner::load(CTCAligner::locatePack(language, modelsRoot), reducedPrecision);
  const auto samples = mix.read();
  return aligner.align(marked, samples, progress, token);
}

std::vector<Word> Aligning::refine(const std::vector<Word>& words, const AudioSources& sources,
                                   const ProgressSink& progress, std::stop_token token) const {
  if (words.empty() || sources.empty()) return words;
  double rate = 0;
  for (const auto& source : sources) rate = std::max(rate, source->info().sampleRate);
  if (!(std::isfinite(rate) && rate > 0) || !(rate * 0.005 < std::numeric_limits<std::int32_t>::max())) return words;
  const auto hop = BoundaryRefiner::hop(rate);
  if (!hop) return words;
  // Presence against the recording's own noise floor rather than loudness:
  // in a room's noise a word's quiet onset and tail lie under the noise's
  // loudness but above its floor in the bands they fill.
  std::int64_t total = 0;
  for (const auto& source : sources) total = std::max(total, lengthAtRate(source->info(), rate));
  const double divisor = std::max(static_cast<double>(total), 1.0);
  BoundaryRefiner::PresenceMeter meter(*hop, rate);
  std::int64_t done = 0;
  mixSources(
      sources, rate, kMixBlockFrames,
      [&](std::span<const float> block) {
        meter.add(block);
        done += static_cast<std::int64_t>(block.size());
        if (progress) progress(static_cast<double>(done) / divisor);
      },
      token);
  const auto smoothed = BoundaryRefiner::smooth(meter.levels());
  return BoundaryRefiner::refine(words, smoothed, static_cast<double>(*hop) / rate);
}

}  // namespace tirlow::EngineSteps
