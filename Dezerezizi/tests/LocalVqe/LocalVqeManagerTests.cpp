// The LocalVQE enhancer on the scripted models: whole-signal enhancement of
// arrays and of files (sox WAVs at 48 kHz), loading from a folder, streams
// and concurrent enhancements.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stop_token>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LocalVqe/LocalVqeError.h"
#include "Dezerezizi/LocalVqe/LocalVqeManager.h"
#include "Dezerezizi/tests/LocalVqe/LocalVqeTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;

namespace {

// Passing a folder makes the manager load from disk, with no hub involved. Without an argument the
// configuration is v1.3 with 256 ms chunks.
LocalVqeManager scriptedManager(LocalVqeConfig config = {}) { return LocalVqeManager(config, scriptedLocalVqe()); }

// gtest accepts letters, digits and underscores in a parameter's name, so the dots of a version
// become underscores.
std::string configName(const LocalVqeConfig& config) {
  std::string name = std::string(rawValue(config.variant)) + "_" + std::string(rawValue(config.chunk));
  for (auto& c : name) c = c == '.' ? '_' : c;
  return name;
}

class EveryConfiguration : public ::testing::TestWithParam<LocalVqeConfig> {};

// The scripted models compute microphone minus reference, so the expected output can be worked out
// and compared exactly, without a tolerance.
TEST_P(EveryConfiguration, EnhancesToMicMinusRefOfTheSameLength) {
  const LocalVqeManager manager = scriptedManager(GetParam());
  EXPECT_TRUE(manager.isAvailable());
  EXPECT_EQ(manager.config(), GetParam());
  EXPECT_EQ(manager.model()->folder(), scriptedLocalVqe() / GetParam().modelFileName());
  // The lengths sit on the edges of both chunk sizes: a single sample, one short of 256, exactly
  // 256, one past 4096, and a signal of several calls that ends in a partial chunk in either size.
  for (const std::size_t length : {1u, 255u, 256u, 4097u, 20000u}) {
    const auto mic = gridSignal(length, 31), ref = gridSignal(length, 32);
    EXPECT_EQ(manager.enhance(mic, ref), difference(mic, ref)) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EveryConfiguration,
                         ::testing::Values(LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms},
                                           LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::batch256ms},
                                           LocalVqeConfig{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms},
                                           LocalVqeConfig{LocalVqeVariant::v12, LocalVqeChunk::batch256ms}),
                         [](const auto& info) { return configName(info.param); });

TEST(LocalVqeManager, EmptyInputGivesAnEmptyResult) {
  const auto manager = scriptedManager();
  // The vectors are spelled out because enhance also takes file paths; these calls must reach the
  // array overloads.
  EXPECT_TRUE(manager.enhance(std::vector<float>{}, std::vector<float>{}).empty());
  EXPECT_TRUE(manager.enhance(std::vector<float>{}).empty());
}

TEST(LocalVqeManager, AHundredSamplesGiveAHundred) {
  const auto manager = scriptedManager();
  // Guards the premise: 100 samples fill a small part of one 4096-sample call, so the padding must
  // be cut off the result again.
  ASSERT_EQ(manager.config().samplesPerCall(), 4096);
  const auto mic = gridSignal(100, 33);
  // Against silence the difference is the microphone itself.
  EXPECT_EQ(manager.enhance(mic), mic);
}

TEST(LocalVqeManager, UnequalLengthsAreRefused) {
  const auto manager = scriptedManager();
  try {
    (void)manager.enhance(gridSignal(1000, 1), gridSignal(999, 2));
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    EXPECT_EQ(error.kind(), LocalVqeError::Kind::lengthMismatch);
    // The error carries both counts as the caller passed them, microphone first.
    EXPECT_EQ(error.mic(), 1000);
    EXPECT_EQ(error.reference(), 999);
    EXPECT_STREQ(error.what(), "LocalVQE mic (1000) and reference (999) sample counts differ");
  }
}

