#include "platform/foundation/Files/FreeSpace.h"

#include <sys/statvfs.h>

#include <limits>
#include <system_error>

namespace platform {

std::int64_t availableSpace(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  std::error_code error;
  while (!std::filesystem::exists(probe, error)) {
    const auto parent = probe.parent_path();
    if (parent.empty() || parent == probe) break;
    probe = parent;
  }
  struct statvfs info{};
  if (probe.empty() || ::statvfs(probe.c_str(), &info) != 0) return 0;
  const auto blocks = static_cast<unsigned long long>(info.f_bavail);
  const auto size = static_cast<unsigned long long>(info.f_frsize);
  constexpr auto limit = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  if (size != 0 && blocks > limit / size) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(blocks * size);
}

std::int64_t folderBytes(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error), end;
  if (error) return 0;
  std::int64_t total = 0;
  for (; it != end; it.increment(error)) {
    if (error) break;
    std::error_code e;
    if (it->is_regular_file(e)) {
      auto size = it->file_size(e);
      if (!e) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

}  // namespace platform
