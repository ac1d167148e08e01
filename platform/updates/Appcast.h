// Reads an update feed: an RSS 2.0 channel whose items carry our update
// elements (namespace `kNamespace`):
//
//   <item>
//     <title>Tirlow 1.5</title>
//     <tirlow:version>215</tirlow:version>
//     <tirlow:shortVersion>1.5</tirlow:shortVersion>
//     <tirlow:releaseNotes>https://…/1.5.html</tirlow:releaseNotes>
//     <enclosure url="https://…" length="123" tirlow:signature="…"/>
//     <tirlow:deltas><enclosure tirlow:from="212" url="…" length="…" tirlow:signature="…"/></tirlow:deltas>
//   </item>
//
// A document type declaration (and so every entity declaration) is refused,
// as is a document over `kMaximumBytes`. Items without a version are skipped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/updates/UpdateItem.h"

namespace platform::updates {

inline constexpr std::string_view kNamespace = "https://tirlow.app/xml/updates";
inline constexpr std::size_t kMaximumBytes = 1 << 20;

class AppcastError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws AppcastError for a document that is too large, not well-formed, or
// declares a document type or entities.
std::vector<UpdateItem> parseAppcast(std::string_view document);

// Orders build versions: numeric runs by value, other runs by text, so
// "1.10" > "1.9" and "2" > "1.99"; missing parts count as less.
int compareVersions(std::string_view a, std::string_view b);

// The item with the highest version above `current`, if any.
const UpdateItem* newestAbove(const std::vector<UpdateItem>& items, std::string_view current);

}  // namespace platform::updates
