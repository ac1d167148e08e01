// The record of projects being prepared ("open-projects.json" in the
// preparing cache), so that preparing survives a quit or a crash. Every call
// reads the file afresh; failures are logged, never thrown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Tirlow/NewProject/ProjectTrack.h"

namespace tirlow {

struct PreparingRecord {
  struct Entry {
    struct Track {
      std::string path;
      std::string speaker;
      bool operator==(const Track&) const = default;
    };
    std::string id;  // standard UUID text
    std::string name;
    std::vector<Track> tracks;
    std::optional<std::string> language;
    bool withoutPack = false;
    bool operator==(const Entry&) const = default;

    std::vector<ProjectTrack> projectTracks() const;
  };

  std::filesystem::path file;

  std::vector<Entry> entries() const;
  void save(const Entry& entry) const;
  void remove(const std::string& id) const;
  void write(const std::vector<Entry>& entries) const;
};

}  // namespace tirlow
