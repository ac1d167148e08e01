#include <gtest/gtest.h>

#include <cerrno>

#include "ExportFixtures.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/DiskSpace.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/SystemEncoder.h"

namespace tirlow {
namespace {

using testing::Channels;

Channels tones(std::size_t frames, std::size_t channels, double rate) {
  Channels out;
  for (std::size_t c = 0; c < channels; ++c) {
    auto x = testing::sine(440.0 * double(c + 1), 0.5, double(frames) / rate, rate);
    x.resize(frames);
    out.push_back(std::move(x));
  }
  return out;
}

// Writes `signal` in blocks of uneven sizes.
void writeAll(AudioEncoder& encoder, const Channels& signal) {
  const std::size_t total = signal[0].size();
  std::size_t at = 0;
  for (std::size_t step = 1000; at < total; step = step * 3 % 9001 + 1) {
    const std::size_t n = std::min(step, total - at);
    Channels block;
    for (const auto& channel : signal) block.emplace_back(channel.begin() + long(at), channel.begin() + long(at + n));
    encoder.write(block);
    at += n;
  }
}

class SystemEncoderTest : public ::testing::Test {
 protected:
  EncoderRequest request(ExportFormat format, double rate, std::int64_t channels, const char* file = "out") {
    EncoderRequest r;
    r.format = format;
    r.url = folder.path() / (std::string(file) + "." + std::string(rawValue(format)));
    r.name = "Talk." + std::string(rawValue(format));
    r.sampleRate = rate;
    r.channels = channels;
    return r;
  }

  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("encoder-");
};

TEST_F(SystemEncoderTest, WavAndRf64Hold24BitSamplesBehindTheirHeaders) {
  for (const bool large : {false, true}) {
    const std::size_t channels = large ? 2 : 1;
    auto r = request(ExportFormat::wav, 44100, std::int64_t(channels), large ? "large" : "plain");
    r.largeWAV = large;
    const Channels signal = tones(10001, channels, 44100);  // mono: an odd data size needs a pad byte
    SystemEncoder encoder(r);
    EXPECT_EQ(encoder.fileSampleRate(), 44100);
    writeAll(encoder, signal);
    encoder.finish();

    const auto bytes = testing::fileBytes(r.url);
    const std::size_t header = large ? 80 : 44;
    const std::size_t data = 10001 * 3 * channels;
    ASSERT_EQ(bytes.size(), header + data + (data & 1));
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), large ? "RF64" : "RIFF");
    EXPECT_EQ(std::string(bytes.begin() + long(header) - 8, bytes.begin() + long(header) - 4), "data");
    const std::size_t fmt = large ? 48 : 12;
    EXPECT_EQ(std::string(bytes.begin() + long(fmt), bytes.begin() + long(fmt) + 4), "fmt ");
    EXPECT_EQ(bytes[fmt + 8], 1);    // integer PCM
    EXPECT_EQ(bytes[fmt + 22], 24);  // bits per sample

    const auto decoded = testing::decodeWithFfmpeg(r.url);
    EXPECT_EQ(decoded.codec, "pcm_s24le");
    ASSERT_EQ(decoded.frames(), 10001);
    for (std::size_t c = 0; c < channels; ++c) {
      for (std::size_t i = 0; i < 10001; ++i) ASSERT_NEAR(decoded.samples[c][i], signal[c][i], 1.0 / 8388608);
    }
  }
}

TEST_F(SystemEncoderTest, WavClipsAndRounds) {
  auto r = request(ExportFormat::wav, 8000, 1);
  SystemEncoder encoder(r);
  encoder.write({{2.0f, -2.0f, 0.5f / 8388608, 1.5f / 8388608, std::nanf("")}});
  encoder.finish();
  const auto bytes = testing::fileBytes(r.url);
  const auto sample = [&](std::size_t i) {
    const std::size_t at = 44 + 3 * i;
    std::int32_t v = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16);
    return v >= (1 << 23) ? v - (1 << 24) : v;
  };
  EXPECT_EQ(sample(0), 8388607);
  EXPECT_EQ(sample(1), -8388608);
  EXPECT_EQ(sample(2), 0);  // halves to even
  EXPECT_EQ(sample(3), 2);
  EXPECT_EQ(sample(4), 0);
}

