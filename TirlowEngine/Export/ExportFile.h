// One file an export writes, over a POSIX descriptor: created exclusively,
// written in full (interrupted and partial writes continue), every failure
// answered with its errno. Tests can make writes fail as a full volume
// would, through a process-wide write-fault hook that every export writer
// (encoders and stream cache) passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/audio/Encoding/ByteSink.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

class ExportFile final : public platform::audio::ByteSink {
 public:
  // Creates `path`, failing when anything exists there. Answers the errno
  // of a failure in `error` and gives a closed file.
  static ExportFile create(const std::filesystem::path& path, int mode, int& error);

  ExportFile() = default;
  ExportFile(ExportFile&&) noexcept = default;
  ExportFile& operator=(ExportFile&&) noexcept = default;

  bool isOpen() const noexcept { return bool(fd_); }
  const std::filesystem::path& path() const noexcept { return path_; }

  int write(const void* data, std::size_t size) override;
  int seek(std::int64_t offset) override;
  std::int64_t position() const override { return position_; }
  std::int64_t size() const override { return size_; }

  int sync();
  // Closes the descriptor; 0 or the errno of the close.
  int close();

  // Writes all bytes to `fd` at its position, retrying interrupted calls;
  // 0 or the errno. `path` and `offset` are what the fault hook sees.
  static int writeAll(int fd, const std::filesystem::path& path, std::int64_t offset, const void* data,
                      std::size_t size);

  // A hook that may fail a write before it reaches the descriptor: it gets
  // the file, the offset and the size and answers 0 or an errno value.
  using WriteFault = std::function<int(const std::filesystem::path&, std::int64_t, std::size_t)>;
  class FaultOverride {
   public:
    explicit FaultOverride(WriteFault fault);
    ~FaultOverride();
    FaultOverride(const FaultOverride&) = delete;
    FaultOverride& operator=(const FaultOverride&) = delete;
  };

 private:
  std::filesystem::path path_;
  platform::UniqueFd fd_;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
};

}  // namespace tirlow
