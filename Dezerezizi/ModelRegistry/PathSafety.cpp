#include "Dezerezizi/ModelRegistry/PathSafety.h"

#include <string>

#include "Dezerezizi/ModelRegistry/DownloadError.h"

namespace dezerezizi::ModelHub {

bool isSafeRelativePath(std::string_view path) noexcept {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  for (;;) {
    const auto slash = path.find('/', at);
    const auto part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

bool isInside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto p = path.lexically_normal();
  const auto r = root.lexically_normal();
  // The root's parts must all lead the path, and something must follow.
  auto pi = p.begin();
  for (auto ri = r.begin(); ri != r.end(); ++ri) {
    if (ri->empty() && std::next(ri) == r.end()) break;  // trailing separator
    if (pi == p.end() || *pi != *ri) return false;
    ++pi;
  }
  return pi != p.end() && !pi->empty();
}

std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view relative) {
  if (!isSafeRelativePath(relative)) return std::nullopt;
  auto joined = folder / std::filesystem::path(std::string(relative));
  if (!isInside(joined, folder)) return std::nullopt;
  return joined;
}

std::filesystem::path joinOrThrow(const std::filesystem::path& folder, std::string_view relative) {
  if (auto joined = safeJoin(folder, relative)) return *joined;
  throw DownloadError::unsafePath(std::string(relative));
}

}  // namespace dezerezizi::ModelHub
