// Writes one edit session's packages, one save at a time on its own thread,
// and drops a save whose generation is not newer than the last one written
// to the same package, so a save that started earlier but arrives later
// never overwrites newer work.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "TirlowCore/Project/ProjectFile.h"
#include "platform/foundation/Concurrency/Executor.h"

namespace tirlow {

class ProjectSaver {
 public:
  // Called on the saver's thread: whether it wrote, or the write's error.
  using Completion = std::function<void(bool written, std::exception_ptr error)>;

  ProjectSaver() = default;
  ProjectSaver(const ProjectSaver&) = delete;
  ProjectSaver& operator=(const ProjectSaver&) = delete;
  // Finishes the saves already queued.
  ~ProjectSaver() = default;

  void save(ProjectFile project, std::uint64_t generation, std::filesystem::path package, Completion done);
  std::future<bool> save(ProjectFile project, std::uint64_t generation, std::filesystem::path package);

  // The key of a package: its absolute path without "." and ".." components.
  static std::string standardizedPath(const std::filesystem::path& package);

 private:
  bool write(const ProjectFile& project, std::uint64_t generation, const std::filesystem::path& package);

  std::map<std::string, std::uint64_t> written_;  // only touched on the executor
  platform::SerialExecutor executor_;             // last: it drains before the map goes
};

}  // namespace tirlow
