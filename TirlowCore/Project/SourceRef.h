// A reference to one source recording. A project never copies or changes its
// recordings: it keeps a bookmark that survives renames, and enough facts
// (size, date, a quick fingerprint over the first and last MiB, a hash of the
// whole file) to notice when the file found is no longer the recording the
// project was prepared from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "TirlowCore/Project/ProjectError.h"
#include "TirlowCore/Project/ProjectErrorCause.h"
#include "platform/foundation/Json/Base64.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Time/Date.h"

namespace tirlow {

struct ResolvedSource;

struct SourceRef {
  platform::Bytes bookmark;
  std::string name;
  std::int64_t bytes = 0;
  platform::Date modified;
  std::string fingerprint;
  std::optional<std::string> contentHash;

  struct Fingerprint {
    std::int64_t size = 0;
    std::string fingerprint;
  };
  struct Resolution {
    std::filesystem::path url;
    bool isStale = false;
  };
  using BookmarkMaker = std::function<platform::Bytes(const std::filesystem::path&)>;

  static constexpr std::int64_t kMiB = 1'048'576;

  // Makes the reference of a file; throws the platform error of the failing step.
  static SourceRef make(const std::filesystem::path& url);

  static Fingerprint makeFingerprint(const std::filesystem::path& url);
  static std::string makeContentHash(const std::filesystem::path& url);
  // A security-scoped bookmark, else a plain one, else the plain one's error.
  static platform::Bytes makeBookmark(const std::filesystem::path& url);
  static Resolution resolve(const platform::Bytes& bookmark);

  // Checks that the file the bookmark leads to is still this recording. Never
  // throws; the cause of a failure goes to `report` first. On success access
  // to the file stays started for the caller to stop.
  std::variant<ResolvedSource, ProjectError> verify(const ProjectErrorReport& report = {},
                                                    const BookmarkMaker& bookmarkMaker = makeBookmark) const;
  // A reference to `candidate`, which the person chose in place of a missing
  // source, when it is this recording; throws ProjectError otherwise.
  SourceRef relocated(const std::filesystem::path& candidate) const;
  // The resolved location with access started, or nothing.
  std::optional<std::filesystem::path> open() const;
  std::variant<std::filesystem::path, ProjectError> verifiedURL() const;

  bool operator==(const SourceRef&) const = default;

  platform::json::Value toJson(const platform::json::Encoder& encoder) const;
  static SourceRef fromJson(const platform::json::Decoder& decoder);
};

struct ResolvedSource {
  std::filesystem::path url;
  bool isStale = false;
  // What the project should store in place of the old reference, if anything.
  std::optional<SourceRef> refreshed;

  bool operator==(const ResolvedSource&) const = default;
};

}  // namespace tirlow
