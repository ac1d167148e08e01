// The greedy token-and-duration decode of one window: the prediction network
// runs once per emitted token, the joint network once per visited frame, the
// predicted duration says how many frames to skip. It carries the decoder
// state between the windows of a stream, keeps tokens in the script of a
// requested language, holds back warm-up tokens and flushes the last tokens
// of a recording in an end-of-input pass.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

#include "Dezerezizi/ASR/ASRConfig.h"
#include "Dezerezizi/ASR/TdtHypothesis.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/ASRConstants.h"
#include "Dezerezizi/Foundation/TokenLanguageFilter.h"

namespace dezerezizi {

struct TdtDecodeArguments {
  platform::ml::MultiArray encoderOutput{platform::ml::Shape{0}, platform::ml::MultiArrayDataType::float32};
  std::int64_t encoderSequenceLength = 0;
  std::int64_t actualFrames = 0;  // frames below min(this, the length) are decoded
  std::int64_t contextFrames = 0;
  bool isLastChunk = true;
  std::optional<bool> finalize;  // the end-of-input pass; none: isLastChunk
  std::int64_t globalFrameOffset = 0;
  std::optional<Language> language;
  const Vocabulary* vocabulary = nullptr;
  std::optional<std::set<std::int64_t>> punctuationTokenIds;
  std::optional<std::int64_t> keepFromFrame;
  std::optional<std::int64_t> startFrame;
};

struct TdtDecoderV3 {
  AppLogger logger;
  ASRConfig config;
  TdtModelInference modelInference;

  static const std::set<std::int64_t>& defaultPunctuationTokenIds();
  static const std::set<std::int64_t>& frenchSuppressedTokenIds();

  // Throws ASRError::processingFailed for bad model outputs, the models'
  // errors unchanged, platform::Cancelled when stopped.
  TdtHypothesis decode(const TdtDecodeArguments& arguments, const platform::ml::Model& decoderModel,
                       const platform::ml::Model& jointModel, TdtDecoderState& state,
                       std::stop_token stop = {});

  static std::int64_t durationForBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins);
  static void applyLanguageFilter(std::int64_t& token, float& confidence,
                                  const std::optional<std::vector<std::int64_t>>& topKIds,
                                  const std::optional<std::vector<float>>& topKLogits,
                                  std::optional<Language> language, const Vocabulary* vocabulary,
                                  std::int64_t blankId);
  static void applyFrenchTokenFilter(std::int64_t& token, float& confidence,
                                     const std::optional<std::vector<std::int64_t>>& topKIds,
                                     const std::optional<std::vector<float>>& topKLogits,
                                     const Vocabulary* vocabulary, std::int64_t blankId);
  static bool isContinuationToken(std::int64_t token, const Vocabulary* vocabulary,
                                  const std::optional<std::set<std::int64_t>>& punctuationTokenIds);
};

}  // namespace dezerezizi
