// One public operation at a time for the unified recognisers: an operation
// waits for the one running, and one started on the thread that runs an
// operation (from inside its callbacks) is refused, since it could only
// deadlock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "Dezerezizi/ASR/ASRError.h"

namespace dezerezizi {

class UnifiedOperationLock {
 public:
  explicit UnifiedOperationLock(std::string owner) : owner_(std::move(owner)) {}

  class Scope {
   public:
    // Throws ASRError::processingFailed when this thread runs an operation.
    explicit Scope(UnifiedOperationLock& lock) : lock_(lock) {
      if (lock_.runner_.load() == std::this_thread::get_id())
        throw ASRError::processingFailed(lock_.owner_ + " operation called from inside a running one");
      lock_.mutex_.lock();
      lock_.runner_.store(std::this_thread::get_id());
    }
    ~Scope() {
      lock_.runner_.store(std::thread::id());
      lock_.mutex_.unlock();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    UnifiedOperationLock& lock_;
  };

 private:
  std::string owner_;
  std::mutex mutex_;
  std::atomic<std::thread::id> runner_{};
};

}  // namespace dezerezizi
