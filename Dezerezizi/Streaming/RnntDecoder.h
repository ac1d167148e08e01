// Greedy RNN-T decoding of a streaming encoder's frames for the Parakeet EOU
// model: a prediction network and a joint network (or one fused model) turn
// each frame into at most two tokens, the end-of-utterance token (1024) ends
// a call, and the recurrent state (hidden, cell, last token) carries over
// from call to call so that the chunks of a stream decode as one sequence.
//
// A decoder is a value: copying it copies model handles and the state's
// array handles. Every step replaces the state arrays with the model's new
// output arrays and never writes into them, so a copy is a snapshot that a
// failed step can be undone to. Not for use by two threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/Arrays/MultiArray.h"
#include "platform/ml/Features/FeatureProvider.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class RnntDecoderError : public std::runtime_error {
 public:
  enum class Kind { missingOutput };
  // "RNNT decoder missing expected output: " + the feature's name.
  static RnntDecoderError missingOutput(std::string name);
  Kind kind() const noexcept { return Kind::missingOutput; }
  const std::string& name() const noexcept { return name_; }

 private:
  RnntDecoderError(std::string description, std::string name)
      : std::runtime_error(std::move(description)), name_(std::move(name)) {}
  std::string name_;
};

struct DecodeResult {
  std::vector<std::int64_t> tokenIds;     // the non-blank tokens, in order
  std::vector<std::int64_t> tokenFrames;  // the encoder frame of each
  bool eouDetected = false;               // decoding stopped at the end-of-utterance token
  bool operator==(const DecodeResult&) const = default;
};

class RnntDecoder {
 public:
  static constexpr std::int32_t blankIdValue = 1026;
  static constexpr std::int32_t eouIdValue = 1024;
  static constexpr std::int64_t maxSymbolsPerStepValue = 2;
  static constexpr std::int64_t hiddenSizeValue = 640;
  static constexpr std::int64_t layersValue = 1;

  // Called before every model prediction with the model's file stem
  // ("decoder", "joint_decision", "decoder_joint_decision_fused") and its
  // inputs; it may throw to fail the call (tests) or watch it (benchmarks).
  using PredictionHook = std::function<void(std::string_view model, const platform::ml::FeatureProvider& inputs)>;

  RnntDecoder(platform::ml::Model decoderModel, platform::ml::Model jointModel,
              std::optional<platform::ml::Model> fusedModel = std::nullopt);

  // Zero hidden and cell state [1, 1, 640], last token the blank.
  void reset();

  // Decodes frames [startFrame, min(T, endFrame)) of a Float32 encoder
  // output [1, D, T], read through its strides. Throws RnntDecoderError,
  // the models' errors, and std::invalid_argument for a negative start or
  // an output that is not a Float32 array of rank 3. The state keeps what
  // the tokens decoded before a failure did to it.
  DecodeResult decode(const platform::ml::MultiArray& encoderOutput, std::int64_t startFrame,
                      std::optional<std::int64_t> endFrame = std::nullopt);

  const platform::ml::Model& decoderModel() const noexcept { return decoderModel_; }
  const platform::ml::Model& jointModel() const noexcept { return jointModel_; }
  const std::optional<platform::ml::Model>& fusedModel() const noexcept { return fusedModel_; }
  const platform::ml::MultiArray& hState() const noexcept { return hState_; }
  const platform::ml::MultiArray& cState() const noexcept { return cState_; }
  std::int32_t lastToken() const noexcept { return lastToken_; }
  std::int32_t blankId() const noexcept { return blankId_; }
  std::int32_t eouId() const noexcept { return eouId_; }
  std::int64_t maxSymbolsPerStep() const noexcept { return maxSymbolsPerStep_; }
  std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
  std::int64_t layers() const noexcept { return layers_; }

  void setPredictionHook(PredictionHook hook) { predictionHook_ = std::move(hook); }

 private:
  struct Step {
    std::int32_t token = 0;
    platform::ml::MultiArray h;
    platform::ml::MultiArray c;
  };
  Step step(const platform::ml::MultiArray& frame);
  Step fusedStep(const platform::ml::MultiArray& frame);
  Step separateStep(const platform::ml::MultiArray& frame);
  platform::ml::MultiArray targets() const;
  void announce(std::string_view model, const platform::ml::FeatureProvider& inputs) const;

  platform::ml::Model decoderModel_;
  platform::ml::Model jointModel_;
  std::optional<platform::ml::Model> fusedModel_;
  platform::ml::MultiArray hState_;
  platform::ml::MultiArray cState_;
  std::int32_t lastToken_ = blankIdValue;
  std::int32_t blankId_ = blankIdValue;
  std::int32_t eouId_ = eouIdValue;
  std::int64_t maxSymbolsPerStep_ = maxSymbolsPerStepValue;
  std::int64_t hiddenSize_ = hiddenSizeValue;
  std::int64_t layers_ = layersValue;
  PredictionHook predictionHook_;
};

}  // namespace dezerezizi
