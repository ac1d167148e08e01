#include "TirlowEngine/Audio/AudioSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioFormatKind.h"
#include "TirlowEngine/Audio/ChunkReader.h"
#include "TirlowEngine/Audio/Mp3GaplessInfo.h"
#include "TirlowEngine/Audio/PcmBuffer.h"
#include "TirlowEngine/Audio/Resampler.h"
#include "platform/audio/File/AudioFileReader.h"

namespace tirlow {

namespace {

constexpr double kMinimumSampleRate = 8000;
constexpr std::int64_t kWholeFileChunk = 32768;

std::string lowerCasedExtension(const std::filesystem::path& url) {
  std::string extension = url.extension().string();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// How many floats the machine's memory holds in all; no limit when unknown.
std::int64_t physicalMemorySamples() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(pages) / static_cast<std::int64_t>(sizeof(float)) * pageSize;
}

}  // namespace

bool fileExists(const std::filesystem::path& url) {
  struct stat status {};
  if (::stat(url.c_str(), &status) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

std::unique_ptr<platform::audio::AudioFileReader> openAudioFile(const std::filesystem::path& url) {
  try {
    return platform::audio::AudioFileReader::open(url);
  } catch (const platform::audio::AudioFileError&) {
    const std::string name = url.filename().string();
    if (fileExists(url)) throw AudioError::damaged(name);
    throw AudioError::missing(name);
  }
}

std::shared_ptr<const AudioSource> AudioSource::open(const std::filesystem::path& url) {
  const std::string name = url.filename().string();
  const std::string extension = lowerCasedExtension(url);
  const auto kind = audioFormatKindFromExtension(extension);
  if (!kind) throw AudioError::unsupported(extension);

  auto file = openAudioFile(url);
  const std::int64_t length = file->length();

  std::int64_t frames = length;
  std::int64_t trim = 0;
  if (*kind == AudioFormatKind::mp3) {
    if (const auto gapless = readMp3GaplessInfo(url)) {
      const std::int64_t valid = gapless->totalSamples - gapless->encoderDelay - gapless->encoderPadding;
      if (valid >= 1) {
        frames = valid;
        trim = file->removesEncoderPriming() ? 0 : gapless->encoderDelay;
      }
    }
  }

  const double rate = file->sampleRate();
  const int channels = file->channelCount();
  if (!(rate > 0) || channels < 1 || frames < 1) throw AudioError::damaged(name);
  if (rate < kMinimumSampleRate) throw AudioError::sampleRateTooLow(name);

  // The last playable frame must be there: a header or tag that promises
  // more than the file holds makes the recording damaged.
  try {
    std::vector<float> probe(static_cast<std::size_t>(channels));
    std::vector<float*> pointers;
    for (auto& sample : probe) pointers.push_back(&sample);
    file->setPosition(frames + trim - 1);
    if (frames + trim - 1 >= length || file->read(pointers, 1) != 1) throw AudioError::damaged(name);
  } catch (const platform::audio::AudioFileError&) {
    throw AudioError::damaged(name);
  }

  return std::shared_ptr<const AudioSource>(new AudioSource(url, AudioInfo(rate, channels, frames), trim));
}

std::vector<float> AudioSource::readMono16k(std::stop_token token) const {
  constexpr double targetRate = 16000;
  const double length = std::round(static_cast<double>(info_.frames) * targetRate / info_.sampleRate);
  // A header may promise more than any recording is long: refuse before
  // asking for memory that cannot be had, or that zero-filling would take
  // from everything else on the machine.
  if (!(length <= static_cast<double>(std::min(kMaxMono16kSamples, physicalMemorySamples())))) {
    throw AudioError::damaged(fileName());
  }
  const auto count = static_cast<std::int64_t>(length);
  std::vector<float> result;
  try {
    result.assign(static_cast<std::size_t>(count), 0.0f);
  } catch (const std::bad_alloc&) {
    throw AudioError::damaged(fileName());
  }
  std::int64_t written = 0;

  ChunkReader reader(shared_from_this(), 0, kWholeFileChunk);
  std::unique_ptr<PcmBuffer> mono;
  try {
    mono = std::make_unique<PcmBuffer>(info_.sampleRate, 1, kWholeFileChunk);
  } catch (const std::bad_alloc&) {
    throw AudioError::damaged(fileName());
  }
  Resampler resampler(info_.sampleRate, 1, fileName(), targetRate);
  const Resampler::Consumer consumer = [&](const PcmBuffer& output) {
    const std::int64_t take = std::min(output.frameLength(), count - written);
    if (take <= 0) return;
    std::memcpy(result.data() + written, output.channel(0), static_cast<std::size_t>(take) * sizeof(float));
    written += take;
  };
  while (const PcmBuffer* chunk = reader.next()) {
    if (token.stop_requested()) throw AudioError::cancelled();
    mixToMono(*chunk, *mono);
    if (mono->frameLength() > 0) resampler.feed(*mono, consumer);
  }
  resampler.finish(consumer);
  return result;
}

}  // namespace tirlow
