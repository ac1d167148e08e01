// A loaded model: one function of a model folder, planned once on our ONNX
// runtime. A Model is a handle: copies share the plan and its sessions.
// Predictions may run on any threads at once; each takes a session of its
// own from the model's pool (made on first need, kept for reuse).
//
//   auto model = Model::load(folder / "Encoder.mlmodelc", {.functionName = "enc_5000ms"});
//   DictionaryFeatureProvider in({{"mel", mel}, {"mel_length", length}});
//   auto out = model.prediction(in);
//   MultiArray frames = *out.multiArray("encoder");
//
// Inputs are checked against their descriptions (presence, data type class,
// shape constraint) before the graph runs. An input array whose layout and
// type the graph takes as they are is passed without a copy; others are
// packed (and converted: any floating type for a floating input, int32 for
// an integer one). Outputs come back in new dense arrays of the described
// type, or in the caller's output backings.
#pragma once

#include "platform/ml/Features/BatchProvider.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"
#include "platform/ml/Model/ModelConfiguration.h"
#include "platform/ml/Model/ModelDescription.h"
#include "platform/ml/Model/PredictionOptions.h"
#include "platform/ml/Model/State.h"

#include <filesystem>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <string>

namespace platform::ml {

namespace test {
struct FunctionModelMaker;
}

class Model {
 public:
  // Loads the configured function (else the folder's default function).
  // Throws ModelError: modelNotFound, invalidModel (a damaged folder, or a
  // graph that does not fit its metadata), unsupportedModel,
  // functionNotFound, allocationFailed.
  static Model load(const std::filesystem::path& folder, const ModelConfiguration& configuration = {});
  // The same, for compiling: writes the function's packed product weights
  // beside its graph ("weights/<function>.packed"), which later loads map
  // instead of reading and packing the weights.
  static Model loadKeepingPackedWeights(const std::filesystem::path& folder,
                                        const ModelConfiguration& configuration = {});

  const ModelDescription& modelDescription() const noexcept;
  const ModelConfiguration& configuration() const noexcept;
  const std::string& functionName() const noexcept;
  const std::filesystem::path& folder() const noexcept;

  // Throws ModelError: featureMissing, featureTypeMismatch, shapeNotAllowed,
  // invalidOutputBacking, predictionFailed, allocationFailed. A stateful
  // model run without a state starts from a fresh zero state that is then
  // dropped.
  DictionaryFeatureProvider prediction(const FeatureProvider& input, const PredictionOptions& options = {}) const;
  // Reads the state and writes the new state into it; invalidState when the
  // state does not fit this function.
  DictionaryFeatureProvider prediction(const FeatureProvider& input, const State& state,
                                       const PredictionOptions& options = {}) const;
  // One prediction per provider, in order, on one session. Output backings
  // belong to single predictions: a batch with any is invalidOutputBacking.
  ArrayBatchProvider predictions(const BatchProvider& batch, const PredictionOptions& options = {}) const;

  // The same on another thread. The inputs the model reads are taken from
  // the provider before the call returns; the arrays must stay unchanged
  // until the future is ready.
  std::future<DictionaryFeatureProvider> predictionAsync(const FeatureProvider& input,
                                                         const PredictionOptions& options = {}) const;
  std::future<DictionaryFeatureProvider> predictionAsync(const FeatureProvider& input, const State& state,
                                                         const PredictionOptions& options = {}) const;

  // A new zero-filled state for this function's state descriptions.
  State makeState() const;

  bool isSameModel(const Model& other) const noexcept { return impl_ == other.impl_; }

 private:
  // Test doubles: a model whose predictions are a function of the inputs
  // and the state buffers (platform/ml/testing/FunctionModel.h).
  friend struct test::FunctionModelMaker;
  using StateBuffers = std::map<std::string, MultiArray, std::less<>>;
  using Function = std::function<DictionaryFeatureProvider(const FeatureProvider&, const StateBuffers&)>;
  static Model fromFunction(ModelDescription description, Function function, ModelConfiguration configuration,
                            std::filesystem::path folder);

  static Model load(const std::filesystem::path& folder, const ModelConfiguration& configuration, bool keepPackings);

  struct Impl;
  explicit Model(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace platform::ml
