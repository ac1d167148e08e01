#include "Dezerezizi/PocketTts/TextStreamingSessionRunner.h"

#include <utility>

#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace dezerezizi {

TextStreamingSessionRunner::TextStreamingSessionRunner()
    : texts_(platform::Channel<std::string>::make()),
      frames_(platform::Channel<Frame>::make()),
      shared_(std::make_shared<Shared>()) {
  // May run on the loop's own thread (when it finishes the frames), so it
  // only asks and never waits.
  frames_->onTermination([shared = shared_, texts = texts_](platform::ChannelTermination) {
    shared->stop.request_stop();
    texts->finish();
  });
}

TextStreamingSessionRunner::~TextStreamingSessionRunner() { cancel(); }

void TextStreamingSessionRunner::start(Loop loop) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->started = true;
  }
  platform::detachedThreads::start(
      [loop = std::move(loop), texts = texts_, frames = frames_, shared = shared_]() mutable {
        {
          std::lock_guard lock(shared->mutex);
          shared->loopThread = std::this_thread::get_id();
        }
        loop(*texts, *frames, shared->stop.get_token());
        frames->finish();  // in case the loop left it open
        // What the loop holds (the session itself) goes before the end is told,
        // so a waiting cancel returns only once the session is released.
        loop = nullptr;
        {
          std::lock_guard lock(shared->mutex);
          shared->done = true;
        }
        shared->ended.notify_all();
      });
}

void TextStreamingSessionRunner::enqueue(std::string text) { texts_->send(std::move(text)); }

void TextStreamingSessionRunner::finish() { texts_->finish(); }

void TextStreamingSessionRunner::cancel() {
  shared_->stop.request_stop();
  texts_->finish();
  std::unique_lock lock(shared_->mutex);
  if (!shared_->started || shared_->loopThread == std::this_thread::get_id()) return;
  shared_->ended.wait(lock, [&] { return shared_->done; });
}

PocketTtsSynthesizer::FrameStream TextStreamingSessionRunner::frames() const {
  return PocketTtsSynthesizer::FrameStream(frames_);
}

}  // namespace dezerezizi
