// The batch recogniser's settings.
#pragma once

#include <cstdint>
#include <optional>

#include "Dezerezizi/ASR/TdtConfig.h"
#include "Dezerezizi/Foundation/AudioConverter.h"

namespace dezerezizi {

class ASRConfig {
 public:
  // Stores every value as given, except that a chunk concurrency below 2
  // becomes 1 and a seam-gap minimum below 0.5 s becomes 0.5 s.
  ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
            std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
            std::optional<bool> melChunkContextOverride, bool dualDecodeArbitration, bool seamGapRepair,
            double seamGapRepairMinGapSeconds, bool seamTimingRealignment,
            AudioConverter::ResamplerQuality resamplerQuality);

  // The process-wide default, built once; a copy.
  static ASRConfig defaultConfig();
  // A copy whose decoder blank id is 1024 (1024-token vocabularies); the
  // same value when it already is.
  static ASRConfig forV2Vocabulary(const ASRConfig& config);

  std::int64_t sampleRate() const noexcept { return sampleRate_; }
  const TdtConfig& tdtConfig() const noexcept { return tdtConfig_; }
  std::int64_t encoderHiddenSize() const noexcept { return encoderHiddenSize_; }
  std::int64_t parallelChunkConcurrency() const noexcept { return parallelChunkConcurrency_; }
  bool streamingEnabled() const noexcept { return streamingEnabled_; }
  std::int64_t streamingThreshold() const noexcept { return streamingThreshold_; }
  std::optional<bool> melChunkContextOverride() const noexcept { return melChunkContextOverride_; }
  bool dualDecodeArbitration() const noexcept { return dualDecodeArbitration_; }
  bool seamGapRepair() const noexcept { return seamGapRepair_; }
  double seamGapRepairMinGapSeconds() const noexcept { return seamGapRepairMinGapSeconds_; }
  bool seamTimingRealignment() const noexcept { return seamTimingRealignment_; }
  AudioConverter::ResamplerQuality resamplerQuality() const noexcept { return resamplerQuality_; }

  // The override when set, else true.
  bool melChunkContextEnabled() const noexcept { return melChunkContextOverride_.value_or(true); }

  // Rebuilt through the initialiser (its clamps apply) with one field
  // changed.
  ASRConfig withTdtConfig(TdtConfig tdtConfig) const;
  ASRConfig withEncoderHiddenSize(std::int64_t encoderHiddenSize) const;
  ASRConfig withParallelChunkConcurrency(std::int64_t parallelChunkConcurrency) const;

  bool operator==(const ASRConfig&) const = default;

 private:
  std::int64_t sampleRate_;
  TdtConfig tdtConfig_;
  std::int64_t encoderHiddenSize_;
  std::int64_t parallelChunkConcurrency_;
  bool streamingEnabled_;
  std::int64_t streamingThreshold_;
  std::optional<bool> melChunkContextOverride_;
  bool dualDecodeArbitration_;
  bool seamGapRepair_;
  double seamGapRepairMinGapSeconds_;
  bool seamTimingRealignment_;
  AudioConverter::ResamplerQuality resamplerQuality_;
};

}  // namespace dezerezizi
