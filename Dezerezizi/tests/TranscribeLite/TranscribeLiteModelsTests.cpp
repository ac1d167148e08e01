#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AudioMelSpectrogram.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "Dezerezizi/tests/TranscribeLite/TranscribeLiteTestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/System/OperatingSystemVersion.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using platform::ml::ComputeUnits;
using testing::brokenLite;
using testing::scriptedLite;
using Models = NemotronTranscribeLiteModels;

std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(fs::relative(entry.path(), folder));
  return out;
}

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

ASRError loadError(const fs::path& folder) {
  try {
    (void)Models::load(folder, ComputeUnits::cpuOnly);
  } catch (const ASRError& error) {
    return error;
  }
  ADD_FAILURE() << folder << " loaded";
  return ASRError::notInitialized();
}

// Sets an operating-system version for one scope.
struct OperatingSystemAt {
  explicit OperatingSystemAt(int major) { platform::setOperatingSystemVersionForTesting({{major, 0, 0}}); }
  ~OperatingSystemAt() { platform::setOperatingSystemVersionForTesting(std::nullopt); }
};

class TranscribeLiteModelsTests : public testing::LogCapture {};

TEST_F(TranscribeLiteModelsTests, TheScriptedFolderLoadsWithTheCallersComputeUnits) {
  const Models models = Models::load(scriptedLite("f32"), ComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.encoder.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.ctcHead.configuration().computeUnits, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(models.encoder.folder(), scriptedLite("f32") / "coreml/lite_encoder_w48.mlmodelc");
  EXPECT_EQ(models.vocabulary.size(), 23862u);
  EXPECT_EQ(models.vocabulary[23861], "\u2581a");
  EXPECT_EQ(models.melWindow.size(), 400u);
  EXPECT_EQ(models.melFilterbank.size(), 128u * 257u);
  const auto lines = loggedMessages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Loaded Nemotron 3.5 Transcribe Lite (vocab 23862)"), lines.end());
  EXPECT_EQ(ModelNames::NemotronTranscribeLite::requiredModels(),
            (NameSet{"coreml/lite_encoder_w48.mlmodelc", "coreml/lite_ctc_head_w48.mlmodelc", "assets/vocab.json",
                     "assets/mel_window.bin", "assets/mel_filterbank.bin"}));
}

TEST_F(TranscribeLiteModelsTests, PackagesAreCompiledWithoutWritingIntoTheFolder) {
  const auto before = filesBelow(scriptedLite("package"));
  NemotronTranscribeLiteManager manager(Models::load(scriptedLite("package"), ComputeUnits::cpuOnly));
  EXPECT_EQ(filesBelow(scriptedLite("package")), before);
  // The compiled folders were private and are gone; the models still run.
  EXPECT_FALSE(fs::exists(manager.models().encoder.folder()));
  EXPECT_FALSE(fs::exists(manager.models().ctcHead.folder()));
  testing::LiteScript script;
  script.frames = 12;
  script.rows = {{2, testing::liteSymbol("hello")}, {6, testing::liteSymbol("world")}};
  EXPECT_EQ(manager.transcribe(script.audio()).text(), "hello world");
}

TEST_F(TranscribeLiteModelsTests, EachBrokenFolderGivesItsSentence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"encoder-missing", "Nemotron 3.5 Transcribe Lite model not found: coreml/lite_encoder_w48.mlmodelc"},
      {"window-1601-bytes", "mel_window.bin is not a float32 table"},
      {"window-1596-bytes", "Unexpected mel table sizes: window 399, filterbank 32896"},
      {"filterbank-empty", "Unexpected mel table sizes: window 400, filterbank 0"},
      {"vocab-object", "Failed to parse vocab.json (expected a JSON array)"},
      {"vocab-mixed", "Failed to parse vocab.json (expected a JSON array)"},
      {"vocab-23863", "Unexpected vocabulary size 23863, expected 23862"},
  };
  for (const auto& [pack, message] : cases) {
    const ASRError error = loadError(brokenLite(pack));
    EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed) << pack;
    EXPECT_EQ(error.message(), message) << pack;
  }
}

TEST_F(TranscribeLiteModelsTests, SizesAreCheckedOnlyAfterEveryFileIsRead) {
  auto temp = platform::PrivateTempFolder::create("lite-sizes-");
  const fs::path folder = temp.path() / "pack";
  fs::copy(scriptedLite("f32"), folder, fs::copy_options::recursive);
  // A short window and a long vocabulary: the tables are reported first.
  writeBytes(folder / "assets/mel_window.bin", std::string(399 * 4, '\0'));
  std::string pieces = "[";
  for (int i = 0; i < 23863; ++i) pieces += (i ? ",\"p\"" : "\"p\"");
  writeBytes(folder / "assets/vocab.json", pieces + "]");
  EXPECT_EQ(loadError(folder).message(), "Unexpected mel table sizes: window 399, filterbank 32896");
  // ... but a filterbank that is no float32 table fails while reading.
  writeBytes(folder / "assets/mel_filterbank.bin", "abc");
  EXPECT_EQ(loadError(folder).message(), "mel_filterbank.bin is not a float32 table");
}

