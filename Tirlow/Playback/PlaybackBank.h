// One attempt to play the edit from one frame on: an original and a cleaned
// ring, each filled by a producer of its own. A new position is always a new
// bank; rings are never rewound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "Tirlow/Playback/PlaybackClock.h"
#include "Tirlow/Playback/PlaybackGraph.h"
#include "Tirlow/Playback/PlaybackRing.h"

namespace tirlow {

// One producer: a detached thread that renders a graph into a ring, waits in
// 4 ms steps while the ring is full and ends on cancellation, at the end of
// the stream or on an error. It owns what it touches, so a bank may be freed
// while it still runs.
class PlaybackProducer {
 public:
  static constexpr std::int64_t blockFrames = 8192;
  static constexpr auto backOff = std::chrono::milliseconds(4);

  using ErrorHandler = std::function<void(std::exception_ptr)>;

  // Starts the thread.
  static std::shared_ptr<PlaybackProducer> start(std::shared_ptr<const PlaybackGraph> graph,
                                                 std::shared_ptr<PlaybackRing> ring, std::int64_t startFrame,
                                                 std::shared_ptr<PlaybackClock> clock, ErrorHandler onError);

  void cancel() { stop_.request_stop(); }
  bool isCancelled() const { return stop_.stop_requested(); }

 private:
  PlaybackProducer() = default;
  void run(std::shared_ptr<const PlaybackGraph> graph, std::shared_ptr<PlaybackRing> ring, std::int64_t startFrame,
           std::shared_ptr<PlaybackClock> clock, ErrorHandler onError);

  std::stop_source stop_;
};

class PlaybackBank {
 public:
  PlaybackBank(int id, std::int64_t startFrame, std::shared_ptr<PlaybackRing> original,
               std::shared_ptr<PlaybackRing> cleaned);
  ~PlaybackBank();

  int id() const noexcept { return id_; }
  std::int64_t startFrame() const noexcept { return startFrame_; }
  PlaybackRing& original() const noexcept { return *original_; }
  PlaybackRing& cleaned() const noexcept { return *cleaned_; }

  // The smaller of the two rings' available frames.
  std::int64_t available() const noexcept;
  // Both producers delivered their last frame.
  bool isDone() const noexcept { return original_->isDone() && cleaned_->isDone(); }
  // Both rings done and read to their end.
  bool isFinished() const noexcept;
  // The edit frame the original ring reads next.
  std::int64_t currentFrame() const noexcept { return original_->currentFrame(); }

  void addTask(std::shared_ptr<PlaybackProducer> task);
  // Cancels every producer; the rings stay as they are.
  void cancel();
  bool isCancelled() const;

 private:
  int id_;
  std::int64_t startFrame_;
  std::shared_ptr<PlaybackRing> original_;
  std::shared_ptr<PlaybackRing> cleaned_;
  mutable std::mutex tasksLock_;
  std::vector<std::shared_ptr<PlaybackProducer>> tasks_;
  bool cancelled_ = false;
};

}  // namespace tirlow
