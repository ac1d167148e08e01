// What a folder holds, for tests that check a build or an install left
// nothing behind.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace tirlow::testing {

// Every entry below a folder, as relative paths.
inline std::set<std::string> treeEntries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.insert(std::filesystem::relative(it->path(), folder).string());
  return names;
}

}  // namespace tirlow::testing
