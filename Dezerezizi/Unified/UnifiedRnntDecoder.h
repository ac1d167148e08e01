// Greedy transducer decoding of the unified models: the LSTM prediction
// network ("decoder") and the single-step joint network, run frame by frame
// over an encoder output [1, D, T], at most maxSymbolsPerFrame tokens a
// frame. The recurrent state stays between calls, so consecutive frame
// ranges of one utterance decode as one range would; it is kept as the
// input that reproduces the current decoder output: the last token and the
// states from before it was fed.
//
// Used by one recogniser at a time: decoding changes the stored state, and
// a failed call leaves it as it was before the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "Dezerezizi/Unified/UnifiedConfig.h"
#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class UnifiedRnntDecoder {
 public:
  struct Emission {
    std::int64_t token = 0;
    std::int64_t frame = 0;  // the caller's frame offset added
    float prob = 0;
    bool operator==(const Emission&) const = default;
  };

  struct DecoderStep {
    platform::ml::MultiArray output;  // "decoder", as the model gave it
    platform::ml::MultiArray h;       // "h_out"
    platform::ml::MultiArray c;       // "c_out"
  };

  // Zero states and the blank as last token. Throws the arrays' errors.
  UnifiedRnntDecoder(platform::ml::Model decoderModel, platform::ml::Model jointDecisionModel, UnifiedConfig config);

  void reset();
  // Frames [startFrame, endFrame) of the encoder output. The decoder runs
  // once on the stored state first, also for an empty range. Throws
  // ASRError::processingFailed ("Unified decoder failed", "Unified joint
  // decision missing token_id", or an output of the wrong shape or type)
  // and the models' prediction errors.
  std::vector<Emission> decode(const platform::ml::MultiArray& encoderOutput, std::int64_t startFrame,
                               std::int64_t endFrame, std::int64_t frameOffset);

  // ---- The steps of a decode ----
  // float32 [decoderLayers, 1, decoderHidden] of zeros.
  platform::ml::MultiArray zeroState() const;
  DecoderStep runDecoder(std::int32_t token, const platform::ml::MultiArray& h, const platform::ml::MultiArray& c);
  // Frame t of [1, D, T] as float32 [1, D, 1], read through the strides.
  static platform::ml::MultiArray encoderFrame(const platform::ml::MultiArray& encoderOutput, std::int64_t t);

  const UnifiedConfig& config() const noexcept { return config_; }
  const platform::ml::MultiArray& hState() const noexcept { return hState_; }
  const platform::ml::MultiArray& cState() const noexcept { return cState_; }
  std::int32_t lastToken() const noexcept { return lastToken_; }
  const platform::ml::Model& decoderModel() const noexcept { return decoderModel_; }
  const platform::ml::Model& jointDecisionModel() const noexcept { return jointDecisionModel_; }

  // A seam for tests: called before every prediction with "decoder" or
  // "joint decision"; may throw to fail the decode.
  void setPredictionHook(std::function<void(std::string_view model)> hook) { predictionHook_ = std::move(hook); }

 private:
  platform::ml::Model decoderModel_;
  platform::ml::Model jointDecisionModel_;
  UnifiedConfig config_;
  platform::ml::MultiArray hState_;
  platform::ml::MultiArray cState_;
  std::int32_t lastToken_ = 0;
  // The fed token and its length, made once.
  platform::ml::MultiArray targets_;
  platform::ml::MultiArray targetLength_;
  std::function<void(std::string_view)> predictionHook_;
};

}  // namespace dezerezizi
