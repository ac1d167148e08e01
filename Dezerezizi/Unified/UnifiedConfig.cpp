#include "Dezerezizi/Unified/UnifiedConfig.h"

#include <array>

namespace dezerezizi {

namespace {

struct LanguageRow {
  NemotronUnifiedLanguage::Case value;
  std::string_view rawValue;
  std::int64_t promptId;
};

using L = NemotronUnifiedLanguage;
constexpr std::array<LanguageRow, 26> languageRows{{
    {L::autoDetect, "auto", 127}, {L::bg, "bg", 30}, {L::cs, "cs", 22},  {L::da, "da", 25}, {L::de, "de", 9},
    {L::el, "el", 21},            {L::en, "en", 0},  {L::es, "es", 3},   {L::et, "et", 60}, {L::fi, "fi", 26},
    {L::fr, "fr", 8},             {L::hr, "hr", 29}, {L::hu, "hu", 23},  {L::it, "it", 15}, {L::lt, "lt", 31},
    {L::lv, "lv", 61},            {L::mt, "mt", 102}, {L::nl, "nl", 16}, {L::pl, "pl", 17}, {L::pt, "pt", 13},
    {L::ro, "ro", 20},            {L::ru, "ru", 11}, {L::sk, "sk", 28},  {L::sl, "sl", 62}, {L::sv, "sv", 24},
    {L::uk, "uk", 19},
}};

constexpr std::array<NemotronUnifiedLanguage, 26> allUnifiedLanguages{
    L::autoDetect, L::bg, L::cs, L::da, L::de, L::el, L::en, L::es, L::et, L::fi, L::fr, L::hr, L::hu,
    L::it,         L::lt, L::lv, L::mt, L::nl, L::pl, L::pt, L::ro, L::ru, L::sk, L::sl, L::sv, L::uk,
};

}  // namespace

std::optional<NemotronUnifiedLanguage> NemotronUnifiedLanguage::fromRawValue(std::string_view rawValue) noexcept {
  for (const LanguageRow& row : languageRows) {
    if (row.rawValue == rawValue) return NemotronUnifiedLanguage(row.value);
  }
  return std::nullopt;
}

std::span<const NemotronUnifiedLanguage> NemotronUnifiedLanguage::allCases() noexcept { return allUnifiedLanguages; }

std::string_view NemotronUnifiedLanguage::rawValue() const noexcept { return languageRows[value_].rawValue; }

std::int64_t NemotronUnifiedLanguage::promptId() const noexcept { return languageRows[value_].promptId; }

std::string UnifiedModelFamily::displayName() const {
  if (!language_) return "Parakeet Unified 0.6B";
  return "Nemotron Unified ASR 0.6B (" + std::string(language_->rawValue()) + ")";
}

std::string_view UnifiedModelFamily::filePrefix() const noexcept {
  return language_ ? "nemotron_unified" : "parakeet_unified";
}

Repo UnifiedModelFamily::repo() const noexcept { return language_ ? Repo::nemotronUnified : Repo::parakeetUnified; }

std::int64_t UnifiedModelFamily::defaultBlankIdx() const noexcept { return language_ ? 4095 : 1024; }

std::optional<std::int64_t> UnifiedModelFamily::promptId() const noexcept {
  if (!language_) return std::nullopt;
  return language_->promptId();
}

std::string UnifiedModelFamily::encoderFileName(UnifiedEncoderPrecision precision) const {
  return unifiedEncoderFileName(filePrefix(), precision);
}

std::string UnifiedModelFamily::streamingEncoderFileName(std::string_view chunkKey,
                                                         UnifiedEncoderPrecision precision) const {
  return unifiedStreamingEncoderFileName(filePrefix(), chunkKey, precision);
}

std::string UnifiedModelFamily::decoderFileName() const { return unifiedDecoderFileName(filePrefix()); }

std::string UnifiedModelFamily::jointDecisionFileName() const {
  return unifiedJointDecisionFileName(filePrefix());
}

UnifiedConfig UnifiedConfig::make(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                                  std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                                  std::int64_t decoderLayers, std::int64_t decoderHidden,
                                  std::optional<std::int64_t> blankIdx, std::int64_t maxSymbolsPerFrame,
                                  bool seamTimingRealignment, UnifiedModelFamily family) {
  UnifiedConfig config;
  config.family = family;
  config.leftFrames = leftFrames;
  config.chunkFrames = chunkFrames;
  config.rightFrames = rightFrames;
  config.sampleRate = sampleRate;
  config.frameSamples = frameSamples;
  config.melFeatures = melFeatures;
  config.decoderLayers = decoderLayers;
  config.decoderHidden = decoderHidden;
  config.blankIdx = blankIdx.value_or(family.defaultBlankIdx());
  config.maxSymbolsPerFrame = maxSymbolsPerFrame;
  config.seamTimingRealignment = seamTimingRealignment;
  return config;
}

std::string UnifiedConfig::streamingChunkKey() const {
  return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

}  // namespace dezerezizi
