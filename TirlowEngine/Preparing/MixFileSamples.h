// The mix file as a sample source for the diarizer: each window is read
// from the file when the model asks for it, so no copy of the whole
// recording is held while it runs (an hour is 230 MB a copy).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "platform/foundation/Files/UniqueFd.h"

namespace tirlow {

class MixFileSamples final : public dezerezizi::AudioSampleSource {
 public:
  // Opens the mix. Throws posixError for the file, and the file-domain
  // readCorruptFile when it holds fewer than mix.count samples.
  explicit MixFileSamples(const MixFile& mix)
      : url_(mix.url),
        count_(mix.count),
        fd_(platform::retryOnInterrupt([&] { return ::open(mix.url.c_str(), O_RDONLY | O_CLOEXEC); })) {
    if (!fd_) throw posixError(errno, url_);
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) throw posixError(errno, url_);
    if (count_ < 0 || info.st_size / static_cast<off_t>(sizeof(float)) < count_) throw shortFile();
  }

  std::int64_t sampleCount() const override { return count_; }

  // Safe from several threads at once. Throws as the constructor does when
  // the file went short or unreadable since.
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    if (count < 1 || count_ <= 0) return;
    const std::int64_t first = std::max<std::int64_t>(offset, 0);
    if (first >= count_) return;
    const std::int64_t n = std::min(count, count_ - first);
    auto* bytes = reinterpret_cast<char*>(destination);
    const auto total = static_cast<std::size_t>(n) * sizeof(float);
    const auto start = static_cast<off_t>(first) * static_cast<off_t>(sizeof(float));
    std::size_t done = 0;
    while (done < total) {
      const auto got = platform::retryOnInterrupt(
          [&] { return ::pread(fd_.get(), bytes + done, total - done, start + static_cast<off_t>(done)); });
      if (got < 0) throw posixError(errno, url_);
      if (got == 0) throw shortFile();
      done += static_cast<std::size_t>(got);
    }
  }

 private:
  platform::PlatformError shortFile() const {
    return platform::PlatformError(platform::ErrorDomain::file, platform::fileError::readCorruptFile, url_);
  }

  std::filesystem::path url_;
  std::int64_t count_ = 0;
  platform::UniqueFd fd_;
};

}  // namespace tirlow
