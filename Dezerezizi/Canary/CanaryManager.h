// The Canary recogniser: audio of any length to text, transcribed or
// translated by the task prompt. A window of up to 15 s runs the
// preprocessor, the encoder, then a greedy loop of decoder and projection
// steps that feeds the whole token sequence again under a mask at every
// step (no cache). Longer audio is cut into windows 12 s apart whose token
// sequences are joined at their seams, or split at the pauses a
// voice-activity detector finds, each stretch decoded on its own.
//
//   CanaryManager canary = CanaryManager::load(CanaryPrecision::int8, CanaryLanguage::german,
//                                              CanaryLanguage::english, true);
//   std::string english = canary.transcribe(samples);
//
// Calls on one manager run one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Canary/CanaryConfig.h"
#include "Dezerezizi/Canary/CanaryModels.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Vad/VadManager.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

namespace canary {

// Sample indices into a buffer, start inclusive, end exclusive.
struct SpeechRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const SpeechRange&) const = default;
};

// "encoder_embeddings" [1, 188, 1024] (time before hidden, Float32) and
// "encoder_mask" [1, 188] (1 for the encoder length clamped to 1 ... 188
// frames). The encoder output is read through its strides and widened from
// its type; one with fewer than 188 frames or 1024 channels is
// ASRError::processingFailed.
std::pair<platform::ml::MultiArray, platform::ml::MultiArray> makeEncoderInputs(const platform::ml::MultiArray& encoder,
                                                                                std::int64_t encoderLength);
// The linear index of the largest element (the first of equals; NaN never
// wins; 0 when nothing exceeds the most negative finite float).
std::int64_t argmax(const platform::ml::MultiArray& array);
// The tokens so far, then the new ones after the longest run (at least
// minMatch long) that the last `overlap` tokens so far share with the first
// `overlap` new ones; all new ones when there is none.
std::vector<std::int64_t> mergeTokenSequences(const std::vector<std::int64_t>& tokens,
                                              const std::vector<std::int64_t>& next, std::int64_t overlap = 32,
                                              std::int64_t minMatch = 4);
// The windows of the long-audio path over `sampleCount` samples: from 0
// every 192,000 samples, each 240,000 long or up to the end, the last the
// first that reaches the end. One window of everything up to 240,000.
std::vector<SpeechRange> windowRanges(std::int64_t sampleCount);
// Ranges in order joined into groups that span at most maxSamples each;
// empty ranges are skipped. A range that ends before its group starts is
// ASRError::processingFailed.
std::vector<SpeechRange> groupSpeechRanges(const std::vector<SpeechRange>& ranges, std::int64_t maxSamples);

// The manager's logger ("CanaryManager"), shared by the window steps.
const AppLogger& managerLogger();

}  // namespace canary

class CanaryManager {
 public:
  // An empty prompt is ASRError::processingFailed.
  CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt);
  // Throws the prompt's ASRError for a pair that is not a trained task.
  CanaryManager(CanaryModels models, CanaryLanguage source, CanaryLanguage target, bool punctuation);

  // Downloads the models when needed and loads them; English to English
  // with punctuation.
  static CanaryManager load(CanaryPrecision precision, ProgressHandler progress = {},
                            std::optional<std::filesystem::path> modelsRoot = std::nullopt);
  // The same, then the task prompt: a pair that is not a trained task
  // throws only after the download and the load.
  static CanaryManager load(CanaryPrecision precision, CanaryLanguage source, CanaryLanguage target,
                            bool punctuation, ProgressHandler progress = {},
                            std::optional<std::filesystem::path> modelsRoot = std::nullopt);

  // The file converted to 16 kHz mono, then as a buffer.
  std::string transcribe(const std::filesystem::path& audioFile);
  // The whole buffer: one window up to 15 s, windows joined at their seams
  // beyond.
  std::string transcribe(std::span<const float> audio);
  // The speech stretches decoded on their own, their texts joined with
  // single spaces. Segment times that are not finite or too large for a
  // sample index, and segments that end before the group they join starts,
  // are ASRError::processingFailed naming the segment.
  std::string transcribe(std::span<const float> audio, std::span<const VadSegment> segments);
  // Split at the pauses the detector finds with `config`.
  std::string transcribe(std::span<const float> audio, VadManager& vad, const VadSegmentationConfig& config);
  std::string transcribe(const std::filesystem::path& audioFile, VadManager& vad, const VadSegmentationConfig& config);
  // The token ids of the whole buffer: windows of 240,000 samples starting
  // 192,000 apart, joined with mergeTokenSequences.
  std::vector<std::int64_t> decodeChunked(std::span<const float> samples);

  // The window steps. At most 240,000 samples reach the preprocessor (more
  // are cut with a warning).
  std::pair<platform::ml::MultiArray, platform::ml::MultiArray> preprocess(std::span<const float> samples);
  // "encoder" and the encoder length (188 without "encoder_length").
  std::pair<platform::ml::MultiArray, std::int64_t> encode(const platform::ml::MultiArray& processed,
                                                           const platform::ml::MultiArray& processedLength);
  // The generated ids, without the prompt and the end token: at most the
  // decoder's sequence length less the prompt's.
  std::vector<std::int64_t> decode(const platform::ml::MultiArray& encoderEmbeddings,
                                   const platform::ml::MultiArray& encoderMask);
  // The pieces joined, "▁" as a space, "<|...|>" pieces removed, spaces and
  // tabs trimmed.
  std::string detokenize(std::span<const std::int64_t> ids) const;

  const CanaryModels& models() const noexcept { return models_; }
  const std::vector<std::int32_t>& prompt() const noexcept { return prompt_; }
  // The decoder's sequence length: the last extent of its "input_ids"
  // shape, 128 when it states none.
  std::int64_t decoderLength() const;

 private:
  std::vector<std::int64_t> decodeWindow(std::span<const float> samples);

  CanaryModels models_;
  std::vector<std::int32_t> prompt_;
  std::recursive_mutex mutex_;
};

}  // namespace dezerezizi
