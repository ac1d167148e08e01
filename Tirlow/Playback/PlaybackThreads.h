// Work that runs on a detached thread of its own (producers, graph builds,
// the level measurement): never joined, so the main thread never waits for
// it. The process keeps count, so that a test can wait for every such
// thread to end before the objects it uses go away.
#pragma once

#include <chrono>
#include <functional>

namespace tirlow::playbackThreads {

void startDetached(std::function<void()> work);
int running();
bool waitUntilNoneRunning(std::chrono::milliseconds limit);

}  // namespace tirlow::playbackThreads
