// Turns audio that arrives in blocks of any size into fixed-length,
// overlapping chunks of mono float samples, each with its start time in
// seconds. Blocks may carry timestamps (the stream time just past their last
// sample): gaps are filled with silence and overlaps overwritten. Several
// threads may write, bind and pull at once; a synchronous callback runs on
// the writing thread outside the stream's lock, so it may call back into it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "platform/foundation/Concurrency/Executor.h"

namespace dezerezizi {

enum class AudioStreamChunkingStrategy {
  useFixedSkip,   // every step of skipSize samples yields a chunk
  useMostRecent,  // a chunk is the newest window; older samples are dropped
};

enum class AudioStreamStartupStrategy {
  startSilent,       // the first chunk is an overlap of silence and the first step
  rampUpChunkSize,   // chunks grow by one step until they are full
  waitForFullChunk,  // the first chunk comes after one whole chunk
};

class AudioStreamError : public std::runtime_error {
 public:
  enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration, invalidSampleRate, invalidTimestamp };
  explicit AudioStreamError(Case which);
  Case which() const noexcept { return case_; }

 private:
  Case case_;
};

class AudioStream {
 public:
  struct Chunk {
    std::vector<float> samples;
    double startTime = 0;
  };
  // May throw; the error ends the `write` that delivered the chunk.
  using Callback = std::function<void(std::vector<float> chunk, double startTime)>;

  // chunkSkip defaults to chunkDuration (no overlap), bufferCapacity (in
  // seconds) to chunkDuration + chunkSkip. The rate is a positive number. Sizes are rounded to whole
  // samples, halves away from zero. Throws AudioStreamError.
  AudioStream(double sampleRate, double chunkDuration, std::optional<double> chunkSkip = std::nullopt,
              std::optional<double> bufferCapacity = std::nullopt, double streamStartTime = 0,
              AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
              AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::waitForFullChunk);

  AudioStream(const AudioStream&) = delete;
  AudioStream& operator=(const AudioStream&) = delete;

  // Replaces any earlier callback. The synchronous forms run inside `write`
  // on the writing thread.
  void bind(Callback callback);
  template <class Sequence>
  void bind(std::function<void(Sequence, double)> callback) {
    bind(Callback([callback = std::move(callback)](std::vector<float> chunk, double start) {
      callback(Sequence(chunk.begin(), chunk.end()), start);
    }));
  }
  // Each chunk becomes one task on the executor; `write` does not wait and
  // failures of the task are not reported.
  void bind(Callback callback, std::shared_ptr<platform::Executor> executor);
  template <class Sequence>
  void bind(std::function<void(Sequence, double)> callback, std::shared_ptr<platform::Executor> executor) {
    bind(Callback([callback = std::move(callback)](std::vector<float> chunk, double start) {
           callback(Sequence(chunk.begin(), chunk.end()), start);
         }),
         std::move(executor));
  }
  void unbind();

  // Appends one block, then hands every ready chunk to the callback. An
  // empty block does nothing. Throws the callback's error, or
  // AudioStreamError for a timestamp that is not a usable number.
  void write(std::span<const float> samples, std::optional<double> timestamp = std::nullopt);
  template <std::ranges::input_range Samples>
    requires(!std::is_convertible_v<const Samples&, std::span<const float>>)
  void write(const Samples& samples, std::optional<double> timestamp = std::nullopt) {
    std::vector<float> copy;
    for (const auto& value : samples) copy.push_back(static_cast<float>(value));
    write(std::span<const float>(copy), timestamp);
  }

