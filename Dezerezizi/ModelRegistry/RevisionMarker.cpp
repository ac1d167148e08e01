#include "Dezerezizi/ModelRegistry/RevisionMarker.h"

#include <system_error>

#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/ModelRegistry/LocalValidation.h"
#include "Dezerezizi/ModelRegistry/PathSafety.h"
#include "platform/foundation/Files/AtomicFile.h"

namespace fs = std::filesystem;

namespace dezerezizi::ModelHub {

namespace {

void createFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw fs::filesystem_error("cannot create folder", folder, error);
}

void removeTree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove", path, error);
}

std::string relativeOf(std::string_view path, std::optional<std::string_view> subPath) {
  if (subPath) {
    const std::string prefix = std::string(*subPath) + "/";
    if (hubtext::startsWith(path, prefix)) return std::string(path.substr(prefix.size()));
  }
  return std::string(path);
}

// The compiled model folder that holds a relative path, if any.
std::optional<std::string> owningModelFolder(std::string_view path) {
  std::string joined;
  for (std::size_t at = 0; at <= path.size();) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto piece = path.substr(at, end - at);
    at = end + 1;
    if (piece.empty()) continue;
    if (!joined.empty()) joined += "/";
    joined += piece;
    if (hubtext::endsWith(piece, ".mlmodelc")) return joined;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> readRevisionMarker(const fs::path& folder, std::string_view markerFile) {
  return readWholeFile(folder / markerFile);
}

bool markerMatches(const fs::path& folder, std::string_view revision, std::string_view markerFile) {
  const auto bytes = readWholeFile(folder / markerFile);
  if (!bytes || !hubtext::isValidUtf8(*bytes)) return false;
  return hubtext::trimWhitespaceAndNewlines(*bytes) == revision;
}

void writeRevisionMarker(const fs::path& folder, std::string_view revision, std::string_view markerFile) {
  platform::files::writeFileAtomically(folder / markerFile, std::string(revision) + "\n");
}

void prepareRevisionFolder(const fs::path& folder, std::string_view revision) {
  const auto bytes = readWholeFile(folder / revisionMarkerFile);
  bool keep = false;
  if (!bytes) {
    keep = revision == "main";
  } else if (hubtext::isValidUtf8(*bytes)) {
    keep = hubtext::trimWhitespaceAndNewlines(*bytes) == revision;
  }
  if (keep) {
    createFolder(folder);
    return;
  }
  if (itemExists(folder)) removeTree(folder);
  createFolder(folder);
  if (revision != "main") writeRevisionMarker(folder, revision);
}

std::optional<CacheInventory> inventoryUnmarkedCache(const fs::path& folder, std::string_view revision) {
  if (revision == "main" || itemExists(folder / revisionMarkerFile)) return std::nullopt;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  const fs::path root = fs::canonical(folder, error);
  if (error) return std::nullopt;

  CacheInventory inventory;
  if (root.extension() == ".mlmodelc") inventory.modelFolders.insert("");
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return inventory;
  const std::size_t prefix = root.string().size() + 1;
  for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    const fs::path& item = it->path();
    const std::string relative = item.string().substr(prefix);
    const auto status = fs::symlink_status(item, error);
    if (error) {
      if (error == std::errc::no_such_file_or_directory) {
        error.clear();
        continue;
      }
      throw fs::filesystem_error("cannot read attributes", item, error);
    }
    if (fs::is_symlink(status)) {
      // Never followed: a link could lead the adoption outside the folder.
      continue;
    }
    if (item.extension() == ".mlmodelc") {
      inventory.modelFolders.insert(relative);
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (hubtext::endsWith(relative, ".partial") || hubtext::endsWith(relative, ".partial.etag")) continue;
    if (fs::is_regular_file(status)) inventory.files.insert(relative);
  }
  return inventory;
}

bool isLocallyPresentEntry(std::string_view path, bool isDirectory, std::optional<std::string_view> subFolder,
                           const std::set<std::string>& folders, const std::set<std::string>& files) {
  const std::string q = relativeOf(path, subFolder);
  if (files.count(q)) return true;
  for (const auto& f : folders) {
    if (f.empty() || f == q || hubtext::startsWith(q, f + "/")) return true;
  }
  if (isDirectory) {
    const std::string prefix = q + "/";
    for (const auto& f : folders) {
      if (hubtext::startsWith(f, prefix)) return true;
    }
    for (const auto& g : files) {
      if (hubtext::startsWith(g, prefix)) return true;
    }
  }
  return false;
}

void adoptExistingCache(const fs::path& folder, std::string_view revision, const std::vector<RemoteFile>& listing,
                        std::optional<std::string_view> subPath) {
  const auto inventory = inventoryUnmarkedCache(folder, revision);
  if (!inventory) return;
  const bool folderIsModel = folder.extension() == ".mlmodelc";

  std::set<std::string> expectedFiles;
  std::set<std::string> expectedFolders;
  std::set<std::string> folderDeletions;
  std::vector<fs::path> fileDeletions;
  std::vector<std::pair<fs::path, std::optional<std::string>>> matching;

  for (const auto& entry : listing) {
    const std::string relative = relativeOf(entry.path, subPath);
    const fs::path local = joinOrThrow(folder, relative);
    const std::optional<std::string> owner = folderIsModel ? std::optional<std::string>("") : owningModelFolder(relative);
    if (owner) expectedFolders.insert(*owner);
    expectedFiles.insert(relative);
    if (localFileMatchesRemote(entry.size, entry.contentID, local)) {
      matching.emplace_back(local, owner);
    } else if (owner) {
      folderDeletions.insert(*owner);
    } else {
      fileDeletions.push_back(local);
    }
  }
  for (const auto& modelFolder : inventory->modelFolders) {
    if (!expectedFolders.count(modelFolder)) folderDeletions.insert(modelFolder);
  }
  for (const auto& file : inventory->files) {
    if (!expectedFiles.count(file)) fileDeletions.push_back(folder / file);
  }

  std::vector<fs::path> deletions;
  for (const auto& modelFolder : folderDeletions) deletions.push_back(modelFolder.empty() ? folder : folder / modelFolder);
  const auto companions = [&](const fs::path& file) {
    deletions.push_back(fs::path(file.string() + ".partial"));
    deletions.push_back(fs::path(file.string() + ".partial.etag"));
  };
  deletions.insert(deletions.end(), fileDeletions.begin(), fileDeletions.end());
  for (const auto& file : fileDeletions) companions(file);
  for (const auto& [file, owner] : matching) {
    if (!owner || !folderDeletions.count(*owner)) companions(file);
  }

  for (const auto& item : deletions) {
    std::error_code error;
    fs::remove_all(item, error);
    if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot remove", item, error);
  }
  createFolder(folder);
  writeRevisionMarker(folder, revision);
}

}  // namespace dezerezizi::ModelHub
