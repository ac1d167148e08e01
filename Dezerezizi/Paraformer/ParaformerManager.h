// The Paraformer recogniser for one Chinese utterance: preprocessor,
// encoder, CIF weights and integrate-and-fire, one-pass decoder and greedy
// argmax, as text or as time-stamped segments. At most 512 feature frames
// and 128 tokens per call. Calls on one manager run one at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/Paraformer/ParaformerModels.h"
#include "Dezerezizi/Paraformer/ParaformerTimestamps.h"
#include "platform/ml/Arrays/MultiArray.h"

namespace dezerezizi {

class ParaformerManager {
 public:
  explicit ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}
  static ParaformerManager load(ParaformerPrecision precision, ProgressHandler progress = {},
                                std::optional<std::filesystem::path> modelsRoot = std::nullopt);

  std::string transcribe(const std::filesystem::path& audioFile);
  std::string transcribe(std::span<const float> samples);
  std::vector<TimestampedSegment> transcribeWithTimestamps(const std::filesystem::path& audioFile);
  std::vector<TimestampedSegment> transcribeWithTimestamps(std::span<const float> samples);

  std::vector<TimestampedSegment> buildTimestampedSegments(const platform::ml::MultiArray& logits,
                                                           std::int64_t tokenCount, std::span<const float> alphas,
                                                           std::span<const float> samples) const;
  platform::ml::MultiArray runPreprocessor(std::span<const float> samples) const;
  platform::ml::MultiArray runEncoder(const platform::ml::MultiArray& features, std::int64_t frameCount,
                                      std::int64_t paddedFrames) const;
  std::vector<float> runCifAlphas(const platform::ml::MultiArray& encoderOutput, std::int64_t frameCount) const;
  platform::ml::MultiArray runDecoder(const std::vector<std::vector<float>>& encoderFrames, std::int64_t frameCount,
                                      const std::vector<std::vector<float>>& acousticEmbeddings,
                                      std::int64_t tokenCount) const;
  std::string decodeText(const platform::ml::MultiArray& logits, std::int64_t tokenCount) const;

  // Rows of `width` values of the first T frames; throws when the output
  // has fewer than T rows of `width`.
  static std::vector<std::vector<float>> encoderFrames(const platform::ml::MultiArray& encoderOutput,
                                                       std::int64_t frameCount, std::int64_t width);
  struct Integration {
    std::vector<std::vector<float>> embeddings;
    std::vector<std::int64_t> fireFrames;
  };
  static Integration cifIntegrateAndFire(const std::vector<std::vector<float>>& frames, std::span<const float> alphas);

  const ParaformerModels& models() const noexcept { return models_; }

 private:
  struct Decoded {
    std::vector<float> alphas;
    std::optional<platform::ml::MultiArray> logits;  // none: no token fired
    std::int64_t tokenCount = 0;
  };
  Decoded runChain(std::span<const float> samples) const;

  ParaformerModels models_;
  std::mutex mutex_;
};

}  // namespace dezerezizi
