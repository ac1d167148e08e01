// The constants of vocabulary boosting, its environment tunables and their
// readers. The tunables are read afresh at every access; the presets that
// copy them (VocabularyRescorer::Config::standard and the boosting
// session's engine preset) read them once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dezerezizi {

namespace ContextBiasingConstants {

inline constexpr std::int64_t wildcardTokenId = -1;
inline constexpr std::int64_t defaultBlankId = 1024;
inline constexpr float defaultSpotterMinScore = -15.0f;
inline constexpr float defaultMinCtcScore = -12.0f;
inline constexpr float defaultTemperature = 1.0f;
inline constexpr float defaultBlankBias = 0.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordMinSimilarity = 0.80f;
inline constexpr float stopwordSpanMinSimilarity = 0.85f;
inline constexpr float confidentWordThreshold = 0.99f;
inline constexpr float strongMatchSimilarity = 0.80f;
inline constexpr float minScoreAdvantage = 3.0f;
inline constexpr float spanConfidenceMargin = 0.5f;
inline constexpr double timeTolerance = 0.1;
inline constexpr int smallVocabularyTermCount = 10;
inline constexpr int largeVocabularyTermCount = 100;
inline constexpr int defaultMinTermLength = 3;
inline constexpr float defaultTermWeight = 1.0f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr int minSpanWords = 1;
inline constexpr int maxSpanWords = 4;
inline constexpr int defaultSpanPadding = 0;
inline constexpr int maxCompoundWords = 3;

struct VocabSizeConfig {
  float minSimilarity = 0;
  float cbw = 0;  // the boost weight
  bool operator==(const VocabSizeConfig&) const = default;
};

// 0.50 up to 10 terms, 0.55 up to 100, 0.60 above; the weight 4.5 always.
VocabSizeConfig vocabSizeConfig(std::int64_t termCount);

// HARK_CBW_TAPER_PIVOT, else 1.
std::int64_t shortTermCbwTaperPivot();
// HARK_CBW_TAPER_EXP, else 2.0.
float shortTermCbwTaperExponent();
// HARK_SPOTTER_MIN_SIM, else 0.3.
float spotterRescueMinSimilarity();
// HARK_SPOTTER_MIN_SIM_MULTI, else 0.5.
float spotterRescueMultiWordMinSimilarity();
// HARK_SPOTTER_RESCUE, else true.
bool spotterRescueEnabled();

}  // namespace ContextBiasingConstants

// The process environment's value of `name`: none when absent or not
// accepted. Int: an optional sign and decimal digits within 64 bits. Float:
// the C locale's single-precision form, decimal or hexadecimal, whole text,
// no leading white space. Bool: "1", "true", "yes", "on" and "0", "false",
// "no", "off" in any letter case, nothing trimmed.
std::optional<std::int64_t> readEnvironmentInt(const std::string& name);
std::optional<float> readEnvironmentFloat(const std::string& name);
std::optional<bool> readEnvironmentBool(const std::string& name);

}  // namespace dezerezizi