TEST_F(SystemEncoderTest, FlacIsLosslessAt24Bits) {
  auto r = request(ExportFormat::flac, 48000, 2);
  const Channels signal = tones(48000 + 17, 2, 48000);
  SystemEncoder encoder(r);
  writeAll(encoder, signal);
  encoder.finish();
  const auto decoded = testing::decodeWithFfmpeg(r.url);
  EXPECT_EQ(decoded.codec, "flac");
  EXPECT_EQ(decoded.sampleRate, 48000);
  ASSERT_EQ(decoded.frames(), 48017);
  for (std::size_t i = 0; i < 48017; ++i) ASSERT_NEAR(decoded.samples[1][i], signal[1][i], 1.0 / 8388608);
}

TEST_F(SystemEncoderTest, M4aDecodesToExactlyTheFramesWritten) {
  for (const auto& [rate, channels, frames] : {std::tuple{44100.0, 2, 44100 * 3 + 123}, std::tuple{22050.0, 1, 5000},
                                               std::tuple{48000.0, 2, 1024 * 10}}) {
    auto r = request(ExportFormat::m4a, rate, channels, ("m" + std::to_string(frames)).c_str());
    const Channels signal = tones(std::size_t(frames), std::size_t(channels), rate);
    SystemEncoder encoder(r);
    EXPECT_EQ(encoder.fileSampleRate(), rate);
    writeAll(encoder, signal);
    encoder.finish();
    const auto decoded = testing::decodeWithFfmpeg(r.url);
    EXPECT_EQ(decoded.codec, "aac");
    EXPECT_EQ(decoded.sampleRate, int(rate));
    EXPECT_EQ(decoded.channels, channels);
    // The ffmpeg tool applies the edit list's start but not its end: the
    // edit list itself must say exactly how many frames the file holds.
    const auto edit = testing::mpeg4EditList(r.url);
    EXPECT_EQ(edit.movieTimescale, std::int64_t(rate));
    EXPECT_EQ(edit.duration, frames) << rate;
    EXPECT_GE(decoded.frames(), frames) << rate;
    EXPECT_LT(decoded.frames(), frames + 1024) << rate;
    // Time-aligned: the decoded tone follows the written one closely.
    double error = 0, energy = 0;
    for (std::size_t i = 2000; i < std::size_t(frames) - 2000; ++i) {
      error += std::pow(decoded.samples[0][i] - signal[0][i], 2);
      energy += std::pow(signal[0][i], 2);
    }
    EXPECT_LT(error / energy, 0.03) << rate;
  }
}

TEST_F(SystemEncoderTest, M4aAbove48kHzIsConvertedInside) {
  auto r = request(ExportFormat::m4a, 96000, 2);
  const Channels signal = tones(96000, 2, 96000);
  SystemEncoder encoder(r);
  EXPECT_EQ(encoder.fileSampleRate(), 48000);
  writeAll(encoder, signal);
  encoder.finish();
  const auto decoded = testing::decodeWithFfmpeg(r.url);
  EXPECT_EQ(decoded.sampleRate, 48000);
  EXPECT_NEAR(double(testing::mpeg4EditList(r.url).duration), 48000, 480);
  const auto reference = testing::referenceLevels(signal, 96000);
  const auto measured = testing::referenceLevels(decoded.samples, 48000);
  EXPECT_NEAR(measured.loudness, reference.loudness, 0.2);
  // Aligned in time: the converter's delay is taken out. The codec's own
  // error on this tone is about 1.3 %; one sample off in time would add
  // about 0.3 %.
  const auto relativeError = [&](int lag) {
    double error = 0, energy = 0;
    for (std::size_t i = 2000; i < 46000; ++i) {
      const double want = signal[0][std::size_t(std::int64_t(2 * i) + 2 * lag)];
      error += std::pow(decoded.samples[0][i] - want, 2);
      energy += want * want;
    }
    return error / energy;
  };
  EXPECT_LT(relativeError(0), 0.015);
  EXPECT_LT(relativeError(0), relativeError(-1));
  EXPECT_LT(relativeError(0), relativeError(1));
}

