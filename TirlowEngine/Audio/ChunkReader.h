// Sequential reading of a source in chunks of a fixed number of frames,
// from a start frame counted from the first playable frame, honouring the
// leading trim and stopping at the last playable frame. Used by one reader
// at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/Audio/PcmBuffer.h"
#include "platform/audio/File/AudioFileReader.h"

namespace tirlow {

class ChunkReader {
 public:
  // `capacity` from 0 to 2^32 - 1. Throws AudioError (as opening does;
  // damaged when the chunk buffer cannot be made).
  ChunkReader(std::shared_ptr<const AudioSource> source, std::int64_t start, std::int64_t capacity);

  // The reader's buffer filled with the next chunk, or nullptr at the end.
  // The same buffer comes back every time; its contents last until the next
  // call. Throws AudioError: missing when the file has gone, damaged when a
  // read fails or returns nothing before the end.
  const PcmBuffer* next();

  const AudioSource& source() const noexcept { return *source_; }
  // Source frame (counting the trim) at which reading stops.
  std::int64_t end() const noexcept { return end_; }

 private:
  std::shared_ptr<const AudioSource> source_;
  std::unique_ptr<platform::audio::AudioFileReader> file_;
  std::unique_ptr<PcmBuffer> buffer_;
  std::int64_t end_;
};

// The average of the chunk's channels into `mono` (capacity at least the
// chunk's length); `mono` takes the chunk's frame length.
void mixToMono(const PcmBuffer& chunk, PcmBuffer& mono);

}  // namespace tirlow
