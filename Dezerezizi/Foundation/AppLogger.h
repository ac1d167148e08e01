// The speech package's one logging facility. A logger has a subsystem and a
// category and writes to the unified log; a process-wide minimum level drops
// messages below it, and warnings and worse are also mirrored to standard
// error as one line each:
//   [14:03:07.412] [WARN] [Dezerezizi.ASR] message
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Logging/Log.h"

namespace dezerezizi {

struct AppLogger {
  enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

  // No level for raw values outside 0 to 5.
  static std::optional<Level> levelFromRawValue(int rawValue);
  // "DEBUG", "INFO", "NOTICE", "WARN", "ERROR", "FAULT".
  static std::string_view consoleName(Level level);
  // The unified log has no warning type: warnings are entries of type error.
  static platform::log::LogType logType(Level level);

  struct Configuration {
    Level minimumLevel = Level::debug;
    bool mirrorsToConsole = true;
    bool operator==(const Configuration&) const = default;
  };

  // The subsystem is the current `defaultSubsystem()`, fixed at construction.
  explicit AppLogger(std::string category);
  AppLogger(std::string subsystem, std::string category);

  void log(Level level, std::string_view message) const;
  void debug(std::string_view message) const { log(Level::debug, message); }
  void info(std::string_view message) const { log(Level::info, message); }
  void notice(std::string_view message) const { log(Level::notice, message); }
  void warning(std::string_view message) const { log(Level::warning, message); }
  void error(std::string_view message) const { log(Level::error, message); }
  void fault(std::string_view message) const { log(Level::fault, message); }

  // Process-wide configuration (initially debug, mirrored). Each read or
  // write takes the configuration lock once; a modification reads, lets
  // the caller change the value, and writes it back.
  static Level minimumLevel();
  static void setMinimumLevel(Level level);
  static void modifyMinimumLevel(const std::function<void(Level&)>& change);
  static bool mirrorsToConsole();
  static void setMirrorsToConsole(bool mirrors);
  static void modifyMirrorsToConsole(const std::function<void(bool&)>& change);
  static Configuration configuration();

  // Initially "com.zoviva".
  static std::string defaultSubsystem();
  static void setDefaultSubsystem(std::string subsystem);

  // What the application and the engine do before they use the package:
  // a minimum below warning becomes warning; error and fault stay.
  static void raiseMinimumLevelToWarning();

  // "[" time "] [" console name "] [Dezerezizi." category "] " message "\n".
  static std::string consoleLine(std::string_view time, Level level, std::string_view category,
                                 std::string_view message);

  platform::log::Logger osLogger;
  std::string subsystem;
  std::string category;
};

}  // namespace dezerezizi
