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

}  // namespace platform
