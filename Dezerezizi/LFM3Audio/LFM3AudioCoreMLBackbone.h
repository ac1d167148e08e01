// The language model's chain of stage models. Each stage exists in one
// function per (call size, span) and all of a stage's functions share the
// state made by its smallest-span decode function. Every array is made
// once, when its function is first needed, and rewritten in place; outputs
// are bound as prediction backings. One operation runs at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioCallPlan.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioInputs.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLanguageModel.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPackConfig.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// A stage model that is open, or one that is opened when first used.
struct LFM3AudioStageModel {
  using Loader = std::function<platform::ml::Model()>;
  std::variant<platform::ml::Model, Loader> model;

  static LFM3AudioStageModel loaded(platform::ml::Model model) { return {std::move(model)}; }
  static LFM3AudioStageModel deferred(Loader loader) { return {std::move(loader)}; }
};

class LFM3AudioCoreMLBackbone final : public LFM3AudioLanguageModel {
 public:
  struct Stage {
    platform::ml::Model model;
    LFM3AudioInputs inputs;
    platform::ml::PredictionOptions options;
    LFM3AudioInputs::Arrays outputs;
  };

  class Function {
   public:
    Function(std::int64_t q, std::int64_t span, std::vector<LFM3AudioStageModel> stageModels);
    std::int64_t q() const noexcept { return q_; }
    std::int64_t span() const noexcept { return span_; }
    bool isPending() const noexcept { return pending_.has_value(); }
    // A loader's failure leaves the function pending for the next use.
    void materialize();

   private:
    friend class LFM3AudioCoreMLBackbone;
    std::int64_t q_;
    std::int64_t span_;
    std::vector<Stage> stages_;
    LFM3AudioInputs::Arrays shared_;
    std::optional<std::vector<LFM3AudioStageModel>> pending_;
  };

  // stageModels keys: stage index in decimal, ":" and function name.
  LFM3AudioCoreMLBackbone(LFM3AudioPackConfig config, LFM3AudioEmbeddingTable embedding,
                          const std::map<std::string, LFM3AudioStageModel>& stageModels, platform::ml::Model head);

  void prepare(std::int64_t callSize) override;
  LFM3AudioForwardResult forward(const LFM3AudioFeed& feed, const std::unordered_set<std::int32_t>* excluding) override;
  void reset() override;

  // The function the next call of that size runs, materialised.
  const Function& function(std::int64_t callSize);
  // `hidden` holds hiddenSize halves.
  std::int32_t pickToken(const std::uint16_t* hidden, const std::unordered_set<std::int32_t>& excluding);
  std::vector<platform::ml::State> makeStates();

  std::vector<platform::ml::State> states() const;
  void setStates(std::vector<platform::ml::State> states);
  std::int64_t slot() const;
  void setSlot(std::int64_t slot);
  std::int64_t nPad() const;
  void setNPad(std::int64_t nPad);

 private:
  Function& functionLocked(std::int64_t callSize);
  std::vector<platform::ml::State> makeStatesLocked();
  std::int32_t pickTokenLocked(const std::uint16_t* hidden, const std::unordered_set<std::int32_t>& excluding);
  const platform::ml::MultiArray& runChunk(const LFM3AudioChunk& chunk, const LFM3AudioFeed& feed, std::int64_t offset,
                                           std::int64_t count, std::int64_t& audioCursor);

  mutable std::mutex mutex_;
  LFM3AudioPackConfig config_;
  LFM3AudioEmbeddingTable embedding_;
  std::optional<LFM3AudioRope> ropeFull_;
  std::optional<LFM3AudioRope> ropeSliding_;
  std::map<std::int64_t, std::vector<Function>> functions_;
  std::vector<std::int64_t> buckets_;
  platform::ml::Model head_;
  std::optional<LFM3AudioInputs> headInputs_;
  platform::ml::PredictionOptions headOptions_;
  LFM3AudioInputs::Arrays headOutputs_;
  std::optional<platform::ml::MultiArray> headHidden_;
  std::vector<platform::ml::State> states_;
  std::int64_t slot_ = 0;
  std::int64_t nPad_ = 0;
};

}  // namespace dezerezizi
