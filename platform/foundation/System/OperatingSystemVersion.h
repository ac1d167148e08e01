// The one settable operating-system version that rules written for another
// desktop system ask. Linux reports 26.0.0 (every feature there, no known-bug
// warning); tests set an older version to reach the other branches.
#pragma once

#include <compare>
#include <optional>

namespace platform {

struct OperatingSystemVersion {
  int major = 26;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const OperatingSystemVersion&) const = default;
};

// 26.0.0 unless a test set another.
OperatingSystemVersion currentOperatingSystemVersion();
// None goes back to 26.0.0. Safe from any thread.
void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
bool operatingSystemAtLeast(int major, int minor = 0, int patch = 0);

}  // namespace platform
