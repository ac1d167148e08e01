// Writing a small file so that readers see the old content, the new one or
// none: a private temporary file beside it, synchronised, then renamed.
#pragma once

#include <filesystem>
#include <string_view>

namespace dezerezizi::ModelHub {

// Throws std::filesystem::filesystem_error; the temporary file is removed
// on every failure.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dezerezizi::ModelHub
