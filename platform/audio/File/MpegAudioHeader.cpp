#include "platform/audio/File/MpegAudioHeader.h"

namespace platform::audio {

namespace {
constexpr int kBitratesMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
constexpr int kBitratesMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
constexpr int kRatesMpeg1[3] = {44100, 48000, 32000};
}  // namespace

std::optional<MpegAudioHeader> MpegAudioHeader::parse(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int versionBits = (b[1] >> 3) & 3;
  const int layerBits = (b[1] >> 1) & 3;
  const int bitrateIndex = b[2] >> 4;
  const int rateIndex = (b[2] >> 2) & 3;
  if (versionBits == 1 || layerBits != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
    return std::nullopt;
  }
  MpegAudioHeader h;
  h.version = versionBits == 3 ? Version::mpeg1 : versionBits == 2 ? Version::mpeg2 : Version::mpeg25;
  const bool mpeg1 = h.version == Version::mpeg1;
  const int divisor = mpeg1 ? 1 : h.version == Version::mpeg2 ? 2 : 4;
  h.sampleRate = kRatesMpeg1[rateIndex] / divisor;
  h.bitrateKbps = mpeg1 ? kBitratesMpeg1[bitrateIndex] : kBitratesMpeg2[bitrateIndex];
  h.padding = (b[2] & 2) != 0;
  h.mono = (b[3] >> 6) == 3;
  h.crc = (b[1] & 1) == 0;
  h.samplesPerFrame = mpeg1 ? 1152 : 576;
  h.frameBytes = (mpeg1 ? 144 : 72) * h.bitrateKbps * 1000 / h.sampleRate + (h.padding ? 1 : 0);
  return h;
}

int MpegAudioHeader::sideInfoBytes() const {
  if (version == Version::mpeg1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

}  // namespace platform::audio
