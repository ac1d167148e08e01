// A `tirlow` started as a person starts it, offscreen, in a home of its own
// (the XDG folders given), and ended from outside by a signal; what it left
// (its log, the record of projects being prepared, checkpoints, projects)
// is read by the test afterwards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tirlow::testing {

class ProgramRun {
 public:
  // Standard output and error go to `output`.
  ProgramRun(const std::filesystem::path& program,
             const std::vector<std::pair<std::string, std::filesystem::path>>& environment,
             const std::filesystem::path& output);
  // A run still going is killed.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  bool running();
  void signal(int number) const;
  // The exit code, or minus the signal that ended it; none when it still
  // runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  pid_t child_ = -1;
  std::optional<int> ended_;
};

// Polls `done` every 10 ms until it holds or `limit` passes.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tirlow::testing
