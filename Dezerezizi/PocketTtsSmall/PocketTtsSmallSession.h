// The streaming front of PocketTtsSmall: texts come in one after another,
// each one utterance, and one stream of 80 ms frames covers them all. The
// session holds its engine until its loop ends; every chunk starts from the
// voice snapshot, while the Mimi state is reset once per text and the noise
// generator runs on across every chunk and text. Made by
// PocketTtsSmallManager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTtsStateEngine.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/SeededRNG.h"
#include "Dezerezizi/PocketTts/TextStreamingSessionRunner.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallConstants.h"
#include "Dezerezizi/PocketTtsSmall/PocketTtsSmallSessionEngine.h"

namespace dezerezizi {

class PocketTtsSmallSession : public std::enable_shared_from_this<PocketTtsSmallSession> {
 public:
  using Frame = PocketTtsSynthesizer::AudioFrame;
  using TextNormalizer = std::function<std::string(std::string_view)>;

  struct Fields {
    std::shared_ptr<PocketTtsSmallSessionEngine> engine;
    // Shared with the manager (the pack's tables are large).
    std::shared_ptr<const PocketTtsSmallConstants> constants;
    // Shared with the manager's voice cache, never changed.
    std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot> voiceSnapshot;
    float temperature = 0;
    SeededRNG rng;
    // Replaces the built-in dash and quote rewriting when set; called on
    // the loop's thread.
    TextNormalizer textNormalizer;
  };

  // Category "PocketTtsSmallSession" in the package's default subsystem.
  static const AppLogger &logger();

  // Not started. PocketTTSError.processingFailed when the snapshot's
  // position is not finite or lies outside the cache.
  static std::shared_ptr<PocketTtsSmallSession> make(Fields fields);
  PocketTtsSmallSession(const PocketTtsSmallSession &) = delete;
  PocketTtsSmallSession &operator=(const PocketTtsSmallSession &) = delete;
  ~PocketTtsSmallSession() = default;

  // Once.
  void start();
  void enqueue(std::string text) { runner_.enqueue(std::move(text)); }
  void finish() { runner_.finish(); }
  void cancel() { runner_.cancel(); }
  // Ends normally after the last text or on cancellation, or with the
  // first error. Dropping it cancels the session.
  PocketTtsSynthesizer::FrameStream frames() const { return runner_.frames(); }

  std::int64_t voicePosition() const noexcept { return voicePosition_; }
  float temperature() const noexcept { return fields_.temperature; }

 private:
  PocketTtsSmallSession(Fields fields, std::int64_t voicePosition);

  void runGeneration(platform::Channel<std::string> &texts, platform::Channel<Frame> &frames,
                     const std::stop_token &stop);
  struct ChunkPlace {
    std::int64_t index, count, utterance;
  };
  void generateChunk(const PocketTtsSynthesizer::TextChunk &chunk, const ChunkPlace &place,
                     platform::Channel<Frame> &frames, const std::stop_token &stop);
  std::string normalized(std::string_view text) const;

  Fields fields_;
  std::int64_t voicePosition_ = 0;
  TextStreamingSessionRunner runner_;
};

}  // namespace dezerezizi
