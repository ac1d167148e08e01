#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/File/AudioFileReader.h"
#include "platform/foundation/Files/PrivateTemp.h"

using platform::audio::AudioFileError;
using platform::audio::AudioFileReader;

namespace {

using Channels = std::vector<std::vector<float>>;

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(TIRLOW_SOURCE_DIR) / "platform/audio/tests/fixtures" / name;
}

std::vector<std::uint8_t> bytesOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The source recording, straight from its WAV data chunk.
Channels chirpSource() {
  auto bytes = bytesOf(fixture("chirp.wav"));
  std::size_t at = 12;
  while (std::memcmp(&bytes[at], "data", 4) != 0) at += 8 + (bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16);
  const std::size_t frames = (bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16) / 4;
  Channels channels(2, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const std::size_t p = at + 8 + i * 4 + static_cast<std::size_t>(c) * 2;
      channels[c][i] = static_cast<float>(static_cast<std::int16_t>(bytes[p] | bytes[p + 1] << 8)) / 32768.0f;
    }
  }
  return channels;
}

Channels readFrames(AudioFileReader& reader, std::int64_t frames, std::int64_t chunk = 4096) {
  Channels out(static_cast<std::size_t>(reader.channelCount()));
  std::vector<std::vector<float>> buffer(out.size(), std::vector<float>(static_cast<std::size_t>(chunk)));
  std::vector<float*> pointers;
  for (auto& b : buffer) pointers.push_back(b.data());
  while (frames > 0) {
    const auto got = reader.read(pointers, std::min(chunk, frames));
    if (got == 0) break;
    for (std::size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), buffer[c].begin(), buffer[c].begin() + got);
    frames -= got;
  }
  return out;
}

Channels readAll(AudioFileReader& reader) { return readFrames(reader, reader.length() + 1); }

// The lag (within +-range) at which `decoded` best matches `source`.
int bestLag(const std::vector<float>& source, const std::vector<float>& decoded, int around, int range) {
  int best = 0;
  double bestScore = -1e300;
  for (int lag = around - range; lag <= around + range; ++lag) {
    double score = 0;
    for (std::size_t i = 2000; i + 2000 < source.size(); ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + lag;
      if (j >= 0 && j < static_cast<std::ptrdiff_t>(decoded.size())) score += source[i] * decoded[static_cast<std::size_t>(j)];
    }
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

struct FormatCase {
  const char* file;
  bool lossless;
  // Largest difference a seek may make: 0 but where the codec draws random
  // noise (AAC noise substitution), which no decoder repeats after a seek.
  float seekTolerance = 0;
};

const FormatCase kFormats[] = {
    {"chirp.wav", true},       {"chirp.aiff", true},           {"chirp.caf", true},
    {"chirp.flac", true},      {"chirp.m4a", false},           {"chirp-pns.m4a", false, 2e-3f},
    {"chirp.mp3", false},      {"chirp-lav.mp3", false},       {"chirp-notag.mp3", false},
    {"chirp.aac", false},
};

}  // namespace

TEST(AudioFileReader, LengthIsWhatAFullDecodeGives) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.file);
    auto reader = AudioFileReader::open(fixture(format.file));
    EXPECT_EQ(reader->sampleRate(), 44100);
    EXPECT_EQ(reader->channelCount(), 2);
    auto all = readAll(*reader);
    EXPECT_EQ(static_cast<std::int64_t>(all[0].size()), reader->length());
    EXPECT_EQ(reader->read(std::vector<float*>(2, nullptr), 10), 0);
  }
}

TEST(AudioFileReader, LosslessFormatsGiveTheSourceSamples) {
  const auto source = chirpSource();
  for (const auto& format : kFormats) {
    if (!format.lossless) continue;
    SCOPED_TRACE(format.file);
    auto reader = AudioFileReader::open(fixture(format.file));
    ASSERT_EQ(reader->length(), 44100);
    EXPECT_EQ(readAll(*reader), source);
  }
}

