#pragma once

#include <filesystem>
#include <string_view>

namespace dezerezizi::testing {

// Writes bytes to a file, creating its folders; throws when the write fails.
void writeBytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dezerezizi::testing
