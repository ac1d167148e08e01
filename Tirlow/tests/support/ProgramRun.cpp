#include "Tirlow/tests/support/ProgramRun.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tirlow::testing {

ProgramRun::ProgramRun(const std::filesystem::path& program,
                       const std::vector<std::pair<std::string, std::filesystem::path>>& environment,
                       const std::filesystem::path& output) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const auto name = variable.substr(0, variable.find('='));
    // A debug log would show private values; the home's own folders win.
    if (name == "TIRLOW_LOG_DEBUG" || name == "QT_QPA_PLATFORM") continue;
    bool replaced = false;
    for (const auto& [given, value] : environment) replaced = replaced || given == name;
    if (!replaced) variables.push_back(variable);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value.string());
  variables.emplace_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int failed = ::posix_spawn(&child_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(failed));
}

ProgramRun::~ProgramRun() {
  if (running()) {
    ::kill(child_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
}

bool ProgramRun::running() {
  if (ended_) return false;
  int status = 0;
  if (::waitpid(child_, &status, WNOHANG) != child_) return true;
  ended_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return false;
}

void ProgramRun::signal(int number) const { ::kill(child_, number); }

std::optional<int> ProgramRun::wait(std::chrono::milliseconds limit) {
  pollUntil([this] { return !running(); }, limit);
  return ended_;
}

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tirlow::testing
