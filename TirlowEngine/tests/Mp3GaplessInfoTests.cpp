#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "TirlowEngine/Audio/Mp3GaplessInfo.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace tirlow;
using tirlow::testing::fixture;

namespace {

// The first frame of an encoder: header, side information, the Xing or Info
// tag and the encoder tag with its delay and padding.
struct TagFrame {
  bool mpeg1 = true;
  bool mono = false;
  bool crc = false;
  std::string tag = "Info";
  std::uint32_t flags = 0x0F;
  std::uint32_t frames = 100;
  std::uint32_t bytes = 12345;
  std::string encoder = "LAME3.100";
  int delay = 576;
  int padding = 1000;

  std::vector<std::uint8_t> build() const {
    std::vector<std::uint8_t> b = {0xFF, static_cast<std::uint8_t>(mpeg1 ? 0xFB : 0xF3), 0x90,
                                   static_cast<std::uint8_t>(mono ? 0xC0 : 0x40)};
    if (crc) {
      b[1] &= 0xFE;
      b.insert(b.end(), {0xAB, 0xCD});
    }
    b.resize(b.size() + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)), 0);
    const auto be = [&](std::uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
    };
    b.insert(b.end(), tag.begin(), tag.end());
    be(flags);
    if (flags & 1) be(frames);
    if (flags & 2) be(bytes);
    if (flags & 4) b.resize(b.size() + 100, 7);
    if (flags & 8) be(50);
    std::vector<std::uint8_t> lame(36, 0);
    std::memcpy(lame.data(), encoder.data(), std::min<std::size_t>(encoder.size(), 9));
    const std::uint32_t d = static_cast<std::uint32_t>(delay) << 12 | static_cast<std::uint32_t>(padding);
    lame[21] = static_cast<std::uint8_t>(d >> 16);
    lame[22] = static_cast<std::uint8_t>(d >> 8);
    lame[23] = static_cast<std::uint8_t>(d);
    b.insert(b.end(), lame.begin(), lame.end());
    return b;
  }
};

std::optional<Mp3GaplessInfo> parse(const std::vector<std::uint8_t>& bytes) { return parseMp3GaplessInfo(bytes); }

Mp3GaplessInfo info(std::int64_t delay, std::int64_t padding, std::int64_t total, std::int64_t bytes) {
  return Mp3GaplessInfo{delay, padding, total, bytes, bytes == 0};
}

}  // namespace

TEST(Mp3GaplessInfo, ReadsTheTagsOfTheFirstFrame) {
  TagFrame mpeg2Mono;
  mpeg2Mono.mpeg1 = false;
  mpeg2Mono.mono = true;
  TagFrame withCrc;
  withCrc.crc = true;
  withCrc.tag = "Xing";
  TagFrame noByteCount;
  noByteCount.flags = 0x05;
  TagFrame zeroByteCount;
  zeroByteCount.bytes = 0;
  TagFrame lav;
  lav.encoder = "Lavc59.37";
  lav.delay = 4095;
  lav.padding = 4095;

  EXPECT_EQ(parse(TagFrame{}.build()), info(576, 1000, 115200, 12345));
  EXPECT_EQ(parse(mpeg2Mono.build()), info(576, 1000, 57600, 12345));
  EXPECT_EQ(parse(withCrc.build()), info(576, 1000, 115200, 12345));
  EXPECT_EQ(parse(noByteCount.build()), info(576, 1000, 115200, 0));
  EXPECT_EQ(parse(zeroByteCount.build()), info(576, 1000, 115200, 0));
  EXPECT_EQ(parse(lav.build()), info(4095, 4095, 115200, 12345));

  // Bytes before the first header are skipped.
  auto late = TagFrame{}.build();
  late.insert(late.begin(), {0x00, 0xFF, 0x12, 0x34});
  EXPECT_EQ(parse(late), info(576, 1000, 115200, 12345));
}

