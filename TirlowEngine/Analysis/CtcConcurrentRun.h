// The shared state of the workers of one alignment: the next job to hand
// out, the answers stored so far, the first failure and the stop flag, all
// under one mutex. Model and progress calls happen outside it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace tirlow {

template <class Answer>
class ConcurrentRun {
 public:
  explicit ConcurrentRun(std::size_t count) : count_(count), answers_(count) {}
  // With each job's work (its length, say): the answered fraction is of the
  // work, so that long jobs and short ones count for the time they take.
  ConcurrentRun(std::size_t count, std::vector<double> work) : ConcurrentRun(count) {
    if (work.size() != count) return;
    for (double w : work) total_ += w > 0 ? w : 0;
    if (total_ > 0) work_ = std::move(work);
  }

  // The body of one worker: takes jobs until none is left, a failure is
  // stored or the run is stopped. `progress` gets the answered fraction
  // after each stored answer.
  void work(const std::function<Answer(std::size_t)>& job, const std::function<void(double)>& progress) {
    std::unique_lock guard(lock_);
    while (!stopped_ && !failure_ && taken_ < count_) {
      const std::size_t index = taken_++;
      guard.unlock();
      try {
        Answer answer = job(index);
        const double answered = store(index, std::move(answer));
        if (progress) progress(answered);
      } catch (...) {
        std::lock_guard failed(lock_);
        if (!failure_) failure_ = std::current_exception();
      }
      guard.lock();
    }
  }

  // Stores one answer; returns the fraction answered so far.
  double store(std::size_t index, Answer answer) {
    std::lock_guard guard(lock_);
    answers_[index] = std::move(answer);
    ++answered_;
    if (work_.empty()) return static_cast<double>(answered_) / static_cast<double>(count_);
    done_ += work_[index] > 0 ? work_[index] : 0;
    return answered_ == count_ ? 1.0 : done_ / total_;
  }

  void stop() {
    std::lock_guard guard(lock_);
    stopped_ = true;
  }

  // The answers in job order, or the stored failure thrown. Jobs that were
  // never run have no answer.
  std::vector<std::optional<Answer>> results() {
    std::lock_guard guard(lock_);
    if (failure_) std::rethrow_exception(failure_);
    return answers_;
  }

 private:
  std::mutex lock_;
  std::size_t taken_ = 0;
  std::size_t answered_ = 0;
  std::size_t count_;
  std::vector<std::optional<Answer>> answers_;
  std::vector<double> work_;
  double total_ = 0, done_ = 0;
  std::exception_ptr failure_;
  bool stopped_ = false;
};

}  // namespace tirlow
