// Every kind of network request Tirlow can make: the host it goes to, what
// it is for and what it carries. Built once at start-up; shown in the
// General tab.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tirlow {

struct NetworkEntry {
  enum class Kind { models, hub, updates };
  Kind kind = Kind::models;
  std::string host;  // lower case; empty when the address has none
  std::string purpose;
  std::string sends;

  const std::string& id() const { return host; }
  bool operator==(const NetworkEntry&) const = default;

  // The model host's entry, then the product host's; each only when this
  // copy makes those requests (a download source set up, update checks on).
  static std::vector<NetworkEntry> all(const std::string& modelBaseURL, bool hasModelSource = true,
                                       bool checksForUpdates = true);

  // What this copy really reaches: the model host unless it is the
  // unconfigured fallback (under "invalid"), the model hub and the hosts it
  // hands downloads to, and the product host only where updates are checked.
  struct Hosts {
    std::string modelBaseURL;
    std::optional<std::string> hubURL;
    std::vector<std::string> hubHosts;
    bool updates = false;
  };
  static std::vector<NetworkEntry> all(const Hosts& hosts);
};

}  // namespace tirlow
