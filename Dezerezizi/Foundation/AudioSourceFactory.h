// Builds the disk-backed sample source of a recording: a 16-bit PCM mono WAV
// at the target rate is read in place; anything else is converted block by
// block into a private temporary raw float file that is then mapped.
// Blocking: it reads and writes files on the calling thread.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/AudioSampleSource.h"

namespace dezerezizi {

class AudioSourceError : public std::runtime_error {
 public:
  enum class Case { processingFailed };
  static AudioSourceError processingFailed(std::string message);
  Case which() const noexcept { return Case::processingFailed; }
  const std::string& message() const noexcept { return message_; }

 private:
  explicit AudioSourceError(std::string message);
  std::string message_;
};

struct AudioSourceFactory {
  AppLogger logger{"AudioSourceFactory"};

  // The source and the seconds it took. Throws AudioSourceError. A source
  // over a temporary file owns it: call `cleanup` when done, on success and
  // on failure alike.
  std::pair<DiskBackedAudioSampleSource, double> makeDiskBackedSource(const std::filesystem::path& file,
                                                                      int targetSampleRate,
                                                                      AudioConverter::ResamplerQuality quality) const;

  // Temporary files are "dezerezizi-streaming-<UUID>.raw", each in its own
  // private folder "dezerezizi-streaming-<random>" (mode 0700) inside this
  // folder; the platform's temporary folder when empty.
  std::filesystem::path temporaryParent;
};

}  // namespace dezerezizi
