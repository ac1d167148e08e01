// One recording of a project: its file and its speaker's name.
#pragma once

#include <filesystem>
#include <string>

namespace tirlow {

struct ProjectTrack {
  std::filesystem::path url;
  std::string speaker;
  bool operator==(const ProjectTrack&) const = default;
};

}  // namespace tirlow
