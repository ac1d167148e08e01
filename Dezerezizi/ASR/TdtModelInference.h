// Everything between the greedy decode and the models: a checked,
// stride-aware view of the encoder output, the buffers one decode reuses for
// every model call, the decoder step and the joint step with its output
// checks. Every check failure is ASRError::processingFailed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/TdtDecoderState.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/PredictionOptions.h"

namespace dezerezizi {

struct EncoderFrameView {
  std::int64_t hiddenSize = 0;
  std::int64_t count = 0;  // frames that may be read
  platform::ml::MultiArray array;
  int timeAxis = 2;
  int hiddenAxis = 1;
  std::int64_t timeStride = 0;
  std::int64_t hiddenStride = 0;
  std::int64_t timeBaseOffset = 0;
  const float* basePointer = nullptr;

  EncoderFrameView(const platform::ml::MultiArray& encoderOutput, std::int64_t validLength,
                   std::int64_t expectedHiddenSize);

  void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;
};

// Joint inputs over the two reused step buffers.
class ReusableJointInputProvider final : public platform::ml::FeatureProvider {
 public:
  ReusableJointInputProvider(platform::ml::MultiArray encoderStep, platform::ml::MultiArray decoderStep)
      : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}
  std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
  std::optional<platform::ml::FeatureValue> featureValue(std::string_view name) const override;
  const platform::ml::MultiArray& encoderStep() const noexcept { return encoderStep_; }
  const platform::ml::MultiArray& decoderStep() const noexcept { return decoderStep_; }

 private:
  platform::ml::MultiArray encoderStep_;
  platform::ml::MultiArray decoderStep_;
};

struct TdtModelInference {
  struct JointDecision {
    std::int64_t token = 0;
    float probability = 0;
    std::int64_t durationBinIndex = 0;
    std::optional<std::vector<std::int64_t>> topKIds;
    std::optional<std::vector<float>> topKLogits;
  };

  // The buffers of one decode, made once and reused by every call.
  struct Buffers {
    platform::ml::MultiArray targets;        // [1, 1] int32
    platform::ml::MultiArray targetLength;   // [1] int32, holds 1
    platform::ml::MultiArray encoderStep;    // [1, hidden, 1] float32, aligned
    platform::ml::MultiArray decoderStep;    // [1, 640, 1] float32, aligned
    platform::ml::MultiArray tokenIdOutput;  // [1, 1, 1] int32
    platform::ml::MultiArray tokenProbabilityOutput;  // [1, 1, 1] float32
    platform::ml::MultiArray durationOutput;          // [1, 1, 1] int32
    std::int64_t encoderStepStride = 1;
    ReusableJointInputProvider jointInput;

    explicit Buffers(std::int64_t encoderHiddenSize);
  };

  struct DecoderStep {
    platform::ml::DictionaryFeatureProvider output;
    platform::ml::MultiArray projection;
  };

  // The options of this decode; their output backings are set right before
  // each prediction.
  platform::ml::PredictionOptions predictionOptions;

  DecoderStep runDecoder(std::int64_t token, TdtDecoderState& state, const platform::ml::Model& decoderModel,
                         Buffers& buffers);
  // Copies a projection of shape [1, 1, 640] or [1, 640, 1] into the
  // destination ([1, 640, 1] float32), or into a new one when none is given.
  static platform::ml::MultiArray prepareDecoderStep(const platform::ml::MultiArray& projection,
                                                     const std::optional<platform::ml::MultiArray>& destination);
  JointDecision runJointDecision(const EncoderFrameView& view, std::int64_t frameIndex,
                                 const platform::ml::Model& jointModel, Buffers& buffers, bool includeTopK);

  static platform::ml::MultiArray requireMultiArray(const platform::ml::FeatureProvider& provider,
                                                    std::string_view name, std::string_view message);
  static std::optional<std::vector<std::int64_t>> readInt32Array(const platform::ml::FeatureProvider& provider,
                                                                 std::string_view name);
  static std::optional<std::vector<float>> readFloat32Array(const platform::ml::FeatureProvider& provider,
                                                            std::string_view name);
};

}  // namespace dezerezizi
