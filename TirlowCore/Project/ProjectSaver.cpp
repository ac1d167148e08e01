#include "TirlowCore/Project/ProjectSaver.h"

#include <memory>

#include "TirlowCore/Project/ProjectPackage.h"

namespace tirlow {

namespace fs = std::filesystem;

std::string ProjectSaver::standardizedPath(const fs::path& package) {
  std::error_code error;
  fs::path path = fs::absolute(package, error);
  if (error) path = package;
  path = path.lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool ProjectSaver::write(const ProjectFile& project, std::uint64_t generation, const fs::path& package) {
  const std::string key = standardizedPath(package);
  if (auto found = written_.find(key); found != written_.end() && found->second >= generation) return false;
  ProjectPackage::write(project, package);
  written_[key] = generation;
  return true;
}

void ProjectSaver::save(ProjectFile project, std::uint64_t generation, fs::path package, Completion done) {
  executor_.post([this, project = std::move(project), generation, package = std::move(package),
                  done = std::move(done)] {
    bool wrote = false;
    std::exception_ptr error;
    try {
      wrote = write(project, generation, package);
    } catch (...) {
      error = std::current_exception();
    }
    if (done) done(wrote, error);
  });
}

std::future<bool> ProjectSaver::save(ProjectFile project, std::uint64_t generation, fs::path package) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  save(std::move(project), generation, std::move(package), [promise](bool wrote, std::exception_ptr error) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(wrote);
    }
  });
  return future;
}

}  // namespace tirlow
