#include "Dezerezizi/Foundation/AppLogger.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace dezerezizi {

namespace {
struct ConfigurationCell {
  std::mutex lock;
  AppLogger::Configuration configuration;
};

ConfigurationCell& cell() {
  static ConfigurationCell instance;
  return instance;
}

struct SubsystemCell {
  std::mutex lock;
  std::string value = "com.zoviva";
};

SubsystemCell& subsystemCell() {
  static SubsystemCell instance;
  return instance;
}

void mirror(AppLogger::Level level, std::string_view category, std::string_view message) {
  const auto line = AppLogger::consoleLine(platform::log::localTimeOfDay(std::chrono::system_clock::now()), level,
                                           category, message);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const auto text = "Failed to write to stderr: " + std::generic_category().message(errno) + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}
}  // namespace

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
  if (rawValue < 0 || rawValue > 5) return std::nullopt;
  return static_cast<Level>(rawValue);
}

std::string_view AppLogger::consoleName(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::notice: return "NOTICE";
    case Level::warning: return "WARN";
    case Level::error: return "ERROR";
    case Level::fault: return "FAULT";
  }
  return "NOTICE";
}

platform::log::LogType AppLogger::logType(Level level) {
  using platform::log::LogType;
  switch (level) {
    case Level::debug: return LogType::debug;
    case Level::info: return LogType::info;
    case Level::notice: return LogType::notice;
    case Level::warning:
    case Level::error: return LogType::error;
    case Level::fault: return LogType::fault;
  }
  return LogType::notice;
}

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem_, std::string category_)
    : osLogger(subsystem_, category_), subsystem(std::move(subsystem_)), category(std::move(category_)) {}

void AppLogger::log(Level level, std::string_view message) const {
  const auto current = configuration();
  if (level < current.minimumLevel) return;
  const auto type = logType(level);
  // The message is dynamic text, so the unified log keeps it private.
  if (osLogger.isEnabled(type)) osLogger.log(type, "{}", message);
  if (current.mirrorsToConsole && level >= Level::warning) mirror(level, category, message);
}

AppLogger::Level AppLogger::minimumLevel() { return configuration().minimumLevel; }

void AppLogger::setMinimumLevel(Level level) {
  std::lock_guard guard(cell().lock);
  cell().configuration.minimumLevel = level;
}

void AppLogger::modifyMinimumLevel(const std::function<void(Level&)>& change) {
  Level level = minimumLevel();
  change(level);
  setMinimumLevel(level);
}

bool AppLogger::mirrorsToConsole() { return configuration().mirrorsToConsole; }

void AppLogger::setMirrorsToConsole(bool mirrors) {
  std::lock_guard guard(cell().lock);
  cell().configuration.mirrorsToConsole = mirrors;
}

void AppLogger::modifyMirrorsToConsole(const std::function<void(bool&)>& change) {
  bool mirrors = mirrorsToConsole();
  change(mirrors);
  setMirrorsToConsole(mirrors);
}

AppLogger::Configuration AppLogger::configuration() {
  std::lock_guard guard(cell().lock);
  return cell().configuration;
}

std::string AppLogger::defaultSubsystem() {
  std::lock_guard guard(subsystemCell().lock);
  return subsystemCell().value;
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
  std::lock_guard guard(subsystemCell().lock);
  subsystemCell().value = std::move(subsystem);
}

void AppLogger::raiseMinimumLevelToWarning() {
  const Level current = minimumLevel();
  if (current != Level::error && current != Level::fault) setMinimumLevel(Level::warning);
}

std::string AppLogger::consoleLine(std::string_view time, Level level, std::string_view category,
                                   std::string_view message) {
  std::string line;
  line.reserve(time.size() + category.size() + message.size() + 32);
  line += '[';
  line += time;
  line += "] [";
  line += consoleName(level);
  line += "] [Dezerezizi.";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

}  // namespace dezerezizi
