/*
 * Prepares a model package for compiling by resolving its path, looking for symbolic links and, if
 * there are any, copying the tree with real files in their place. The caller must keep the copy
 * until compilation is over and then call cleanup(), since no destructor removes it.
 */
#include "Dezerezizi/CuaS1Forms/CuaS1FormsPackage.h"

#include <set>
#include <system_error>

#include "Dezerezizi/CuaS1Forms/CuaS1FormsError.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

// The walk does not descend into linked folders, so a link cycle cannot trap it.
bool holdsLink(const fs::path& root) {
  std::error_code error;
  fs::recursive_directory_iterator walk(root, fs::directory_options::none, error);
  if (error) return false;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) return false;
    if (walk->is_symlink()) return true;  // throws a read error
  }
  return false;
}

// visited is passed by value and so holds only the folders above the current one. A folder linked
// from two siblings is copied twice; only a link back to an ancestor is a cycle.
void copyFollowingLinks(const fs::path& source, const fs::path& destination, std::set<fs::path> visited) {
  const fs::path resolved = fs::canonical(source);
  if (fs::is_directory(resolved)) {
    if (visited.contains(resolved)) throw CuaS1FormsError::invalidModel("Package contains a symbolic-link cycle");
    fs::create_directory(destination);
    visited.insert(resolved);
    for (const auto& entry : fs::directory_iterator(resolved)) {
      copyFollowingLinks(entry.path(), destination / entry.path().filename(), visited);
    }
    return;
  }
  fs::copy_file(resolved, destination);
}

}  // namespace

CuaS1FormsPackage::CuaS1FormsPackage(const fs::path& package) {
  const fs::path resolved = fs::weakly_canonical(package);
  url = resolved;
  if (!holdsLink(resolved)) return;
  auto folder = platform::PrivateTempFolder::create("cua-s1-forms-");
  // The copy keeps the name the caller used, since a linked package may resolve to a different
  // one.
  const fs::path name = package.has_filename() ? package.filename() : package.parent_path().filename();
  const fs::path destination = folder.path() / name;
  // A failure leaves the folder to its owner, which removes it.
  copyFollowingLinks(resolved, destination, {});
  // Releasing the folder only after the copy succeeds hands its removal over to cleanup().
  folder.keep();
  temporaryDirectory = folder.path();
  url = destination;
}

void CuaS1FormsPackage::cleanup() noexcept {
  if (!temporaryDirectory) return;
  std::error_code ignored;
  fs::remove_all(*temporaryDirectory, ignored);
  // Forgetting the folder makes a second call do nothing; url still names the removed copy.
  temporaryDirectory.reset();
}

}  // namespace dezerezizi
