// A long-lived PocketTts conversation: texts come in piece by piece while
// frames stream out. Each text is one utterance, split into chunks; every
// chunk starts from the voice alone, and one Mimi state and one noise
// generator run on across chunks and utterances. Two configurations: IO
// (gpu, ane), whose voice cache was conditioned once at creation, and
// stateful (aneState), whose engine and voice snapshot are made on first
// use. Made by PocketTtsSynthesizer::makeSession or makeStateSession.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Dezerezizi/PocketTts/PocketTtsConstantsBundle.h"
#include "Dezerezizi/PocketTts/PocketTtsLayerKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsMimiKeys.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsStateModels.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/PocketTts/TextStreamingSessionRunner.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
 public:
  using Frame = PocketTtsSynthesizer::AudioFrame;

  struct Fields {
    std::optional<platform::ml::Model> condModel;
    std::optional<platform::ml::Model> condPrefillModel;
    bool useCondPrefill = false;
    std::optional<platform::ml::Model> stepModel;
    std::optional<platform::ml::Model> flowModel;
    platform::ml::Model mimiModel;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    PocketTtsMimiKeys mimiKeys;
    std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
    PocketTtsConstantsBundle constants;
    platform::ml::MultiArray bosEmb;
    float temperature = 0.7f;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    std::int64_t maxTokensPerChunk = 50;
    std::int64_t voiceCachePosition = 0;
    PocketTtsSynthesizer::MimiState mimiState;
    SeededRNG rng;
    std::optional<PocketTtsStateModels> stateModels;
    std::optional<PocketTtsVoiceData> stateVoiceData;
  };

  // Category "PocketTtsSession" in the package's default subsystem.
  static const AppLogger& logger();

  // Not started; the creators call `start` once.
  static std::shared_ptr<PocketTtsSession> make(Fields fields);
  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;
  ~PocketTtsSession();

  void start();
  void enqueue(std::string text) { runner_.enqueue(std::move(text)); }
  void finish() { runner_.finish(); }
  void cancel() { runner_.cancel(); }
  // Ends normally after the last text or on cancellation, or with the
  // error that stopped generation. Dropping it cancels the session.
  PocketTtsSynthesizer::FrameStream frames() const { return runner_.frames(); }

  const Fields& fields() const noexcept { return fields_; }

 private:
  explicit PocketTtsSession(Fields fields);

  void runGeneration(platform::Channel<std::string>& texts, platform::Channel<Frame>& frames,
                     const std::stop_token& stop);
  struct ChunkPlace {
    std::int64_t index, count, utterance;
  };
  void generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, const ChunkPlace& place,
                     platform::Channel<Frame>& frames, const std::stop_token& stop);
  void generateChunkWithState(const PocketTtsSynthesizer::TextChunk& chunk, const ChunkPlace& place,
                              platform::Channel<Frame>& frames, const std::stop_token& stop);
  PocketTtsStateEngine& stateEngine();
  const PocketTtsStateEngine::Fp16Snapshot& stateVoiceSnapshot(PocketTtsStateEngine& engine);
  void decodeAndSend(std::span<const float> latent, std::int64_t step, const ChunkPlace& place,
                     platform::Channel<Frame>& frames);

  Fields fields_;
  // Made on first use by the stateful configuration.
  std::optional<PocketTtsStateEngine> stateEngine_;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
  // The cache a chunk runs on, kept for the next chunk (loop thread only).
  PocketTtsSynthesizer::KVCacheState chunkRecord_;
  TextStreamingSessionRunner runner_;
};

}  // namespace dezerezizi
