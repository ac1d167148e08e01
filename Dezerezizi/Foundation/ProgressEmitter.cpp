#include "Dezerezizi/Foundation/ProgressEmitter.h"

#include <cmath>

namespace dezerezizi {

ProgressEmitter::Stream ProgressEmitter::ensureSession() {
  std::lock_guard lock(mutex_);
  if (stream_) return stream_;
  stream_ = platform::Channel<double>::make();
  isActive_ = true;
  stream_->send(0.0);
  return stream_;
}

void ProgressEmitter::report(double fraction) {
  if (std::isnan(fraction)) return;
  std::lock_guard lock(mutex_);
  if (!isActive_ || !stream_) return;
  stream_->send(fraction <= 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction));
}

void ProgressEmitter::finishSession() {
  std::lock_guard lock(mutex_);
  if (!isActive_) return;
  if (stream_) {
    stream_->send(1.0);
    stream_->finish();
  }
  stream_.reset();
  isActive_ = false;
}

void ProgressEmitter::failSession(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (stream_) stream_->finish(std::move(error));
  stream_.reset();
  isActive_ = false;
}

bool ProgressEmitter::isActive() const {
  std::lock_guard lock(mutex_);
  return isActive_;
}

}  // namespace dezerezizi
