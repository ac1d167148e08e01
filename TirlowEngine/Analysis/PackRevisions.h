// The repository-style tree inside an installed recogniser or speaker pack:
// "hf/<repository>/resolve/<revision>/" folders, of which the first (by
// name) that holds every required file is the one to load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirlow::PackRevisions {

struct Search {
  // The first complete revision, when there is one.
  std::optional<std::filesystem::path> folder;
  // Otherwise the names the last revision examined lacked (all of them
  // when there was none), sorted ascending.
  std::vector<std::string> missing;
};

// Every entry of the revisions folder, sorted by plain byte comparison and
// none filtered out, is examined in turn; a listing error counts as no
// entries.
Search firstComplete(const std::filesystem::path& revisions, std::vector<std::string> required);

}  // namespace tirlow::PackRevisions
