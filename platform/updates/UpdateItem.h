// One entry of an update feed: the version it brings, its archive with the
// archive's length and Ed25519 signature, its release notes and its delta
// archives. Addresses are kept as written; whoever judges them parses them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace platform::updates {

struct UpdateItem {
  std::string version;       // the build version the feed compares
  std::string shortVersion;  // the version people read; `version` when absent
  std::optional<std::string> title;
  std::optional<std::string> archiveURL;
  std::int64_t archiveLength = -1;  // -1: not given
  std::optional<std::string> signature;  // Base64 of the 64-byte Ed25519 signature
  std::optional<std::string> releaseNotesURL;
  // Delta archives keyed by the version they update from.
  std::map<std::string, UpdateItem> deltas;

  const std::string& displayVersion() const { return shortVersion.empty() ? version : shortVersion; }
  bool operator==(const UpdateItem&) const = default;
};

}  // namespace platform::updates
