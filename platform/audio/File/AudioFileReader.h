// Reads a recording (WAV, AIFF, CAF, MP3, M4A/AAC, FLAC and what else the
// decoders know) as deinterleaved 32-bit float, with an exact length and
// sample-accurate positioning: reading from any frame gives the samples a
// read from the start gives there (bit for bit for PCM and FLAC).
//
// The timeline: an MP4's edit list is applied (encoder priming and end
// padding cut); an MP3 is decoded whole, the decoder's own delay removed but
// the encoder's delay and padding left in (callers trim them from the tag,
// see removesEncoderPriming). A WAV or CAF whose header declares more data
// than the file holds keeps its declared length, and reads stop short where
// the data ends. A CAF packet table that counts its last packet whole gives
// way to what the packets decode to, when that is less than a packet short.
//
// One reader is used by one thread at a time; readers are independent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/audio/File/AudioFileError.h"

namespace platform::audio {

class AudioFileReader {
 public:
  // Throws AudioFileError (cannotOpen) when the file cannot be opened or is
  // not audio the decoders can read.
  static std::unique_ptr<AudioFileReader> open(const std::filesystem::path& path);

  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  double sampleRate() const noexcept;
  int channelCount() const noexcept;
  // Frames per channel.
  std::int64_t length() const noexcept;

  // The frame the next read starts at.
  std::int64_t position() const noexcept { return position_; }
  // Any frame from 0 to length(); the next read starts there.
  void setPosition(std::int64_t frame);

  // Reads up to `frames` frames into one buffer per channel (channelCount()
  // of them) and advances. Returns the frames read: fewer only at the end of
  // the length or where the file's data ends, 0 there. Throws AudioFileError
  // (readFailed) when reading or decoding fails.
  std::int64_t read(std::span<float* const> channels, std::int64_t frames);

  // Whether the decoder already drops an MP3 encoder's priming samples. It
  // never does here: the tag's delay is the caller's to trim.
  bool removesEncoderPriming() const noexcept { return false; }

 private:
  struct Impl;
  explicit AudioFileReader(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
  std::int64_t position_ = 0;
};

}  // namespace platform::audio
