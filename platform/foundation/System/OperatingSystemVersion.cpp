#include "platform/foundation/System/OperatingSystemVersion.h"

#include <mutex>

namespace platform {

namespace {
std::mutex versionMutex;
std::optional<OperatingSystemVersion> versionOverride;
}  // namespace

OperatingSystemVersion currentOperatingSystemVersion() {
  std::lock_guard lock(versionMutex);
  return versionOverride.value_or(OperatingSystemVersion{});
}

void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version) {
  std::lock_guard lock(versionMutex);
  versionOverride = version;
}

bool operatingSystemAtLeast(int major, int minor, int patch) {
  return currentOperatingSystemVersion() >= OperatingSystemVersion{major, minor, patch};
}

}  // namespace platform
