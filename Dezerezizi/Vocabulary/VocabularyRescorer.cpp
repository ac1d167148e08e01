/*
 * Builds a rescorer, scales its boost, and turns its records and enums into text and back. create
 * loads the tokenizer first and hands everything to the constructor, which prepares the normalised
 * forms of all terms before any call can be made. Config::standard supplies process-wide settings,
 * while effectiveCbw goes by whichever config the rescorer was given. The conversions come in
 * pairs, and both halves of a pair must agree on their names.
 */
#include "Dezerezizi/Vocabulary/VocabularyRescorer.h"

#include <cmath>

namespace dezerezizi {

platform::json::Value VocabularyRescorer::RescoringResult::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("originalWord", originalWord)
      .field("originalScore", originalScore)
      .optionalField("replacementWord", replacementWord)
      .optionalField("replacementScore", replacementScore)
      .field("shouldReplace", shouldReplace)
      .field("reason", reason)
      .done();
}

// The keys, and which of them are required or optional, must match toJson, or a written record
// can't be read back.
VocabularyRescorer::RescoringResult VocabularyRescorer::RescoringResult::fromJson(
    const platform::json::Decoder& decoder) {
  RescoringResult result;
  result.originalWord = decoder.required<std::string>("originalWord");
  result.originalScore = decoder.required<float>("originalScore");
  result.replacementWord = decoder.optional<std::string>("replacementWord");
  result.replacementScore = decoder.optional<float>("replacementScore");
  result.shouldReplace = decoder.required<bool>("shouldReplace");
  result.reason = decoder.required<std::string>("reason");
  return result;
}

std::string_view VocabularyRescorer::rawValue(CandidateOrigin origin) {
  switch (origin) {
    case CandidateOrigin::wordCentric: return "wordCentric";
    case CandidateOrigin::termCentricSingleWord: return "termCentricSingleWord";
    case CandidateOrigin::termCentricMultiWord: return "termCentricMultiWord";
    case CandidateOrigin::spotterRescue: return "spotterRescue";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer. The
  // switch has no default, so compilers can warn about an enumerator left out.
  return {};
}

std::string_view VocabularyRescorer::rawValue(LegacyApplicationOutcome outcome) {
  switch (outcome) {
    case LegacyApplicationOutcome::applied: return "applied";
    case LegacyApplicationOutcome::rejectedByComparison: return "rejectedByComparison";
    case LegacyApplicationOutcome::unavailableEvidence: return "unavailableEvidence";
    case LegacyApplicationOutcome::supersededByOverlap: return "supersededByOverlap";
  }
  return {};
}

std::optional<VocabularyRescorer::CandidateOrigin> VocabularyRescorer::candidateOrigin(std::string_view raw) {
  // The comparison goes through rawValue, so the names stand in one place. An enumerator missing
  // from this list would never be found, even by its own name.
  for (const auto origin : {CandidateOrigin::wordCentric, CandidateOrigin::termCentricSingleWord,
                            CandidateOrigin::termCentricMultiWord, CandidateOrigin::spotterRescue}) {
    if (rawValue(origin) == raw) return origin;
  }
  return std::nullopt;
}

std::optional<VocabularyRescorer::LegacyApplicationOutcome> VocabularyRescorer::legacyApplicationOutcome(
    std::string_view raw) {
  for (const auto outcome : {LegacyApplicationOutcome::applied, LegacyApplicationOutcome::rejectedByComparison,
                             LegacyApplicationOutcome::unavailableEvidence,
                             LegacyApplicationOutcome::supersededByOverlap}) {
    if (rawValue(outcome) == raw) return outcome;
  }
  return std::nullopt;
}

const VocabularyRescorer::Config& VocabularyRescorer::Config::standard() {
  // A function-local static: built once under the language's own guard.
  static const Config preset = [] {
    Config c;
    c.useAdaptiveThresholds = true;
    c.referenceTokenCount = 3;
    // value_or supplies the fallback when the reader yields no value. A pivot of 1 keeps the taper
    // off, since effectiveCbw needs at least 2.
    c.shortTermCbwTaperPivot = readEnvironmentInt("HARK_CBW_TAPER_PIVOT").value_or(1);
    c.shortTermCbwTaperExponent = readEnvironmentFloat("HARK_CBW_TAPER_EXP").value_or(2.0f);
    c.spotterRescueMinSimilarity = readEnvironmentFloat("HARK_SPOTTER_MIN_SIM").value_or(0.3f);
    c.spotterRescueMultiWordMinSimilarity = readEnvironmentFloat("HARK_SPOTTER_MIN_SIM_MULTI").value_or(0.5f);
    c.spotterRescueEnabled = readEnvironmentBool("HARK_SPOTTER_RESCUE").value_or(true);
    c.confidentWordBiasGate = true;
    return c;
  }();
  return preset;
}

VocabularyRescorer::VocabularyRescorer(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
                                       std::optional<CtcTokenizer> ctcTokenizer)
    : logger("VocabularyRescorer"),
      spotter(std::move(spotter)),
      vocabulary(std::move(vocabulary)),
      ctcTokenizer(std::move(ctcTokenizer)),
      config(config) {
  // this-> is needed here: the parameter of the same name hides the member and has already been
  // moved from.
  normalizedTermForms = buildNormalizedTermForms(this->vocabulary.terms);
  for (const auto& [key, forms] : normalizedTermForms) {
    for (const auto& form : forms) vocabularyNormalizedSet.insert(form.normalized);
  }
}

VocabularyRescorer VocabularyRescorer::create(CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary,
                                              Config config, std::optional<std::filesystem::path> ctcModelDirectory) {
  const std::filesystem::path folder = ctcModelDirectory ? *ctcModelDirectory : CtcTokenizer::defaultModelDirectory();
  // An error thrown by the load leaves before a rescorer exists, so create never returns one
  // without a tokenizer.
  CtcTokenizer tokenizer = CtcTokenizer::load(folder);
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(tokenizer));
}

float VocabularyRescorer::effectiveCbw(std::int64_t tokenCount, float baseCbw) const {
  if (!config.useAdaptiveThresholds) return baseCbw;
  const std::int64_t pivot = config.shortTermCbwTaperPivot;
  if (pivot >= 2 && tokenCount < pivot) {
    // The count is raised to at least 1, so the share stays above 0 even for a term without
    // tokens. With pivot 4, exponent 2 and base 4.5, two tokens give 0.5 × 0.5 × 4.5 = 1.125.
    const float share = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(pivot);
    return baseCbw * std::pow(share, config.shortTermCbwTaperExponent);
  }
  const std::int64_t reference = config.referenceTokenCount;
  // Longer terms gain 0.3 of the base per doubling: with reference 3 and base 4.5, 6 tokens give
  // 5.85 and 12 give 7.2.
  if (tokenCount > reference) {
    const float ratio = static_cast<float>(tokenCount) / static_cast<float>(reference);
    return baseCbw * (1.0f + 0.3f * std::log2(ratio));
  }
  return baseCbw;
}

}  // namespace dezerezizi
