#include "TirlowCore/Project/ProjectError.h"

namespace tirlow {

namespace {
std::string sentence(ProjectError::Kind kind, const std::string& name, std::int64_t version) {
  switch (kind) {
    case ProjectError::Kind::missingSource:
      return "The audio file “" + name + "” can’t be found. It may have been moved to another disk or deleted.";
    case ProjectError::Kind::sourceChanged:
      return "The audio file “" + name + "” is not the recording this project was made from: it has changed since.";
    case ProjectError::Kind::newerVersion:
      return "This project was saved by a newer version of Tirlow (project format " + std::to_string(version) +
             "). Update Tirlow to open it.";
    case ProjectError::Kind::damaged: return "The project file is damaged and can’t be read.";
  }
  return {};
}
}  // namespace

ProjectError::ProjectError(Kind kind, std::string name, std::int64_t version)
    : kind_(kind), name_(std::move(name)), version_(version), text_(sentence(kind_, name_, version_)) {}

}  // namespace tirlow
