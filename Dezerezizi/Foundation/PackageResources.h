// The speech package's read-only resources: the folder share/tirlow/speech
// beside the executable (or one or two levels up, as in the build tree).
// Tests point it at a folder of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace dezerezizi::PackageResources {

std::filesystem::path folder();
// Replaces the folder for the whole process; an empty path restores the
// default.
void setFolder(std::filesystem::path folder);
// bundle/name.extension inside the folder, when that file exists.
std::optional<std::filesystem::path> locate(std::string_view bundle, std::string_view name, std::string_view extension);

}  // namespace dezerezizi::PackageResources
