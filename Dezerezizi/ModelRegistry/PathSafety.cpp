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

std::optional<std::filesystem::path> safeJoin(const std::filesystem::path& folder, std::string_view relative) {
  if (!isSafeRelativePath(relative)) return std::nullopt;
  const auto base = folder.lexically_normal();
  auto joined = (folder / std::filesystem::path(std::string(relative))).lexically_normal();
  // The base's parts must all lead the joined path.
  auto b = base.begin(), j = joined.begin();
  for (; b != base.end(); ++b, ++j) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator
    if (j == joined.end() || *b != *j) return std::nullopt;
  }
  if (j == joined.end()) return std::nullopt;
  return folder / std::filesystem::path(std::string(relative));
}

std::filesystem::path joinOrThrow(const std::filesystem::path& folder, std::string_view relative) {
  if (auto joined = safeJoin(folder, relative)) return *joined;
  throw DownloadError::unsafePath(std::string(relative));
}

}  // namespace dezerezizi::ModelHub
