// The export job's checks of the files it wrote, and their move into place.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/Mp3GaplessInfo.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/ExportJob.h"
#include "TirlowEngine/Export/FileNames.h"
#include "TirlowEngine/SoundChain/LoudnessMeter.h"
#include "TirlowEngine/SoundChain/TruePeak.h"

namespace tirlow {

namespace {

constexpr int moveAttempts = 1000;

std::int64_t sizeOf(const std::filesystem::path& url) {
  std::error_code error;
  const auto size = std::filesystem::file_size(url, error);
  return error ? 0 : std::int64_t(size);
}

// Moves `from` to `to` unless something is at `to`: 0 or the errno.
int exclusiveRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  // A file system without the exclusive rename: a new link fails on a
  // taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int unlinkError = errno;
    ::unlink(to.c_str());
    return unlinkError;
  }
  return 0;
}

bool somethingAt(const std::filesystem::path& url) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(url, error));
}

}  // namespace

std::pair<std::int64_t, std::int64_t> ExportJob::expectedFrames(const AudioEncoder& encoder) const {
  const double rate = encoder.fileSampleRate();
  const std::int64_t total = graph_.totalFrames();
  if (rate == graph_.sampleRate()) return {total, 0};
  return {std::llround(rate * double(total) / graph_.sampleRate()), std::int64_t(rate / 100)};
}

void ExportJob::incomplete(std::size_t output, std::int64_t frames, std::int64_t expected) const {
  if (DiskSpace::isLowOnSpace(options_.folder / "x")) throw AudioError::diskFull();
  throw ExportError::fileIncomplete(names_[output], frames, expected);
}

void ExportJob::verifyFile(const std::filesystem::path& url, std::size_t output, const AudioEncoder& encoder) {
  const auto [expected, tolerance] = expectedFrames(encoder);
  std::int64_t frames = 0;
  try {
    frames = AudioSource::open(url)->info().frames;
  } catch (const AudioError&) {
    incomplete(output, 0, expected);
  }
  if (std::llabs(frames - expected) > tolerance) incomplete(output, frames, expected);
  if (options_.format == ExportFormat::flac) return;
  const std::int64_t channels = outputs_[output].fileChannels;
  const std::int64_t size = sizeOf(url);
  if (size < expected * channels * 3 + 44) {
    incomplete(output, std::max<std::int64_t>(0, (size - 44) / (channels * 3)), expected);
  }
}

void ExportJob::checkMP3(const std::filesystem::path& url, std::size_t output, const AudioEncoder& encoder) {
  const auto [expected, tolerance] = expectedFrames(encoder);
  const auto gapless = readMp3GaplessInfo(url);
  if (!gapless) incomplete(output, 0, expected);
  const std::int64_t content = gapless->totalSamples - gapless->encoderDelay - gapless->encoderPadding;
  if (std::llabs(content - expected) > tolerance) incomplete(output, content, expected);
  if (!gapless->byteCountUnknown) {
    const std::int64_t size = sizeOf(url);
    if (size < gapless->byteCount) incomplete(output, content * size / gapless->byteCount, expected);
  }
}

std::pair<double, double> ExportJob::measureFile(const std::filesystem::path& url, std::size_t output,
                                                 const AudioEncoder& encoder) {
  const auto [expected, tolerance] = expectedFrames(encoder);
  std::shared_ptr<const AudioSource> source;
  try {
    source = AudioSource::open(url);
  } catch (const AudioError&) {
    if (token_.stop_requested()) throw AudioError::cancelled();
    incomplete(output, 0, expected);
  }
  const AudioInfo info = source->info();
  LoudnessMeter meter(info.channels, info.sampleRate);
  TruePeakMeter peak(info.channels, info.sampleRate);
  std::int64_t read = 0;
  try {
    auto blocks = source->blocks(0, Exporter::decodeBlockFrames, info.sampleRate);
    while (auto block = blocks.next(token_)) {
      meter.add(block->channels);
      peak.add(block->channels);
      read += block->frames();
    }
  } catch (const AudioError&) {
    if (token_.stop_requested()) throw AudioError::cancelled();
    incomplete(output, read, expected);
  }
  if (token_.stop_requested()) throw AudioError::cancelled();
  if (options_.format == ExportFormat::m4a && std::llabs(read - expected) > tolerance) {
    incomplete(output, read, expected);
  }
  return {meter.integratedLoudness(), peak.dbtp};
}

std::vector<std::filesystem::path> ExportJob::moveIntoPlace(const std::vector<std::filesystem::path>& temporaries) {
  for (int attempt = 0; attempt < moveAttempts; ++attempt) {
    const std::optional<int> number = attempt == 0 ? std::nullopt : std::optional<int>(attempt + 1);
    std::vector<std::filesystem::path> finals;
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
      finals.push_back(options_.folder /
                       FileNames::fileName(options_.baseName, outputs_[i].speaker, options_.format, number));
    }
    if (std::any_of(finals.begin(), finals.end(), somethingAt)) continue;
    std::size_t done = 0;
    int error = 0;
    for (; done < temporaries.size(); ++done) {
      error = exclusiveRename(temporaries[done], finals[done]);
      if (error != 0) break;
      temporary_.erase(temporaries[done]);
      moved_.push_back(finals[done]);
    }
    if (done == temporaries.size()) return finals;
    // Undo this attempt's renames, so the lists match the disk again.
    for (std::size_t k = 0; k < done; ++k) {
      if (exclusiveRename(finals[k], temporaries[k]) == 0) {
        std::erase(moved_, finals[k]);
        temporary_.insert(temporaries[k]);
      }
    }
    if (error == EEXIST) continue;
    if (DiskSpace::isDiskFullStatus(error) || DiskSpace::isLowOnSpace(finals[done])) throw AudioError::diskFull();
    throw ExportError::cannotWrite(finals[done].filename().string());
  }
  throw ExportError::cannotWrite(options_.baseName);
}

}  // namespace tirlow
