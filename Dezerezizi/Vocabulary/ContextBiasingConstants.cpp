/*
 * Picks boosting thresholds by vocabulary size and reads the tunables from the process
 * environment. Each typed reader parses the raw text afresh and gives none for an absent or
 * rejected value alike, so the tunables' `value_or` covers both with one default.
 */
#include "Dezerezizi/Vocabulary/ContextBiasingConstants.h"

#include <cstdlib>
#include <string_view>

#include "Dezerezizi/Foundation/StringUtils.h"

namespace dezerezizi {

namespace {
std::optional<std::string_view> environmentText(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // The view points into the environment's own storage, so readers parse or copy it at once. A
  // variable set to nothing gives an empty view, not none.
  return std::string_view(value);
}
}  // namespace

std::optional<std::int64_t> readEnvironmentInt(const std::string& name) {
  const auto text = environmentText(name);
  if (!text) return std::nullopt;
  return StringUtils::parseSignedDecimal(*text);
}

std::optional<float> readEnvironmentFloat(const std::string& name) {
  const auto text = environmentText(name);
  if (!text) return std::nullopt;
  return StringUtils::parseFloat(*text, true);
}

std::optional<bool> readEnvironmentBool(const std::string& name) {
  const auto text = environmentText(name);
  if (!text) return std::nullopt;
  std::string lowered(*text);
  // Only ASCII letters change, whatever the locale: "On" becomes "on".
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
  if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
  return std::nullopt;
}

namespace ContextBiasingConstants {

VocabSizeConfig vocabSizeConfig(std::int64_t termCount) {
  // The larger bound must be tested first, as 101 terms pass both tests. Exactly 100 falls through
  // to 0.55.
  if (termCount > largeVocabularyTermCount) return {0.60f, 4.5f};
  if (termCount > smallVocabularyTermCount) return {0.55f, 4.5f};
  return {0.50f, 4.5f};
}

std::int64_t shortTermCbwTaperPivot() { return readEnvironmentInt("HARK_CBW_TAPER_PIVOT").value_or(1); }
float shortTermCbwTaperExponent() { return readEnvironmentFloat("HARK_CBW_TAPER_EXP").value_or(2.0f); }
float spotterRescueMinSimilarity() { return readEnvironmentFloat("HARK_SPOTTER_MIN_SIM").value_or(0.3f); }
float spotterRescueMultiWordMinSimilarity() {
  return readEnvironmentFloat("HARK_SPOTTER_MIN_SIM_MULTI").value_or(0.5f);
}
bool spotterRescueEnabled() { return readEnvironmentBool("HARK_SPOTTER_RESCUE").value_or(true); }

}  // namespace ContextBiasingConstants

}  // namespace dezerezizi
