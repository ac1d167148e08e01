// The leveled logging facade of the library. Records carry a level and a
// target; one process-wide logger receives those at or below the maximum
// level. The maximum starts at `off`, so until a host installs a logger and
// raises the level nothing is formatted and nothing is written.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace noisereducer::logging {

enum class level : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

using logger = std::function<void(level, std::string_view target, std::string_view message)>;

// The target of every record of the model runtime.
inline constexpr std::string_view runtime_target = "noisereducer::runtime";

// Installs (or, with an empty function, removes) the process-wide logger.
void set_logger(logger sink);
void set_max_level(level max);
level max_level() noexcept;

// Whether a record of this level would reach the logger; call sites test
// it before they format anything.
inline bool enabled(level at) noexcept;

// Hands a formatted record to the logger.
void write(level at, std::string_view target, std::string_view message);

namespace detail {
extern std::atomic<int> max_level_value;
}

inline bool enabled(level at) noexcept {
  return static_cast<int>(at) <= detail::max_level_value.load(std::memory_order_relaxed);
}

}  // namespace noisereducer::logging

// Formats and writes a record only when its level is enabled.
#define NOISEREDUCER_LOG(lvl, target, message_expression)                        \
  do {                                                                          \
    if (::noisereducer::logging::enabled(lvl)) {                                \
      ::noisereducer::logging::write((lvl), (target), (message_expression));    \
    }                                                                           \
  } while (false)
