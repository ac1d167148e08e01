// The application's resources: the folder share/tirlow beside the executable
// (<exe>/../share/tirlow), holding Info.json, languages.json and Credits.json.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tirlow::Bundle {

// The resources folder; none when it does not exist.
std::optional<std::filesystem::path> resourcesFolder();
// Test hook: use `folder` as the resources folder (none: look it up again).
void setResourcesFolderForTesting(std::optional<std::filesystem::path> folder);

// The resource `name`.`extension` when it exists. Names that could leave the
// folder ("/", ".", ".." or any "/" inside) give none.
std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension);

// Info.json decoded as an object; an empty object when it is missing or not
// an object.
nlohmann::json info();

// "CFBundleIdentifier" of the Info dictionary, or "com.tirlow.tirlow".
std::string identifier();

// The first of the preferred localisations ("CFBundleLocalizations"), if any.
std::optional<std::string> preferredLocalization();

}  // namespace tirlow::Bundle