TEST(LocalVqeManager, ADamagedFolderFailsWithThePathAndTheReason) {
  const fs::path url = brokenLocalVqe("damaged") / "localvqe-v1.3-4.8M-256ms.mlmodelc";
  try {
    // The constructor loads the model, so a damaged folder fails here and not at the first
    // enhancement.
    LocalVqeManager manager(LocalVqeConfig{}, brokenLocalVqe("damaged"));
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    EXPECT_EQ(error.kind(), LocalVqeError::Kind::modelLoadingFailed);
    const std::string prefix = "Failed to load LocalVQE model: " + url.string() + ": ";
    EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
    // The reason comes from the runtime and its wording is left open; it must merely not be empty.
    EXPECT_GT(std::string(error.what()).size(), prefix.size()) << "no reason";
  }
}

TEST(LocalVqeManager, AFolderWithoutTheFileFailsWithThePath) {
  // The damaged folder holds only the 256 ms file.
  const LocalVqeConfig config{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms};
  try {
    LocalVqeManager manager(config, brokenLocalVqe("damaged"));
    FAIL() << "no error";
  } catch (const LocalVqeError& error) {
    const std::string prefix =
        "Failed to load LocalVQE model: " + (brokenLocalVqe("damaged") / config.modelFileName()).string() + ": ";
    EXPECT_EQ(std::string(error.what()).rfind(prefix, 0), 0u) << error.what();
  }
}

// The 'mic' and 'ref' inputs are checked when a stream is made, not when the model loads. The
// manager therefore reports itself available, and makeStream and enhance, which needs a stream
// too, fail with the same text.
TEST(LocalVqeManager, AModelWithoutTheInterfaceFailsWhenAStreamIsMade) {
  const LocalVqeManager manager(LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms},
                                brokenModel("no-ref"));
  EXPECT_TRUE(manager.isAvailable());
  for (const auto& attempt : std::vector<std::function<void()>>{[&] { (void)manager.makeStream(); },
                                                                 [&] { (void)manager.enhance(gridSignal(10, 1)); }}) {
    try {
      attempt();
      FAIL() << "no error";
    } catch (const LocalVqeError& error) {
      EXPECT_STREQ(error.what(), "Failed to load LocalVQE model: model lacks 'mic'/'ref' inputs");
    }
  }
}

TEST(LocalVqeManager, StreamsAreIndependentAndSizedByTheChunk) {
  const auto manager = scriptedManager(LocalVqeConfig{LocalVqeVariant::v12, LocalVqeChunk::realtime16ms});
  auto first = manager.makeStream();
  auto second = manager.makeStream();
  EXPECT_EQ(first->samplesPerCall(), 256);
  const auto mic = gridSignal(600, 41), ref = gridSignal(600, 42);
  // 600 samples make two calls of 256, and the first 256 output samples are dropped as latency, so
  // 256 come back. The 300 samples of the other stream make one call, whose whole output is
  // dropped.
  auto a = first->process(mic, ref);
  const auto b = second->process(slice(mic, 0, 300), slice(ref, 0, 300));
  EXPECT_EQ(a, slice(difference(mic, ref), 0, 256));
  EXPECT_TRUE(b.empty());
  // The flush returns all 300 samples of the second stream, untouched by what the first one was
  // fed.
  EXPECT_EQ(second->flush(), slice(difference(mic, ref), 0, 300));
}

TEST(LocalVqeManager, EnhancementsRunAtOnceWithoutSharingState) {
  const auto manager = scriptedManager(LocalVqeConfig{LocalVqeVariant::v13, LocalVqeChunk::realtime16ms});
  std::vector<std::future<bool>> runs;
  // Lengths and signals differ from run to run (5000 to 5185 samples), so state leaking from one
  // run into another would show up as wrong samples.
  for (std::uint32_t i = 0; i < 6; ++i) {
    runs.push_back(std::async(std::launch::async, [&manager, i] {
      const auto mic = gridSignal(5000 + 37 * i, 50 + i), ref = gridSignal(5000 + 37 * i, 60 + i);
      return manager.enhance(mic, ref) == difference(mic, ref);
    }));
  }
  for (auto& run : runs) EXPECT_TRUE(run.get());
}

