#include "TirlowEngine/Export/BackgroundEncoder.h"

namespace tirlow {

BackgroundEncoder::BackgroundEncoder(std::shared_ptr<AudioEncoder> encoder)
    : encoder_(std::move(encoder)), thread_([this] { work(); }) {}

BackgroundEncoder::~BackgroundEncoder() { abandon(); }

void BackgroundEncoder::work() {
  std::unique_lock held(lock_);
  for (;;) {
    changed_.wait(held, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;
    auto block = std::move(queue_.front());
    queue_.pop_front();
    const std::size_t frames = block.empty() ? 0 : block.front().size();
    held.unlock();
    std::exception_ptr error;
    try {
      encoder_->write(block);
    } catch (...) {
      error = std::current_exception();
    }
    held.lock();
    queuedFrames_ -= frames;
    if (error) {
      error_ = error;
      queue_.clear();
      queuedFrames_ = 0;
      ending_ = true;
    }
    changed_.notify_all();
  }
}

void BackgroundEncoder::write(const std::vector<std::vector<float>>& channels) {
  const std::size_t frames = channels.empty() ? 0 : channels.front().size();
  std::unique_lock held(lock_);
  // Once the thread has ended, the wrapped encoder answers for itself
  // (after finish() or abandon(), its own error).
  if (!thread_.joinable() && !error_) {
    held.unlock();
    encoder_->write(channels);
    return;
  }
  changed_.wait(held, [&] { return error_ || queuedFrames_ == 0 || queuedFrames_ + frames <= queuedFramesLimit; });
  if (error_) std::rethrow_exception(error_);
  if (frames == 0) return;
  queue_.push_back(channels);
  queuedFrames_ += frames;
  changed_.notify_all();
}

void BackgroundEncoder::stop(bool drop) noexcept {
  {
    std::lock_guard held(lock_);
    if (drop) {
      queue_.clear();
      queuedFrames_ = 0;
    }
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void BackgroundEncoder::finish() {
  stop(false);
  std::exception_ptr error;
  {
    std::lock_guard held(lock_);
    error = error_;
  }
  if (error) std::rethrow_exception(error);
  encoder_->finish();
}

void BackgroundEncoder::abandon() noexcept {
  stop(true);
  encoder_->abandon();
}

}  // namespace tirlow