  // Platform buffers are first converted to the stream's format (32-bit
  // float, mono, the stream's rate) by one live resampler, so that buffers
  // of any size give the samples one conversion of the whole recording
  // gives; the resampler keeps its last few samples until the next buffer
  // or `flush`, and a timestamp counts from the end of what it gave. A
  // conversion error (AudioConverterError) appends nothing and forgets what
  // the resampler held. While a callback is bound, a fixed-skip stream takes
  // its chunks as the converted samples fill the buffer, so no converted
  // sample is lost however much one buffer gives.
  void write(const AudioPCMBuffer& buffer, std::optional<double> timestamp = std::nullopt);
  void write(const AudioSampleBuffer& sampleBuffer, std::optional<double> timestamp = std::nullopt);
  // The end of converted input: appends what the live resampler still
  // holds, then hands every ready chunk to the callback.
  void flush();

  // Takes the ready chunk, if any.
  std::optional<Chunk> nextChunk();
  template <class Sequence, class F>
  auto readChunk(F&& read) -> std::optional<std::invoke_result_t<F, Sequence, double>> {
    auto chunk = nextChunk();
    if (!chunk) return std::nullopt;
    return std::forward<F>(read)(Sequence(chunk->samples.begin(), chunk->samples.end()), chunk->startTime);
  }

  bool hasNewChunk() const;
  double overlapDuration() const noexcept { return chunkDuration_ - chunkSkip_; }
  std::int64_t overlapSize() const noexcept { return chunkSize_ - skipSize_; }

  double sampleRate() const noexcept { return sampleRate_; }
  double chunkDuration() const noexcept { return chunkDuration_; }
  double chunkSkip() const noexcept { return chunkSkip_; }
  std::int64_t chunkSize() const noexcept { return chunkSize_; }
  std::int64_t skipSize() const noexcept { return skipSize_; }
  std::int64_t capacity() const noexcept { return static_cast<std::int64_t>(buffer_.size()); }
  AudioStreamChunkingStrategy chunkingStrategy() const noexcept { return chunkingStrategy_; }
  const AudioConverter& converter() const noexcept { return converter_; }

 private:
  std::shared_ptr<const Callback> currentCallback() const;
  // Appends one block and delivers; with `keepEvery` and a bound callback a
  // fixed-skip stream takes chunks when the buffer is full in place of
  // dropping its oldest samples.
  void writeSamples(std::span<const float> samples, std::optional<double> timestamp, bool keepEvery);
  void deliver();
  // The rest run with the lock held exclusively.
  std::int64_t limit() const noexcept;
  std::int64_t makeRoom(std::int64_t count, std::int64_t capacity, std::int64_t limit);
  void drop(std::int64_t count);
  void insertSilence(std::int64_t gap, std::int64_t blockSize);
  void append(std::span<const float> samples);
  // Copies `count` samples (zeros when `samples` is null) taking a chunk
  // into `ready_` whenever the buffer is full.
  void appendKeepingEvery(const float* samples, std::int64_t count);
  std::optional<Chunk> takeLocked();
  // Converts a platform buffer; the timestamp moved back by what the
  // resampler still holds.
  std::pair<std::vector<float>, std::optional<double>> convertLive(const AudioPCMBuffer& buffer,
                                                                   std::optional<double> timestamp);

  const double sampleRate_;
  const double chunkDuration_;
  const double chunkSkip_;
  const std::int64_t chunkSize_;
  const std::int64_t skipSize_;
  const AudioStreamChunkingStrategy chunkingStrategy_;
  const AudioConverter converter_;
  // The live resampler of platform buffers and its run: source frames in and
  // samples out since the run began.
  std::mutex liveMutex_;
  StreamingAudioConverter live_;
  double liveSourceRate_ = 0;
  std::int64_t liveIn_ = 0;
  std::int64_t liveOut_ = 0;

  mutable std::shared_mutex mutex_;
  std::int64_t writeIndex_ = 0;
  std::shared_ptr<const Callback> callback_;
  std::int64_t temporaryChunkSize_ = 0;
  double bufferStartTime_ = 0;
  std::vector<float> buffer_;
  // Chunks taken while a block was appended, oldest first; they are handed
  // out before the buffer's own.
  std::deque<Chunk> ready_;
};

}  // namespace dezerezizi