TEST(AudioFileReader, SeeksGiveWhatASequentialReadGives) {
  for (const auto& format : kFormats) {
    SCOPED_TRACE(format.file);
    auto sequential = AudioFileReader::open(fixture(format.file));
    const auto all = readAll(*sequential);
    const auto length = sequential->length();
    auto reader = AudioFileReader::open(fixture(format.file));
    std::mt19937 random(7);
    std::vector<std::int64_t> starts = {length - 1, 0, 1, 1151, 1152, 1681, 4095, 4096, length / 2, length - 1000};
    for (int i = 0; i < 40; ++i) starts.push_back(std::uniform_int_distribution<std::int64_t>(0, length - 1)(random));
    for (auto start : starts) {
      reader->setPosition(start);
      const auto count = std::min<std::int64_t>(std::uniform_int_distribution<std::int64_t>(1, 6000)(random), length - start);
      auto got = readFrames(*reader, count, 1000);
      ASSERT_EQ(static_cast<std::int64_t>(got[0].size()), count) << "start " << start;
      EXPECT_EQ(reader->position(), start + count);
      float worst = 0;
      for (std::size_t c = 0; c < 2; ++c) {
        for (std::int64_t i = 0; i < count; ++i) {
          worst = std::max(worst, std::abs(got[c][i] - all[c][static_cast<std::size_t>(start + i)]));
        }
      }
      EXPECT_LE(worst, format.seekTolerance) << "start " << start;
    }
  }
}

TEST(AudioFileReader, AacEditListCutsPrimingAndPadding) {
  const auto source = chirpSource();
  auto reader = AudioFileReader::open(fixture("chirp.m4a"));
  EXPECT_EQ(reader->length(), 44100);
  auto decoded = readAll(*reader);
  ASSERT_EQ(decoded[0].size(), 44100u);
  EXPECT_EQ(bestLag(source[0], decoded[0], 0, 40), 0);
  EXPECT_EQ(bestLag(source[1], decoded[1], 0, 40), 0);
}

TEST(AudioFileReader, Mp3TimelineStartsAtTheEncodersFirstSample) {
  // The decoder's own delay is gone; LAME's 576-sample encoder delay and the
  // tag frame stay for the caller to trim.
  const auto source = chirpSource();
  for (const char* file : {"chirp.mp3", "chirp-lav.mp3", "chirp-notag.mp3"}) {
    SCOPED_TRACE(file);
    auto reader = AudioFileReader::open(fixture(file));
    EXPECT_EQ((reader->length() + 529) % 1152, 0);
    auto decoded = readAll(*reader);
    EXPECT_NEAR(bestLag(source[0], decoded[0], 576, 60), 576, 1);
    EXPECT_FALSE(reader->removesEncoderPriming());
  }
}

TEST(AudioFileReader, TruncatedWavKeepsItsDeclaredLengthAndReadsStopShort) {
  auto reader = AudioFileReader::open(fixture("truncated.wav"));
  EXPECT_EQ(reader->length(), 44100);
  auto all = readAll(*reader);
  EXPECT_LT(all[0].size(), 25000u);
  EXPECT_GT(all[0].size(), 24000u);
  reader->setPosition(reader->length() - 1);
  std::vector<float> one(1), two(1);
  std::vector<float*> pointers = {one.data(), two.data()};
  EXPECT_EQ(reader->read(pointers, 1), 0);
}

TEST(AudioFileReader, FilesThatAreNotAudioDoNotOpen) {
  auto folder = platform::PrivateTempFolder::create("reader-test-");
  const auto text = folder.path() / "notes.wav";
  writeBytes(text, std::vector<std::uint8_t>(5000, 'a'));
  const auto empty = folder.path() / "empty.mp3";
  writeBytes(empty, {});
  // A named pipe nobody writes to must fail at once, not wait for a writer.
  const auto pipe = folder.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& path : {text, empty, folder.path() / "absent.flac", folder.path(), pipe}) {
    SCOPED_TRACE(path.string());
    try {
      AudioFileReader::open(path);
      ADD_FAILURE() << "opened";
    } catch (const AudioFileError& error) {
      EXPECT_EQ(error.kind(), AudioFileError::Kind::cannotOpen);
    }
  }
}

