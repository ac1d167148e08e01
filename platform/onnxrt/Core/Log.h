// Where the runtime's few log records go. Nothing is logged until a
// handler is installed; the handler may be called from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace platform::onnxrt {

enum class LogLevel { debug, info, warning };

using LogHandler = std::function<void(LogLevel, std::string_view)>;

void setLogHandler(LogHandler handler);
void log(LogLevel level, std::string_view message);

}  // namespace platform::onnxrt
