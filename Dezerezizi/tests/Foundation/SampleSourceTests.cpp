/*
 * Checks the path from raw WAV bytes to float samples. A small builder puts together RIFF files in
 * memory, inspectWavHeader decides whether such a file can be read in place and returns the offset
 * and number of its samples, and that layout then sets up a disk-backed source over the mapped
 * file. Array and disk-backed sources are held to the same copying rule: ranges are clamped to the
 * samples that exist and the rest of the destination stays as it was. The disk tests work in a
 * private temporary folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "Dezerezizi/Foundation/AudioSampleSource.h"
#include "Dezerezizi/Foundation/WavHeader.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
namespace fs = std::filesystem;

namespace {
// Builds RIFF files chunk by chunk.
class Riff {
 public:
  // The overall RIFF size stays 0 and is never filled in. The matching cases below therefore also
  // show that the reader does not depend on it.
  Riff() { text("RIFF"), u32(0), text("WAVE"); }
  // Copies exactly four bytes, so the id must have at least four characters. That is why "fmt "
  // carries a trailing space.
  Riff& text(const char* id) {
    bytes_.insert(bytes_.end(), reinterpret_cast<const std::byte*>(id), reinterpret_cast<const std::byte*>(id) + 4);
    return *this;
  }
  // Lowest byte first, as RIFF stores its numbers: 16000 is 0x3E80 and is written as 80 3E.
  Riff& u16(unsigned v) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Riff& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  // The derived fields follow from the arguments: 16000 Hz, mono, 16 bits gives 32000 bytes per
  // second and 2 bytes per frame. The body written here is 16 bytes long, matching the declared
  // size.
  Riff& fmt(unsigned tag, unsigned channels, std::uint32_t rate, unsigned bits) {
    text("fmt "), u32(16), u16(tag), u16(channels), u32(rate), u32(rate * channels * bits / 8), u16(channels * bits / 8),
        u16(bits);
    return *this;
  }
  // The tag 0xFFFE says that the real format stands in the extension. The 40 bytes are the 16
  // plain ones, 2 for the extension size, then 22 for valid bits (2), speaker mask (4) and
  // sub-format (16), of which only the first two bytes vary here.
  Riff& extensible(unsigned subFormat, unsigned channels, std::uint32_t rate, unsigned bits) {
    text("fmt "), u32(40), u16(0xFFFE), u16(channels), u32(rate), u32(rate * channels * bits / 8),
        u16(channels * bits / 8), u16(bits), u16(22), u16(bits), u32(channels == 1 ? 4 : 3), u16(subFormat);
    for (int i = 0; i < 14; ++i) bytes_.push_back(std::byte{0});
    return *this;
  }
  // The declared size is the unpadded one, but an odd chunk gets one more byte: size 3 writes 4. A
  // reader that ignored this would look for the next chunk one byte too early.
  Riff& chunk(const char* id, std::size_t size) {
    text(id), u32(static_cast<std::uint32_t>(size));
    bytes_.insert(bytes_.end(), size + size % 2, std::byte{0x55});
    return *this;
  }
  // The declared size can differ from the bytes really written, to imitate a truncated or
  // unfinished recording. The offset is noted after the size field, so it points at the first
  // sample.
  Riff& data(const std::vector<std::int16_t>& samples, std::optional<std::uint32_t> declared = std::nullopt) {
    text("data"), u32(declared.value_or(static_cast<std::uint32_t>(2 * samples.size())));
    dataOffset_ = bytes_.size();
    for (auto s : samples) u16(static_cast<std::uint16_t>(s));
    return *this;
  }
  Riff& raw(std::size_t count, std::byte value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
  }
  const std::vector<std::byte>& bytes() const { return bytes_; }
  std::int64_t dataOffset() const { return static_cast<std::int64_t>(dataOffset_); }

 private:
  std::vector<std::byte> bytes_;
  std::size_t dataOffset_ = 0;
};

// Holds both ends of the 16-bit range, where scaling and sign errors would show.
const std::vector<std::int16_t> someSamples = {0, 1000, -32768, 32767, -1};
}  // namespace

TEST(WavHeader, MatchesOnlyPcm16MonoAtTheTargetRate) {
  struct Case {
    const char* label;
    Riff riff;
    bool matches;
  };
  Case cases[] = {
      {"LIST between fmt and data", Riff().fmt(1, 1, 16000, 16).chunk("LIST", 26).data(someSamples), true},
      {"44.1 kHz", Riff().fmt(1, 1, 44100, 16).data(someSamples), false},
      {"stereo", Riff().fmt(1, 2, 16000, 16).data(someSamples), false},
      {"24 bits", Riff().fmt(1, 1, 16000, 24).data(someSamples), false},
      {"float", Riff().fmt(3, 1, 16000, 32).data(someSamples), false},
      {"data before fmt", Riff().data(someSamples).fmt(1, 1, 16000, 16), false},
      {"odd chunk before data", Riff().fmt(1, 1, 16000, 16).chunk("odd ", 3).data(someSamples), true},
      {"extensible PCM", Riff().extensible(1, 1, 16000, 16).data(someSamples), true},
      {"extensible float", Riff().extensible(3, 1, 16000, 16).data(someSamples), false},
      {"later fmt replaces the verdict", Riff().fmt(1, 1, 16000, 16).fmt(1, 2, 16000, 16).data(someSamples), false},
      {"later fmt that matches", Riff().fmt(3, 1, 16000, 32).fmt(1, 1, 16000, 16).data(someSamples), true},
      {"no data chunk", Riff().fmt(1, 1, 16000, 16).chunk("LIST", 4), false},
  };
  for (auto& c : cases) {
    const auto layout = inspectWavHeader(c.riff.bytes(), 16000);
    EXPECT_EQ(layout.has_value(), c.matches) << c.label;
    if (layout && c.matches) {
      // In the first case the offset is 12 for the RIFF header, 24 for fmt, 34 for LIST and 8 for
      // the data chunk's own header, 78 in all.
      EXPECT_EQ(layout->dataOffset, c.riff.dataOffset()) << c.label;
      EXPECT_EQ(layout->sampleCount, 5) << c.label;
    }
  }
}

TEST(WavHeader, CountsOnlyTheBytesPresentAndNeverReadsPast) {
  // The header claims 1000 bytes but only 11 follow, so the count is 11 / 2 = 5.
  auto riff = Riff().fmt(1, 1, 16000, 16).data(someSamples, 1000).raw(1, std::byte{7});
  EXPECT_EQ(inspectWavHeader(riff.bytes(), 16000), (WavLayout{riff.dataOffset(), 5}));  // odd byte ignored

  // Every truncation of a valid file is handled without reading past it.
  const auto whole = Riff().fmt(1, 1, 16000, 16).chunk("LIST", 9).data(someSamples).bytes();
  // The results are not compared, since only the reads matter. Each prefix gets its own vector, so
  // its memory ends where the cut is and a memory checker can notice a read beyond it.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::vector<std::byte> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    (void)inspectWavHeader(cut, 16000);
  }
  // Eleven bytes are one short of the 12-byte RIFF and WAVE header.
  EXPECT_FALSE(inspectWavHeader(std::vector<std::byte>(11, std::byte{0}), 16000));
  auto notWave = Riff().fmt(1, 1, 16000, 16).data(someSamples).bytes();
  // Byte 8 is the first letter of "WAVE", after the 4-byte id and the 4-byte size.
  notWave[8] = std::byte{'X'};
  EXPECT_FALSE(inspectWavHeader(notWave, 16000));
  // A chunk size that points past the end.
  EXPECT_FALSE(inspectWavHeader(Riff().fmt(1, 1, 16000, 16).text("junk").u32(0xFFFFFFF0u).bytes(), 16000));
  // The header alone with an empty data chunk.
  EXPECT_EQ(inspectWavHeader(Riff().fmt(1, 1, 16000, 16).data({}).bytes(), 16000)->sampleCount, 0);
  EXPECT_FALSE(inspectWavHeader(Riff().fmt(1, 1, 16000, 16).data(someSamples).bytes(), -16000));
}

TEST(SampleSources, CopyRangesAreClampedAndLeaveTheRestUntouched) {
  std::vector<float> values(20);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  ArrayAudioSampleSource source(values);
  struct Case {
    std::int64_t offset, count;
    std::vector<float> expected;
  };
  // A negative offset is moved to 0 without shortening the count: -5 with 10 gives samples 0 to 9.
  // At offset 17 only three samples remain, and at 20, the end, none do.
  const Case cases[] = {
      {-5, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {17, 10, {17, 18, 19, -1, -1, -1, -1, -1, -1, -1}},
      {0, 0, {}},
      {20, 3, {-1, -1, -1}},
      {5, 2, {5, 6}},
  };
  for (const auto& c : cases) {
    // No source value is negative, so a -1 that remains marks a slot that was not written.
    std::vector<float> destination(c.expected.size(), -1);
    source.copySamples(destination.data(), c.offset, c.count);
    EXPECT_EQ(destination, c.expected) << c.offset << "/" << c.count;
  }
  ArrayAudioSampleSource empty;
  float untouched = -1;
  empty.copySamples(&untouched, 0, 1);
  EXPECT_EQ(untouched, -1);
}

TEST(SampleSources, DiskBackedReadsPcm16AndFloatFiles) {
  auto folder = platform::PrivateTempFolder::create("dezerezizi-source-test-");
  const auto riff = Riff().fmt(1, 1, 16000, 16).chunk("LIST", 26).data(someSamples);
  const auto wav = folder.path() / "talk.WAV";
  std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(riff.bytes().data()),
                                             static_cast<std::streamsize>(riff.bytes().size()));
  const auto mapped = platform::MappedFile::open(wav);
  const auto layout = inspectWavHeader(mapped->bytes(), 16000);
  ASSERT_TRUE(layout);
  // No file path is handed over here, which is why cleanup() further down has nothing to delete.
  DiskBackedAudioSampleSource pcm(mapped, DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset), std::nullopt,
                                  layout->sampleCount);
  EXPECT_EQ(pcm.sampleCount(), 5);
  std::vector<float> out(7, 9);
  // The offset moves up to 0 and five of the seven requested samples exist, so the last two slots
  // keep their 9.
  pcm.copySamples(out.data(), -5, 7);
  // Samples are divided by 32768: the lowest value becomes exactly -1, while the highest stays
  // just below 1.
  EXPECT_EQ(out, (std::vector<float>{0, 1000.0f / 32768, -1.0f, 32767.0f / 32768, -1.0f / 32768, 9, 9}));
  EXPECT_NEAR(out[3], 0.999969f, 1e-6);
  // A count larger than the bytes is limited to them.
  DiskBackedAudioSampleSource tooMany(mapped, DiskBackedAudioSampleSource::Encoding::pcm16(layout->dataOffset),
                                      std::nullopt, 1000);
  EXPECT_EQ(tooMany.sampleCount(), 5);
  pcm.cleanup();  // nothing to remove: the recording stays
  EXPECT_TRUE(fs::exists(wav));

  const auto raw = folder.path() / "samples.raw";
  const float floats[] = {0.5f, -0.25f, 1e-3f};
  {
    // The inner scope closes the stream, so all 13 bytes are in the file before it is mapped
    // below. 13 / 4 gives the three whole floats expected.
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(floats), sizeof floats);
    out.put('x');  // a partial trailing sample is not counted
  }
  auto source = DiskBackedAudioSampleSource::overFloatFile(platform::MappedFile::open(raw), raw);
  EXPECT_EQ(source.sampleCount(), 3);
  EXPECT_EQ(source.encoding, DiskBackedAudioSampleSource::Encoding::float32());
  std::vector<float> got(2);
  source.copySamples(got.data(), 1, 2);
  EXPECT_EQ(got, (std::vector<float>{-0.25f, 1e-3f}));
  // A copy refers to the same file on disk, so cleaning up through the copy removes it for the
  // original too.
  const auto copy = source;
  copy.cleanup();
  EXPECT_FALSE(fs::exists(raw));
  source.cleanup();  // a second time does nothing visible
}