TEST(AudioFileReader, HostileHeaderSizesFailCleanly) {
  auto folder = platform::PrivateTempFolder::create("reader-test-");
  auto wav = bytesOf(fixture("chirp.wav"));
  // A chunk before the data whose size runs past the end of everything.
  std::vector<std::uint8_t> hostile(wav.begin(), wav.begin() + 36);
  const std::uint8_t junk[] = {'j', 'u', 'n', 'k', 0xFF, 0xFF, 0xFF, 0xFF};
  hostile.insert(hostile.end(), std::begin(junk), std::end(junk));
  hostile.insert(hostile.end(), wav.begin() + 36, wav.end());
  writeBytes(folder.path() / "junk.wav", hostile);
  EXPECT_THROW(readAll(*AudioFileReader::open(folder.path() / "junk.wav")), AudioFileError);

  // A data chunk that declares 4 GiB: opens with that length, reads what is there.
  auto huge = wav;
  std::size_t at = 12;
  while (std::memcmp(&huge[at], "data", 4) != 0) at += 8 + (huge[at + 4] | huge[at + 5] << 8);
  huge[at + 4] = huge[at + 5] = huge[at + 6] = 0xFF;
  huge[at + 7] = 0xFE;
  writeBytes(folder.path() / "huge.wav", huge);
  auto reader = AudioFileReader::open(folder.path() / "huge.wav");
  EXPECT_EQ(reader->length(), 0xFEFFFFFFll / 4);
  EXPECT_EQ(readAll(*reader)[0].size(), 44100u);

  // An ID3v2 tag whose size points past the end of the file.
  std::vector<std::uint8_t> id3 = {'I', 'D', '3', 4, 0, 0x10, 0x7F, 0x7F, 0x7F, 0x7F};
  id3.resize(4000, 0xFF);
  writeBytes(folder.path() / "id3.mp3", id3);
  EXPECT_THROW(AudioFileReader::open(folder.path() / "id3.mp3"), AudioFileError);
}

TEST(AudioFileReader, DamagedBytesNeverCrash) {
  auto folder = platform::PrivateTempFolder::create("reader-test-");
  std::mt19937 random(11);
  for (const auto& format : kFormats) {
    const auto original = bytesOf(fixture(format.file));
    for (int round = 0; round < 25; ++round) {
      auto bytes = original;
      const int edits = 1 + round % 8;
      for (int e = 0; e < edits; ++e) {
        // Mostly the first kilobyte, where the headers are.
        const std::size_t limit = round % 3 == 0 ? bytes.size() : std::min<std::size_t>(bytes.size(), 1024);
        bytes[std::uniform_int_distribution<std::size_t>(0, limit - 1)(random)] =
            static_cast<std::uint8_t>(random());
      }
      if (round % 5 == 4) bytes.resize(bytes.size() / (2 + round % 3));
      const auto path = folder.path() / (std::to_string(round) + format.file);
      writeBytes(path, bytes);
      try {
        auto reader = AudioFileReader::open(path);
        if (reader->length() > 0) {
          reader->setPosition(reader->length() / 3);
          readFrames(*reader, 20000);
          reader->setPosition(0);
          readFrames(*reader, 5000);
        }
      } catch (const AudioFileError&) {
      }
    }
  }
}

TEST(AudioFileReader, AFileThatVanishesUnderAnOpenReaderFailsEveryReadCleanly) {
  auto folder = platform::PrivateTempFolder::create("reader-test-");
  for (const char* file : {"chirp.wav", "chirp.m4a", "chirp.flac"}) {
    SCOPED_TRACE(file);
    const auto path = folder.path() / file;
    writeBytes(path, bytesOf(fixture(file)));
    auto reader = AudioFileReader::open(path);
    ASSERT_EQ(readFrames(*reader, 1000)[0].size(), 1000u);
    std::filesystem::resize_file(path, 0);
    reader->setPosition(0);
    std::vector<float> left(5000), right(5000);
    const std::vector<float*> pointers = {left.data(), right.data()};
    for (int attempt = 0; attempt < 3; ++attempt) {
      try {
        reader->read(pointers, 5000);
        ADD_FAILURE() << "read a file that is gone";
      } catch (const AudioFileError& error) {
        EXPECT_EQ(error.kind(), AudioFileError::Kind::readFailed);
      }
    }
  }
}
