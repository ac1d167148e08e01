// Reading the files of the vocabulary area: model vocabularies, tokenizers
// and custom vocabularies, all outside input.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dezerezizi::vocabularyfiles {

// The whole file; a folder, pipe or device at the path is refused (a file
// error, readCorruptFile) instead of being read or waited on. Throws
// platform::PlatformError.
std::string readWholeFile(const std::filesystem::path& path);

// A leading UTF-8 byte-order mark, removed.
std::string_view withoutByteOrderMark(std::string_view text) noexcept;

}  // namespace dezerezizi::vocabularyfiles
