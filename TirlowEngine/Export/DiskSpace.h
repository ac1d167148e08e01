// Guarding every export write against a full volume: a room check before
// each block (its size plus 1 MiB must fit) and a classification of failed
// calls. Both end in AudioError::diskFull; other failures keep the writer's
// own error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tirlow {

struct DiskSpace {
  DiskSpace() = delete;

  static constexpr std::int64_t safetyMargin = 1048576;
  static constexpr std::int64_t lowSpaceThreshold = 1048576;

  // Free space for unprivileged users of the file system that holds the
  // file's folder (the file need not exist); nothing when the folder's
  // statistics cannot be read.
  static std::optional<std::int64_t> availableBytes(const std::filesystem::path& file);
  // Space of the folder's volume available for important use; when that
  // query has no positive answer, the folder's own statistics.
  static std::optional<std::int64_t> availableCapacity(const std::filesystem::path& folder);

  // Throws AudioError::diskFull unless `bytes` plus the margin fit beside
  // `file`. Unknown free space passes.
  static void checkRoom(const std::filesystem::path& file, std::int64_t bytes);

  // An errno value (or a negated one, as FFmpeg reports them) that means
  // the volume is full or the quota spent.
  static bool isDiskFullStatus(int status);
  // Less than 1 MiB is known to be free beside `file`.
  static bool isLowOnSpace(const std::filesystem::path& file);

  // Tests replace the two volume queries; each takes the folder.
  struct Queries {
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> statistics;
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> importantCapacity;
  };
  class Override {
   public:
    explicit Override(Queries queries);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
  };
};

}  // namespace tirlow
