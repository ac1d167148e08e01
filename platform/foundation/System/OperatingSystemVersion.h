// The one settable answer to "which version of the other desktop system is
// this?". Rules written against that system's versions ask it; on Linux it
// reports 26.0.0 (every feature there, no known-bug warning) unless a test
// sets another version.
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

// The version a test set, else 26.0.0. Safe from any thread.
OperatingSystemVersion currentOperatingSystemVersion();
// Replaces the reported version; no value goes back to 26.0.0.
void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
bool operatingSystemAtLeast(int major, int minor = 0, int patch = 0);

}  // namespace platform
