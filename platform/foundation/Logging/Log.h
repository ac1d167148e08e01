// The unified log: every logger has a subsystem and a category, every entry a
// type (debug, info, notice, error, fault). Entries go to the process's sinks,
// by default standard error and "tirlow.log" in the data folder. Dynamic
// string arguments are private: they read "<private>" unless the debug switch
// shows them (numbers and booleans are public). The debug switch is the
// environment variable TIRLOW_LOG_DEBUG=1 or `setSettings`; it also enables
// the debug type, which is off otherwise.
//
//   platform::log::Logger log("org.tirlow.Tirlow", "Playback");
//   log.error("Cannot open {}: {}", path, platform::log::pub(reason));
#pragma once

#include <chrono>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform::log {

enum class LogType : std::uint8_t { debug, info, notice, error, fault };

// "Debug", "Info", "Notice", "Error", "Fault".
std::string_view typeName(LogType type);

struct Entry {
  std::chrono::system_clock::time_point time;
  LogType type = LogType::notice;
  std::string subsystem;
  std::string category;
  std::string message;  // private arguments already redacted unless shown
};

// Receives every enabled entry. Called from any thread; implementations
// must be safe for that.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Entry& entry) = 0;
};

// One line per entry, for example
// "2025-01-31 14:03:07.412 [4711] Error [org.tirlow.Tirlow:Playback] text\n".
// Local time; the message is written unchanged, line feeds included.
std::string formatLine(const Entry& entry);

// Local clock time of day as "HH:MM:SS.mmm" and date and time as
// "YYYY-MM-DD HH:MM:SS.mmm", never through the C locale.
std::string localTimeOfDay(std::chrono::system_clock::time_point time);
std::string localDateTime(std::chrono::system_clock::time_point time);

// Writes each line with one write call to file descriptor 2.
class StandardErrorSink final : public Sink {
 public:
  void write(const Entry& entry) override;
};

// Appends lines to a file (mode 0600), opened on the first entry; its folder
// is created when missing. A file over `rotateBytes` when opened is moved to
// "<name>.1" first. A file that cannot be opened drops the entries.
class FileSink final : public Sink {
 public:
  explicit FileSink(std::filesystem::path path, std::uintmax_t rotateBytes = 8u << 20);
  ~FileSink() override;
  void write(const Entry& entry) override;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
  std::uintmax_t rotateBytes_;
  std::mutex mutex_;
  int fd_ = -1;
  bool opened_ = false;
};

// Keeps the entries in memory (tests, diagnostics).
class MemorySink final : public Sink {
 public:
  void write(const Entry& entry) override;
  std::vector<Entry> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

struct Settings {
  LogType minimumType = LogType::info;  // types below it are disabled
  bool showsPrivate = false;            // private arguments in the clear
  bool operator==(const Settings&) const = default;
};

// Initially from TIRLOW_LOG_DEBUG ("1": debug enabled, privates shown).
Settings settings();
void setSettings(Settings settings);

// The default log file: <data>/Tirlow/tirlow.log.
std::filesystem::path defaultLogFile();
// Replaces the process's sinks; until called, the first entry installs the
// standard error sink and a file sink on `defaultLogFile()`.
void setSinks(std::vector<std::shared_ptr<Sink>> sinks);
std::vector<std::shared_ptr<Sink>> sinks();

// Privacy of one argument, overriding its default.
template <class T>
struct PublicArgument {
  const T& value;
};
template <class T>
struct PrivateArgument {
  const T& value;
};
template <class T>
PublicArgument<T> pub(const T& value) {
  return {value};
}
template <class T>
PrivateArgument<T> priv(const T& value) {
  return {value};
}

namespace detail {
inline constexpr std::string_view redacted = "<private>";

template <class T>
concept Textual = std::is_convertible_v<const T&, std::string_view> || std::is_same_v<T, std::filesystem::path>;

template <class T>
concept Scalar = std::is_arithmetic_v<T>;

template <class T>
void appendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    out += value.string();
  } else if constexpr (Textual<T>) {
    out += std::string_view(value);
  } else if constexpr (Scalar<T>) {
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error == std::errc()) out.append(buffer, end);
  } else {
    static_assert(Textual<T> || Scalar<T>, "log arguments are text, paths, numbers or booleans");
  }
}

template <class T>
void appendArgument(std::string& out, bool showsPrivate, const T& value) {
  if constexpr (Textual<T>) {
    if (!showsPrivate) {
      out += redacted;
      return;
    }
  }
  appendValue(out, value);
}
template <class T>
void appendArgument(std::string& out, bool, const PublicArgument<T>& argument) {
  appendValue(out, argument.value);
}
template <class T>
void appendArgument(std::string& out, bool showsPrivate, const PrivateArgument<T>& argument) {
  if (showsPrivate) {
    appendValue(out, argument.value);
  } else {
    out += redacted;
  }
}

// Copies `format` up to its next "{}" into out; returns the rest after it,
// or an empty view when there is none (then the whole rest was copied).
std::string_view copyUntilPlaceholder(std::string& out, std::string_view format, bool& found);
}  // namespace detail

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  const std::string& subsystem() const noexcept { return subsystem_; }
  const std::string& category() const noexcept { return category_; }

  bool isEnabled(LogType type) const;

  // Each "{}" in the format takes the next argument; the format itself is
  // public text. Placeholders without an argument stay as written.
  template <class... Args>
  void log(LogType type, std::string_view format, const Args&... args) const {
    if (!isEnabled(type)) return;
    [[maybe_unused]] const bool showsPrivate = settings().showsPrivate;
    std::string message;
    message.reserve(format.size() + 16 * sizeof...(args));
    (appendNext(message, format, showsPrivate, args), ...);
    message += format;
    emit(type, std::move(message));
  }

  template <class... Args>
  void debug(std::string_view format, const Args&... args) const {
    log(LogType::debug, format, args...);
  }
  template <class... Args>
  void info(std::string_view format, const Args&... args) const {
    log(LogType::info, format, args...);
  }
  template <class... Args>
  void notice(std::string_view format, const Args&... args) const {
    log(LogType::notice, format, args...);
  }
  template <class... Args>
  void error(std::string_view format, const Args&... args) const {
    log(LogType::error, format, args...);
  }
  template <class... Args>
  void fault(std::string_view format, const Args&... args) const {
    log(LogType::fault, format, args...);
  }

 private:
  template <class T>
  static void appendNext(std::string& out, std::string_view& format, bool showsPrivate, const T& value) {
    bool found = false;
    format = detail::copyUntilPlaceholder(out, format, found);
    if (found) detail::appendArgument(out, showsPrivate, value);
  }

  void emit(LogType type, std::string message) const;

  std::string subsystem_;
  std::string category_;
};

}  // namespace platform::log
