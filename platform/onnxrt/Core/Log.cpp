#include "platform/onnxrt/Core/Log.h"

#include <mutex>

namespace platform::onnxrt {
namespace {

std::mutex& handlerMutex() {
  static std::mutex m;
  return m;
}
LogHandler& handler() {
  static LogHandler h;
  return h;
}

}  // namespace

void setLogHandler(LogHandler h) {
  std::lock_guard lock(handlerMutex());
  handler() = std::move(h);
}

void log(LogLevel level, std::string_view message) {
  std::lock_guard lock(handlerMutex());
  if (handler()) handler()(level, message);
}

}  // namespace platform::onnxrt
