// What WAV and CAF headers declare about their sample data. The decoders
// cut a short file down to what is there; the reader wants the declared
// length, so that a truncated recording shows up as damaged.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/audio/File/FileWindow.h"

namespace platform::audio {

// Bytes of sample data the header declares, or nullopt when it leaves the
// size open (streamed files, no data chunk found). Throws AudioFileError
// (cannotOpen) when chunk sizes run past what 64 bits hold.
std::optional<std::uint64_t> declaredWavDataBytes(FileWindow& file);
std::optional<std::uint64_t> declaredCafDataBytes(FileWindow& file);

}  // namespace platform::audio