TEST(LocalVqeManager, ACancelledEnhancementThrowsCancelled) {
  const auto manager = scriptedManager();
  std::stop_source cancel;
  // Stopping before the call keeps the outcome independent of timing.
  cancel.request_stop();
  EXPECT_THROW((void)manager.enhance(gridSignal(5000, 1), cancel.get_token()), platform::Cancelled);
}

// --- Files --------------------------------------------------------------------------------

class FileEnhancement : public ::testing::Test {
 protected:
  // `arguments` must hold a '|': the part before it are format options and goes before the output
  // path, the part after it follows "synth". "-c 1|0.4 sine 250" becomes "-c 1 '<path>' synth 0.4
  // sine 250". -R makes sox's output repeatable.
  fs::path sox(const std::string& name, const std::string& arguments) {
    const fs::path path = temp_.path() / name;
    const std::string command = "sox -n -R -r 48000 -b 16 " + arguments.substr(0, arguments.find('|')) + " '" +
                                path.string() + "' synth " + arguments.substr(arguments.find('|') + 1) +
                                " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  // Gives the samples the manager is expected to work on, so the tests can build their expectation
  // from the same files.
  std::vector<float> read(const fs::path& path) const { return AudioConverter().resampleAudioFile(path); }

  // Must stay the first member: members are initialised in the order they are declared, and the
  // files below are written into this folder.
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("localvqe-files-");
  // One stereo microphone file, two mono references around it.
  fs::path mic_ = sox("mic.wav", "-c 2|1.0 sine 440 sine 660 gain -6");
  fs::path longer_ = sox("longer.wav", "-c 1|1.5 sine 300 gain -12");
  fs::path shorter_ = sox("shorter.wav", "-c 1|0.4 sine 250 gain -12");
  LocalVqeManager manager_ = scriptedManager();
};

TEST_F(FileEnhancement, WithoutAReferenceTheMicrophoneIsEnhancedAgainstSilence) {
  const auto mic = read(mic_);
  // One second at 48 kHz in two channels becomes 16000 samples: converted to 16 kHz and mixed down
  // to one channel.
  ASSERT_EQ(mic.size(), 16000u);
  EXPECT_EQ(manager_.enhance(mic_, std::nullopt), mic);
}

TEST_F(FileEnhancement, ALongerReferenceIsCutToTheMicrophonesLength) {
  const auto mic = read(mic_);
  auto ref = read(longer_);
  // Without this premise the resize below would lengthen the reference instead of cutting it.
  ASSERT_GT(ref.size(), mic.size());
  ref.resize(mic.size());
  const auto out = manager_.enhance(mic_, longer_);
  EXPECT_EQ(out.size(), mic.size());
  EXPECT_EQ(out, difference(mic, ref));
}

TEST_F(FileEnhancement, AShorterReferenceIsPaddedWithSilence) {
  const auto mic = read(mic_);
  auto ref = read(shorter_);
  ASSERT_LT(ref.size(), mic.size());
  // The expectation is padded by hand: 0.4 s of reference, then zeros up to the microphone's one
  // second.
  ref.resize(mic.size(), 0.0f);
  EXPECT_EQ(manager_.enhance(mic_, shorter_), difference(mic, ref));
}

TEST_F(FileEnhancement, AMissingFileIsTheReadersError) {
  EXPECT_ANY_THROW((void)manager_.enhance(temp_.path() / "absent.wav", std::nullopt));
  try {
    (void)manager_.enhance(mic_, temp_.path() / "absent.wav");
    // Handlers are tried in order, so a LocalVqeError is reported as a failure before the general
    // handler can accept it as the reader's error.
    FAIL() << "no error";
  } catch (const LocalVqeError&) {
    FAIL() << "a file error became a LocalVqeError";
  } catch (const std::exception&) {
  }
}

}  // namespace
