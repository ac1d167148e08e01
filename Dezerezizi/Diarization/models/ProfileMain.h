// The command line the diarizer model generators share: a profile name and
// the folder it is written into.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace dezerezizi::generators {

using ProfileWriter = std::function<void(const std::filesystem::path&)>;

// Runs the writer of the profile named on the command line; 2 for a bad
// command line, 1 when the writer throws.
inline int runProfiles(int argc, char** argv, const std::string& program,
                       const std::vector<std::pair<std::string, ProfileWriter>>& profiles) {
  if (argc != 3) {
    std::cerr << "usage: " << program << ' ';
    for (std::size_t i = 0; i < profiles.size(); ++i) std::cerr << (i ? "|" : "") << profiles[i].first;
    std::cerr << " <folder>\n";
    return 2;
  }
  const std::string profile = argv[1];
  for (const auto& [name, writer] : profiles) {
    if (name != profile) continue;
    try {
      writer(std::filesystem::path(argv[2]));
    } catch (const std::exception& error) {
      std::cerr << program << ": " << error.what() << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "unknown profile " << profile << "\n";
  return 2;
}

}  // namespace dezerezizi::generators
