// A serialised writer of the package's console lines: one line at a time, in
// the order asked, on its own serial executor. The logger's own mirror does
// not go through it.
#pragma once

#include <future>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "platform/foundation/Concurrency/Executor.h"

namespace dezerezizi {

class LogConsole {
 public:
  // Writes "[HH:mm:ss.SSS] [LEVEL] [Dezerezizi.<category>] message" to
  // standard error; text that is not valid UTF-8 is not written at all.
  std::future<void> write(AppLogger::Level level, std::string category, std::string message);

 private:
  std::string dateFormatter(std::chrono::system_clock::time_point time) const;
  void writeNow(AppLogger::Level level, const std::string& category, const std::string& message) const;

  platform::SerialExecutor executor_;
};

}  // namespace dezerezizi
