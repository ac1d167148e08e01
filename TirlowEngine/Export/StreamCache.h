// The measuring render kept on disk so that later passes of an export read
// it back instead of rendering again. The file is raw native-order 32-bit
// floats in chunks of 65,536 frames (the last one shorter), planar within
// each chunk, with no header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

class StreamCache {
 public:
  static constexpr std::int64_t chunkFrames = 65536;

  // Creates the file exclusively, mode 0600; any failure is
  // AudioError::diskFull.
  StreamCache(std::filesystem::path url, std::int64_t channels);
  // Closes the descriptor; the file stays.
  ~StreamCache() = default;

  // Exactly `channels` channels of one length (the caller's duty).
  void append(const std::vector<std::vector<float>>& block);
  // Writes what is pending.
  void flush();
  // Writes the rest and closes the file.
  void finish();
  // Closes and deletes the file; never fails.
  void remove() noexcept;

  const std::filesystem::path& url() const noexcept { return url_; }
  std::int64_t channels() const noexcept { return channels_; }
  std::int64_t frames() const noexcept { return frames_; }
  std::int64_t pendingFrames() const noexcept {
    return pending_.empty() ? 0 : std::int64_t(pending_.front().size());
  }
  bool isOpen() const noexcept { return bool(descriptor_); }

  class Reader {
   public:
    // Throws ExportError::renderIncomplete(0, frames) when the file cannot
    // be opened.
    Reader(const std::filesystem::path& url, std::int64_t channels, std::int64_t frames);

    // The next chunk, or an empty vector at the end. A short file throws
    // ExportError::renderIncomplete with the frames handed out so far.
    std::vector<std::vector<float>> next();

    // `count` frames from frame `from`, wherever they lie in the chunks;
    // nothing past the end. A short file throws
    // ExportError::renderIncomplete.
    std::vector<std::vector<float>> read(std::int64_t from, std::int64_t count) const;

    std::int64_t done() const noexcept { return done_; }

   private:
    platform::UniqueFd descriptor_;
    std::int64_t channels_;
    std::int64_t frames_;
    std::int64_t done_ = 0;
    std::vector<float> buffer_;
  };

 private:
  std::filesystem::path url_;
  std::int64_t channels_;
  platform::UniqueFd descriptor_;
  std::vector<std::vector<float>> pending_;
  std::int64_t frames_ = 0;
};

}  // namespace tirlow
