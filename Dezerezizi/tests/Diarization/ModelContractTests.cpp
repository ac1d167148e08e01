/*
 * Runs the offline diarizer on deliberately broken model sets, parameter files and caches, and
 * checks the errors and log lines that come out. The first tests load a folder by name, start a
 * stage or the whole manager and compare the error's kind or text. The parameter test also writes
 * files of its own to see which place is read first. The last tests use a test hub and a cache
 * folder to follow the loader through download, retry, offline mode and forced reload. Messages
 * are compared literally, so rewording one in the pipeline breaks these tests.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Dezerezizi/Diarization/Offline/OfflineDiarizationError.h"
#include "Dezerezizi/Diarization/Offline/OfflineDiarizerManager.h"
#include "Dezerezizi/Diarization/Offline/OfflineEmbeddingExtractor.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/Diarization/ScriptedModels.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
using Kind = OfflineDiarizationError::Kind;
using platform::ml::ComputeUnits;
using testing::Turn;

OfflineDiarizerModels brokenSet(const std::string& name) { return testing::loadModelSet(testing::diarizerModels("broken") / name); }

// Runs the call and hands back the OfflineDiarizationError it throws. An exception of another type
// passes through to the test. A call that throws nothing is reported as a failure, and the "none"
// error lets the caller go on to its own comparisons.
template <class Work>
OfflineDiarizationError failureOf(Work&& work) {
  try {
    work();
  } catch (const OfflineDiarizationError& error) {
    return error;
  }
  ADD_FAILURE() << "no diarization error";
  return OfflineDiarizationError::processingFailed("none");
}

class BrokenModels : public testing::LogCapture {};

TEST_F(BrokenModels, ExtractorRefusesModelsWithoutItsFeatures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"fbank-without-audio", "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
      {"fbank-without-features", "FBANK model missing `fbank_features` multiarray output"},
      {"embedding-without-features", "Embedding model missing `fbank_features` multiarray input"},
      {"embedding-without-weights", "Embedding model missing `weights` multiarray input"},
      {"embedding-without-output", "Embedding model missing `embedding` multiarray output"},
  };
  for (const auto& [folder, text] : cases) {
    const auto models = brokenSet(folder);
    const auto error = failureOf([&] { OfflineEmbeddingExtractor(models.fbankModel, models.embeddingModel, std::nullopt, {}); });
    EXPECT_EQ(error.kind(), Kind::modelNotLoaded) << folder;
    EXPECT_EQ(error.message(), text);
    const auto messages = loggedMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), text), messages.end()) << folder;
    // The diarizer does not run with such an extractor.
    OfflineDiarizerManager manager;
    // This call lies outside failureOf, so it must accept the broken set without throwing; the
    // same text has to surface later, from process.
    manager.initialize(models);
    EXPECT_EQ(failureOf([&] { manager.process(testing::harmonicTurns({{"a", 0.5, 4, 110}}, 5)); }).message(), text);
  }
}

TEST_F(BrokenModels, StagesReportWhatTheirModelsGotWrong) {
  const auto audio = testing::harmonicTurns({{"a", 0.5, 4, 110}, {"b", 4.5, 8, 320}}, 9);
  // The last case counts values: 6 rows of 64 are 384, while 6 embeddings of 128 need 768. The
  // size has to be compared before the values are read, or the reader would run past the end of
  // the output.
  const std::vector<std::tuple<std::string, Kind, std::string>> cases = {
      {"segmentation-rank4", Kind::processingFailed, "Unexpected segmentation output shape [5, 1, 589, 8]"},
      {"plda-without-rho", Kind::processingFailed, "PldaRho model did not produce rho output"},
      {"plda-short-rho", Kind::processingFailed, "rho output [6, 64] holds 384 values, 768 needed"},
  };
  for (const auto& [folder, kind, text] : cases) {
    OfflineDiarizerManager manager;
    manager.initialize(brokenSet(folder));
    const auto error = failureOf([&] { manager.process(audio); });
    EXPECT_EQ(error.kind(), kind) << folder;
    EXPECT_EQ(error.message(), text) << folder;
  }
}

TEST_F(BrokenModels, NineClassesAreReportedAndTheExtraClassIsEverySpeaker) {
  OfflineDiarizerManager manager;
  // Nine classes are no error: the run goes on, logs a message and must still find the two
  // speakers.
  manager.initialize(brokenSet("segmentation-9-classes"));
  const auto result = manager.process(testing::harmonicTurns({{"a", 0.5, 4, 110}, {"b", 4.5, 8, 320}}, 9));
  EXPECT_EQ(result.speakerDatabase->size(), 2u);
  const auto messages = loggedMessages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Segmentation model returned 9 classes but only 8 powerset entries available"),
            messages.end());
}

TEST_F(BrokenModels, Float16RhoIsConvertedNotMisread) {
  const auto scripted = testing::loadModelSet(testing::diarizerModels());
  const auto half = brokenSet("plda-float16-rho");
  PLDATransform a, b;
  a.pldaRhoModel = scripted.pldaRhoModel;
  b.pldaRhoModel = half.pldaRhoModel;
  std::vector<float> e(256, 0.0f);
  // 85 values of 0.108 give a length of sqrt(85 * 0.011664), about 0.996, so the input is close to
  // a unit vector.
  for (int i = 0; i < 85; ++i) e[static_cast<std::size_t>(i)] = 0.108f;
  const auto exact = a.transformOne(e);
  const auto converted = b.transformOne(e);
  ASSERT_EQ(converted.size(), 128u);
  // The tolerance is 1 % of the value but at least 0.01: 0.01 for an exact 0.2, and 0.03 for an
  // exact 3. That leaves room for the rounding of 16-bit floats.
  for (std::size_t i = 0; i < 128; ++i) EXPECT_NEAR(converted[i], exact[i], 1e-2 * std::max(1.0, std::fabs(exact[i])));
  EXPECT_EQ(failureOf([&] { a.transform({std::vector<float>(255)}); }).message(), "Expected 256-dim embeddings, got 255");
  EXPECT_EQ(failureOf([&] { a.transformOne(std::vector<float>(255)); }).message(), "Expected 256-dim embedding, got 255");
  EXPECT_TRUE(a.transform({}).empty());
  const std::vector<double> v(128, 0.5);
  EXPECT_DOUBLE_EQ(a.similarity(v, v), 1.0);
  // Vectors of 127 values score 0 though they are equal, since the length is wrong. Two zero
  // vectors have no direction and score 0 too, not NaN.
  EXPECT_EQ(a.similarity(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
  EXPECT_EQ(a.similarity(std::vector<double>(128, 0.0), std::vector<double>(128, 0.0)), 0.0);
}

TEST_F(BrokenModels, EmbeddingFailureCancelsSegmentationAndSurfaces) {
  // Two minutes, one window per segmentation call and one embedding per
  // projection: the segmentation is still running when the first
  // projection fails.
  std::vector<Turn> turns;
  for (int i = 0; i < 24; ++i) turns.push_back({"s", i * 5.0 + 0.5, i * 5.0 + 4.5, i % 2 ? 320.0 : 110.0});
  OfflineDiarizerConfig config;
  // Batches of 1 let the first projection, and so its failure, come early. With large batches the
  // segmentation could be finished before that, and the count below would not show that it was
  // stopped.
  config.segmentation.batchSize = 1;
  config.embedding.batchSize = 1;
  OfflineDiarizerManager manager(config);
  manager.initialize(brokenSet("plda-without-rho"));
  std::atomic<std::int64_t> chunks{0};
  const auto error = failureOf([&] {
    manager.prepare(testing::harmonicTurns(turns, 120), [&](std::int64_t, std::int64_t) { ++chunks; });
  });
  EXPECT_EQ(error.message(), "PldaRho model did not produce rho output");
  EXPECT_LT(chunks.load(), 60);  // stopped before its 60 windows
}

TEST(PLDAParameters, FileFormsAndPlaces) {
  const auto psiOf = [](const std::string& name) {
    return OfflineDiarizerModels::loadPLDAPsi(testing::diarizerModels("broken") / name);
  };
  // 514 bytes are 128 floats of 4 bytes and 2 bytes left over, which are dropped. 3 bytes hold no
  // whole float, so the next line expects an empty tensor.
  EXPECT_EQ(psiOf("psi-514-bytes").size(), 128u);
  EXPECT_EQ(failureOf([&] { psiOf("psi-3-bytes"); }).message(), "PLDA psi tensor is empty");
  EXPECT_EQ(failureOf([&] { psiOf("psi-not-object"); }).message(), "Failed to decode PLDA psi parameters");
  EXPECT_THROW(psiOf("psi-not-json"), platform::json::DecodingError);

  auto temp = platform::PrivateTempFolder::create("plda-");
  const auto write = [&](const fs::path& path, const std::string& base64) {
    fs::create_directories(path.parent_path());
    // The text goes into the JSON as it stands, so a caller's backslash and n become a JSON escape
    // and decode to a line break. The extra key "other" must not disturb the decoding.
    std::ofstream(path) << R"({"tensors":{"psi":{"data_base64":")" + base64 + R"("}},"other":1})";
  };
  EXPECT_EQ(failureOf([&] { OfflineDiarizerModels::loadPLDAPsi(temp.path()); }).message(),
            "PLDA parameters file not found in " + temp.path().string());
  // 2.0f and 3.0f, little-endian, with a line break inside the text.
  write(temp.path() / "speaker-diarization-offline/plda-parameters.json", "AAAAQAAAQEA=");
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(temp.path()), (std::vector<double>{2.0, 3.0}));
  write(temp.path() / "speaker-diarization/plda-parameters.json", "AAAAQAAA\\nQEA=");
  write(temp.path() / "plda-parameters.json", "AACAPw==");
  // The file directly in the folder wins over those in its subfolders, so 1.0 is read while all
  // three exist. Once it is removed, the 2.0 and 3.0 from a subfolder come back.
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(temp.path()), (std::vector<double>{1.0}));
  fs::remove(temp.path() / "plda-parameters.json");
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(temp.path()), (std::vector<double>{2.0, 3.0}));
}

class DiarizerModelHub : public testing::HubFixture {
 protected:
  const std::string repo = std::string(dezerezizi::Repo(dezerezizi::Repo::diarizer).remotePath());
  const std::string revision = std::string(dezerezizi::Repo(dezerezizi::Repo::diarizer).defaultRevision());
  fs::path cache() const { return root_ / "speaker-diarization"; }

  void publish(const fs::path& set) { publishFolder(repo, revision, set); }
};

TEST_F(DiarizerModelHub, DownloadsLoadsAndReportsUnits) {
  publish(testing::diarizerModels());
  const auto models = OfflineDiarizerModels::load(root_, platform::ml::ModelConfiguration{.computeUnits = ComputeUnits::cpuAndNeuralEngine});
  EXPECT_EQ(models.pldaPsi.size(), 128u);
  EXPECT_GT(models.compilationDuration, 0.0);
  // The fbank model stays on the CPU although cpuAndNeuralEngine was asked for; the segmentation
  // model follows the request.
  EXPECT_EQ(models.fbankModel.configuration().computeUnits, ComputeUnits::cpuOnly);
  EXPECT_EQ(models.segmentationModel.configuration().computeUnits, ComputeUnits::cpuAndNeuralEngine);
  bool ready = false;
  for (const auto& m : loggedMessages())
    ready = ready || (m.rfind("Offline diarization models ready (compile: ", 0) == 0 &&
                      m.find("s, computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)") != std::string::npos);
  EXPECT_TRUE(ready);
}

TEST_F(DiarizerModelHub, DamagedCacheIsDeletedAndDownloadedOnce) {
  publish(testing::diarizerModels());
  copyFolder(testing::diarizerModels("broken") / "damaged-segmentation", cache());
  // The marker names the published revision, so the damaged copy passes for a current download and
  // the damage shows only when the models are loaded.
  ModelHub::writeRevisionMarker(cache(), revision);
  const auto models = OfflineDiarizerModels::load(root_);
  EXPECT_EQ(models.pldaPsi.size(), 128u);
  EXPECT_TRUE(logged("Deleting Segmentation.mlmodelc, Embedding.mlmodelc, PldaRho.mlmodelc and re-downloading\u2026"));
  bool first = false;
  for (const auto& m : loggedMessages()) first = first || m.rfind("First load failed: ", 0) == 0;
  EXPECT_TRUE(first);
}

TEST_F(DiarizerModelHub, OfflineModeNeitherRetriesNorDeletes) {
  copyFolder(testing::diarizerModels("broken") / "damaged-segmentation", cache());
  ModelHub::writeRevisionMarker(cache(), revision);
  ModelHub::setOfflineMode(true);
  OfflineDiarizerManager manager;
  EXPECT_ANY_THROW(manager.prepareModels(root_));
  // Offline mode is set on ModelHub and not on one manager, so it is switched back before the
  // checks. EXPECT_ANY_THROW catches the exception, so this line is reached.
  ModelHub::setOfflineMode(false);
  EXPECT_FALSE(manager.models);
  // Offline there is nothing to replace the files with, so a failed load must leave even the
  // damaged cache in place and request no file.
  EXPECT_TRUE(fs::exists(cache() / "Segmentation.mlmodelc"));
  EXPECT_TRUE(fileRequests().empty());
}

TEST_F(DiarizerModelHub, PrepareModelsLoadsOnceAndForcedReloadPurgesOnlyTheRepository) {
  publish(testing::diarizerModels());
  fs::create_directories(root_ / "other");
  OfflineDiarizerManager manager;
  manager.prepareModels(root_);
  ASSERT_TRUE(manager.models);
  manager.prepareModels(root_);
  EXPECT_TRUE(logged("Offline diarizer models already prepared; skipping load"));
  // Counted after the skipped second call, so the later rise comes from the forced reload alone.
  const auto before = fileRequests().size();
  manager.prepareModels(root_, std::nullopt, true);
  EXPECT_GT(fileRequests().size(), before);  // downloaded again after the purge
  EXPECT_TRUE(fs::exists(root_ / "other"));
  EXPECT_TRUE(manager.spanEmbedder);
}

}  // namespace
}  // namespace dezerezizi
