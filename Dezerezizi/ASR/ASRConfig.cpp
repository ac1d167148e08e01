/*
 * Builds the recogniser's settings as values that are copied, not edited in place. The constructor
 * applies the two lower limits, and the with-functions leave their object alone and return a
 * changed copy. The default is built once from the decoder's own default, and forV2Vocabulary
 * adapts a given configuration by replacing one decoder field.
 */
#include "Dezerezizi/ASR/ASRConfig.h"

#include <algorithm>

namespace dezerezizi {

const TdtConfig& TdtConfig::defaultConfig() {
  // A function-local static is initialised once, even when several threads arrive together, and
  // lives until the process ends, so the returned reference stays valid.
  static const TdtConfig config;
  return config;
}

ASRConfig::ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                     std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                     std::optional<bool> melChunkContextOverride, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds, bool seamTimingRealignment,
                     AudioConverter::ResamplerQuality resamplerQuality)
    : sampleRate_(sampleRate),
      tdtConfig_(std::move(tdtConfig)),
      encoderHiddenSize_(encoderHiddenSize),
      parallelChunkConcurrency_(parallelChunkConcurrency < 2 ? 1 : parallelChunkConcurrency),
      streamingEnabled_(streamingEnabled),
      streamingThreshold_(streamingThreshold),
      melChunkContextOverride_(melChunkContextOverride),
      dualDecodeArbitration_(dualDecodeArbitration),
      seamGapRepair_(seamGapRepair),
      seamGapRepairMinGapSeconds_(std::max(seamGapRepairMinGapSeconds, 0.5)),
      seamTimingRealignment_(seamTimingRealignment),
      resamplerQuality_(resamplerQuality) {}

ASRConfig ASRConfig::defaultConfig() {
  static const ASRConfig config(16000, TdtConfig::defaultConfig(), 1024, 4, true, 480000, std::nullopt, false, true,
                                0.5, true, AudioConverter::ResamplerQuality::balanced);
  return config;
}

ASRConfig ASRConfig::withTdtConfig(TdtConfig tdtConfig) const {
  return ASRConfig(sampleRate_, std::move(tdtConfig), encoderHiddenSize_, parallelChunkConcurrency_, streamingEnabled_,
                   streamingThreshold_, melChunkContextOverride_, dualDecodeArbitration_, seamGapRepair_,
                   seamGapRepairMinGapSeconds_, seamTimingRealignment_, resamplerQuality_);
}

ASRConfig ASRConfig::withEncoderHiddenSize(std::int64_t encoderHiddenSize) const {
  return ASRConfig(sampleRate_, tdtConfig_, encoderHiddenSize, parallelChunkConcurrency_, streamingEnabled_,
                   streamingThreshold_, melChunkContextOverride_, dualDecodeArbitration_, seamGapRepair_,
                   seamGapRepairMinGapSeconds_, seamTimingRealignment_, resamplerQuality_);
}

ASRConfig ASRConfig::withParallelChunkConcurrency(std::int64_t parallelChunkConcurrency) const {
  // This copies the object and writes the field directly, so the constructor's limit does not run
  // and has to be repeated on the next line. A request for 0 or -3 gives 1, while 4 stays 4.
  ASRConfig changed = *this;
  changed.parallelChunkConcurrency_ = parallelChunkConcurrency < 2 ? 1 : parallelChunkConcurrency;
  return changed;
}

ASRConfig ASRConfig::forV2Vocabulary(const ASRConfig& config) {
  if (config.tdtConfig_.blankId == 1024) return config;
  // The decoder settings are copied first because config is const. Only the blank id changes; the
  // encoder hidden size and the other fields pass through as they were.
  TdtConfig tdt = config.tdtConfig_;
  tdt.blankId = 1024;
  return config.withTdtConfig(std::move(tdt));
}

}  // namespace dezerezizi
