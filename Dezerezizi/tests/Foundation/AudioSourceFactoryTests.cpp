/*
 * Exercises how an audio file becomes a sample source on disk: a wav that already has the wanted
 * format is mapped in place, other input is converted into a temporary raw file. The fixture
 * points the factory at its own temporary folder and captures the log, so each test can check
 * samples, messages and leftover files together. The failure tests go through one helper that
 * returns the error's message, which is then compared with what was logged. Converted sources own
 * their file until cleanup is called.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <regex>

#include "Dezerezizi/Foundation/AudioSourceFactory.h"
#include "Dezerezizi/tests/TestSupport.h"

using namespace dezerezizi;
using dezerezizi::testing::sine;
using dezerezizi::testing::writeWav;
using Quality = AudioConverter::ResamplerQuality;
namespace fs = std::filesystem;

namespace {
class AudioSourceFactoryTest : public dezerezizi::testing::LogCapture {
 protected:
  void SetUp() override {
    // The base class sets up the log capture that sink_ and loggedMessages() read, so it has to
    // run first.
    LogCapture::SetUp();
    factory_.temporaryParent = temporaries_.path();
  }

  // The walk is recursive and lists folders too, so an empty result means that both the raw file
  // and its private folder are gone.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(temporaries_.path())) found.push_back(entry.path());
    return found;
  }

  // Returns the message without the "Processing failed: " prefix that what() must add. If the
  // conversion unexpectedly succeeds, its file is cleaned up and the test fails with an empty
  // message.
  std::string processingFailure(const fs::path& file) {
    try {
      auto [source, seconds] = factory_.makeDiskBackedSource(file, 16000, Quality::balanced);
      source.cleanup();
    } catch (const AudioSourceError& error) {
      EXPECT_EQ(std::string(error.what()), "Processing failed: " + error.message());
      return error.message();
    }
    ADD_FAILURE() << "no failure";
    return {};
  }

  static mode_t modeOf(const fs::path& path) {
    struct stat info{};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions to compare with values such as
    // 0600.
    return info.st_mode & 0777;
  }

  // Inputs and temporaries have separate folders, so test recordings do not show up in
  // temporaries().
  platform::PrivateTempFolder inputs_ = platform::PrivateTempFolder::create("dezerezizi-factory-in-");
  platform::PrivateTempFolder temporaries_ = platform::PrivateTempFolder::create("dezerezizi-factory-tmp-");
  AudioSourceFactory factory_;
};
}  // namespace

TEST_F(AudioSourceFactoryTest, MatchingWavIsMappedInPlace) {
  const auto path = inputs_.path() / "talk.WAV";
  // The extra LIST chunk moves the samples away from the usual offset of 44, so the factory has to
  // find the data chunk by walking the file. The upper-case extension must be accepted as well.
  writeWav(path, {16000, 1, 16, false, {{"LIST", std::string(26, 'x')}}}, 1000,
           [](int, std::int64_t i) { return sine(100, 16000, i); });
  EXPECT_EQ(factory_.logger.category, "AudioSourceFactory");
  auto [source, seconds] = factory_.makeDiskBackedSource(path, 16000, Quality::balanced);
  EXPECT_GE(seconds, 0.0);
  EXPECT_EQ(source.sampleCount(), 1000);
  // The samples start after the 44 header bytes, the 8 bytes of the LIST chunk's own header and
  // its 26 bytes of content, at offset 78.
  EXPECT_EQ(source.encoding, DiskBackedAudioSampleSource::Encoding::pcm16(44 + 8 + 26));
  EXPECT_FALSE(source.temporaryFileURL);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Mapped PCM wav in place: 1000 samples"}));
  float value = 0;
  source.copySamples(&value, 10, 1);
  // The tolerance is one step of a 16-bit sample.
  EXPECT_NEAR(value, sine(100, 16000, 10), 1.0 / 32768);
}

TEST_F(AudioSourceFactoryTest, OtherFilesAreConvertedIntoAPrivateTemporaryFile) {
  struct Case {
    const char* name;
    dezerezizi::testing::WavFile file;
    std::int64_t frames;
  };
  // Each entry departs from 16 kHz, mono, 16-bit integer in one respect, and each lasts one
  // second, so about 16000 samples must come out.
  const Case cases[] = {
      {"rate.wav", {44100, 1, 16}, 44100},
      {"stereo.wav", {16000, 2, 16}, 16000},
      {"deep.wav", {16000, 1, 24}, 16000},
      {"float.wav", {16000, 1, 32, true}, 16000},
  };
  for (const auto& c : cases) {
    // Messages are checked by position from 0, so those of the previous entry have to go.
    sink_->clear();
    const auto path = inputs_.path() / c.name;
    writeWav(path, c.file, c.frames, [&](int, std::int64_t i) { return sine(250, c.file.sampleRate, i); });
    auto [source, seconds] = factory_.makeDiskBackedSource(path, 16000, Quality::fast);
    EXPECT_NEAR(static_cast<double>(source.sampleCount()), 16000, 2) << c.name;
    EXPECT_EQ(source.encoding, DiskBackedAudioSampleSource::Encoding::float32());
    ASSERT_TRUE(source.temporaryFileURL) << c.name;
    // The path is copied because it is needed after cleanup, to see that the file is gone.
    const auto file = *source.temporaryFileURL;
    // The name carries a random UUID in upper case: the third group starts with the version digit
    // 4, the fourth with 8, 9, A or B.
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex("dezerezizi-streaming-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.raw")))
        << file;
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(file.parent_path().parent_path(), temporaries_.path());

    std::vector<float> middle(100);
    // The comparison starts half a second in, away from both ends of the recording.
    source.copySamples(middle.data(), 8000, 100);
    for (int i = 0; i < 100; ++i) ASSERT_NEAR(middle[i], sine(250, 16000, 8000 + i), 3e-3) << c.name;

    const auto messages = loggedMessages();
    ASSERT_GE(messages.size(), 3u);
    const std::string channels = std::to_string(c.file.channels);
    EXPECT_EQ(messages[0], "Streaming conversion " + std::to_string(c.file.sampleRate) + ".0Hz\u00d7" + channels +
                               "ch \u2192 16000.0Hz\u00d71ch");
    // Samples are stored as 32-bit floats, hence 4 bytes each: 16000 samples make 64000 bytes.
    EXPECT_EQ(messages[1], "Streaming audio temp file size=" + std::to_string(4 * source.sampleCount()) + " bytes");
    EXPECT_EQ(messages[2], "Streaming audio total samples=" + std::to_string(source.sampleCount()));

    source.cleanup();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(temporaries().empty());
    // A second cleanup must do no harm once the file is gone.
    source.cleanup();
  }
}

TEST_F(AudioSourceFactoryTest, FailuresAreWrappedAndLeaveNoTemporaryFiles) {
  const auto tiny = inputs_.path() / "x.wav";
  // These 11 bytes stop one short of a full 12-byte RIFF header. The stream object dies at the end
  // of the statement, which writes the bytes out before the factory reads the file.
  std::ofstream(tiny, std::ios::binary) << "RIFF1234WAV";
  const auto message = processingFailure(tiny);
  // rfind with position 0 looks only at the start of the string, so this is a prefix test.
  EXPECT_EQ(message.rfind("Streaming audio source creation failed: ", 0), 0u) << message;
  EXPECT_EQ(loggedMessages().back(), message);
  EXPECT_EQ(sink_->entries().back().type, platform::log::LogType::error);
  EXPECT_TRUE(temporaries().empty());

  const auto text = inputs_.path() / "notes.txt";
  std::ofstream(text) << "not audio at all, only words";
  EXPECT_EQ(processingFailure(text).rfind("Streaming audio source creation failed: ", 0), 0u);
  EXPECT_EQ(processingFailure(inputs_.path() / "missing.wav").rfind("Streaming audio source creation failed: ", 0), 0u);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(AudioSourceFactoryTest, TemporaryFileThatCannotBeCreated) {
  const auto path = inputs_.path() / "rate.wav";
  writeWav(path, {8000, 1, 16}, 800, [](int, std::int64_t i) { return sine(100, 8000, i); });
  // The parent folder does not exist, so the failure comes before any audio is converted.
  factory_.temporaryParent = inputs_.path() / "no" / "such" / "folder";
  sink_->clear();
  const auto message = processingFailure(path);
  const std::regex expected("Failed to create temporary audio buffer at " + factory_.temporaryParent.string() +
                            "/dezerezizi-streaming-[0-9A-F-]{36}\\.raw");
  // The whole message has to match, which rules out the "Streaming audio source creation failed: "
  // prefix that other failures carry. This failure is not logged as an error either.
  EXPECT_TRUE(std::regex_match(message, expected)) << message;
  for (const auto& entry : sink_->entries()) EXPECT_NE(entry.type, platform::log::LogType::error);
}

TEST_F(AudioSourceFactoryTest, ConversionFailureIsLoggedTwiceAndRemovesTheTemporaryFile) {
  const auto path = inputs_.path() / "long.wav";
  writeWav(path, {44100, 1, 16}, 44100, [](int, std::int64_t i) { return sine(300, 44100, i); });
  // Writes past 1 KiB fail (EFBIG) while the limit holds.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Crossing the file size limit raises SIGXFSZ, which ends the process by default. Ignoring it
  // first makes the write fail with an error instead. The recording above is written before the
  // limit applies.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. One second of
  // converted audio needs about 64000 bytes, far more than 1024.
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  sink_->clear();
  const auto message = processingFailure(path);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(message.rfind("Streaming audio source creation failed: Cannot write the converted audio: ", 0), 0u) << message;
  const auto logged = loggedMessages();
  ASSERT_GE(logged.size(), 2u);
  // The first of the two entries holds the bare reason, which is the final message with its prefix
  // cut off; the second holds the message as thrown.
  EXPECT_EQ(logged[logged.size() - 2], "Streaming conversion failed before file mapping: " +
                                           message.substr(std::string("Streaming audio source creation failed: ").size()));
  EXPECT_EQ(logged.back(), message);
  EXPECT_TRUE(temporaries().empty());
}
