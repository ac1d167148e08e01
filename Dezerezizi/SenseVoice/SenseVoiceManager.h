// The SenseVoice recogniser: one preprocessor and one CTC encoder pass over
// a whole recording, greedy decoding, and the language, emotion, event and
// text-normalisation tags the encoder writes before the text, with the
// probabilities of the first three. Calls on one manager run one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/SenseVoice/SenseVoiceModels.h"
#include "Dezerezizi/SenseVoice/SenseVoiceTagScoring.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

struct SenseVoiceTranscription {
  std::string text;                     // without tags
  std::optional<std::string> language;  // bare name of the detected language tag
  std::vector<std::string> tags;        // bare names in order of appearance
  SenseVoiceTagScores scores;

  std::optional<SenseVoiceTagScore> topEmotion() const;
  std::optional<SenseVoiceTagScore> topEvent() const;
  bool operator==(const SenseVoiceTranscription&) const = default;
};

class SenseVoiceManager {
 public:
  static const std::vector<std::string>& knownLanguageTags();

  SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm);
  static SenseVoiceManager load(SenseVoiceEncoderPrecision precision, ProgressHandler progress = {},
                                std::optional<std::filesystem::path> modelsRoot = std::nullopt);

  // Converted to 16 kHz mono first; the converter's errors pass unchanged.
  std::string transcribe(const std::filesystem::path& audioFile);
  std::string transcribe(std::span<const float> samples);
  SenseVoiceTranscription transcribeDetailed(std::span<const float> samples);

  platform::ml::MultiArray computeFeatures(std::span<const float> samples) const;
  // The logits and the number of valid output frames (T + 4).
  std::pair<platform::ml::MultiArray, std::int64_t> runEncoder(const platform::ml::MultiArray& features) const;
  std::string greedyDecode(const platform::ml::MultiArray& logits, std::int64_t validFrames) const;

  const std::vector<std::int64_t>& encoderFrameCounts() const noexcept { return encoderFrameCounts_; }
  const SenseVoiceTagScoring::Candidates& tagCandidates() const noexcept { return tagCandidates_; }

  // Tags and text of a raw decode, as transcribeDetailed takes them apart.
  static SenseVoiceTranscription splitTags(const std::string& raw);
  // Kept ids: no blank, no repeat of the previous frame's id.
  static std::vector<std::int64_t> collapse(const std::vector<std::int64_t>& ids);

 private:
  SenseVoiceModels models_;
  std::int32_t language_;
  std::int32_t textNorm_;
  SenseVoiceTagScoring::Candidates tagCandidates_;
  std::vector<std::int64_t> encoderFrameCounts_;
  std::mutex mutex_;
};

}  // namespace dezerezizi
