#include "TirlowEngine/Export/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>

#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow {

namespace {

std::mutex overrideLock;
DiskSpace::Queries* installed = nullptr;

using Query = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

// A copy, so that the query runs without the lock.
Query overridden(Query DiskSpace::Queries::*member) {
  std::lock_guard lock(overrideLock);
  if (!installed) return {};
  return installed->*member;
}

// What unprivileged users may still write on the folder's volume.
std::optional<std::int64_t> userBytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  constexpr auto largest = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t blocks = info.f_bavail;
  const std::uint64_t size = info.f_frsize;
  if (size != 0 && blocks > largest / size) return std::numeric_limits<std::int64_t>::max();
  return std::int64_t(blocks * size);
}

std::optional<std::int64_t> statistics(const std::filesystem::path& folder) {
  if (const auto query = overridden(&DiskSpace::Queries::statistics)) return query(folder);
  return userBytes(folder);
}

// Linux has no purgeable space, so space for important use is the same.
std::optional<std::int64_t> importantCapacity(const std::filesystem::path& folder) {
  if (const auto query = overridden(&DiskSpace::Queries::importantCapacity)) return query(folder);
  return userBytes(folder);
}

}  // namespace

std::optional<std::int64_t> DiskSpace::availableBytes(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  return statistics(folder);
}

std::optional<std::int64_t> DiskSpace::availableCapacity(const std::filesystem::path& folder) {
  const auto capacity = importantCapacity(folder);
  if (capacity && *capacity > 0) return capacity;
  return availableBytes(folder / "x");
}

void DiskSpace::checkRoom(const std::filesystem::path& file, std::int64_t bytes) {
  const std::int64_t need = bytes + safetyMargin;
  const auto free = availableBytes(file);
  if (!free || *free >= need) return;
  auto folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const auto capacity = availableCapacity(folder);
  if (!capacity || *capacity < need) throw AudioError::diskFull();
}

bool DiskSpace::isDiskFullStatus(int status) {
  return status == ENOSPC || status == EDQUOT || status == -ENOSPC || status == -EDQUOT;
}

bool DiskSpace::isLowOnSpace(const std::filesystem::path& file) {
  const auto free = availableBytes(file);
  return free && *free < lowSpaceThreshold;
}

DiskSpace::Override::Override(Queries queries) {
  std::lock_guard lock(overrideLock);
  delete installed;
  installed = new Queries(std::move(queries));
}

DiskSpace::Override::~Override() {
  std::lock_guard lock(overrideLock);
  delete installed;
  installed = nullptr;
}

}  // namespace tirlow
