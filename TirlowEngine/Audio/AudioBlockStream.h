// The blocks of one source as a pull stream: each request produces one block
// on the stream's own serial executor (its producer actor). The stream ends
// when the source is exhausted, when the consumer's token is stopped, or
// after an error, which it throws once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "TirlowEngine/Audio/AudioBlock.h"

namespace platform {
class SerialExecutor;
}

namespace tirlow {

class AudioSource;
class BlockProducer;

class AudioBlockStream {
 public:
  AudioBlockStream(std::shared_ptr<const AudioSource> source, std::int64_t from, std::int64_t frames, double rate);
  ~AudioBlockStream();
  AudioBlockStream(AudioBlockStream&&) noexcept;
  AudioBlockStream& operator=(AudioBlockStream&&) noexcept;

  // The next block, or nullopt at the end (and from then on). A stopped
  // token ends the stream without an error. Throws AudioError.
  std::optional<AudioBlock> next(std::stop_token token = {});

 private:
  std::unique_ptr<BlockProducer> producer_;
  std::unique_ptr<platform::SerialExecutor> executor_;
};

}  // namespace tirlow
