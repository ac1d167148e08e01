// The intra-op threads of a session: kernels split their loops over them.
// With one thread everything runs inline on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>

namespace platform::onnxrt {

class Parallel {
 public:
  explicit Parallel(int threads = 1);
  ~Parallel();
  Parallel(const Parallel&) = delete;
  Parallel& operator=(const Parallel&) = delete;

  int threads() const noexcept { return threads_; }

  // Calls body(begin, end) over [0, count) in chunks of at least `grain`
  // items, spread over the threads.
  template <class F>
  void forRange(std::int64_t count, std::int64_t grain, F&& body) const {
    if (count <= 0) return;
    if (threads_ <= 1 || count <= grain) {
      body(std::int64_t{0}, count);
      return;
    }
    run(count, grain, [](void* context, std::int64_t b, std::int64_t e) { (*static_cast<F*>(context))(b, e); },
        &body);
  }

 private:
  void run(std::int64_t count, std::int64_t grain, void (*call)(void*, std::int64_t, std::int64_t),
           void* context) const;
  int threads_;
  struct Arena;
  std::unique_ptr<Arena> arena_;
};

}  // namespace platform::onnxrt
