/*
 * A producer moves blocks from a graph's stream into one ring on a detached thread, pausing while
 * the ring is full. A bank pairs the rings of the original and the cleaned sound and counts only
 * what both can give. Cancelling the bank asks its producers to stop without waiting for them.
 */
#include "Tirlow/Playback/PlaybackBank.h"


#include "Tirlow/Playback/PlaybackThreads.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace tirlow {


std::shared_ptr<PlaybackProducer> PlaybackProducer::start(std::shared_ptr<const PlaybackGraph> graph,
                                                          std::shared_ptr<PlaybackRing> ring,
                                                          std::int64_t startFrame,
                                                          std::shared_ptr<PlaybackClock> clock,
                                                          ErrorHandler onError) {
  std::shared_ptr<PlaybackProducer> producer(new PlaybackProducer());
  // The thread shares ownership of the producer and all it uses, so it may outlive the caller and
  // the bank.
  playbackThreads::startDetached([producer, graph = std::move(graph), ring = std::move(ring), startFrame,
                                  clock = std::move(clock), onError = std::move(onError)]() mutable {
    producer->run(std::move(graph), std::move(ring), startFrame, std::move(clock), std::move(onError));
  });
  return producer;
}

void PlaybackProducer::run(std::shared_ptr<const PlaybackGraph> graph, std::shared_ptr<PlaybackRing> ring,
                           std::int64_t startFrame, std::shared_ptr<PlaybackClock> clock, ErrorHandler onError) {
  const std::stop_token token = stop_.get_token();
  try {
    // The start is given in seconds: frame 96000 at 48000 per second is 2.0.
    auto stream = graph->blocks(true, blockFrames, double(startFrame) / graph->sampleRate());
    while (auto block = stream->next(token)) {
      const std::int64_t frames = block->frames();
      std::int64_t from = 0;
      while (from < frames) {
        if (token.stop_requested()) return;
        // With a capacity of 4096, a block of 6000 first fills 4096 free frames; the remaining
        // 1904 wait until they fit together.
        const std::int64_t free = ring->freeFrames();
        const std::int64_t left = frames - from;
        // A block longer than the whole ring goes in by pieces; otherwise
        // it waits until it fits at once.
        const std::int64_t piece = left <= ring->capacity() ? (free >= left ? left : 0) : std::min(free, left);
        if (piece <= 0) {
          clock->sleepUntil(clock->now() + backOff, token);
          continue;
        }
        ring->write(*block, from, piece);
        from += piece;
      }
    }
    // An interrupted ring is not marked done, so it does not pass for one played to its end.
    if (!token.stop_requested()) ring->markDone();
  } catch (const platform::Cancelled&) {
  } catch (...) {
    // Called on the producer's thread; errors after a stop are dropped.
    if (!token.stop_requested() && onError) onError(std::current_exception());
  }
}

PlaybackBank::PlaybackBank(int id, std::int64_t startFrame, std::shared_ptr<PlaybackRing> original,
                           std::shared_ptr<PlaybackRing> cleaned)
    : id_(id), startFrame_(startFrame), original_(std::move(original)), cleaned_(std::move(cleaned)) {}

PlaybackBank::~PlaybackBank() { cancel(); }

std::int64_t PlaybackBank::available() const noexcept {
  return std::min(original_->available(), cleaned_->available());
}

bool PlaybackBank::isFinished() const noexcept {
  // Done is read before emptiness: in the other order, last frames written between the two reads
  // would be missed.
  return original_->isDone() && cleaned_->isDone() && original_->available() == 0 && cleaned_->available() == 0;
}

void PlaybackBank::addTask(std::shared_ptr<PlaybackProducer> task) {
  std::lock_guard lock(tasksLock_);
  tasks_.push_back(std::move(task));
  // A producer added after cancel() is stopped at once.
  if (cancelled_) tasks_.back()->cancel();
}

void PlaybackBank::cancel() {
  std::vector<std::shared_ptr<PlaybackProducer>> tasks;
  {
    std::lock_guard lock(tasksLock_);
    cancelled_ = true;
    // Copied so that the producers are cancelled without holding the lock.
    tasks = tasks_;
  }
  for (auto& task : tasks) task->cancel();
}

bool PlaybackBank::isCancelled() const {
  std::lock_guard lock(tasksLock_);
  return cancelled_;
}

}  // namespace tirlow
