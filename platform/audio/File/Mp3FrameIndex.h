// Where every audio frame of an MPEG Layer III file lies, so that reading can
// start at any sample: the file is scanned once, and the index is kept per
// file identity (device, inode, size, modification time) for later opens.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::audio {

struct Mp3FrameIndex {
  // Samples the decoder's filter bank holds back; the reader drops them so
  // that decoded sample 0 is the encoder's first sample.
  static constexpr int kDecoderDelay = 529;

  int sampleRate = 0;
  int channels = 0;
  int samplesPerFrame = 0;
  // Audio frames only: a leading Xing, Info or VBRI frame carries no audio.
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint16_t> sizes;

  std::int64_t frameCount() const { return static_cast<std::int64_t>(offsets.size()); }

  // nullptr when the file does not start (after ID3v2 tags) with MPEG
  // Layer III frames. Throws std::system_error when reading fails.
  static std::shared_ptr<const Mp3FrameIndex> scan(int fd, std::uint64_t fileSize);

  // As scan, reusing the index of an unchanged file scanned before.
  static std::shared_ptr<const Mp3FrameIndex> forFile(int fd, const struct stat& status);
};

}  // namespace platform::audio
