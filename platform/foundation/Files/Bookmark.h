// File bookmarks: a reference to a file that notices when the file at the
// remembered place is no longer the one it was made for. A bookmark holds the
// absolute path and the file's device, inode, size and modification time. A
// file replaced at that path (or changed in place) resolves as stale, a file
// renamed within its folder is found again by its inode and resolves as stale,
// and a missing one fails to resolve.
//
// Security-scoped access has no counterpart here: the options are recorded
// and the access calls do nothing.
#pragma once

#include <filesystem>

#include "platform/foundation/Json/Base64.h"

namespace platform {

struct BookmarkResolution {
  std::filesystem::path path;
  bool isStale = false;
};

// Throws PlatformError (file domain, with the errno underneath) when the
// file's attributes cannot be read.
Bytes makeBookmark(const std::filesystem::path& path, bool securityScoped = false);

// Throws PlatformError: readCorruptFile when the bytes are not a bookmark,
// noSuchFile when the file can no longer be found.
BookmarkResolution resolveBookmark(const Bytes& bookmark, bool securityScoped = false);

// Always grants access; there is nothing to release.
bool startAccessingSecurityScopedResource(const std::filesystem::path& path);
void stopAccessingSecurityScopedResource(const std::filesystem::path& path);

}  // namespace platform
