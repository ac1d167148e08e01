/*
 * Checks the compute-unit preset, the two error types of the speech front end and the cache folder
 * lookup. The preset tests run tables of spellings and raw values against parse, label, rawValue,
 * fromRawValue and computeUnits, and walk allCases() so that the conversions must agree with each
 * other. The error tests compare whole messages, through what() as well. The cache tests share a
 * fixture that points XDG_CACHE_HOME at a path not yet created inside a private temporary folder,
 * so each one starts without any cache folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <unordered_set>

#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/TtsFrontEnd/TTSError.h"
#include "Dezerezizi/TtsFrontEnd/TtsCacheDirectory.h"
#include "Dezerezizi/TtsFrontEnd/TtsSettings.h"
#include "platform/foundation/Errors/PlatformError.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

namespace dezerezizi {
namespace {

using Preset = TtsComputeUnitPreset;
using Case = TtsComputeUnitPreset::Case;
namespace fs = std::filesystem;

TEST(TtsComputeUnitPreset, ParseIgnoresCaseAndKnowsOnlyTheListedSpellings) {
  // The accepted spellings are not simply the raw values with case ignored: "cpuandgpu" parses,
  // while "allane" does not, although "allAne" is a raw value. Blanks are not trimmed either, so
  // "cpu " is refused.
  const std::vector<std::pair<std::string, std::optional<Preset>>> cases = {
      {"M5", Case::aneTailGpu},
      {"Neural-Engine", Case::allAne},
      {"GPU", Case::cpuAndGpu},
      {"default", Case::default_},
      {"ANE", Case::allAne},
      {"cpuandgpu", Case::cpuAndGpu},
      {"CPU", Case::cpuOnly},
      {"cpuOnly", Case::cpuOnly},
      {"AneTailGpu", Case::aneTailGpu},
      {"allane", std::nullopt},
      {"cpu_only", std::nullopt},
      {"", std::nullopt},
      {" cpu", std::nullopt},
      {"cpu ", std::nullopt},
      {"neural engine", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Preset::parse(text), expected) << "'" << text << "'";
  // Labels such as "all-ane" and "ane-tail-gpu" are not in the table above; here each preset's own
  // label has to parse back to it.
  for (const auto preset : Preset::allCases()) EXPECT_EQ(Preset::parse(preset.label()), preset) << preset.label();
}

TEST(TtsComputeUnitPreset, RawValuesLabelsAndComputeUnits) {
  struct Row {
    Case preset;
    std::string_view rawValue, label;
    std::optional<platform::ml::ComputeUnits> units;
  };
  // The default and aneTailGpu rows expect no compute units: neither preset maps to one single
  // value.
  const std::vector<Row> rows = {
      {Case::default_, "default", "default", std::nullopt},
      {Case::allAne, "allAne", "all-ane", platform::ml::ComputeUnits::cpuAndNeuralEngine},
      {Case::cpuAndGpu, "cpuAndGpu", "cpu-and-gpu", platform::ml::ComputeUnits::cpuAndGPU},
      {Case::cpuOnly, "cpuOnly", "cpu-only", platform::ml::ComputeUnits::cpuOnly},
      {Case::aneTailGpu, "aneTailGpu", "ane-tail-gpu", std::nullopt},
  };
  // This has to stop the test on a mismatch, because the loop uses the row index to read
  // allCases() as well.
  ASSERT_EQ(Preset::allCases().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Preset preset = Preset::allCases()[i];
    EXPECT_EQ(preset, rows[i].preset) << "declaration order";
    EXPECT_EQ(preset.rawValue(), rows[i].rawValue);
    EXPECT_EQ(preset.label(), rows[i].label);
    EXPECT_EQ(preset.computeUnits(), rows[i].units) << rows[i].label;
    EXPECT_EQ(Preset::fromRawValue(rows[i].rawValue), preset);
  }
  // Unlike parse, this lookup is exact: case counts, and a label is not a raw value.
  EXPECT_EQ(Preset::fromRawValue("allAne"), Case::allAne);
  EXPECT_EQ(Preset::fromRawValue("all-ane"), std::nullopt);
  EXPECT_EQ(Preset::fromRawValue("ALLANE"), std::nullopt);
  // Needs a std::hash that works with the preset's equality; five entries left in the set means no
  // two presets compare equal.
  std::unordered_set<Preset> distinct(Preset::allCases().begin(), Preset::allCases().end());
  EXPECT_EQ(distinct.size(), rows.size());
}

TEST(TtsErrors, DescriptionsCarryTheirTextsExactly) {
  // The first row keeps the trailing space after the colon when the message is empty.
  const std::vector<std::pair<TTSError, std::string>> cases = {
      {TTSError::downloadFailed(""), "Download failed: "},
      {TTSError::corruptedModel("kokoro"), "Model kokoro is corrupted"},
      {TTSError::modelNotFound("luxtts"), "Model luxtts not found"},
      {TTSError::processingFailed("empty lower object"), "Processing failed: empty lower object"},
  };
  for (const auto& [error, description] : cases) {
    EXPECT_EQ(error.localizedDescription(), description);
    EXPECT_STREQ(error.what(), description.c_str());
  }
  EXPECT_EQ(TTSError::corruptedModel("kokoro").kind(), TTSError::Kind::corruptedModel);
  EXPECT_EQ(TTSError::corruptedModel("kokoro").message(), "kokoro");

  const auto notLoaded = KokoroAneError::modelNotLoaded("sys.dic");
  EXPECT_EQ(notLoaded.kind(), KokoroAneError::Kind::modelNotLoaded);
  EXPECT_STREQ(notLoaded.what(), "KokoroAne model 'sys.dic' not loaded. Call initialize() first.");
  const auto failed = KokoroAneError::inputProcessingFailed("bad lexicon");
  EXPECT_EQ(failed.kind(), KokoroAneError::Kind::inputProcessingFailed);
  EXPECT_EQ(failed.message(), "bad lexicon");
  EXPECT_STREQ(failed.what(), "KokoroAne input processing failed: bad lexicon");
}

class TtsCacheDirectoryTest : public ::testing::Test {
 protected:
  // The order of these three members matters: cache_ is built from home_'s path and env_ from
  // cache_'s text, and they are destroyed in reverse.
  platform::PrivateTempFolder home_ = platform::PrivateTempFolder::create("dezerezizi-tts-cache-");
  // Two levels are missing here, "fresh" and "cache", so the code under test must create parents
  // too.
  fs::path cache_ = home_.path() / "fresh" / "cache";
  platform::test::ScopedEnv env_{"XDG_CACHE_HOME", cache_.c_str()};
};

TEST_F(TtsCacheDirectoryTest, OneModelsCallMakesBothFoldersInAFreshCacheHome) {
  ASSERT_FALSE(fs::exists(cache_));
  const auto models = TtsCacheDirectory::modelsDirectory();
  EXPECT_EQ(models, cache_ / "dezerezizi" / "Models");
  EXPECT_TRUE(fs::is_directory(models));
  EXPECT_EQ(TtsCacheDirectory::baseDirectory(), cache_ / "dezerezizi");
}

TEST_F(TtsCacheDirectoryTest, EightThreadsCreatingAtOnceAllSucceed) {
  std::vector<std::thread> threads;
  // One slot per thread, in vectors that are not resized while the threads run, so the writes need
  // no lock.
  std::vector<std::string> failures(8);
  std::vector<fs::path> got(8);
  for (std::size_t i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      try {
        got[i] = TtsCacheDirectory::modelsDirectory();
      } catch (const std::exception& error) {
        // An exception that left the thread's function would end the whole process through
        // std::terminate, so its text is kept and checked after the join.
        failures[i] = error.what();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(failures[i], "") << i;
    EXPECT_EQ(got[i], cache_ / "dezerezizi" / "Models");
  }
  EXPECT_TRUE(fs::is_directory(cache_ / "dezerezizi" / "Models"));
}

TEST_F(TtsCacheDirectoryTest, APlainFileAtThePathCountsAsPresent) {
  fs::create_directories(cache_);
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // lookup below.
  std::ofstream(cache_ / "dezerezizi") << "not a folder";
  EXPECT_EQ(TtsCacheDirectory::baseDirectory(), cache_ / "dezerezizi");
  EXPECT_TRUE(fs::is_regular_file(cache_ / "dezerezizi"));
  // Below it nothing can be made: the file system's error comes through.
  EXPECT_THROW(TtsCacheDirectory::modelsDirectory(), platform::PlatformError);
}

}  // namespace
}  // namespace dezerezizi