TEST_F(SystemEncoderTest, AacBitRates) {
  EXPECT_EQ(SystemEncoder::chooseAACBitRate(128000, {32000, 64000, 96000, 128000, 160000}), 128000);
  EXPECT_EQ(SystemEncoder::chooseAACBitRate(64000, {96000, 128000}), 96000);
  EXPECT_EQ(SystemEncoder::chooseAACBitRate(64000, {}), 64000);
  EXPECT_EQ(SystemEncoder::chooseAACBitRate(128000, 2, 44100), 128000);
  EXPECT_EQ(SystemEncoder::chooseAACBitRate(64000, 1, 48000), 64000);
  // At 8 kHz a mono channel carries at most 48 kbit/s.
  EXPECT_EQ(SystemEncoder::chooseAACBitRate(64000, 1, 8000), 48000);
  EXPECT_TRUE(SystemEncoder::supportedAACBitRates(0, 48000).empty());
  EXPECT_EQ(SystemEncoder::aacFileRate(96000), 48000);
  EXPECT_EQ(SystemEncoder::aacFileRate(44100), 44100);
  EXPECT_EQ(SystemEncoder::aacFileRate(37800), 44100);
}

TEST_F(SystemEncoderTest, CallingOrder) {
  auto r = request(ExportFormat::flac, 48000, 1);
  SystemEncoder encoder(r);
  encoder.write({{}});  // zero frames: nothing, no failure
  encoder.write({std::vector<float>(100, 0.1f)});
  encoder.finish();
  encoder.finish();  // the second call does nothing
  try {
    encoder.write({std::vector<float>(10, 0.1f)});
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::encoderFailed("Talk.flac", -1));
  }
  EXPECT_TRUE(std::filesystem::exists(r.url));
}

TEST_F(SystemEncoderTest, CreationFailures) {
  auto r = request(ExportFormat::wav, 48000, 2);
  r.url = folder.path() / "missing" / "x.wav";
  try {
    SystemEncoder encoder(r);
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::cannotWrite("Talk.wav"));
  }
  // An existing file is never written over.
  auto existing = request(ExportFormat::m4a, 48000, 2);
  std::ofstream(existing.url) << "keep";
  EXPECT_THROW(SystemEncoder{existing}, ExportError);
  EXPECT_EQ(testing::fileBytes(existing.url).size(), 4u);
}

TEST_F(SystemEncoderTest, WriteFailuresAreClassified) {
  for (const auto format : {ExportFormat::wav, ExportFormat::flac, ExportFormat::m4a}) {
    auto r = request(format, 48000, 2, "fail");
    SystemEncoder encoder(r);
    const Channels block = tones(48000, 2, 48000);
    {
      ExportFile::FaultOverride fault([](const auto&, auto, auto) { return ENOSPC; });
      try {
        for (int i = 0; i < 20; ++i) encoder.write(block);
        encoder.finish();
        FAIL() << rawValue(format);
      } catch (const AudioError& error) {
        EXPECT_EQ(error.kind(), AudioError::Kind::diskFull) << rawValue(format);
      }
    }
    encoder.abandon();
    std::filesystem::remove(r.url);
    SystemEncoder again(r);
    ExportFile::FaultOverride fault([](const auto&, auto, auto) { return EIO; });
    try {
      for (int i = 0; i < 20; ++i) again.write(block);
      again.finish();
      FAIL() << rawValue(format);
    } catch (const ExportError& error) {
      EXPECT_EQ(error.kind(), ExportError::Kind::encoderFailed) << rawValue(format);
      EXPECT_EQ(error.name(), r.name);
    }
    std::filesystem::remove(r.url);
  }
}

TEST_F(SystemEncoderTest, TooLittleRoomBeforeABlockWritesNothing) {
  auto r = request(ExportFormat::wav, 48000, 1);
  SystemEncoder encoder(r);
  DiskSpace::Override space({[](const auto&) { return std::optional<std::int64_t>(2'000'000); },
                             [](const auto&) { return std::optional<std::int64_t>(2'000'000); }});
  EXPECT_THROW(encoder.write({std::vector<float>(1'000'000, 0.1f)}), AudioError);
  encoder.write({std::vector<float>(1000, 0.1f)});
  encoder.finish();
  EXPECT_EQ(std::filesystem::file_size(r.url), 44u + 3000u);
}

}  // namespace
}  // namespace tirlow
