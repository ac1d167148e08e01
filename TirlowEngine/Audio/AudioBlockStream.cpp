#include "TirlowEngine/Audio/AudioBlockStream.h"

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/BlockPipeline.h"
#include "platform/foundation/Concurrency/Executor.h"

namespace tirlow {

// The stream's actor: makes the pipeline on the first request and releases
// it when the stream ends, whichever way.
class BlockProducer {
 public:
  BlockProducer(std::shared_ptr<const AudioSource> source, std::int64_t from, std::int64_t frames, double rate)
      : source_(std::move(source)), frames_(frames), from_(from), rate_(rate) {}

  std::optional<AudioBlock> next(const std::stop_token& token) {
    if (finished_) return std::nullopt;
    if (token.stop_requested()) return end();
    try {
      if (!pipeline_) pipeline_ = std::make_unique<BlockPipeline>(source_, frames_, from_, rate_);
      auto block = pipeline_->next();
      if (!block) return end();
      return block;
    } catch (...) {
      end();
      throw;
    }
  }

 private:
  std::optional<AudioBlock> end() {
    finished_ = true;
    pipeline_.reset();
    return std::nullopt;
  }

  std::shared_ptr<const AudioSource> source_;
  std::int64_t frames_;
  std::int64_t from_;
  double rate_;
  std::unique_ptr<BlockPipeline> pipeline_;
  bool finished_ = false;
};

AudioBlockStream::AudioBlockStream(std::shared_ptr<const AudioSource> source, std::int64_t from, std::int64_t frames,
                                   double rate)
    : producer_(std::make_unique<BlockProducer>(std::move(source), from, frames, rate)),
      executor_(std::make_unique<platform::SerialExecutor>()) {}

// The executor goes first: it finishes what is queued before the producer
// it works on is released.
AudioBlockStream::~AudioBlockStream() { executor_.reset(); }
AudioBlockStream::AudioBlockStream(AudioBlockStream&&) noexcept = default;
AudioBlockStream& AudioBlockStream::operator=(AudioBlockStream&& other) noexcept {
  executor_.reset();
  producer_ = std::move(other.producer_);
  executor_ = std::move(other.executor_);
  return *this;
}

std::optional<AudioBlock> AudioBlockStream::next(std::stop_token token) {
  if (!producer_) return std::nullopt;
  BlockProducer* producer = producer_.get();
  return executor_->submit([producer, token] { return producer->next(token); }).get();
}

AudioBlockStream AudioSource::blocks(std::int64_t from, std::int64_t frames, double rate) const {
  return AudioBlockStream(shared_from_this(), from, frames, rate);
}

}  // namespace tirlow
