// Every way the `tirlow` process can end says so in the log: the event
// loop's end, exit() called while it runs (as Qt does when the display's
// connection breaks), an uncaught exception, a fatal signal (a SIGPIPE is
// noted and survived: a pipe's reader going away ends no window), and Qt's own
// warnings and errors, which go to the log instead of only to standard
// error. The quit paths themselves (the Quit command, the last window,
// SIGTERM, SIGINT, SIGHUP, the session's end, the hand-over to another
// copy) are logged where they are decided.
#pragma once

#include <filesystem>

namespace platform::log {
class Logger;
}

namespace tirlow {

namespace ExitLog {

// The logger of the process's end ("com.tirlow.tirlow", "Exit").
const platform::log::Logger& logger();

// Installs the hooks once. `logFile` is where a fatal signal's note is
// appended (besides standard error); the log's own file by default.
void install(const std::filesystem::path& logFile = {});

// Around the event loop: exit() while it runs is reported as such.
void eventLoopStarted();
void eventLoopEnded(int code);

// The name of a signal for the log ("SIGTERM"), or "another signal".
const char* signalName(int signal);

}  // namespace ExitLog

}  // namespace tirlow
