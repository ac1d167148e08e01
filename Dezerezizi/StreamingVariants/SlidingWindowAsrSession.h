// Live recognition on several audio sources at once (the microphone and the
// system audio) with the batch recogniser's models loaded once: at most one
// sliding-window stream and one streaming engine per source. The streams
// share one loaded model set; engines load their own.
//
//   SlidingWindowAsrSession session;
//   auto microphone = session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::defaultConfig());
//   auto system = session.createStream(AudioSource::system, SlidingWindowAsrConfig::lowLatency());
//   microphone->streamAudio(buffer);
//   session.cleanup();
//
// Thread rule: one mutex guards the maps and the models, never held while
// models load or a stream starts; creations and `cleanup` run one at a time,
// so two calls for one source cannot both make a stream.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrManager.h"
#include "Dezerezizi/Streaming/StreamingAsrManager.h"
#include "Dezerezizi/StreamingVariants/StreamingModelVariant.h"

namespace dezerezizi {

class SlidingWindowAsrSession {
 public:
  SlidingWindowAsrSession();
  ~SlidingWindowAsrSession();
  SlidingWindowAsrSession(const SlidingWindowAsrSession&) = delete;
  SlidingWindowAsrSession& operator=(const SlidingWindowAsrSession&) = delete;

  // Downloads the v3 models into the default location when missing and
  // loads them, once. Errors propagate; nothing is kept then.
  void initializeModels();
  // The source's stream: the existing one (the configuration ignored, a
  // warning logged), or a new one on the shared models, started for the
  // source. Model, hand-over and start errors propagate and record nothing;
  // SlidingWindowAsrError::modelsNotLoaded when loading left no models.
  std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source, const SlidingWindowAsrConfig& config);
  std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
  // Forgets the stream; the caller's reference keeps it running.
  void removeStream(AudioSource source);
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

  // The source's engine: the existing one (the variant ignored, a warning
  // logged), or the variant's recogniser with its models loaded. Load
  // errors propagate and record nothing. Never touches the shared models.
  std::shared_ptr<StreamingAsrManager> createEngine(AudioSource source, StreamingModelVariant variant);
  std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
  void removeEngine(AudioSource source);

  // Cancels every stream, resets every engine (their models stay), forgets
  // both and drops the shared models. Never fails.
  void cleanup();

  bool hasLoadedModels() const;

 private:
  void initializeModelsSerialised();

  AppLogger logger_{"SlidingWindowSession"};
  // Held across loading: creations and cleanup run one at a time.
  std::mutex creationMutex_;
  mutable std::mutex mutex_;
  std::optional<AsrModels> loadedModels_;
  std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
  std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

}  // namespace dezerezizi