TEST_F(TranscribeLiteModelsTests, FileAndSyntaxErrorsPassThrough) {
  auto temp = platform::PrivateTempFolder::create("lite-files-");
  const fs::path folder = temp.path() / "pack";
  fs::copy(scriptedLite("f32"), folder, fs::copy_options::recursive);
  writeBytes(folder / "assets/vocab.json", "[\"a\", ");
  EXPECT_THROW((void)Models::load(folder, ComputeUnits::cpuOnly), platform::json::DecodingError);
  fs::remove(folder / "assets/vocab.json");
  try {
    (void)Models::load(folder, ComputeUnits::cpuOnly);
    ADD_FAILURE() << "loaded without a vocabulary";
  } catch (const ASRError&) {
    ADD_FAILURE() << "a missing file came as ASRError";
  } catch (const std::exception&) {
  }
}

TEST_F(TranscribeLiteModelsTests, ABundleWithTablesOfTheWrongSizeIsATypedError) {
  Models models = Models::load(scriptedLite("f32"), ComputeUnits::cpuOnly);
  models.melWindow.pop_back();
  try {
    NemotronTranscribeLiteManager manager(models);
    ADD_FAILURE() << "made a recogniser";
  } catch (const MelSpectrogramError& error) {
    EXPECT_EQ(error.which(), MelSpectrogramError::Case::windowSizeMismatch);
  }
  models.melWindow.push_back(0);
  models.melFilterbank.resize(100);
  EXPECT_THROW(NemotronTranscribeLiteManager{models}, MelSpectrogramError);
}

class TranscribeLiteHubTests : public testing::HubFixture {};

TEST_F(TranscribeLiteHubTests, LoadingDownloadsOnceThenUsesTheCache) {
  publishPack(Repo::nemotron35TranscribeLite, scriptedLite("f16"));
  NemotronTranscribeLiteManager manager = NemotronTranscribeLiteManager::load(ComputeUnits::cpuOnly, recorder(), root_);
  EXPECT_FALSE(progress().empty());
  const fs::path folder = root_ / "nemotron-3.5-transcribe-lite";
  EXPECT_TRUE(fs::exists(folder / "assets/mel_filterbank.bin"));
  EXPECT_EQ(manager.transcribe(testing::sentences(3.0).audio()).text(), "hello world this is a testing");
  const auto requests = fileRequests().size();
  const Models again = Models::download(ComputeUnits::cpuOnly, {}, root_);
  EXPECT_EQ(fileRequests().size(), requests);
  EXPECT_EQ(again.encoder.folder(), folder / "coreml/lite_encoder_w48.mlmodelc");
}

TEST_F(TranscribeLiteHubTests, ADamagedCacheIsDownloadedAgainOnce) {
  publishPack(Repo::nemotron35TranscribeLite, scriptedLite("f32"));
  const fs::path folder = root_ / "nemotron-3.5-transcribe-lite";
  copyFolder(brokenLite("vocab-23863"), folder);
  const Models models = Models::download(ComputeUnits::cpuOnly, {}, root_);
  EXPECT_EQ(models.vocabulary.size(), 23862u);
  EXPECT_FALSE(fileRequests().empty());
}

TEST_F(TranscribeLiteHubTests, BeforeVersion15NothingIsTouched) {
  publishPack(Repo::nemotron35TranscribeLite, scriptedLite("f32"));
  const OperatingSystemAt older(14);
  const auto expectUnsupported = [](const auto& call) {
    try {
      call();
      ADD_FAILURE() << "ran";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), ASRError::Kind::unsupportedPlatform);
      EXPECT_EQ(error.message(), "Nemotron 3.5 Transcribe Lite needs macOS 15 / iOS 18 or newer");
    }
  };
  // A folder that does not exist: the version is tested first.
  expectUnsupported([&] { (void)Models::load(temp_.path() / "absent", ComputeUnits::cpuOnly); });
  expectUnsupported([&] { (void)Models::download(ComputeUnits::cpuOnly, {}, root_); });
  expectUnsupported([&] { (void)NemotronTranscribeLiteManager::load(ComputeUnits::cpuOnly, {}, root_); });
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace dezerezizi
