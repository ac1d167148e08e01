#include "Dezerezizi/Foundation/AudioSourceFactory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <system_error>

#include "Dezerezizi/Foundation/WavHeader.h"
#include "platform/audio/File/AudioFileReader.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace dezerezizi {

namespace {
std::string integerText(std::int64_t value) {
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

AudioSourceError::AudioSourceError(std::string message)
    : std::runtime_error("Processing failed: " + message), message_(std::move(message)) {}

AudioSourceError AudioSourceError::processingFailed(std::string message) { return AudioSourceError(std::move(message)); }

std::pair<DiskBackedAudioSampleSource, double> AudioSourceFactory::makeDiskBackedSource(
    const std::filesystem::path& file, int targetSampleRate, AudioConverter::ResamplerQuality quality) const {
  const auto started = std::chrono::steady_clock::now();
  const auto secondsTaken = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  const auto fail = [&](const std::string& description) -> AudioSourceError {
    const std::string text = "Streaming audio source creation failed: " + description;
    logger.error(text);
    return AudioSourceError::processingFailed(text);
  };

  // The private folder and the file in it go on every way out but success.
  std::optional<platform::PrivateTempFolder> folder;
  try {
    if (lowerExtension(file) == "wav") {
      auto bytes = platform::MappedFile::open(file);
      if (const auto layout = inspectWavHeader(bytes->bytes(), targetSampleRate)) {
        logger.debug("Mapped PCM wav in place: " + integerText(layout->sampleCount) + " samples");
        DiskBackedAudioSampleSource source(std::move(bytes), DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset),
                                           std::nullopt, layout->sampleCount);
        return {std::move(source), secondsTaken()};
      }
    }

    auto reader = platform::audio::AudioFileReader::open(file);
    const AudioConverter converter(static_cast<double>(targetSampleRate), quality, false);

    const std::string name = "dezerezizi-streaming-" + platform::randomUuidText() + ".raw";
    std::filesystem::path temporary = (temporaryParent.empty() ? platform::folders::temporary() : temporaryParent) / name;
    platform::UniqueFd handle;
    try {
      folder.emplace(platform::PrivateTempFolder::create("dezerezizi-streaming-", temporaryParent));
      temporary = folder->path() / name;
      handle = platform::createExclusiveFile(temporary);
    } catch (const std::exception&) {
      throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + temporary.string());
    }

    logger.debug("Streaming conversion " + decimalText(reader->sampleRate()) + "Hz\u00d7" +
                 integerText(reader->channelCount()) + "ch \u2192 " + decimalText(converter.targetFormat().sampleRate) +
                 "Hz\u00d7" + integerText(converter.targetFormat().channelCount) + "ch");

    std::int64_t counted = 0;
    try {
      converter.streamAudioFile(*reader, handle.get(), counted);
    } catch (const std::exception& error) {
      logger.error(std::string("Streaming conversion failed before file mapping: ") + error.what());
      throw;
    }
    if (::fsync(handle.get()) != 0) throwErrno("Cannot flush the temporary audio buffer");
    if (::close(handle.release()) != 0) throwErrno("Cannot close the temporary audio buffer");

    struct stat attributes{};
    if (::stat(temporary.c_str(), &attributes) != 0) throwErrno("Cannot read the temporary audio buffer's attributes");
    logger.debug("Streaming audio temp file size=" + integerText(attributes.st_size) + " bytes");
    logger.debug("Streaming audio total samples=" + integerText(counted));

    auto source = DiskBackedAudioSampleSource::overFloatFile(platform::MappedFile::open(temporary), temporary);
    if (source.sampleCount() != counted) {
      logger.warning("Mapped sample count mismatch (reported=" + integerText(source.sampleCount()) +
                     ", tracked=" + integerText(counted) + "); continuing");
    }
    folder->keep();
    return {std::move(source), secondsTaken()};
  } catch (const AudioSourceError&) {
    throw;
  } catch (const std::exception& error) {
    throw fail(error.what());
  }
}

}  // namespace dezerezizi
