#include "TirlowEngine/Export/StreamCache.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportFile.h"

namespace tirlow {

namespace {

constexpr const char* cacheName = "cache";

}  // namespace

StreamCache::StreamCache(std::filesystem::path url, std::int64_t channels)
    : url_(std::move(url)), channels_(channels), pending_(std::size_t(std::max<std::int64_t>(channels, 0))) {
  const int fd = ::open(url_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw AudioError::diskFull();
  descriptor_.reset(fd);
  for (auto& channel : pending_) channel.reserve(std::size_t(chunkFrames));
}

void StreamCache::append(const std::vector<std::vector<float>>& block) {
  if (block.empty() || block.front().empty() || channels_ <= 0) return;
  const std::size_t frames = block.front().size();
  for (std::size_t from = 0; from < frames;) {
    const std::size_t room = std::size_t(chunkFrames - pendingFrames());
    const std::size_t step = std::min(room, frames - from);
    for (std::size_t c = 0; c < pending_.size(); ++c) {
      pending_[c].insert(pending_[c].end(), block[c].begin() + long(from), block[c].begin() + long(from + step));
    }
    from += step;
    if (pendingFrames() >= chunkFrames) flush();
  }
}

void StreamCache::flush() {
  const std::int64_t n = pendingFrames();
  const std::int64_t bytes = n * channels_ * 4;
  DiskSpace::checkRoom(url_, bytes);
  std::int64_t offset = frames_ * channels_ * 4;
  for (const auto& channel : pending_) {
    const int error = ExportFile::writeAll(descriptor_.get(), url_, offset, channel.data(), channel.size() * 4);
    if (error == ENOSPC || error == EDQUOT) throw AudioError::diskFull();
    if (error != 0) throw ExportError::cannotWrite(cacheName);
    offset += std::int64_t(channel.size()) * 4;
  }
  frames_ += n;
  for (auto& channel : pending_) channel.clear();
}

void StreamCache::finish() {
  if (pendingFrames() > 0) flush();
  descriptor_.reset();
}

void StreamCache::remove() noexcept {
  descriptor_.reset();
  std::error_code ignored;
  std::filesystem::remove(url_, ignored);
}

StreamCache::Reader::Reader(const std::filesystem::path& url, std::int64_t channels, std::int64_t frames)
    : channels_(channels), frames_(frames) {
  const int fd = ::open(url.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ExportError::renderIncomplete(0, frames);
  descriptor_.reset(fd);
  buffer_.assign(std::size_t(channels_ * chunkFrames), 0.0f);
}

std::vector<std::vector<float>> StreamCache::Reader::read(std::int64_t from, std::int64_t count) const {
  from = std::clamp<std::int64_t>(from, 0, frames_);
  count = std::clamp<std::int64_t>(count, 0, frames_ - from);
  std::vector<std::vector<float>> block(std::size_t(channels_), std::vector<float>(std::size_t(count), 0.0f));
  for (std::int64_t c = 0; c < channels_; ++c) {
    for (std::int64_t done = 0; done < count;) {
      const std::int64_t frame = from + done;
      const std::int64_t chunk = frame / chunkFrames;
      const std::int64_t chunkStart = chunk * chunkFrames;
      const std::int64_t inChunk = std::min(chunkFrames, frames_ - chunkStart);
      const std::int64_t n = std::min(count - done, inChunk - (frame - chunkStart));
      const off_t offset = off_t((chunkStart * channels_ + c * inChunk + (frame - chunkStart)) * 4);
      char* into = reinterpret_cast<char*>(block[std::size_t(c)].data() + done);
      const std::size_t bytes = std::size_t(n) * 4;
      std::size_t got = 0;
      while (got < bytes) {
        const ssize_t r = ::pread(descriptor_.get(), into + got, bytes - got, offset + off_t(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += std::size_t(r);
      }
      if (got < bytes) throw ExportError::renderIncomplete(frame, frames_);
      done += n;
    }
  }
  return block;
}

std::vector<std::vector<float>> StreamCache::Reader::next() {
  if (done_ >= frames_) return {};
  const std::int64_t count = std::min(frames_ - done_, chunkFrames);
  const std::size_t bytes = std::size_t(count * channels_ * 4);
  const off_t offset = off_t(done_ * channels_ * 4);
  char* into = reinterpret_cast<char*>(buffer_.data());
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(descriptor_.get(), into + got, bytes - got, offset + off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  if (got < bytes) throw ExportError::renderIncomplete(done_, frames_);
  done_ += count;
  std::vector<std::vector<float>> chunk{std::size_t(channels_)};
  for (std::size_t c = 0; c < chunk.size(); ++c) {
    const float* from = buffer_.data() + c * std::size_t(count);
    chunk[c].assign(from, from + count);
  }
  return chunk;
}

}  // namespace tirlow
