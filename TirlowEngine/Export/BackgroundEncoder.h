// An encoder run on a thread of its own: the blocks an output chain writes
// are queued, in order, to the encoder it wraps, so that the chain (limiter,
// fade, meters) and the encoder work at once, and the outputs of a
// per-speaker export encode side by side. The wrapped encoder is given the
// same blocks in the same order, so the file is the same.
//
// An error of the wrapped encoder is thrown by the next write() or by
// finish(); the blocks still queued then are dropped. abandon() stops the
// thread before it abandons the wrapped encoder.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "TirlowEngine/Export/AudioEncoder.h"

namespace tirlow {

class BackgroundEncoder final : public AudioEncoder {
 public:
  // Frames queued at most before write() waits for the encoder.
  static constexpr std::size_t queuedFramesLimit = 4 * 65536;

  explicit BackgroundEncoder(std::shared_ptr<AudioEncoder> encoder);
  ~BackgroundEncoder() override;

  const std::filesystem::path& url() const override { return encoder_->url(); }
  double fileSampleRate() const override { return encoder_->fileSampleRate(); }
  void write(const std::vector<std::vector<float>>& channels) override;
  // Waits for the queued blocks, then finishes the wrapped encoder.
  void finish() override;
  void abandon() noexcept override;

 private:
  void work();
  // Ends the thread once the queue is empty (or at once when `drop`).
  void stop(bool drop) noexcept;

  std::shared_ptr<AudioEncoder> encoder_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::vector<std::vector<float>>> queue_;
  std::size_t queuedFrames_ = 0;
  bool ending_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace tirlow
