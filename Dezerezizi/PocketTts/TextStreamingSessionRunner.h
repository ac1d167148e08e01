// The protocol of a text streaming session: texts come in on one channel,
// frames go out on another, and a loop on its own thread turns one into
// the other. Dropping the frames' consumer stops the loop; `cancel` stops
// it and waits for it to end.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "platform/foundation/Concurrency/Channel.h"

namespace dezerezizi {

class TextStreamingSessionRunner {
 public:
  using Frame = PocketTtsSynthesizer::AudioFrame;
  // Runs on the loop's thread; it must finish `frames` before returning.
  using Loop = std::function<void(platform::Channel<std::string>& texts, platform::Channel<Frame>& frames,
                                  std::stop_token stop)>;

  TextStreamingSessionRunner();
  TextStreamingSessionRunner(const TextStreamingSessionRunner&) = delete;
  TextStreamingSessionRunner& operator=(const TextStreamingSessionRunner&) = delete;
  // Cancels.
  ~TextStreamingSessionRunner();

  // Starts the loop on a detached thread, which holds what `loop` holds.
  // Called once.
  void start(Loop loop);
  // Dropped silently once the input is finished.
  void enqueue(std::string text);
  // Texts already queued are still spoken.
  void finish();
  // Requests a stop, finishes the input and waits for the loop, unless
  // called on the loop's own thread or before `start`; at once when the
  // loop has ended.
  void cancel();
  // The frames' consumer side; dropping it cancels the session.
  PocketTtsSynthesizer::FrameStream frames() const;

 private:
  struct Shared {
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool started = false;
    bool done = false;
    std::thread::id loopThread;
  };
  std::shared_ptr<platform::Channel<std::string>> texts_;
  std::shared_ptr<platform::Channel<Frame>> frames_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace dezerezizi
