#include "platform/onnxrt/Exec/Parallel.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>

namespace platform::onnxrt {

struct Parallel::Arena {
  explicit Arena(int threads) : arena(threads) {}
  tbb::task_arena arena;
};

Parallel::Parallel(int threads) : threads_(std::max(1, threads)) {
  if (threads_ > 1) arena_ = std::make_unique<Arena>(threads_);
}

Parallel::~Parallel() = default;

void Parallel::run(std::int64_t count, std::int64_t grain, void (*call)(void*, std::int64_t, std::int64_t),
                   void* context) const {
  // Chunks no smaller than the grain, and not many more than the threads.
  const std::int64_t chunk = std::max(grain, (count + threads_ * 4 - 1) / (threads_ * 4));
  arena_->arena.execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::int64_t>(0, count, chunk),
        [&](const tbb::blocked_range<std::int64_t>& r) { call(context, r.begin(), r.end()); },
        tbb::simple_partitioner());
  });
}

}  // namespace platform::onnxrt
