// What a transcription returns: the text, an overall confidence, timings per
// token, and words assembled from tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/RescoringResult.h"
#include "Dezerezizi/Foundation/ASRPerformanceMetrics.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {

struct TokenTiming {
  std::string token;
  std::int64_t tokenId = 0;
  double startTime = 0;  // seconds from the start of the audio
  double endTime = 0;
  float confidence = 0;

  bool operator==(const TokenTiming&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static TokenTiming fromJson(const platform::json::Decoder& decoder);
};

struct WordTiming {
  std::string word;
  double startTime = 0;
  double endTime = 0;

  bool operator==(const WordTiming&) const = default;
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static WordTiming fromJson(const platform::json::Decoder& decoder);

  // Joins word pieces: a piece starting with "▁" or a space opens a word;
  // blank, padding and unknown pieces are skipped.
  static std::vector<WordTiming> fromTokenTimings(const std::vector<TokenTiming>& tokens);
};

struct ASRResult {
  std::string text;
  float confidence = 0;        // 0.1 to 1.0
  double duration = 0;         // seconds of audio
  double processingTime = 0;   // wall-clock seconds
  std::optional<std::vector<TokenTiming>> tokenTimings;
  std::optional<ASRPerformanceMetrics> performanceMetrics;
  std::optional<std::vector<std::string>> ctcDetectedTerms;
  std::optional<std::vector<std::string>> ctcAppliedTerms;
  std::optional<std::vector<RescoringResult>> ctcReplacements;

  bool operator==(const ASRResult&) const = default;

  // duration / processingTime, each in single precision first.
  float rtfx() const noexcept { return static_cast<float>(duration) / static_cast<float>(processingTime); }

  ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detectedTerms,
                          std::optional<std::vector<std::string>> appliedTerms,
                          std::optional<std::vector<RescoringResult>> replacements) const;

  // Unset optional fields are left out, never written as null.
  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static ASRResult fromJson(const platform::json::Decoder& decoder);
};

}  // namespace dezerezizi
