#include "platform/audio/File/FileWindow.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace platform::audio {

std::size_t readAt(int fd, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "read");
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

FileWindow::FileWindow(int fd, std::uint64_t fileSize, std::size_t windowBytes)
    : fd_(fd), fileSize_(fileSize), window_(windowBytes) {}

void FileWindow::fill(std::uint64_t offset) {
  const std::uint64_t left = offset < fileSize_ ? fileSize_ - offset : 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, window_.size()));
  windowStart_ = offset;
  windowLength_ = readAt(fd_, offset, std::span(window_.data(), want));
}

std::span<const std::uint8_t> FileWindow::bytesUpTo(std::uint64_t offset, std::size_t count) {
  count = std::min(count, window_.size());
  if (offset >= fileSize_) return {};
  const bool inside = offset >= windowStart_ && offset - windowStart_ <= windowLength_ &&
                      windowLength_ - (offset - windowStart_) >= std::min<std::uint64_t>(count, fileSize_ - offset);
  if (!inside) fill(offset);
  const std::size_t at = static_cast<std::size_t>(offset - windowStart_);
  return std::span<const std::uint8_t>(window_.data() + at, std::min(count, windowLength_ - at));
}

std::span<const std::uint8_t> FileWindow::bytes(std::uint64_t offset, std::size_t count) {
  auto got = bytesUpTo(offset, count);
  if (got.size() < count) return {};
  return got;
}

}  // namespace platform::audio
