#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>

#include "ExportFixtures.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportError.h"
#include "TirlowEngine/Export/LameEncoder.h"
#include "TirlowEngine/Export/LameLibrary.h"

namespace tirlow {
namespace {

// The recording stand-in's knobs, reached through the same loaded image.
struct FakeLame {
  void* handle = ::dlopen(TIRLOW_FAKE_LAME, RTLD_NOW | RTLD_LOCAL);
  template <class T>
  T& knob(const char* name) {
    return *static_cast<T*>(::dlsym(handle, name));
  }
  ~FakeLame() { ::dlclose(handle); }
};

EncoderRequest mp3Request(const std::filesystem::path& url, double rate, std::int64_t channels) {
  EncoderRequest r;
  r.format = ExportFormat::mp3;
  r.url = url;
  r.name = "Talk.mp3";
  r.sampleRate = rate;
  r.channels = channels;
  return r;
}

class LameEncoderTest : public ::testing::Test {
 protected:
  platform::PrivateTempFolder folder = platform::PrivateTempFolder::create("lame-");
};

TEST(LameLibrary, AvailableFormats) {
  EXPECT_EQ(availableExportFormats(std::nullopt),
            (std::vector<ExportFormat>{ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac}));
  const auto installed = LameLibrary::defaultPath();
  ASSERT_TRUE(installed);
  EXPECT_EQ(availableExportFormats(installed),
            (std::vector<ExportFormat>{ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac, ExportFormat::mp3}));
  // The second call takes the cached library.
  EXPECT_EQ(LameLibrary::load(*installed), LameLibrary::load(*installed));
  EXPECT_EQ(availableExportFormats(std::filesystem::path("/nonexistent/libmp3lame.so.0")).size(), 3u);
}

TEST(LameLibrary, ALibraryLackingAFunctionIsNotCachedAndIsTriedAgain) {
  const std::filesystem::path incomplete = TIRLOW_FAKE_LAME_INCOMPLETE;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(availableExportFormats(incomplete).size(), 3u);
    const auto cached = LameLibrary::cachedPaths();
    EXPECT_EQ(std::count(cached.begin(), cached.end(), incomplete), 0);
    // The handle was closed again: the image is not loaded.
    EXPECT_EQ(::dlopen(incomplete.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  }
  try {
    (void)LameLibrary::load(incomplete);
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::formatUnavailable(ExportFormat::mp3));
  }
}

TEST(LameEncoder, OutputRates) {
  const std::pair<double, int> cases[] = {{44100, 44100}, {48000, 48000}, {96000, 48000}, {22050.4, 22050},
                                          {22050.5, 24000}, {7000, 8000}, {8000, 8000}, {8001, 11025},
                                          {11025, 11025}, {32000.4, 32000}, {44101, 48000}};
  for (const auto& [input, output] : cases) EXPECT_EQ(LameEncoder::outputRate(input), output) << input;
}

TEST_F(LameEncoderTest, ConfiguresTheLibraryInOrder) {
  FakeLame fake;
  const auto library = LameLibrary::load(TIRLOW_FAKE_LAME);
  LameEncoder encoder(library, mp3Request(folder.path() / "a.mp3", 96000, 1));
  EXPECT_EQ(encoder.fileSampleRate(), 48000);
  EXPECT_STREQ(fake.knob<char[1024]>("fake_lame_calls"),
               "lame_set_num_channels lame_set_in_samplerate lame_set_out_samplerate lame_set_VBR lame_set_brate "
               "lame_set_mode lame_set_quality lame_set_bWriteVbrTag lame_set_write_id3tag_automatic ");
  const int* settings = fake.knob<int[9]>("fake_lame_settings");
  EXPECT_EQ(std::vector<int>(settings, settings + 9), (std::vector<int>{1, 96000, 48000, 128, 0, 3, 2, 1, 0}));
  encoder.write({std::vector<float>(800, 0.1f)});
  EXPECT_EQ(fake.knob<int>("fake_lame_same_pointers"), 1);  // mono: channel 0 is left and right
  encoder.abandon();
}

TEST_F(LameEncoderTest, TagFrameRewritesTheStartOnlyWhenThereIsOne) {
  FakeLame fake;
  const auto library = LameLibrary::load(TIRLOW_FAKE_LAME);
  for (const unsigned long tag : {0ul, 20ul, 9000ul}) {
    fake.knob<unsigned long>("fake_lame_tag_size") = tag;
    const auto url = folder.path() / ("t" + std::to_string(tag) + ".mp3");
    LameEncoder encoder(library, mp3Request(url, 44100, 2));
    encoder.write({std::vector<float>(800, 0.1f), std::vector<float>(800, 0.2f)});
    EXPECT_EQ(fake.knob<int>("fake_lame_same_pointers"), 0);
    encoder.finish();
    encoder.finish();  // nothing more
    EXPECT_THROW(encoder.write({std::vector<float>(8, 0), std::vector<float>(8, 0)}), ExportError);
    const auto bytes = testing::fileBytes(url);
    ASSERT_EQ(bytes.size(), 200u);  // 100 encoded, 100 flushed
    const unsigned char first = tag == 20 ? 0xEE : 0xAB;
    EXPECT_EQ(bytes[0], first);
    EXPECT_EQ(bytes[19], first);
    EXPECT_EQ(bytes[20], 0xAB);
    EXPECT_EQ(bytes[199], 0xCD);
  }
  EXPECT_EQ(fake.knob<int>("fake_lame_open_states"), 0);
  fake.knob<unsigned long>("fake_lame_tag_size") = 0;
}

TEST_F(LameEncoderTest, Failures) {
  FakeLame fake;
  const auto library = LameLibrary::load(TIRLOW_FAKE_LAME);
  try {
    LameEncoder encoder(library, mp3Request(folder.path() / "missing" / "a.mp3", 44100, 2));
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::cannotWrite("Talk.mp3"));
  }
  fake.knob<int>("fake_lame_init_fails") = 1;
  try {
    LameEncoder encoder(library, mp3Request(folder.path() / "b.mp3", 44100, 2));
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::encoderFailed("Talk.mp3", -1));
  }
  fake.knob<int>("fake_lame_init_fails") = 0;
  fake.knob<int>("fake_lame_init_params_result") = -3;
  try {
    LameEncoder encoder(library, mp3Request(folder.path() / "c.mp3", 44100, 2));
    FAIL();
  } catch (const ExportError& error) {
    EXPECT_EQ(error, ExportError::encoderFailed("Talk.mp3", -3));
  }
  fake.knob<int>("fake_lame_init_params_result") = 0;
  EXPECT_EQ(fake.knob<int>("fake_lame_open_states"), 0);

