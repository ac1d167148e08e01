/*
 * Keeps the recent list in memory and in the settings store together: add and setPaths write both,
 * and urlsChanged tells listeners when the list differs.
 */
#include "Tirlow/NewProject/RecentProjects.h"

#include <regex>

namespace tirlow {

RecentProjects::RecentProjects(SettingsStoring& store, QObject* parent) : QObject(parent), store_(store) {
  auto value = store_.value(kKey);
  if (!value || !value->is_array()) return;
  std::vector<std::filesystem::path> list;
  for (const auto& entry : *value) {
    // One entry that isn't a string drops the whole stored list, and urls_ stays empty.
    if (!entry.is_string()) return;
    list.emplace_back(entry.get<std::string>());
  }
  urls_ = std::move(list);
}

std::vector<std::filesystem::path> RecentProjects::existingURLs() const {
  std::vector<std::filesystem::path> list;
  for (const auto& url : urls_) {
    // With an error code, exists returns false instead of throwing, so unreadable paths are left
    // out.
    std::error_code error;
    if (std::filesystem::exists(url, error)) list.push_back(url);
  }
  return list;
}

// Makes the path absolute without a trailing slash, so "/a/b/" and "/a/b" count as one entry,
// which moves to the front.
void RecentProjects::add(const std::filesystem::path& package) {
  auto path = std::filesystem::absolute(package).lexically_normal().string();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<std::string> paths = {path};
  for (const auto& url : urls_)
    if (url.string() != path) paths.push_back(url.string());
  if (paths.size() > kLimit) paths.resize(kLimit);
  setPaths(paths);
}

void RecentProjects::setPaths(const std::vector<std::string>& paths) {
  auto array = nlohmann::json::array();
  for (const auto& path : paths) array.push_back(path);
  store_.set(array, kKey);
  std::vector<std::filesystem::path> list(paths.begin(), paths.end());
  if (list != urls_) {
    urls_ = std::move(list);
    Q_EMIT urlsChanged();
  }
}

std::string RecentProjects::displayName(const std::filesystem::path& package) {
  auto name = package.filename().string();
  // "/a/b/" has an empty filename, so the parent's "b" is used.
  if (name.empty()) name = package.parent_path().filename().string();
  auto dot = name.find_last_of('.');
  // "Talk 0A1B2C3D.x" becomes "Talk 0A1B2C3D", then "Talk"; a leading dot isn't an extension.
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  static const std::regex pattern("^(.+) [0-9A-Fa-f]{8}$");
  std::smatch match;
  if (std::regex_match(name, match, pattern)) return match[1].str();
  return name;
}

}  // namespace tirlow

#include "moc_RecentProjects.cpp"
