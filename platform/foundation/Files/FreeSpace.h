// Free space of the volume that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

// Bytes available to this user on the volume of `path`, read with statvfs.
// A path that does not exist yet is looked up through its nearest existing
// parent. 0 when nothing can be read.
std::int64_t availableSpace(const std::filesystem::path& path);

}  // namespace platform
