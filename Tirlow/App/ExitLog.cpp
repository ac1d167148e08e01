/*
 * Leaves a trace in the log when the process ends. After install() has set the hooks, signals,
 * std::terminate, exit() and Qt's messages reach the handlers here by themselves. The signal
 * handlers use plain write calls on descriptors that are open beforehand, while the other hooks go
 * through the logger. eventLoopStarted and eventLoopEnded keep the flag by which the exit hook
 * tells an early exit() from a normal end.
 */
#include "Tirlow/App/ExitLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QString>
#include <QtGlobal>

#include "platform/foundation/Logging/Log.h"

namespace tirlow::ExitLog {

namespace {

using platform::log::LogType;
using platform::log::pub;

std::atomic<bool> inEventLoop{false};
// Opened by install(), so that a signal handler needs no open; at -1 writeAll skips it.
int fatalNoteFile = -1;
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The earlier action of fatalSignals[i] is at the same index i.
struct sigaction previous[sizeof fatalSignals / sizeof fatalSignals[0]];
QtMessageHandler previousQtHandler = nullptr;

// Goes on after a partial write and gives up at the first error, since a handler has nowhere to
// report it.
void writeAll(int fd, const char* text, std::size_t size) {
  while (fd >= 0 && size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= std::size_t(n);
  }
}

// Only calls that are safe in a signal handler: a fixed text, write, then
// the handler that was there before (the default one, or a sanitizer's).
void onFatalSignal(int signal) {
  // The fixed part is 62 characters; with the longest name, "another signal" (14), and the newline
  // it makes 77 of the 96.
  char line[96] = "Fault [com.tirlow.tirlow:Exit] The process ends by the signal ";
  std::size_t length = std::strlen(line);
  const char* name = signalName(signal);
  for (std::size_t i = 0; name[i] != '\0' && length + 2 < sizeof line; ++i) line[length++] = name[i];
  line[length++] = '\n';
  writeAll(2, line, length);
  writeAll(fatalNoteFile, line, length);
  // The signal is blocked while its handler runs, so the raise below takes effect on return and
  // then meets the action restored here.
  for (std::size_t i = 0; i < std::size(fatalSignals); ++i)
    if (fatalSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  ::raise(signal);
}

// A reader that went away (standard error piped into a pager that was
// closed) ends no window: the write fails instead, noted once in the file.
std::atomic<bool> pipeNoted{false};
void onBrokenPipe(int) {
  // The exchange lets just the first SIGPIPE through, however many writes fail.
  if (pipeNoted.exchange(true)) return;
  static const char line[] =
      "Notice [com.tirlow.tirlow:Exit] A pipe lost its reader (SIGPIPE); the program goes on without it\n";
  writeAll(fatalNoteFile, line, sizeof line - 1);
}

// Rethrowing is the way to get at the exception's text. The abort then raises SIGABRT, so
// onFatalSignal adds its own note.
void onTerminate() {
  std::string what = "no exception";
  if (const auto error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception of an unknown type";
    }
  }
  logger().fault("The process ends by an uncaught exception: {}", what);
  std::abort();
}

void atExit() {
  if (inEventLoop) logger().error("exit() was called while the event loop ran; the process ends");
}

// Debug and info messages go to the handler that was there before; the rest go to the log with a
// matching level.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  LogType logType = LogType::notice;
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
      if (previousQtHandler) previousQtHandler(type, context, message);
      return;
    case QtWarningMsg: logType = LogType::notice; break;
    case QtCriticalMsg: logType = LogType::error; break;
    case QtFatalMsg: logType = LogType::fault; break;
  }
  static const platform::log::Logger qt("com.tirlow.tirlow", "Qt");
  const std::string category = context.category ? context.category : "";
  const std::string text = message.toStdString();
  if (category.empty() || category == "default")
    qt.log(logType, "{}", pub(text));
  else
    qt.log(logType, "{}: {}", pub(category), pub(text));
}

}  // namespace

const platform::log::Logger& logger() {
  static const platform::log::Logger log("com.tirlow.tirlow", "Exit");
  return log;
}

// Returns literals and allocates nothing, as onFatalSignal calls it.
const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGPIPE: return "SIGPIPE";
    default: return "another signal";
  }
}

void install(const std::filesystem::path& logFile) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const auto file = logFile.empty() ? platform::log::defaultLogFile() : logFile;
  std::error_code ignored;
  // A failure here is passed over: the open below then gives -1 and fatal notes reach standard
  // error alone.
  std::filesystem::create_directories(file.parent_path(), ignored);
  fatalNoteFile = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  for (std::size_t i = 0; i < std::size(fatalSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(fatalSignals[i], &action, &previous[i]);
  }
  struct sigaction pipe {};
  pipe.sa_handler = onBrokenPipe;
  sigemptyset(&pipe.sa_mask);
  pipe.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &pipe, nullptr);
  std::set_terminate(onTerminate);
  // After the logger exists, so the hook runs before it is destroyed.
  (void)logger();
  std::atexit(atExit);
  previousQtHandler = qInstallMessageHandler(onQtMessage);
}

void eventLoopStarted() { inEventLoop = true; }

// The flag is cleared first, so the exit() that follows a normal end is not reported.
void eventLoopEnded(int code) {
  inEventLoop = false;
  logger().info("The event loop ended with code {}; the application ends", code);
}

}  // namespace tirlow::ExitLog
