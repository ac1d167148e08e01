/*
 * Delivers the waveform peaks of audio files, from a stored blob when it decodes and otherwise
 * built from the audio and then stored. `load` does this for one file on the calling thread;
 * `peaks` runs it over a list in the background. A blob that can't be read, decoded or written
 * does not fail the request, but errors from opening the audio or building the peaks reach the
 * caller.
 */
#include "Tirlow/Waveform/WaveformCache.h"
#include "Tirlow/AppServices/ErrorReason.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <thread>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "platform/foundation/Files/AtomicFile.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

platform::log::Logger& waveformLogger() {
  static platform::log::Logger log("com.tirlow.tirlow", "WaveformCache");
  return log;
}

// The whole file when it is a regular file of a sane size. Read, not mapped:
// a file truncated by someone else while mapped would end the process.
std::optional<std::vector<std::uint8_t>> readSmallFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each way out below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file checked is the file read. The sign
  // is tested before the cast, which would turn a negative size into a huge one.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      std::uintmax_t(info.st_size) > WaveformCache::kLargestFile)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(std::size_t(info.st_size));
  std::size_t done = 0;
  // A read may return less than asked: 100 bytes can arrive as 60 and then 40.
  while (done < bytes.size()) {
    const auto n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shrank meanwhile, or failed
    done += std::size_t(n);
  }
  return bytes;
}

std::string describe(const std::exception& error) { return error.what(); }

}  // namespace

WaveformPeaks WaveformCache::load(const std::filesystem::path& url, std::stop_token token) const {
  const auto key = WaveformPeaks::cacheKey(url);
  const auto file = fileFor(key);
  if (auto bytes = readSmallFile(file)) {
    try {
      return WaveformPeaks::decode(*bytes);
    } catch (const WaveformPeaks::DecodingError&) {
      // recomputed below, and the file replaced
    }
  }
  const auto source = AudioSource::open(url);
  auto peaks = WaveformPeaks::build(*source, WaveformPeaks::defaultChunkFrames, token);
  // The peaks are already in hand, so a failed save costs a rebuild next time and nothing more.
  try {
    std::filesystem::create_directories(folder);
    const auto blob = peaks.encoded();
    platform::files::writeFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
  } catch (const std::exception& error) {
    waveformLogger().error("Couldn\u2019t keep the waveform: {} ({})", platform::log::pub(errorReason(std::current_exception())),
                           platform::log::priv(describe(error)));
  }
  return peaks;
}

Task<std::vector<WaveformPeaks>> WaveformCache::peaks(std::vector<std::filesystem::path> urls,
                                                      std::stop_token token) const {
  if (urls.empty()) co_return std::vector<WaveformPeaks>{};
  // A copy, so the background work does not depend on this object after the coroutine suspends.
  const WaveformCache cache = *this;
  auto work = [cache, urls, token] {
    // Low priority: this thread only (Linux gives every thread its own nice value).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    std::vector<WaveformPeaks> list;
    list.reserve(urls.size());
    for (const auto& url : urls) {
      // Checked before each file. A stop discards the list gathered so far, though blobs already
      // saved remain for the next request.
      if (token.stop_requested()) throw AudioError::cancelled();
      list.push_back(cache.load(url, token));
    }
    return list;
  };
  auto list = co_await onBackground(std::move(work));
  co_return list;
}

}  // namespace tirlow
