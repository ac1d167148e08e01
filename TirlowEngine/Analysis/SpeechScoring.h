// A second opinion on fillers: the recogniser pack's encoder over 15 s
// windows of the mix, a small head network per 80 ms encoder frame, and the
// blend of its probabilities into the detector's 10 ms ones. Runs only when
// a head ships for the language (none ships now).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "TirlowEngine/Analysis/FrameNetwork.h"
#include "platform/ml/Model/Model.h"

namespace tirlow {

class SpeechEncoder {
 public:
  static constexpr std::int64_t windowSamples = 240000;
  static constexpr std::int64_t keptFrames = 137;
  static constexpr std::int64_t channels = 1024;

  // "Preprocessor.mlmodelc" and "Encoder.mlmodelc" of the installed
  // recogniser pack under the models root (found as the transcriber finds
  // it); its TranscriberError and a load error pass unchanged.
  explicit SpeechEncoder(const std::filesystem::path& root);
  // 137 x 1024 values of the window's frames 25 to 161. Exactly 240000
  // samples; any other count is an AnalysisError.
  std::vector<float> encode(const float* samples, std::int64_t count) const;

 private:
  // From the located revision folder.
  SpeechEncoder(const std::filesystem::path& models, int);

  platform::ml::Model preprocessor_;
  platform::ml::Model encoder_;
};

struct SpeechHead {
  std::shared_ptr<FrameNetwork> network;
  float networkWeight = 0;
  float speechWeight = 0;
  float bias = 0;
};

class SpeechScoring {
 public:
  using Encode = std::function<std::vector<float>(const float* samples, std::int64_t count)>;

  static constexpr std::int64_t frameSamples = 1280;
  static constexpr std::int64_t firstWindowStart = -32000;
  static constexpr std::int64_t windowAdvance = 175360;

  SpeechScoring(Encode encode, std::shared_ptr<FrameNetwork> head, std::int64_t total);

  // Appends samples of the mix and scores every window they complete.
  void append(std::span<const float> samples);
  // After the whole mix: scores the windows left.
  void finish();
  void scoreNextWindow();

  std::int64_t total() const noexcept { return total_; }
  std::int64_t frameCount() const noexcept { return frameCount_; }
  std::int64_t windowStart() const noexcept { return windowStart_; }
  std::int64_t bufferStart() const noexcept { return bufferStart_; }
  std::int64_t bufferLength() const noexcept { return static_cast<std::int64_t>(buffer_.size()); }
  const std::vector<float>& values() const noexcept { return values_; }

  static std::vector<float> fuse(std::span<const float> detector, std::span<const float> speech, float networkWeight,
                                 float speechWeight, float bias);
  static std::string headResourceName(std::string_view language);
  // Nothing when no head ships for the language (or its code cannot name a
  // resource); AnalysisError "speech head: no weights" for a head without
  // usable weights.
  static std::optional<SpeechHead> loadBundledHead(std::string_view language);
  static SpeechHead readHead(std::shared_ptr<FrameNetwork> network);
  static std::vector<std::string> shippedHeadIdentifiers();

 private:
  Encode encode_;
  std::int64_t total_;
  std::int64_t frameCount_;
  std::vector<float> values_;
  HaloScoring halo_;
  std::vector<float> buffer_;
  std::int64_t bufferStart_ = 0;
  std::int64_t windowStart_ = firstWindowStart;
};

}  // namespace tirlow
