// Room on disk: the free space of the volume that holds a path, and the
// bytes a folder's files take.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

// Bytes available to this user on the volume of `path`, read with statvfs.
// A path that does not exist yet is looked up through its nearest existing
// parent. 0 when nothing can be read.
std::int64_t availableSpace(const std::filesystem::path& path);

// Bytes of the regular files below `folder` (a link counts as what it
// leads to), 0 when it cannot be listed; an entry that cannot be read is
// left out.
std::int64_t folderBytes(const std::filesystem::path& folder);

}  // namespace platform
