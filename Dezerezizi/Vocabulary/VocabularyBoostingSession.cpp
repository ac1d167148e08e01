/*
 * Prepares a vocabulary once and then runs it over decoded chunks. `create` fills in missing CTC
 * token ids and builds the spotter and rescorer from the same filtered context. `apply` feeds the
 * spotter's log probabilities, with words built from the token timings, to one of two rescoring
 * passes, and then adds the detected terms. A result can therefore come back with unchanged text,
 * when terms were heard but nothing was replaced.
 */
#include "Dezerezizi/Vocabulary/VocabularyBoostingSession.h"

#include <algorithm>
#include <exception>
#include <set>

#include "Dezerezizi/ASR/ASRResult.h"
#include "Dezerezizi/Vocabulary/CtcTokenizer.h"
#include "platform/foundation/Ordering/TotalOrder.h"

namespace dezerezizi {

const VocabularyRescorer::Config& VocabularyBoostingSession::engineDefaultRescorerConfig() {
  // A local static is initialised once, even under concurrent first calls, so later changes to the
  // environment have no effect.
  static const VocabularyRescorer::Config preset = [] {
    VocabularyRescorer::Config c;
    c.useAdaptiveThresholds = true;
    c.referenceTokenCount = 3;
    c.shortTermCbwTaperPivot = readEnvironmentInt("HARK_CBW_TAPER_PIVOT").value_or(1);
    c.shortTermCbwTaperExponent = readEnvironmentFloat("HARK_CBW_TAPER_EXP").value_or(2.0f);
    c.spotterRescueMinSimilarity = 0.3f;
    c.spotterRescueMultiWordMinSimilarity = 0.5f;
    c.spotterRescueEnabled = readEnvironmentBool("HARK_SPOTTER_RESCUE").value_or(true);
    c.confidentWordBiasGate = false;
    return c;
  }();
  return preset;
}

VocabularyBoostingSession VocabularyBoostingSession::create(const CustomVocabularyContext& vocabulary,
                                                            const CtcModels& ctcModels,
                                                            std::optional<VocabularyRescorer::Config> config,
                                                            Thresholds thresholds) {
  AppLogger logger("VocabBoosting");
  const std::filesystem::path folder =
      ctcModels.directory ? *ctcModels.directory : CtcModels::defaultCacheDirectory(ctcModels.variant);

  std::vector<CustomVocabularyTerm> terms;
  // One term without ids is enough to load the tokenizer, and an empty id list counts as missing.
  // When the terms all have ids, the tokenizer is never loaded.
  const bool needsTokens = std::any_of(vocabulary.terms.begin(), vocabulary.terms.end(), [](const auto& term) {
    return !term.ctcTokenIds() || term.ctcTokenIds()->empty();
  });
  if (needsTokens) {
    const CtcTokenizer tokenizer = CtcTokenizer::load(folder);
    std::size_t tokenised = 0;
    std::vector<std::string> dropped;
    for (const auto& term : vocabulary.terms) {
      if (term.ctcTokenIds() && !term.ctcTokenIds()->empty()) {
        terms.push_back(term);
        continue;
      }
      auto ids = tokenizer.encode(term.text());
      if (ids.empty()) {
        dropped.push_back(term.text());
        continue;
      }
      // Rebuilt with the new CTC ids and its other properties carried over; the order of the terms
      // is kept.
      terms.emplace_back(term.text(), term.weight(), term.aliases(), term.tokenIds(), std::move(ids),
                         term.minSimilarity());
      ++tokenised;
    }
    logger.info("Tokenized " + std::to_string(tokenised) + " vocabulary term(s) with the CTC tokenizer");
    for (const auto& text : dropped) logger.warning("Vocabulary term '" + text + "' produced no CTC tokens; dropped");
  } else {
    terms = vocabulary.terms;
  }
  // Only a warning: the session is still built.
  if (terms.empty()) logger.warning("Vocabulary boosting configured with no usable terms; rescoring will be a no-op");

  CustomVocabularyContext context = vocabulary;
  context.terms = std::move(terms);
  CtcKeywordSpotter spotter(ctcModels, static_cast<std::int64_t>(ctcModels.vocabulary.size()));
  // Sized by the terms that remain: of twelve with two dropped, ten count.
  const auto sizeConfig = ContextBiasingConstants::vocabSizeConfig(static_cast<std::int64_t>(context.terms.size()));
  // Without a config this falls back to the standard one, not to engineDefaultRescorerConfig;
  // callers wanting that preset must pass it.
  VocabularyRescorer rescorer =
      VocabularyRescorer::create(spotter, context, config ? *config : VocabularyRescorer::Config::standard(), folder);
  // The moves come last because the spotter and context are needed to build the rescorer.
  return VocabularyBoostingSession{std::move(logger), std::move(context), thresholds, std::move(spotter),
                                   std::move(rescorer), sizeConfig};
}

// Takes the detections by value, so sorting leaves the caller's list alone. The sort is stable, so
// detections with equal start times keep their order.
std::vector<std::string> VocabularyBoostingSession::detectedTermTexts(
    std::vector<CtcKeywordSpotter::KeywordDetection> detections, float minScore) {
  std::stable_sort(detections.begin(), detections.end(), [](const auto& a, const auto& b) {
    return platform::lessNanLast(a.startTime, b.startTime);
  });
  std::vector<std::string> detected;
  std::set<std::string> seen;
  for (const auto& detection : detections) {
    // Written as a negated comparison so that a NaN score is dropped too.
    if (!(detection.score >= minScore)) continue;
    // Recorded only after the score test, so a weak early detection does not use up the term: with
    // a minimum of -6.5, "Foo" at -8 followed by "foo" at -5 gives "foo".
    if (seen.insert(detection.term.textLowercased()).second) detected.push_back(detection.term.text());
  }
  return detected;
}

float VocabularyBoostingSession::effectiveMinSimilarity() const {
  // The vocabulary's own minimum is a floor: with 0.5 there, a threshold of 0.4 still gives 0.5
  // and one of 0.7 gives 0.7. The size-based default counts only when no threshold is set.
  return std::max(vocabulary.minSimilarity, thresholds.minSimilarity.value_or(vocabSizeConfig.minSimilarity));
}

bool VocabularyBoostingSession::hasLexicalCandidates(const std::string& text,
                                                     const std::vector<TokenTiming>& tokenTimings) const {
  // Uses the same minimum as `apply`, so the two judge by one limit.
  return rescorer.hasLexicalCandidates(text, tokenTimings, effectiveMinSimilarity());
}

std::optional<VocabularyRescorer::RescoreOutput> VocabularyBoostingSession::apply(
    const std::string& text, const std::vector<TokenTiming>& tokenTimings, std::span<const float> audioSamples) const {
  if (tokenTimings.empty() || audioSamples.empty()) return std::nullopt;
  CtcKeywordSpotter::SpotKeywordsResult spotted;
  try {
    spotted = spotter.spotKeywords(audioSamples, vocabulary);
  } catch (const std::exception& error) {
    logger.warning(std::string("Vocabulary rescoring failed: ") + error.what());
    return std::nullopt;
  }
  // Rescoring needs the log probabilities, so nothing is returned here even if the spotter listed
  // detections.
  if (spotted.logProbs.empty()) {
    logger.debug("Vocabulary rescoring skipped: no log probs from CTC");
    return std::nullopt;
  }
  // Unlike the minimum similarity, a given `cbw` replaces the size-based default outright.
  const float cbw = thresholds.cbw.value_or(vocabSizeConfig.cbw);
  const float minSimilarity = effectiveMinSimilarity();
  const auto words = VocabularyRescorer::buildWordTimings(tokenTimings);
  VocabularyRescorer::RescoreOutput output =
      rescorer.useBKTree
          ? rescorer.rescoreWordCentric(text, words, spotted.logProbs, nullptr, nullptr, spotted.frameDuration, cbw,
                                        thresholds.marginSeconds, minSimilarity)
          : rescorer.rescoreTermCentric(text, words, spotted.logProbs, nullptr, nullptr, spotted.frameDuration, cbw,
                                        thresholds.marginSeconds, minSimilarity);

  // Moves the detections out of `spotted`, so they must not be read from it afterwards.
  std::vector<std::string> detected = detectedTermTexts(std::move(spotted.detections), thresholds.detectionMinScore);

  if (output.wasModified) {
    logger.info("Vocabulary rescoring applied " + std::to_string(output.replacements.size()) + " replacement(s)");
    for (const auto& r : output.replacements) {
      if (r.shouldReplace) logger.debug("  '" + r.originalWord + "' \u2192 '" + r.replacementWord.value_or("") + "'");
    }
    output.detectedTerms = std::move(detected);
    return output;
  }
  if (!detected.empty()) {
    // No word changed, but terms were heard: the original text goes back with wasModified false,
    // so callers should check that flag rather than the mere presence of a result.
    return VocabularyRescorer::RescoreOutput{text, output.replacements, false, std::move(detected)};
  }
  return std::nullopt;
}

}  // namespace dezerezizi
