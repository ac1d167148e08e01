// One synthesis context on a PocketTtsSmall pack's stateful model. Its
// functions share one state: the half-precision key-value caches
// ("k_cache" + i, "v_cache" + i) and, when the Mimi decoder is fused in,
// the decoder's own buffers. The engine conditions the cache with rows of
// conditioning, steps it one frame at a time (the audio from
// "generate_decode", or from "generate" and the separate Mimi decoder),
// carries the decoder's convolution state from frame to frame, and moves
// the caches in and out of half-precision snapshots. Every operation holds
// the engine's mutex for its whole run; predictions are synchronous.
//
//   PocketTtsSmallEngine engine(PocketTtsSmallModels::load(pack, units, precision), constants);
//   engine.restore(engine.makeVoiceSnapshot(constants.loadCacheVoice("alba")));
//   engine.prefill(rows, count);
//   auto frame = engine.generate(constants.bosEmbedding, noise);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallConstants.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallModels.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallSessionEngine.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallVoice.h"
#include "platform/ml/Model/State.h"

namespace dezerezizi {

class PocketTtsSmallEngine : public PocketTtsSmallSessionEngine {
 public:
  using Fp16Snapshot = PocketTtsStateEngine::Fp16Snapshot;

  class EngineError : public std::runtime_error {
   public:
    enum class Case {
      missingOutput,
      stateBufferMismatch,
      unsupportedStateLayout,
      perFrameModelMissing,
      unexpectedInput,
      outputShapeMismatch,
      phaseOutOfRange,
      fusedFunctionMissing,
    };
    static EngineError missingOutput(std::string name);
    static EngineError stateBufferMismatch(std::string name, std::int64_t expected, std::int64_t actual);
    static EngineError unsupportedStateLayout(std::string name);
    static EngineError perFrameModelMissing(PocketTtsSmallMimiPrecision precision);
    static EngineError unexpectedInput(std::string name);
    static EngineError outputShapeMismatch(std::string name, std::int64_t expected, std::int64_t actual);
    static EngineError phaseOutOfRange(std::int64_t phase, std::int64_t phases);
    // Part of the error type; no operation raises it.
    static EngineError fusedFunctionMissing();

    Case which() const noexcept { return case_; }
    // The buffer, output or input name; empty where the case has none.
    const std::string& name() const noexcept { return name_; }
    // stateBufferMismatch and outputShapeMismatch; phaseOutOfRange: the
    // phase and the phase count.
    std::int64_t expected() const noexcept { return expected_; }
    std::int64_t actual() const noexcept { return actual_; }
    PocketTtsSmallMimiPrecision precision() const noexcept { return precision_; }
    bool operator==(const EngineError& other) const noexcept {
      return case_ == other.case_ && name_ == other.name_ && expected_ == other.expected_ && actual_ == other.actual_ &&
             precision_ == other.precision_;
    }

   private:
    EngineError(Case which, std::string name, std::int64_t expected, std::int64_t actual,
                PocketTtsSmallMimiPrecision precision, const std::string& description);
    Case case_;
    std::string name_;
    std::int64_t expected_ = 0;
    std::int64_t actual_ = 0;
    PocketTtsSmallMimiPrecision precision_ = PocketTtsSmallMimiPrecision::fp32;
  };

  using Frame = PocketTtsSmallSessionEngine::Frame;

  // Fails when the precision's functions are missing, when an fp32 Mimi
  // decoder does not fit the constants (EngineError), or when constants
  // made elsewhere have no Mimi phase (PocketTTSError.processingFailed).
  PocketTtsSmallEngine(PocketTtsSmallModels models, PocketTtsSmallConstants constants);
  // The same over constants shared with others (the pack's tables are
  // large).
  PocketTtsSmallEngine(PocketTtsSmallModels models, std::shared_ptr<const PocketTtsSmallConstants> constants);

  // Zeros the fused decoder's buffers and the convolution state; the next
  // frame has phase 0.
  void resetMimi() override;
  // Writes each layer's keys and values, then sets the position. Fewer
  // lists than layers, or a position outside [0, kvCacheLen], are refused
  // before anything is written; a buffer that fails its copy stops the
  // loop with earlier layers written and the position unchanged.
  void restore(const std::vector<std::vector<std::uint16_t>>& kBuffers,
               const std::vector<std::vector<std::uint16_t>>& vBuffers, float position);
  void restore(const Fp16Snapshot& snapshot) override {
    restore(snapshot.kBuffers, snapshot.vBuffers, snapshot.position);
  }
  // Zeros every cache buffer, then sets the position to 0.
  void reset();
  // Back to what a new engine is: every state buffer and the convolution
  // state zero, position and Mimi frame 0. Before an engine serves another
  // session.
  void clear();
  Fp16Snapshot snapshot() const;

  // `count` rows of dModel values, in chunks of condPrefillTMax; fewer
  // than 1 row does nothing. PocketTTSError.processingFailed when the rows
  // do not fit the cache or `embeddings` holds fewer than count rows.
  void prefill(std::span<const float> embeddings, std::int64_t count) override;
  // One frame from the previous latent and the step's noise (each cut or
  // zero-padded to ldim values).
  Frame generate(std::span<const float> sequence, std::span<const float> noise) override;

  // A cache voice as half-precision buffers of the whole cache (zero past
  // the voice), at position promptLength.
  Fp16Snapshot makeVoiceSnapshot(const PocketTtsSmallVoice& voice) const;

  float position() const override;
  std::int64_t mimiFrame() const;
  const PocketTtsSmallConstants& constants() const noexcept { return *constants_; }

  // The Mimi phase of a frame: frame while below F = capacity / tokens per
  // frame, then F + frame mod F.
  static std::int64_t mimiPhase(const PocketTtsSmallStateInfo& state, std::int64_t frame) noexcept;

 private:
  void setPosition(float value);
  void copyIntoState(const std::string& name, std::span<const std::uint16_t> values) const;
  std::vector<std::uint16_t> copyFromState(const std::string& name) const;
  void zeroConvState();
  void zeroState(const std::string& name, std::int64_t count) const;
  // The model's outputs of fixed type and shape written into arrays the
  // engine keeps, made on first need, instead of into fresh memory each
  // frame; none while a test hook answers the calls.
  platform::ml::PredictionOptions keptOutputs(const platform::ml::Model& model);
  std::vector<float> readFloats(const platform::ml::MultiArray& array, std::int64_t count,
                                const std::string& name) const;
  Frame step(std::span<const float> sequence, std::span<const float> noise);

  std::shared_ptr<const PocketTtsSmallConstants> constants_;
  PocketTtsSmallModels models_;
  platform::ml::State state_;
  float position_ = 0;
  std::int64_t mimiFrame_ = 0;
  std::int64_t cacheElements_ = 0;  // kvCacheLen x KV heads x head width
  std::map<std::string, platform::ml::MultiArray> convState_;
  std::map<std::string, platform::ml::MultiArray> convZeros_;
  std::vector<std::pair<platform::ml::Model, std::map<std::string, platform::ml::MultiArray>>> outputBlocks_;
  std::optional<platform::ml::MultiArray> conditioning_;
  std::map<std::string, std::vector<std::int64_t>> convSpec_;
  std::vector<std::string> convNames_;
  mutable std::mutex mutex_;
};

}  // namespace dezerezizi
