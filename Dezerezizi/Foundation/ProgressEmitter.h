// The recogniser's progress stream: one session at a time, fractions from 0
// to 1. A consumer of one session sees 0 first, then the reported fractions,
// then either 1 and the end, or the session's error. Operations are
// serialised; a finished or failed stream is never reused.
#pragma once

#include <exception>
#include <memory>
#include <mutex>

#include "platform/foundation/Concurrency/Channel.h"

namespace dezerezizi {

class ProgressEmitter {
 public:
  using Stream = std::shared_ptr<platform::Channel<double>>;

  virtual ~ProgressEmitter() = default;

  // When a session is open: yields 1, ends the stream and closes the
  // session. Otherwise nothing.
  virtual void finishSession();
  // Ends the stream (if any) with the error and closes the session.
  virtual void failSession(std::exception_ptr error);
  // The open session's stream, or a new one that has already yielded 0.
  virtual Stream ensureSession();

  // Yields the fraction limited to 0...1 while a session is open; a
  // fraction that is not a number is dropped.
  void report(double fraction);
  bool isActive() const;

 private:
  mutable std::mutex mutex_;
  // The channel is both the producing end and the stream handed out.
  Stream stream_;
  bool isActive_ = false;
};

}  // namespace dezerezizi