TEST(Mp3GaplessInfo, AnythingElseGivesNone) {
  TagFrame noTag;
  noTag.tag = "Abcd";
  TagFrame otherEncoder;
  otherEncoder.encoder = "GOGO";
  TagFrame noFrameCount;
  noFrameCount.flags = 0x0E;
  for (const auto& bytes : {noTag.build(), otherEncoder.build(), noFrameCount.build()}) {
    EXPECT_EQ(parse(bytes), std::nullopt);
  }
  // Cut anywhere before the end of the encoder tag's delay field.
  const auto whole = TagFrame{}.build();
  for (std::size_t cut = 0; cut + 12 < whole.size(); ++cut) {
    EXPECT_EQ(parse(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut))),
              std::nullopt)
        << cut;
  }
  // Only the first header counts, even when a later one has tags.
  auto second = std::vector<std::uint8_t>{0xFF, 0xFB, 0x90, 0x40};
  second.resize(300, 0);
  const auto tagged = TagFrame{}.build();
  second.insert(second.end(), tagged.begin(), tagged.end());
  EXPECT_EQ(parse(second), std::nullopt);
  // Layer I and II headers, the reserved version and bad indexes are no headers.
  for (std::uint8_t b1 : {0xFE, 0xFC, 0xEA}) {
    auto bytes = tagged;
    bytes[1] = b1;
    EXPECT_EQ(parse(bytes), std::nullopt) << int{b1};
  }
}

TEST(Mp3GaplessInfo, SkipsAnId3v2TagWithItsFooter) {
  auto folder = platform::PrivateTempFolder::create("gapless-test-");
  // Syncsafe size 1000 (7 << 7 | 104) with the footer flag: audio at 1020.
  std::vector<std::uint8_t> file = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 7, 104};
  file.resize(1020, 0);
  const auto frame = TagFrame{}.build();
  file.insert(file.end(), frame.begin(), frame.end());
  tirlow::testing::writeBytes(folder.path() / "footer.mp3", file);
  EXPECT_EQ(readMp3GaplessInfo(folder.path() / "footer.mp3"), info(576, 1000, 115200, 12345));

  // The same tag without the footer flag leaves 10 bytes of it in view, and
  // the search finds the frame after them.
  file[5] = 0;
  tirlow::testing::writeBytes(folder.path() / "plain.mp3", file);
  EXPECT_EQ(readMp3GaplessInfo(folder.path() / "plain.mp3"), info(576, 1000, 115200, 12345));

  // A tag that claims to reach past the end leaves nothing to read.
  file[6] = 0x7F;
  tirlow::testing::writeBytes(folder.path() / "long.mp3", file);
  EXPECT_EQ(readMp3GaplessInfo(folder.path() / "long.mp3"), std::nullopt);
  EXPECT_EQ(readMp3GaplessInfo(folder.path() / "absent.mp3"), std::nullopt);
  tirlow::testing::writeBytes(folder.path() / "empty.mp3", {});
  EXPECT_EQ(readMp3GaplessInfo(folder.path() / "empty.mp3"), std::nullopt);
}

TEST(Mp3GaplessInfo, EncodersTagsCountTheSourceFrames) {
  // One second at 44.1 kHz, encoded by LAME and by FFmpeg's LAME wrapper.
  for (const char* file : {"chirp.mp3", "chirp-lav.mp3"}) {
    SCOPED_TRACE(file);
    const auto gapless = readMp3GaplessInfo(fixture(file));
    ASSERT_TRUE(gapless.has_value());
    EXPECT_EQ(gapless->encoderDelay, 576);
    EXPECT_EQ(gapless->totalSamples % 1152, 0);
    EXPECT_EQ(gapless->totalSamples - gapless->encoderDelay - gapless->encoderPadding, 44100);
  }
  EXPECT_EQ(readMp3GaplessInfo(fixture("chirp-notag.mp3")), std::nullopt);
  EXPECT_EQ(readMp3GaplessInfo(fixture("chirp.wav")), std::nullopt);
}
