// The on-disk state of one preparation: a folder named by the fingerprint of
// the tracks, one JSON envelope per finished step and the 16 kHz mono mix
// "mix16k.f32", written through a partial file and moved into place. Step
// files are written atomically and read leniently: anything missing,
// undecodable, of another format or of another step counts as absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "TirlowEngine/Preparing/PrepareStep.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace tirlow {

inline constexpr int kCheckpointFormat = 2;
inline constexpr std::string_view kMixFileName = "mix16k.f32";
inline constexpr std::int64_t kPreparingSpaceMargin = 104857600;  // 100 MiB
inline constexpr std::int64_t kPreparingBytesPerSecond = 4300;

// A POSIX-domain error with that number, naming the file.
platform::PlatformError posixError(int error, const std::filesystem::path& url);

// Whether a failure is a write that found the volume full (ENOSPC, EDQUOT):
// AudioError diskFull, a PlatformError of either domain or with one
// underneath, or a system error.
bool isDiskFull(const std::exception_ptr& error);

struct Checkpoints {
  std::filesystem::path folder;

  bool operator==(const Checkpoints&) const = default;

  // 64 lower-case hexadecimal digits fingerprinting the tracks (sizes,
  // modification dates and edge bytes, in order). Throws PlatformError when
  // a file cannot be read.
  static std::string folderName(const std::vector<std::filesystem::path>& tracks);
  // Whether a name is one folderName can give.
  static bool isFolderName(std::string_view name);

  // folder / "<step>.json".
  std::filesystem::path fileURL(PrepareStep step) const;

  // Replaces the step's file with {"format": 2, "step": ..., "body": record}.
  // Throws PlatformError (folder, write) or json::EncodingError. A record
  // that meets a full disk is kept in this process (until its steps are
  // cleared or the folder removed), and loading it then saves and gives it.
  template <class Record>
  void save(const Record& record, PrepareStep step) const {
    saveBody(platform::json::Encoder(codingOptions()).encode(record), step);
  }

  // The stored record of the step, or nullopt for any failure.
  template <class Record>
  std::optional<Record> load(PrepareStep step) const {
    try {
      const auto body = loadBody(step);
      if (!body) return std::nullopt;
      return platform::json::Decoder(*body, codingOptions()).decode<Record>();
    } catch (...) {
      return std::nullopt;
    }
  }

  // Removes the files of `from` and every later step, and the mix when
  // `from` is reading. Failures are ignored; the partial mix is left alone.
  void clear(PrepareStep from) const noexcept;

  // Deletes the folder and everything in it, never following a symbolic
  // link. Refuses (file-domain writeNoPermission) unless the folder's name is
  // a fingerprint; does nothing when nothing is there. Throws PlatformError.
  void removeAll() const;

  // Removes the checkpoint folders in the preparing cache that `needed`
  // refuses, each asked with its folder's name while the folder's lock is
  // held, so that no run of it starts meanwhile; folders a live run holds,
  // links and other files stay, and the lock files of ended processes go.
  // A `needed` that throws keeps the folder. Answers how many folders went.
  static int removeUnneeded(const std::filesystem::path& cache,
                            const std::function<bool(const std::string& name)>& needed) noexcept;

  // Bytes a run may still need: the mix when it is not yet written (4 bytes
  // a sample), 4300 bytes a second of recording (rounded up) and 100 MiB.
  static std::int64_t requiredSpace(std::int64_t sampleCount, bool mixPresent, double duration);

  static platform::json::CodingOptions codingOptions() { return {.nonFiniteAsStrings = true}; }

 private:
  void saveBody(platform::json::Value body, PrepareStep step) const;
  std::optional<platform::json::Value> loadBody(PrepareStep step) const;
};

// A complete mix file of `count` samples (the file holds count * 4 bytes).
struct MixFile {
  std::filesystem::path url;
  std::int64_t count = 0;

  bool operator==(const MixFile&) const = default;

  // "mix16k.f32" in `folder` when its size is exactly count * 4 bytes.
  static std::optional<MixFile> open(const std::filesystem::path& folder, std::int64_t count);
  // All samples. Throws PlatformError: POSIX errors for the file, and the
  // file-domain readCorruptFile when it ends early.
  std::vector<float> read() const;
};

// Writes the mix to "<url>.partial" and renames it into place on finish.
// A writer dropped before finishing closes and deletes its partial file.
class MixWriter {
 public:
  // Creates the folder and opens the partial file (truncated, 0644, never
  // through a symbolic link). Throws PlatformError.
  explicit MixWriter(std::filesystem::path url);
  ~MixWriter();
  MixWriter(const MixWriter&) = delete;
  MixWriter& operator=(const MixWriter&) = delete;

  // Appends the samples whole. Throws AudioError::diskFull for ENOSPC and
  // EDQUOT, else posixError for the partial file (a write of 0 bytes is
  // EIO).
  void append(std::span<const float> samples);
  // Closes and renames into place. Throws posixError.
  MixFile finish();

  const std::filesystem::path& url() const noexcept { return url_; }
  const std::filesystem::path& partial() const noexcept { return partial_; }
  std::int64_t count() const noexcept { return count_; }

  // Test hook standing in for write(2): returns bytes written or -1 with
  // errno set. An empty hook restores the real call.
  using WriteHook = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
  static void setWriteHookForTesting(WriteHook hook);

 private:
  std::filesystem::path url_;
  std::filesystem::path partial_;
  int descriptor_ = -1;
  std::int64_t count_ = 0;
};

// An exclusive lock on one checkpoint folder, held as a flock on
// "<folder name>.lock" beside it in the preparing cache, so that two
// preparations of one recording never write the same folder at once. The
// holder removes the file when it lets go; a waiter that then holds a
// removed file takes the one at the path instead.
class CheckpointLock {
 public:
  // Waits for the lock, polling `token` (throws platform::Cancelled).
  // Throws PlatformError when the lock file cannot be made.
  CheckpointLock(const Checkpoints& checkpoints, std::stop_token token);
  ~CheckpointLock();
  CheckpointLock(const CheckpointLock&) = delete;
  CheckpointLock& operator=(const CheckpointLock&) = delete;

  static std::filesystem::path lockFile(const Checkpoints& checkpoints);

  // Removes the cache's lock files that no live process holds (those a
  // process left when it died); held ones and other files stay. Failures
  // leave a file where it is.
  static void removeUnheld(const std::filesystem::path& cache) noexcept;

 private:
  std::filesystem::path file_;
  int descriptor_ = -1;
};

}  // namespace tirlow
