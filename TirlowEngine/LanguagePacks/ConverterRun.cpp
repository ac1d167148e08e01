#include "TirlowEngine/LanguagePacks/ConverterRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "TirlowEngine/LanguagePacks/ModelStoreError.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/UniqueFd.h"

extern char** environ;

namespace tirlow {

namespace {

using platform::UniqueFd;
using namespace std::chrono_literals;

// Lines longer than this are cut: a converter cannot make us hold its
// whole output.
constexpr std::size_t longestLine = 4096;

struct Pipe {
  UniqueFd read, write;
  static Pipe make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw ModelStoreError::buildFailed(std::string("cannot start the converter: ") + std::strerror(errno));
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
  }
};

// Splits a stream into lines, each cut at `longestLine`.
struct LineReader {
  std::string partial;
  bool overlong = false;

  template <class F>
  void feed(const char* data, std::size_t size, F&& onLine) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == '\n') {
        if (!partial.empty() && partial.back() == '\r') partial.pop_back();
        onLine(partial);
        partial.clear();
        overlong = false;
      } else if (partial.size() < longestLine) {
        partial.push_back(c);
      } else {
        overlong = true;
      }
    }
  }
  template <class F>
  void finish(F&& onLine) {
    if (!partial.empty()) onLine(partial);
    partial.clear();
  }
};

// The child, until it has been waited for: killed with its group when the
// run leaves early. Its group is signalled only before it is reaped, while
// its zombie still holds the group's number.
struct Child {
  pid_t pid = -1;
  bool reaped = false;
  int status = 0;

  bool hasExited() const {
    if (reaped) return true;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  }
  void reap() {
    while (!reaped) {
      const pid_t done = ::waitpid(pid, &status, 0);
      if (done == pid || (done < 0 && errno != EINTR)) reaped = true;
    }
  }
  // Kills what the converter left running in its group, then reaps it.
  void end() {
    if (reaped) return;
    ::kill(-pid, SIGKILL);
    reap();
  }
  // SIGTERM, up to `grace` to end, then SIGKILL.
  void stop(std::chrono::milliseconds grace) {
    if (!reaped) ::kill(-pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (!hasExited() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    end();
  }
  ~Child() {
    if (pid > 0) end();
  }
};

std::string describeEnd(int status) {
  if (WIFSIGNALED(status)) return "the converter was stopped by signal " + std::to_string(WTERMSIG(status));
  return "the converter ended with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::optional<double> ConverterRun::progressOf(std::string_view line) {
  constexpr std::string_view prefix = "progress ";
  if (line.substr(0, prefix.size()) != prefix) return std::nullopt;
  line.remove_prefix(prefix.size());
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (error != std::errc() || end != line.data() + line.size() || !std::isfinite(value)) return std::nullopt;
  return std::clamp(value, 0.0, 1.0);
}

void ConverterRun::run(const std::vector<std::string>& command, const std::filesystem::path& source,
                       const std::filesystem::path& out, const std::vector<std::string>& checkpoint,
                       const Events& events, std::stop_token stop, std::chrono::milliseconds grace) {
  if (command.empty()) throw ModelStoreError::converterMissing("");
  platform::throwIfCancelled(stop);

  std::vector<std::string> arguments = command;
  arguments.insert(arguments.end(), {"--source", source.string(), "--out", out.string()});
  arguments.insert(arguments.end(), checkpoint.begin(), checkpoint.end());
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  Pipe output = Pipe::make();
  Pipe errors = Pipe::make();
  Pipe execFailure = Pipe::make();
  UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const pid_t parent = ::getpid();

  Child child;
  child.pid = ::fork();
  if (child.pid < 0) throw ModelStoreError::buildFailed(std::string("cannot start the converter: ") + std::strerror(errno));
  if (child.pid == 0) {
    // Only async-signal-safe calls until exec.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (devNull) ::dup2(devNull.get(), STDIN_FILENO);
    ::dup2(output.write.get(), STDOUT_FILENO);
    ::dup2(errors.write.get(), STDERR_FILENO);
    ::signal(SIGPIPE, SIG_DFL);
    // The mask and ignored signals survive execve: a converter started from
    // a thread that blocks the stop signals would never see our SIGTERM.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), environ);
    const int error = errno;
    [[maybe_unused]] auto written = ::write(execFailure.write.get(), &error, sizeof error);
    ::_exit(127);
  }
  // Our own group id too, so a stop reaches it even if it ran before setpgid.
  ::setpgid(child.pid, child.pid);
  output.write.reset();
  errors.write.reset();
  execFailure.write.reset();

  int execError = 0;
  if (::read(execFailure.read.get(), &execError, sizeof execError) == static_cast<ssize_t>(sizeof execError)) {
    child.end();
    throw ModelStoreError::converterMissing(command.front());
  }

  LineReader outLines, errLines;
  std::string lastError;
  auto onOutput = [&](const std::string& line) {
    if (auto fraction = progressOf(line)) {
      if (events.progress) events.progress(*fraction);
    }
  };
  auto onError = [&](const std::string& line) {
    if (line.find_first_not_of(" \t") != std::string::npos) lastError = line;
  };

  bool outOpen = true, errOpen = true;
  char buffer[8192];
  while (outOpen || errOpen) {
    if (stop.stop_requested()) {
      child.stop(grace);
      throw platform::Cancelled();
    }
    pollfd fds[2] = {{outOpen ? output.read.get() : -1, POLLIN, 0}, {errOpen ? errors.read.get() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (i == 0) {
          outOpen = false;
          outLines.finish(onOutput);
        } else {
          errOpen = false;
          errLines.finish(onError);
        }
        continue;
      }
      if (i == 0)
        outLines.feed(buffer, static_cast<std::size_t>(got), onOutput);
      else
        errLines.feed(buffer, static_cast<std::size_t>(got), onError);
    }
  }
  // Both streams are closed; the converter may still be ending.
  while (!child.hasExited()) {
    if (stop.stop_requested()) {
      child.stop(grace);
      throw platform::Cancelled();
    }
    std::this_thread::sleep_for(10ms);
  }
  // Whatever it left running in its group goes with it.
  child.end();
  if (WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) return;
  throw ModelStoreError::buildFailed(lastError.empty() ? describeEnd(child.status) : lastError);
}

}  // namespace tirlow
