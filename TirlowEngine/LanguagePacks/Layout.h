// The models folder on disk: one folder per pack, partial downloads beside
// their files as ".part", and the install marker ".installed", written last,
// which alone decides whether a pack is installed and at which version.
// Every query reads the disk afresh, never throws and may run on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TirlowEngine/LanguagePacks/ModelManifest.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

inline constexpr std::string_view partialSuffix = ".part";

struct Layout {
  std::filesystem::path root;
  // Where the packs built on this computer keep their makers' files, which
  // any models folder's builds may share; empty: the models folder's own
  // ".sources".
  std::filesystem::path sourcesCache;

  // The content of an install marker: {"version": "<item version>"}.
  struct Marker {
    std::string version;

    bool operator==(const Marker&) const = default;
    platform::json::Value toJson(const platform::json::Encoder& encoder) const;
    static Marker fromJson(const platform::json::Decoder& decoder);
  };

  // root / id, without any check of the identifier.
  std::filesystem::path packFolder(std::string_view id) const { return root / std::string(id); }

  // The pack folder when the identifier passes the component rule and its
  // marker reads; the version is not compared with anything.
  std::optional<std::filesystem::path> installedFolder(std::string_view id) const;
  std::optional<std::string> installedVersion(std::string_view id) const;
  // Names of the entries of root whose marker reads (names unchecked).
  std::set<std::string> installedIDs() const;
  // Bytes of the item already on disk: complete files and ".part" data;
  // 0 for a pack whose marker names another version.
  std::int64_t presentBytes(const ModelItem& item) const;
  // Bytes a download of the items still has to fetch.
  std::int64_t missingBytes(const std::vector<ModelItem>& items) const;

  // The marker in a pack folder, when it reads.
  static std::optional<Marker> readMarker(const std::filesystem::path& packFolder);
  // Replaces the marker atomically (temporary file, fsync, rename, fsync of
  // the folder). Throws platform::PlatformError.
  static void writeMarker(const std::filesystem::path& packFolder, const Marker& marker);
};

// The size attribute of the item at the path (not following a final
// symbolic link); nothing when it is missing or cannot be read.
std::optional<std::int64_t> fileSize(const std::filesystem::path& path);

// The pack file's path with ".part" appended.
std::filesystem::path partialPath(const std::filesystem::path& destination);

}  // namespace tirlow
