// One recording of a project: its file and its speaker's name; and a
// project the app has open: its id, name and tracks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tirlow {

struct ProjectTrack {
  std::filesystem::path url;
  std::string speaker;
  bool operator==(const ProjectTrack&) const = default;
};

struct OpenProject {
  std::string id;
  std::string name;
  std::vector<ProjectTrack> tracks;
  bool operator==(const OpenProject&) const = default;
};

}  // namespace tirlow
