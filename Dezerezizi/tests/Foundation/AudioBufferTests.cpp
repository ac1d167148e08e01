/*
 * Pins exact bytes and sample values for WAV output, PCM buffers and sample buffers. Expected WAV
 * data is put together byte by byte by the helpers below, independently of the code under test.
 * The sample buffer test goes one step further and copies raw data into a PCM buffer, then reads
 * the channels back as floats. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Dezerezizi/Foundation/AudioPCMBuffer.h"
#include "Dezerezizi/Foundation/AudioSampleBuffer.h"
#include "Dezerezizi/Foundation/AudioWAV.h"

using namespace dezerezizi;

namespace {

// Low byte first. The cast to unsigned wraps negative values to two's complement, so -32767
// becomes 0x8001 and is stored as 01 80.
std::vector<std::byte> le16(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) {
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::byte>(u & 0xFF));
    out.push_back(static_cast<std::byte>(u >> 8));
  }
  return out;
}

std::vector<std::byte> header(std::uint32_t riffSize, std::uint32_t rate, std::uint32_t dataSize) {
  std::vector<std::byte> h;
  const auto text = [&](const char* t) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::byte>(t[i]));
  };
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&](std::uint16_t v) {
    h.push_back(static_cast<std::byte>(v & 0xFF));
    h.push_back(static_cast<std::byte>(v >> 8));
  };
  // The comma operator runs left to right, which keeps the fields in file order. They add up to 44
  // bytes for mono 16-bit PCM; at 24000 Hz the byte rate is 48000. Callers pass a RIFF size of 36
  // plus the data size, so 6 data bytes give 42.
  text("RIFF"), u32(riffSize), text("WAVE"), text("fmt "), u32(16), u16(1), u16(1), u32(rate), u32(2 * rate), u16(2),
      u16(16), text("data"), u32(dataSize);
  return h;
}
}  // namespace

TEST(AudioWAV, BytesAreExact) {
  const float samples[] = {0.5f, -2.0f, 1.0f};
  auto expected = header(42, 24000, 6);
  ASSERT_EQ(expected.size(), 44u);
  // Samples are clamped to -1 and 1, multiplied by 32767 and cut towards zero: 0.5 gives 16383.5
  // and so 16383, and -2 gives -32767, not -32768.
  auto pcm = le16({16383, -32767, 32767});
  expected.insert(expected.end(), pcm.begin(), pcm.end());
  EXPECT_EQ(AudioWAV::data(samples, 24000, false), expected);

  auto normalised = header(42, 24000, 6);
  // The peak is 2, so all samples are halved first: 0.25 gives 8191.75 and so 8191.
  pcm = le16({8191, -32767, 16383});
  normalised.insert(normalised.end(), pcm.begin(), pcm.end());
  EXPECT_EQ(AudioWAV::data(samples, 24000, true), normalised);
}

TEST(AudioWAV, EdgeSamplesAndEmptyInput) {
  const float samples[] = {NAN, 1.5f, -1.0f, -0.99999f, 0.0f, -0.0f, 0.00001f};
  const auto bytes = AudioWAV::data(samples, 16000, false);
  ASSERT_EQ(bytes.size(), 44u + 14);
  std::vector<std::int16_t> values(7);
  std::memcpy(values.data(), bytes.data() + 44, 14);
  // NaN comes out as full positive scale. -0.99999 gives about -32766.7, cut to -32766, and
  // 0.00001 gives about 0.33, cut to 0.
  EXPECT_EQ(values, (std::vector<std::int16_t>{32767, 32767, -32767, -32766, 0, 0, 0}));

  // No samples still give a complete header with a data size of 0, even with normalising on.
  EXPECT_EQ(AudioWAV::data({}, 22050, true), header(36, 22050, 0));
  // All silence is not normalised (no division by zero).
  const float silence[] = {0, 0};
  EXPECT_EQ(AudioWAV::data(silence, 8000, true).size(), 48u);
}

TEST(AudioPCMBuffer, FormatsLayoutsAndConversionToFloat) {
  EXPECT_FALSE(AudioFormat::standard(0, 1));
  EXPECT_FALSE(AudioFormat::standard(NAN, 1));
  EXPECT_FALSE(AudioFormat::standard(16000, 0));
  EXPECT_EQ(*AudioFormat::standard(16000, 1), (AudioFormat{AudioCommonFormat::float32, 16000, 1, false}));

  auto planar = AudioPCMBuffer::fromChannels(48000, {{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(planar.frameLength(), 3);
  EXPECT_TRUE(planar.hasFloatData());
  EXPECT_EQ(planar.channelAsFloat(1), (std::vector<float>{4, 5, 6}));
  EXPECT_EQ(planar.floatChannel(1)[2], 6.0f);
  // A channel that does not exist gives an empty span, not an error.
  EXPECT_TRUE(planar.floatChannel(2).empty());

  const std::int16_t interleaved[] = {-32768, 16384, 0, -16384};
  auto ints = AudioPCMBuffer::fromInterleavedInt16(44100, 2, interleaved);
  EXPECT_FALSE(ints.hasFloatData());
  EXPECT_TRUE(ints.format().interleaved);
  EXPECT_EQ(ints.frameLength(), 2);
  // Frames are stored as pairs, so channel 0 takes items 0 and 2. Dividing by 32768 maps -32768 to
  // exactly -1.
  EXPECT_EQ(ints.channelAsFloat(0), (std::vector<float>{-1.0f, 0.0f}));
  EXPECT_EQ(ints.channelAsFloat(1), (std::vector<float>{0.5f, -0.5f}));

  AudioPCMBuffer empty(*AudioFormat::standard(16000, 1), 10);
  EXPECT_EQ(empty.frameLength(), 0);
  // The length is limited to the capacity given at construction: 50 becomes 10.
  empty.setFrameLength(50);
  EXPECT_EQ(empty.frameLength(), 10);
}

TEST(AudioSampleBuffer, CopiesFramesOrReportsAStatus) {
  AudioSampleBuffer buffer;
  buffer.formatDescription = AudioFormatDescription{AudioStreamDescription{16000, 2, 16, false, false}};
  buffer.sampleCount = 2;
  buffer.data = le16({100, 200, 300, 400});
  const auto format = AudioSampleBuffer::formatOf(*buffer.formatDescription->streamDescription);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->commonFormat, AudioCommonFormat::int16);
  EXPECT_TRUE(format->interleaved);
  AudioPCMBuffer pcm(*format, 2);
  EXPECT_EQ(buffer.copyPCMData(pcm), 0);
  // A new buffer has 0 frames, so the length must be set before its samples are read back.
  pcm.setFrameLength(2);
  EXPECT_EQ(pcm.channelAsFloat(1), (std::vector<float>{200.0f / 32768, 400.0f / 32768}));

  // Two frames of two 16-bit samples need 8 bytes; 7 remain.
  buffer.data.pop_back();
  EXPECT_EQ(buffer.copyPCMData(pcm), AudioSampleBuffer::copyStatusDataTooShort);
  AudioPCMBuffer small(*format, 1);
  // The data is still one byte short here, so this also shows that the destination is checked
  // before the data length.
  EXPECT_EQ(buffer.copyPCMData(small), AudioSampleBuffer::copyStatusDestinationMismatch);

  // Planes of two float channels into a buffer with room for more frames.
  AudioSampleBuffer planes;
  planes.formatDescription = AudioFormatDescription{AudioStreamDescription{8000, 2, 32, true, true}};
  planes.sampleCount = 2;
  const float values[] = {1, 2, 3, 4};
  planes.data.resize(sizeof values);
  std::memcpy(planes.data.data(), values, sizeof values);
  AudioPCMBuffer roomy(*AudioSampleBuffer::formatOf(*planes.formatDescription->streamDescription), 4);
  EXPECT_EQ(planes.copyPCMData(roomy), 0);
  roomy.setFrameLength(2);
  // The second plane starts after 2 frames in the source but after 4 in the roomy buffer, so the
  // planes cannot be copied as one block.
  EXPECT_EQ(roomy.channelAsFloat(1), (std::vector<float>{3, 4}));

  // No format exists for 24-bit integers, a zero rate or zero channels.
  EXPECT_FALSE(AudioSampleBuffer::formatOf({16000, 1, 24, false, false}));
  EXPECT_FALSE(AudioSampleBuffer::formatOf({0, 1, 32, true, false}));
  EXPECT_FALSE(AudioSampleBuffer::formatOf({16000, 0, 32, true, false}));
}
