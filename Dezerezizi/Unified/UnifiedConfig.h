// What picks a unified transducer model and carries its fixed dimensions:
// the language of the multilingual Nemotron family, the model family with
// its names and repository, and the configuration record of the offline and
// streaming unified recognisers. Plain values, safe to share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/UnifiedEncoderPrecision.h"

namespace dezerezizi {

class NemotronUnifiedLanguage {
 public:
  // In the order of `allCases`; the raw value is the case name.
  enum Case : std::uint8_t {
    autoDetect, bg, cs, da, de, el, en, es, et, fi, fr, hr, hu, it, lt, lv, mt, nl, pl, pt, ro, ru, sk, sl, sv, uk,
  };

  constexpr NemotronUnifiedLanguage(Case value) noexcept : value_(value) {}  // NOLINT: cases convert like enum values

  // Exactly one of the raw values ("auto", "bg", …); none otherwise.
  static std::optional<NemotronUnifiedLanguage> fromRawValue(std::string_view rawValue) noexcept;
  static std::span<const NemotronUnifiedLanguage> allCases() noexcept;

  constexpr Case value() const noexcept { return value_; }
  // "auto" for autoDetect, the case name otherwise.
  std::string_view rawValue() const noexcept;
  // The prompt id that tells the multilingual encoder the language.
  std::int64_t promptId() const noexcept;

  friend constexpr bool operator==(NemotronUnifiedLanguage a, NemotronUnifiedLanguage b) noexcept {
    return a.value_ == b.value_;
  }

 private:
  Case value_;
};

class UnifiedModelFamily {
 public:
  static UnifiedModelFamily nemotronMultilingual(NemotronUnifiedLanguage language) noexcept {
    return UnifiedModelFamily(language);
  }
  static UnifiedModelFamily parakeetEnglish() noexcept { return UnifiedModelFamily(std::nullopt); }

  bool isParakeetEnglish() const noexcept { return !language_; }
  // The language of the multilingual family; none for Parakeet English.
  std::optional<NemotronUnifiedLanguage> language() const noexcept { return language_; }

  // "Parakeet Unified 0.6B" or "Nemotron Unified ASR 0.6B (<language>)".
  std::string displayName() const;
  // "parakeet_unified" or "nemotron_unified".
  std::string_view filePrefix() const noexcept;
  Repo repo() const noexcept;
  // 1024 or 4095.
  std::int64_t defaultBlankIdx() const noexcept;
  std::optional<std::int64_t> promptId() const noexcept;

  std::string encoderFileName(UnifiedEncoderPrecision precision) const;
  std::string streamingEncoderFileName(std::string_view chunkKey, UnifiedEncoderPrecision precision) const;
  std::string decoderFileName() const;
  std::string jointDecisionFileName() const;
  std::string vocabularyFileName() const { return "vocab.json"; }

  friend bool operator==(const UnifiedModelFamily&, const UnifiedModelFamily&) = default;

 private:
  explicit UnifiedModelFamily(std::optional<NemotronUnifiedLanguage> language) noexcept : language_(language) {}
  std::optional<NemotronUnifiedLanguage> language_;
};

struct UnifiedConfig {
  UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
  std::int64_t leftFrames = 0;
  std::int64_t chunkFrames = 0;
  std::int64_t rightFrames = 0;
  std::int64_t sampleRate = 16000;
  std::int64_t frameSamples = 1280;
  std::int64_t melFeatures = 128;
  std::int64_t decoderLayers = 2;
  std::int64_t decoderHidden = 640;
  std::int64_t blankIdx = 1024;
  std::int64_t maxSymbolsPerFrame = 10;
  bool seamTimingRealignment = true;

  // An absent blank id is the family's default.
  static UnifiedConfig make(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                            std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                            std::int64_t decoderLayers, std::int64_t decoderHidden, std::optional<std::int64_t> blankIdx,
                            std::int64_t maxSymbolsPerFrame, bool seamTimingRealignment, UnifiedModelFamily family);

  // "70_13_13".
  std::string streamingChunkKey() const;
  // (left + chunk + right) x frameSamples.
  std::int64_t streamingWindowSamples() const noexcept {
    return (leftFrames + chunkFrames + rightFrames) * frameSamples;
  }
  std::int64_t chunkSamples() const noexcept { return chunkFrames * frameSamples; }
  std::int64_t rightContextSamples() const noexcept { return rightFrames * frameSamples; }
  // (chunk + right) x frameSamples x 1000 / sampleRate, truncated.
  std::int64_t latencyMs() const noexcept {
    return sampleRate > 0 ? (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate : 0;
  }

  bool operator==(const UnifiedConfig&) const = default;
};

}  // namespace dezerezizi
