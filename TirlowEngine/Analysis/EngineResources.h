// The engine's read-only resources: the folder share/tirlow beside the
// executable (or one or two levels up, as in the build tree). Tests point it
// at a folder of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tirlow::EngineResources {

std::filesystem::path folder();
// Replaces the folder for the whole process; an empty path restores the
// default.
void setFolder(std::filesystem::path folder);
// The resource "name.extension" when it exists in the folder.
std::optional<std::filesystem::path> locate(std::string_view name, std::string_view extension);
// The whole file; a failure is a platform file error.
std::string readFile(const std::filesystem::path& path);

}  // namespace tirlow::EngineResources
