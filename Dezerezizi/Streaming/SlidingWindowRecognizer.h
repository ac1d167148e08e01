// What the sliding-window recogniser asks of the batch recogniser: one
// window decoded against the tokens so far, and the token helpers that turn
// a window's result into text, timings and a confidence. The recogniser
// drives only this interface; AsrManagerRecognizer implements it over a
// loaded AsrManager, and tests put scripted windows behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/AsrManager.h"

namespace dezerezizi {

class SlidingWindowRecognizer {
 public:
  virtual ~SlidingWindowRecognizer() = default;

  // AsrManager::decodeStreamingWindow: the window's tokens, their frames
  // within the window, their confidences, and how many trailing previous
  // tokens they replace. The state is updated in place.
  virtual AsrManager::StreamingWindowResult decodeStreamingWindow(
      const std::vector<float>& samples, TdtDecoderState& state, const std::vector<std::int64_t>& previousIds,
      const std::vector<std::int64_t>& previousFrames, std::int64_t frameOffset, bool isLastChunk,
      std::optional<Language> language, std::size_t stableCount, std::size_t lastWindowTokenStart,
      std::stop_token stop) = 0;
  virtual std::string convertTokenIdsToText(const std::vector<std::int64_t>& ids) const = 0;
  virtual AsrManager::TokenLists removeUnknownTokens(AsrManager::TokenLists lists) const = 0;
  // Called with no durations.
  virtual std::vector<TokenTiming> createTokenTimings(const AsrManager::TokenLists& lists) const = 0;
  virtual float calculateConfidence(std::size_t tokenCount, bool textIsEmpty,
                                    const std::vector<float>& confidences) const = 0;
  virtual std::size_t lastWordBoundaryIndex(const std::vector<std::int64_t>& ids,
                                            const std::vector<std::int64_t>& frames) const = 0;
  virtual std::shared_ptr<const Vocabulary> vocabulary() const = 0;
  virtual std::optional<AsrModelVersion> modelVersion() const = 0;
  // Layers of a fresh decoder state: one for tdtCtc110m models, else two.
  virtual std::int64_t decoderLayerCount() const;
  // Releases the models.
  virtual void cleanup() = 0;
};

class AsrManagerRecognizer : public SlidingWindowRecognizer {
 public:
  explicit AsrManagerRecognizer(std::shared_ptr<AsrManager> manager) : manager_(std::move(manager)) {}

  AsrManager::StreamingWindowResult decodeStreamingWindow(const std::vector<float>& samples, TdtDecoderState& state,
                                                          const std::vector<std::int64_t>& previousIds,
                                                          const std::vector<std::int64_t>& previousFrames,
                                                          std::int64_t frameOffset, bool isLastChunk,
                                                          std::optional<Language> language, std::size_t stableCount,
                                                          std::size_t lastWindowTokenStart,
                                                          std::stop_token stop) override;
  std::string convertTokenIdsToText(const std::vector<std::int64_t>& ids) const override;
  AsrManager::TokenLists removeUnknownTokens(AsrManager::TokenLists lists) const override;
  std::vector<TokenTiming> createTokenTimings(const AsrManager::TokenLists& lists) const override;
  float calculateConfidence(std::size_t tokenCount, bool textIsEmpty,
                            const std::vector<float>& confidences) const override;
  std::size_t lastWordBoundaryIndex(const std::vector<std::int64_t>& ids,
                                    const std::vector<std::int64_t>& frames) const override;
  std::shared_ptr<const Vocabulary> vocabulary() const override;
  std::optional<AsrModelVersion> modelVersion() const override;
  void cleanup() override;

  AsrManager& manager() const noexcept { return *manager_; }

 private:
  std::shared_ptr<AsrManager> manager_;
};

}  // namespace dezerezizi
