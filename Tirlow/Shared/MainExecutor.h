// The main executor's Qt side: work posted from any thread runs on the GUI
// thread, in order, through the application's event queue.
#pragma once

#include <functional>

#include "platform/foundation/Concurrency/Executor.h"

namespace tirlow {

// Queues `work` to the GUI thread. With no QCoreApplication left it is
// dropped, and what it holds released at once.
void postToMain(std::function<void()> work);

class QtMainExecutor final : public platform::Executor {
 public:
  void post(std::function<void()> work) override { postToMain(std::move(work)); }
  static QtMainExecutor& shared();
};

}  // namespace tirlow