  LameEncoder full(library, mp3Request(folder.path() / "d.mp3", 44100, 1));
  {
    ExportFile::FaultOverride fault([](const auto&, auto, auto) { return ENOSPC; });
    try {
      full.write({std::vector<float>(800, 0.1f)});
      FAIL();
    } catch (const AudioError& error) {
      EXPECT_EQ(error.kind(), AudioError::Kind::diskFull);
    }
  }
  {
    ExportFile::FaultOverride fault([](const auto&, auto, auto) { return EIO; });
    try {
      full.finish();
      FAIL();
    } catch (const ExportError& error) {
      EXPECT_EQ(error, ExportError::encoderFailed("Talk.mp3", -1));
    }
  }
  full.abandon();
  EXPECT_EQ(fake.knob<int>("fake_lame_open_states"), 0);
}

TEST_F(LameEncoderTest, RealLibraryWritesAGaplessFile) {
  const auto installed = LameLibrary::defaultPath();
  ASSERT_TRUE(installed);
  const auto library = LameLibrary::load(*installed);
  for (const auto& [rate, channels] : {std::pair{44100.0, 2}, std::pair{48000.0, 1}}) {
    const auto url = folder.path() / ("real" + std::to_string(channels) + ".mp3");
    LameEncoder encoder(library, mp3Request(url, rate, channels));
    // Speech, which keeps its sound through the encoder (white noise loses
    // its highs to the encoder's low-pass).
    testing::ToolFolder tools;
    testing::Channels signal = tools.speech("Exporting an episode to an MP3 file.", rate, std::size_t(channels));
    const std::size_t frames = signal[0].size();
    for (std::size_t at = 0; at < frames; at += 8192) {
      testing::Channels block;
      for (const auto& channel : signal) {
        block.emplace_back(channel.begin() + long(at), channel.begin() + long(std::min(frames, at + 8192)));
      }
      encoder.write(block);
    }
    encoder.finish();
    const auto bytes = testing::fileBytes(url);
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 3), "ID3");  // no ID3 tag
    const auto decoded = testing::decodeWithFfmpeg(url);
    EXPECT_EQ(decoded.codec, "mp3");
    EXPECT_EQ(decoded.sampleRate, int(rate));
    EXPECT_EQ(decoded.frames(), std::int64_t(frames));  // the LAME tag's delay and padding are exact
    // The library itself writes about 0.45 dB lower (its command-line tool
    // too); the loudness search measures the decoded file for that reason.
    EXPECT_NEAR(testing::referenceLevels(decoded.samples, rate).loudness,
                testing::referenceLevels(signal, rate).loudness, 0.6);
  }
}

}  // namespace
}  // namespace tirlow
