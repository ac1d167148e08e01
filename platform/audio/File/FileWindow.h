// Positional reads from an open file through one reusable window, for the
// header parsers and the MPEG frame scanner. Reads never map the file, so a
// file that shrinks underneath gives short reads rather than a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::audio {

class FileWindow {
 public:
  FileWindow(int fd, std::uint64_t fileSize, std::size_t windowBytes = std::size_t{1} << 20);

  std::uint64_t fileSize() const noexcept { return fileSize_; }

  // The `count` bytes at `offset`, or an empty span when they lie (partly)
  // beyond the end. Valid until the next call. `count` is at most the
  // window size. Throws std::system_error when the read fails.
  std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t count);

  // Up to `count` bytes at `offset` (fewer at the end of the file).
  std::span<const std::uint8_t> bytesUpTo(std::uint64_t offset, std::size_t count);

 private:
  void fill(std::uint64_t offset);

  int fd_;
  std::uint64_t fileSize_;
  std::vector<std::uint8_t> window_;
  std::uint64_t windowStart_ = 0;
  std::size_t windowLength_ = 0;
};

// Reads exactly `buffer.size()` bytes at `offset` unless the file ends
// first; returns how many were read. Throws std::system_error on failure.
std::size_t readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer);

}  // namespace platform::audio
