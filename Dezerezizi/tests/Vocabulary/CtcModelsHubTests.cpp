// CTC models through the local model hub: the two stages with their
// progress, the folder rules, one repair download after a corrupt load and
// none after a cancellation, in offline mode or on a refused connection,
// the size diagnosis after a second failure, and the download call.
#include <gtest/gtest.h>

#include <fstream>
#include <stop_token>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/FailureClassification.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Dezerezizi/Vocabulary/CtcModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/Vocabulary/VocabularyTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/tests/support/ScopedEnv.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using platform::ml::ComputeUnits;

namespace {

// Both constants are initialised in order of definition, so the variant must stay above the
// repository id read from it.
const CtcModelVariant variant = CtcModelVariant::ctc110m;
const std::string repository(variant.hubRepositoryId());

class CtcModelsHub : public HubFixture {
 protected:
  fs::path folder() const { return root_ / std::string(variant.folderName()); }
  // Fills the variant's folder as an earlier download would have. No overwrite option is given, so
  // the copy fails on files that exist already; a test that calls this twice must remove the
  // folder in between.
  void cache(const fs::path& pack) {
    fs::create_directories(root_);
    fs::copy(pack, folder(), fs::copy_options::recursive);
  }
  // Counts requests for one file of the main revision. Zero means the cached copy was used, one
  // means a single fetch.
  std::size_t requestsFor(const std::string& path) const {
    return hub_.requestsFor(LocalModelHub::filePath(repository, "main", path)).size();
  }
  // Matches the start only, for messages that end in an error text that may vary.
  bool loggedStarting(const std::string& prefix) const {
    for (const auto& line : loggedMessages()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // Relative to the repository and to the local folder alike, so it serves both for counting
  // requests and for reading the file on disk.
  const std::string encoderWeights = "AudioEncoder.mlmodelc/weights/main.onnx";
};

TEST_F(CtcModelsHub, LoadDownloadsInTwoStagesWithOneCompletion) {
  publishFolder(repository, "main", tonePack("ctc110m"));
  const CtcModels models = CtcModels::load(folder(), variant, recorder());
  EXPECT_TRUE(logged("Loading CTC models (Parakeet CTC 110M (hybrid)) from: " + folder().string()));
  EXPECT_TRUE(logged("Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));
  EXPECT_EQ(models.directory, folder());
  EXPECT_EQ(models.variant, variant);
  // The vocabulary has as many entries as the blank's id, so the blank itself is not one of them.
  EXPECT_EQ(models.vocabulary.size(), static_cast<std::size_t>(ctcTones().blank));
  // The two models run on different compute units. The shared configuration reports the encoder's
  // choice, not the mel model's.
  EXPECT_EQ(models.melSpectrogram.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(models.encoder.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(models.configuration.computeUnits, ComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_EQ(requestsFor(encoderWeights), 1u);

  // Stage 1 within 0 ... 0.5, stage 2 within 0.5 ... 1; only stage 2's
  // completion reaches the caller, as the last event.
  const auto events = progress();
  ASSERT_FALSE(events.empty());
  std::size_t completions = 0;
  bool secondStage = false;  // every event after the mel model's
  for (const auto& event : events) {
    // A compiling event without a model name marks completion. Each stage would produce one of its
    // own; forwarding the first would tell the caller at the halfway point that the load was done.
    const bool completion = event.phase.kind == DownloadPhase::Kind::compiling && event.phase.modelName.empty();
    completions += completion;
    if (event.phase == DownloadPhase::compiling("AudioEncoder.mlmodelc")) {
      // Compiling sits in the middle of a stage: 0.5 + 0.5 / 2 = 0.75 here, and 0.5 / 2 = 0.25 for
      // the mel model.
      EXPECT_EQ(event.fractionCompleted, 0.75);
    }
    if (secondStage) {
      EXPECT_GE(event.fractionCompleted, 0.5);
      EXPECT_LE(event.fractionCompleted, 1.0);
    } else {
      EXPECT_GE(event.fractionCompleted, 0.0);
      EXPECT_LE(event.fractionCompleted, 0.5);
    }
    // The flag flips after the range checks, since this event at 0.25 still belongs to the first
    // half. Setting it earlier would test the event against 0.5 and fail.
    if (event.phase == DownloadPhase::compiling("MelSpectrogram.mlmodelc")) {
      EXPECT_EQ(event.fractionCompleted, 0.25);
      secondStage = true;
    }
  }
  // Without this event the loop would never check the upper half, and the range checks alone would
  // not show it.
  EXPECT_TRUE(secondStage);
  EXPECT_EQ(completions, 1u);
  EXPECT_EQ(events.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
  EXPECT_EQ(events.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));

  // A second load finds everything and asks the hub for nothing.
  hub_.clearRequests();
  CtcModels::load(folder(), variant);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST_F(CtcModelsHub, TheHubWorksInTheVariantsFolderBesideTheDirectoryGiven) {
  publishFolder(repository, "main", tonePack("ctc110m"));
  // The directory given holds only a vocabulary of its own.
  const fs::path mine = root_ / "my-ctc-models";
  fs::create_directories(mine);
  std::ofstream(mine / "vocab.json") << R"({"0": "mine"})";
  // Appending an empty name leaves a trailing slash. The parent of such a path is the directory
  // itself, so a plain parent lookup would put the models inside my-ctc-models instead of beside
  // it.
  const CtcModels models = CtcModels::load(mine / "", variant);
  // The vocabulary still comes from the directory given, while the models and the reported
  // directory belong to the variant's folder.
  EXPECT_EQ(models.vocabulary, (CtcVocabulary{{0, "mine"}}));
  EXPECT_EQ(models.directory, folder());
  EXPECT_TRUE(CtcModels::modelsPresent(folder()));
  EXPECT_FALSE(fs::exists(mine / "AudioEncoder.mlmodelc"));
}

TEST_F(CtcModelsHub, ACorruptLoadIsDownloadedAgainOnce) {
  publishFolder(repository, "main", tonePack("ctc110m"));
  // Only the encoder is damaged. The repair must delete and fetch that model alone, so the mel
  // model's weights are not requested again.
  cache(brokenCtcPair("damaged-encoder"));
  const CtcModels models = CtcModels::load(folder(), variant);
  EXPECT_TRUE(loggedStarting("First load failed: "));
  EXPECT_TRUE(logged("Deleting AudioEncoder.mlmodelc and re-downloading\u2026"));
  EXPECT_EQ(requestsFor(encoderWeights), 1u);
  EXPECT_EQ(requestsFor("MelSpectrogram.mlmodelc/weights/main.onnx"), 0u);
  EXPECT_FALSE(loggedStarting("Load still failing"));
  EXPECT_EQ(readFile(folder() / encoderWeights), readFile(tonePack("ctc110m") / encoderWeights));
}

TEST_F(CtcModelsHub, CancellationAndOfflineModeLeaveTheCacheAlone) {
  publishFolder(repository, "main", tonePack("ctc110m"));
  cache(brokenCtcPair("damaged-encoder"));
  const std::string damaged = readFile(folder() / encoderWeights);
  // Stopped once the first stage has its model: the second is cancelled.
  std::stop_source stop;
  const ProgressHandler stopAfterTheMelModel = [&](const DownloadProgress& event) {
    if (event.phase == DownloadPhase::compiling("MelSpectrogram.mlmodelc")) stop.request_stop();
  };
  // The damaged encoder is in place, yet the cancellation must not count as a corrupt load.
  // Unchanged bytes afterwards show that nothing was deleted or repaired.
  EXPECT_THROW(CtcModels::load(folder(), variant, stopAfterTheMelModel, stop.get_token()), platform::Cancelled);
  EXPECT_TRUE(logged("Load cancelled; preserving model cache. cancelled"));
  EXPECT_EQ(readFile(folder() / encoderWeights), damaged);

  sink_->clear();
  // The switch is static and would outlast this test. EXPECT_ANY_THROW absorbs the exception, so
  // the line that turns it off again is reached.
  ModelHub::setOfflineMode(true);
  EXPECT_ANY_THROW(CtcModels::load(folder(), variant));
  ModelHub::setOfflineMode(false);
  EXPECT_TRUE(loggedStarting("Offline mode: load failed and re-download blocked. "));
  EXPECT_FALSE(loggedStarting("First load failed: "));
  EXPECT_EQ(readFile(folder() / encoderWeights), damaged);
  // The request record was not cleared between the two parts, so this covers the cancelled load as
  // well as the offline one.
  EXPECT_TRUE(fileRequests().empty());
}

TEST_F(CtcModelsHub, ARefusedConnectionKeepsWhatIsCached) {
  cache(tonePack("ctc110m"));
  // A complete folder loads without asking the hub for anything. One file has to be missing for
  // the load to reach the network at all.
  fs::remove(folder() / "vocab.json");
  // A local port where a connection is expected to be refused, so the failure is immediate and
  // needs no outside host.
  ModelRegistry::setBaseURLOverride("https://127.0.0.1:1/hf");
  EXPECT_ANY_THROW(CtcModels::load(folder(), variant));
  EXPECT_TRUE(loggedStarting("Load failed with transient network error; preserving model cache for resume. "));
  EXPECT_FALSE(loggedStarting("First load failed: "));
  EXPECT_TRUE(fs::exists(folder() / encoderWeights));
  EXPECT_TRUE(fs::exists(folder() / "MelSpectrogram.mlmodelc" / "weights" / "main.onnx"));
}

TEST_F(CtcModelsHub, ASecondFailureIsDiagnosedUnlessItIsACancellation) {
  // The hub itself serves the damaged encoder.
  publishFolder(repository, "main", brokenCtcPair("damaged-encoder"));
  cache(brokenCtcPair("damaged-encoder"));
  EXPECT_ANY_THROW(CtcModels::load(folder(), variant));
  EXPECT_TRUE(logged("Deleting AudioEncoder.mlmodelc and re-downloading\u2026"));
  EXPECT_TRUE(loggedStarting("Load still failing but all "));
  // The first load used the cached copy, so this one request is the repair. A loop that retried on
  // each corrupt load would keep fetching the same damaged file.
  EXPECT_EQ(requestsFor(encoderWeights), 1u);  // no third attempt

  // The repair download is cancelled: no diagnosis.
  sink_->clear();
  fs::remove_all(folder());
  cache(brokenCtcPair("damaged-encoder"));
  std::stop_source stop;
  const ProgressHandler stopTheRepair = [&](const DownloadProgress& event) {
    // The cached folder is complete, so the first load has no files to download. A downloading
    // event with a file count therefore comes from the repair, and the stop lands inside it.
    if (event.phase.kind == DownloadPhase::Kind::downloading && event.phase.totalFiles > 0) stop.request_stop();
  };
  // The exception is kept as a pointer because isCancellationError classifies any failure,
  // whatever its type.
  std::exception_ptr failure;
  try {
    CtcModels::load(folder(), variant, stopTheRepair, stop.get_token());
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(ModelHub::isCancellationError(failure));
  // Shows that the repair had begun, so the missing diagnosis is due to the cancellation and not
  // to an earlier end.
  EXPECT_TRUE(logged("Deleting AudioEncoder.mlmodelc and re-downloading\u2026"));
  EXPECT_FALSE(loggedStarting("Load still failing"));
}

TEST_F(CtcModelsHub, DownloadChecksTheFolderFirstAndForceStartsAfresh) {
  publishFolder(repository, "main", tonePack("ctc110m"));
  cache(tonePack("ctc110m"));
  EXPECT_EQ(CtcModels::download(folder(), variant), folder());
  EXPECT_TRUE(logged("Preparing CTC models (Parakeet CTC 110M (hybrid)) at: " + folder().string()));
  EXPECT_TRUE(logged("CTC models already present at: " + folder().string()));
  EXPECT_TRUE(hub_.requests().empty());

  // Forced: the folder goes, everything is fetched again, nothing else read.
  std::ofstream(folder() / "stray.txt") << "left over";
  sink_->clear();
  EXPECT_EQ(CtcModels::download(folder(), variant, true), folder());
  EXPECT_FALSE(fs::exists(folder() / "stray.txt"));
  EXPECT_TRUE(logged("Successfully downloaded CTC models (Parakeet CTC 110M (hybrid))"));
  EXPECT_FALSE(loggedStarting("Loaded CTC vocabulary"));
  EXPECT_EQ(requestsFor(encoderWeights), 1u);
  EXPECT_TRUE(CtcModels::modelsPresent(folder()));

  // Forced on a folder that does not exist: an ordinary download.
  fs::remove_all(folder());
  EXPECT_EQ(CtcModels::download(folder(), variant, true), folder());
  EXPECT_TRUE(CtcModels::modelsPresent(folder()));
}

TEST_F(CtcModelsHub, WithoutAFolderTheDefaultCacheIsUsed) {
  publishFolder(repository, "main", tonePack("ctc110m"));
  // Points the default data directory into the test's temporary folder, so the user's own model
  // cache is not touched.
  platform::test::ScopedEnv data("XDG_DATA_HOME", temp_.path().c_str());
  // The folder name is spelled out instead of taken from the variant. A changed name would stop
  // finding existing downloads, and this line would show it.
  const fs::path expected = temp_.path() / "Dezerezizi" / "Models" / "parakeet-ctc-110m-coreml";
  EXPECT_EQ(CtcModels::download(std::nullopt, variant), expected);
  EXPECT_TRUE(CtcModels::modelsPresent(expected));
  // Also called without a folder, it must arrive at the same default location that download has
  // just filled.
  const CtcModels models = CtcModels::downloadAndLoad(std::nullopt, variant);
  EXPECT_EQ(models.directory, expected);
}

}  // namespace
