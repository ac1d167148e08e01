// Reading a whole file at once: its bytes, or its text as strict UTF-8.
// Failures are PlatformErrors of the file domain: readNoSuchFile for a
// missing file, readCorruptFile for what is not a regular file, the code of
// the errno otherwise, and readInapplicableStringEncoding for text that is
// not well-formed UTF-8.
#pragma once

#include <filesystem>
#include <string>

namespace platform::files {

std::string readWholeFile(const std::filesystem::path& path);
std::string readUtf8TextFile(const std::filesystem::path& path);

}  // namespace platform::files
