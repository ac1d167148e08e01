// The contract of every live recogniser: it takes PCM buffers as they
// arrive, decodes them chunk by chunk, reports its partial transcript through
// a callback and returns the final transcript when the stream ends. Each
// recogniser runs its operations one at a time (its own lock guards its
// fields, never across a prediction or a callback), so any thread may call
// it; callbacks are called with no lock held and may call back into it.
//
//   auto manager = StreamingModelVariant(StreamingModelVariant::parakeetEou160ms).createManager();
//   manager->loadModels();
//   manager->setPartialCallback([](const std::string& text) { show(text); });
//   for (const AudioPCMBuffer& buffer : microphone) {
//     manager->appendAudio(buffer);
//     manager->processBufferedAudio();
//   }
//   std::string text = manager->finish();
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/Foundation/AudioPCMBuffer.h"

namespace dezerezizi {

class StreamingAsrManager {
 public:
  using TextCallback = std::function<void(const std::string&)>;

  virtual ~StreamingAsrManager() = default;

  // The running engine's name.
  virtual std::string displayName() const = 0;
  // Downloads the models into the default model cache when missing and
  // loads them; needed before audio is processed.
  virtual void loadModels() = 0;
  // Converts the buffer to 16 kHz mono and buffers the samples; decodes
  // nothing. A conversion error is thrown and nothing is buffered.
  virtual void appendAudio(const AudioPCMBuffer& buffer) = 0;
  // Decodes every complete chunk buffered now and drops what it consumed.
  // platform::Cancelled when `stop` is requested before a chunk.
  virtual void processBufferedAudio(std::stop_token stop = {}) = 0;
  // Decodes what is left (padded where the engine needs whole chunks) and
  // returns the final transcript.
  virtual std::string finish(std::stop_token stop = {}) = 0;
  // Back to the state right after loading: no audio, no tokens, fresh
  // encoder and decoder state; the models stay loaded.
  virtual void reset() = 0;
  // `reset`, then the models and tokenizer are released. Never fails.
  virtual void cleanup() noexcept = 0;
  // Replaces the callback that receives the partial transcript.
  virtual void setPartialCallback(TextCallback callback) = 0;
  // What has been decoded so far ("" before loading).
  virtual std::string getPartialTranscript() const = 0;
};

// Optional views of a recogniser's accumulated lists (copies), emptied by
// `finish` and `reset`.
class StreamingAsrTokenTimestampProvider {
 public:
  virtual ~StreamingAsrTokenTimestampProvider() = default;
  virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
 public:
  virtual ~StreamingAsrRawTokenProvider() = default;
  virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
 public:
  virtual ~StreamingAsrEouProvider() = default;
  // When each end of utterance was confirmed, in milliseconds of the stream.
  virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

}  // namespace dezerezizi
