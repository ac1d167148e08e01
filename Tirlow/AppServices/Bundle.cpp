/*
 * Finds the application's resource folder relative to the running executable and reads single
 * values from its Info.json. The readers go through info, which goes through resource and
 * resourcesFolder, so a folder set for testing affects them all. Missing or malformed data turns
 * into an empty result or a default, not an error.
 */
#include "Tirlow/AppServices/Bundle.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <unistd.h>

namespace tirlow::Bundle {
namespace {

// Guards overrideFolder and the first lookup. It is not recursive, so code holding it must not
// call resourcesFolder.
std::mutex mutex;
// The outer optional tells whether an override is set at all.
std::optional<std::optional<std::filesystem::path>> overrideFolder;

// An executable at /opt/app/bin/tirlow gives /opt/app/share/tirlow.
std::optional<std::filesystem::path> lookUp() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  auto folder = exe.parent_path().parent_path() / "share" / "tirlow";
  if (std::filesystem::is_directory(folder, error)) return folder;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> resourcesFolder() {
  std::lock_guard lock(mutex);
  if (overrideFolder) return *overrideFolder;
  // The lookup runs once per process and its result is kept, even when it is none.
  static const auto found = lookUp();
  return found;
}

void setResourcesFolderForTesting(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex);
  if (folder)
    overrideFolder = folder;
  else
    overrideFolder.reset();
}

std::optional<std::filesystem::path> resource(std::string_view name, std::string_view extension) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
  if (extension.find('/') != std::string_view::npos) return std::nullopt;
  auto folder = resourcesFolder();
  if (!folder) return std::nullopt;
  auto path = *folder / (std::string(name) + (extension.empty() ? "" : "." + std::string(extension)));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

// The file is read and parsed again at each call. Parsing with exceptions off yields a discarded
// value for bad or empty text, which is why that is tested before use.
nlohmann::json info() {
  auto path = resource("Info", "json");
  if (!path) return nlohmann::json::object();
  std::ifstream in(*path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto value = nlohmann::json::parse(text.str(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return nlohmann::json::object();
  return value;
}

std::string identifier() {
  // The object must stay in a local variable, because the iterator from find points into it.
  auto dictionary = info();
  auto found = dictionary.find("CFBundleIdentifier");
  if (found != dictionary.end() && found->is_string() && !found->get<std::string>().empty())
    return found->get<std::string>();
  return "com.tirlow.tirlow";
}

std::optional<std::string> preferredLocalization() {
  auto dictionary = info();
  auto found = dictionary.find("CFBundleLocalizations");
  // The emptiness test must come before the element access; only the first entry is looked at.
  if (found == dictionary.end() || !found->is_array() || found->empty() || !(*found)[0].is_string())
    return std::nullopt;
  return (*found)[0].get<std::string>();
}

}  // namespace tirlow::Bundle
