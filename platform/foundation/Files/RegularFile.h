// Opening a file that is outside input: whatever sits at the path (a named
// pipe, a device, a folder) must not block the caller or be read as a file.
#pragma once

#include <filesystem>

#include "platform/foundation/Files/UniqueFd.h"

namespace platform::files {

// Opens `path` read-only without ever waiting for a writer, and accepts only
// a regular file: anything else fails with the file code readCorruptFile,
// a failing open with the code of its errno. Reads then block as usual.
UniqueFd openRegularFile(const std::filesystem::path& path);

}  // namespace platform::files
