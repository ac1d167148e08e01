// Names from a hub listing, a caller or a variant become paths below a
// repository folder; these checks keep them there.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace dezerezizi::ModelHub {

// A relative "/"-separated path without empty, "." or ".." parts,
// backslashes or NUL bytes.
bool isSafeRelativePath(std::string_view path) noexcept;

// Whether `path` lies strictly below `root`, both taken lexically normal.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

// folder / relative when the path is safe and the result stays inside
// the folder; otherwise none.
std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view relative);

// Like `safeJoin`, but throws DownloadError::unsafePath.
std::filesystem::path joinOrThrow(const std::filesystem::path& folder, std::string_view relative);

}  // namespace dezerezizi::ModelHub
