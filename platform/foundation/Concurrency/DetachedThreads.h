// Threads that run on their own and are never joined (background file work,
// source checks, stoppers). The process keeps count of them, so that it can
// wait for them before it ends: one still running while the statics are
// destroyed (the log, codec libraries) would use them after they are gone.
#pragma once

#include <chrono>
#include <functional>

namespace platform::detachedThreads {

// Runs `work` on a new detached thread. What `work` holds is released before
// the thread counts itself out.
void start(std::function<void()> work);
int running();
// False when some are still running after `limit`.
bool waitUntilNoneRunning(std::chrono::milliseconds limit);

// For the end of main, once the work's owners are gone (their stop tokens
// asked): waits up to `limit` for every detached thread; should one still
// run then, ends the process at once with `code`, without destroying the
// statics that thread may be using.
void waitBeforeExit(int code, std::chrono::milliseconds limit);

}  // namespace platform::detachedThreads
