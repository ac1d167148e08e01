#include "platform/foundation/Logging/Log.h"

#include <memory>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/foundation/Files/AppFolders.h"

namespace platform::log {

namespace {

struct State {
  std::atomic<std::uint8_t> minimumType;
  std::atomic<bool> showsPrivate;
  std::mutex sinksMutex;
  bool sinksSet = false;
  std::vector<std::shared_ptr<Sink>> sinks;

  State() {
    const char* debug = std::getenv("TIRLOW_LOG_DEBUG");
    const bool on = debug != nullptr && std::string_view(debug) == "1";
    minimumType = static_cast<std::uint8_t>(on ? LogType::debug : LogType::info);
    showsPrivate = on;
  }
};

State& state() {
  static State instance;
  return instance;
}

void appendPadded(std::string& out, long value, int width) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return;
  for (auto length = end - buffer; length < width; ++length) out += '0';
  out.append(buffer, end);
}

struct LocalParts {
  std::tm tm{};
  long milliseconds = 0;
};

LocalParts localParts(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
  auto millis = duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  if (millis < 0) {
    millis += 1000;
    seconds -= std::chrono::seconds(1);
  }
  LocalParts parts;
  const std::time_t clock = static_cast<std::time_t>(seconds.count());
  ::localtime_r(&clock, &parts.tm);
  parts.milliseconds = static_cast<long>(millis);
  return parts;
}

void appendTimeOfDay(std::string& out, const LocalParts& parts) {
  appendPadded(out, parts.tm.tm_hour, 2);
  out += ':';
  appendPadded(out, parts.tm.tm_min, 2);
  out += ':';
  appendPadded(out, parts.tm.tm_sec, 2);
  out += '.';
  appendPadded(out, parts.milliseconds, 3);
}

// One write call for the whole text where the system allows; the rest of a
// short write follows. False when the descriptor refuses it.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::string_view typeName(LogType type) {
  switch (type) {
    case LogType::debug: return "Debug";
    case LogType::info: return "Info";
    case LogType::notice: return "Notice";
    case LogType::error: return "Error";
    case LogType::fault: return "Fault";
  }
  return "Notice";
}

std::string localTimeOfDay(std::chrono::system_clock::time_point time) {
  std::string out;
  appendTimeOfDay(out, localParts(time));
  return out;
}

std::string localDateTime(std::chrono::system_clock::time_point time) {
  const auto parts = localParts(time);
  std::string out;
  appendPadded(out, parts.tm.tm_year + 1900L, 4);
  out += '-';
  appendPadded(out, parts.tm.tm_mon + 1, 2);
  out += '-';
  appendPadded(out, parts.tm.tm_mday, 2);
  out += ' ';
  appendTimeOfDay(out, parts);
  return out;
}

std::string formatLine(const Entry& entry) {
  std::string line = localDateTime(entry.time);
  line += " [";
  appendPadded(line, static_cast<long>(::getpid()), 1);
  line += "] ";
  line += typeName(entry.type);
  line += " [";
  line += entry.subsystem;
  line += ':';
  line += entry.category;
  line += "] ";
  line += entry.message;
  line += '\n';
  return line;
}

void StandardErrorSink::write(const Entry& entry) { writeAll(STDERR_FILENO, formatLine(entry)); }

FileSink::FileSink(std::filesystem::path path, std::uintmax_t rotateBytes)
    : path_(std::move(path)), rotateBytes_(rotateBytes) {}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

void FileSink::write(const Entry& entry) {
  const std::string line = formatLine(entry);
  std::lock_guard lock(mutex_);
  if (!opened_) {
    opened_ = true;
    std::error_code ignored;
    std::filesystem::create_directories(path_.parent_path(), ignored);
    if (const auto size = std::filesystem::file_size(path_, ignored); !ignored && size > rotateBytes_) {
      std::filesystem::rename(path_, std::filesystem::path(path_.string() + ".1"), ignored);
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (fd_ >= 0) writeAll(fd_, line);
}

void MemorySink::write(const Entry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<Entry> MemorySink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void MemorySink::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

Settings settings() {
  auto& s = state();
  return Settings{static_cast<LogType>(s.minimumType.load(std::memory_order_relaxed)),
                  s.showsPrivate.load(std::memory_order_relaxed)};
}

void setSettings(Settings settings) {
  auto& s = state();
  s.minimumType.store(static_cast<std::uint8_t>(settings.minimumType), std::memory_order_relaxed);
  s.showsPrivate.store(settings.showsPrivate, std::memory_order_relaxed);
}

std::filesystem::path defaultLogFile() { return folders::tirlowData() / "tirlow.log"; }

namespace {

// The default file sink: the file is named when the first entry comes, not
// when the sinks are installed. Installing them (asking for them is enough)
// while the data folder points somewhere short-lived would otherwise bring
// that folder back at the first entry after it is gone.
class DefaultFileSink final : public Sink {
 public:
  void write(const Entry& entry) override {
    std::call_once(made_, [this] { file_ = std::make_unique<FileSink>(defaultLogFile()); });
    file_->write(entry);
  }

 private:
  std::once_flag made_;
  std::unique_ptr<FileSink> file_;
};

}  // namespace

void setSinks(std::vector<std::shared_ptr<Sink>> sinks) {
  auto& s = state();
  std::lock_guard lock(s.sinksMutex);
  s.sinks = std::move(sinks);
  s.sinksSet = true;
}

std::vector<std::shared_ptr<Sink>> sinks() {
  auto& s = state();
  std::lock_guard lock(s.sinksMutex);
  if (!s.sinksSet) {
    s.sinks = {std::make_shared<StandardErrorSink>(), std::make_shared<DefaultFileSink>()};
    s.sinksSet = true;
  }
  return s.sinks;
}

namespace detail {
std::string_view copyUntilPlaceholder(std::string& out, std::string_view format, bool& found) {
  const auto at = format.find("{}");
  if (at == std::string_view::npos) {
    found = false;
    out += format;
    return {};
  }
  found = true;
  out += format.substr(0, at);
  return format.substr(at + 2);
}
}  // namespace detail

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Logger::isEnabled(LogType type) const {
  return static_cast<std::uint8_t>(type) >= state().minimumType.load(std::memory_order_relaxed);
}

void Logger::emit(LogType type, std::string message) const {
  Entry entry{std::chrono::system_clock::now(), type, subsystem_, category_, std::move(message)};
  for (const auto& sink : sinks()) sink->write(entry);
}

}  // namespace platform::log
