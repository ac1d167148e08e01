// The clock the editor's waits run on (the autosave delay, the retry after a
// failed save): precise GUI-thread timers in the application, a clock moved
// by hand in tests.
#pragma once

#include <chrono>
#include <memory>

#include "Tirlow/Shared/Task.h"

namespace tirlow {

class EditorClock {
 public:
  virtual ~EditorClock() = default;
  // Done on the GUI thread once `delay` has passed.
  virtual Task<void> sleep(std::chrono::milliseconds delay) = 0;

  // The continuous clock through precise Qt timers.
  static std::shared_ptr<EditorClock> system();
};

}  // namespace tirlow
