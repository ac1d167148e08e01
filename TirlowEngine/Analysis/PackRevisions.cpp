/*
 * Sorts a folder's entry names, so that the choice does not depend on directory order, and returns
 * the first entry under which all the required files exist.
 */
#include "TirlowEngine/Analysis/PackRevisions.h"

#include <algorithm>
#include <system_error>

namespace tirlow::PackRevisions {

namespace fs = std::filesystem;

Search firstComplete(const fs::path& revisions, std::vector<std::string> required) {
  std::sort(required.begin(), required.end());
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(revisions, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  // Names gathered before the error are dropped too: half a listing could pick the wrong first
  // folder.
  if (error) names.clear();
  std::sort(names.begin(), names.end());

  Search search;
  search.missing = required;
  for (const std::string& name : names) {
    const fs::path candidate = revisions / name;
    std::vector<std::string> missing;
    for (const std::string& file : required) {
      std::error_code exists;
      // A check that ends in an error returns false, so that file counts as missing.
      if (!fs::exists(candidate / file, exists)) missing.push_back(file);
    }
    if (missing.empty()) {
      search.folder = candidate;
      search.missing.clear();
      return search;
    }
    search.missing = std::move(missing);
  }
  return search;
}

}  // namespace tirlow::PackRevisions
