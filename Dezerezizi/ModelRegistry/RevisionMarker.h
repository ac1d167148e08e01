// Which pinned revision a repository folder holds: the marker file
// ".dezerezizi-revision" (the revision and a line feed). A folder for "main"
// is never marked. An older folder without a marker is compared with the
// hub's listing of the pinned revision; only what does not match is deleted
// before the folder is marked.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ModelRegistry/RemoteFile.h"

namespace dezerezizi::ModelHub {

inline constexpr std::string_view revisionMarkerFile = ".dezerezizi-revision";

// The marker's bytes, or none when it cannot be read. Families that mark
// their own releases name their marker file.
std::optional<std::string> readRevisionMarker(const std::filesystem::path& folder,
                                              std::string_view markerFile = revisionMarkerFile);
// The marker reads, trimmed, exactly `revision` (not UTF-8: never).
bool markerMatches(const std::filesystem::path& folder, std::string_view revision,
                   std::string_view markerFile = revisionMarkerFile);
// Writes "<revision>\n" atomically.
void writeRevisionMarker(const std::filesystem::path& folder, std::string_view revision,
                         std::string_view markerFile = revisionMarkerFile);

// Leaves a folder whose marker agrees; otherwise empties it, creates it and
// marks it (a "main" folder is never marked).
void prepareRevisionFolder(const std::filesystem::path& folder, std::string_view revision);

// What an unmarked folder holds, relative and "/"-separated: its compiled
// model folders (the empty path for the folder itself) and the regular
// files outside them. Symbolic links are skipped, never followed.
struct CacheInventory {
  std::set<std::string> modelFolders;
  std::set<std::string> files;
  friend bool operator==(const CacheInventory&, const CacheInventory&) = default;
};

// None for "main", a marked folder or no folder.
std::optional<CacheInventory> inventoryUnmarkedCache(const std::filesystem::path& folder, std::string_view revision);

// Reconciles an unmarked folder with the listing of the pinned revision:
// deletes what does not match (whole compiled model folders, loose files,
// unfinished downloads) and writes the marker.
void adoptExistingCache(const std::filesystem::path& folder, std::string_view revision,
                        const std::vector<RemoteFile>& listing, std::optional<std::string_view> subPath);

// The include predicate of the listing that finds the remote files an
// unmarked folder already holds.
bool isLocallyPresentEntry(std::string_view path, bool isDirectory, std::optional<std::string_view> subFolder,
                           const std::set<std::string>& folders, const std::set<std::string>& files);

}  // namespace dezerezizi::ModelHub
