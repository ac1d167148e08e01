// The flexible-shape migration of the legacy stage bundles against the local
// hub: stale bundles are replaced and verified, every failure puts the old
// bundles back, cut-off migrations are repaired, and calls for one folder
// never overlap.
#include <gtest/gtest.h>

#include <thread>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/TtsFrontEnd/KokoroAneError.h"
#include "Dezerezizi/tests/Kokoro/KokoroHubSupport.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
using Coordinator = KokoroAneModelCacheMigrationCoordinator;

constexpr const char* migrationCategory = "KokoroAneModelCacheMigration";
const std::string vocoder = "KokoroVocoder.mlmodelc";
const std::string albert = "KokoroAlbert.mlmodelc";

class KokoroModelCacheMigration : public KokoroHub {
 protected:
  fs::path folder() const { return repoFolder(KokoroAneVariant::english); }
  // The old bundle is kept beside the new one, in the same folder, under this suffix. Tests use
  // the path both to plant leftovers and to check that none remain.
  fs::path backup(const std::string& name) const { return folder() / (name + ".pre-flexible-shape-migration"); }
  // The coordinator is one shared object for the whole process, so calls from several threads meet
  // in it.
  void migrate() { Coordinator::shared().migrateIfNeeded(Repo::kokoroAne, root_, folder()); }
  std::string weights(const std::string& name) const { return fileText(folder() / name / "weights" / "main.onnx"); }
  // Gives each bundle once, in the order of its first request. The slashes around the name make it
  // match a whole path component.
  std::vector<std::string> requestedBundles() const {
    std::vector<std::string> out;
    for (const auto& path : fileRequests()) {
      for (const auto& name : Coordinator::legacyBundleNames()) {
        if (path.find("/" + name + "/") != std::string::npos && std::find(out.begin(), out.end(), name) == out.end()) {
          out.push_back(name);
        }
      }
    }
    return out;
  }
};

// Runs once with an empty folder and once with up-to-date bundles. In both cases the decision must
// come from the local files alone, with no request and no log line.
TEST_F(KokoroModelCacheMigration, AFolderWithoutStaleBundlesIsLeftAlone) {
  publishVariant(KokoroAneVariant::english);
  for (const bool withBundles : {false, true}) {
    SCOPED_TRACE(withBundles);
    fs::remove_all(root_);
    fs::create_directories(folder());
    if (withBundles) writeVariantCache(KokoroAneVariant::english);
    // Cleared after the cache has been written, so what is counted afterwards comes from
    // migrate().
    hub_.clearRequests();
    sink_->clear();
    migrate();
    EXPECT_TRUE(hub_.requests().empty());
    EXPECT_TRUE(messagesOf(migrationCategory).empty());
  }
}

TEST_F(KokoroModelCacheMigration, OnlyTheStaleVocoderIsReplacedAndItsBackupDropped) {
  publishVariant(KokoroAneVariant::english);
  // The listed names are written as stale bundles, without the marker; the others are already
  // current.
  writeVariantCache(KokoroAneVariant::english, {vocoder});
  migrate();
  EXPECT_TRUE(Coordinator::hasFlexibleShapeMetadata(folder() / vocoder));
  EXPECT_EQ(weights(vocoder), "new-weights");
  EXPECT_EQ(weights(albert), "new-weights");
  EXPECT_FALSE(fs::exists(backup(vocoder)));
  // Albert had "new-weights" from the start, so its content cannot show whether it was fetched.
  // The request list does: the vocoder was the only bundle asked for.
  EXPECT_EQ(requestedBundles(), std::vector<std::string>{vocoder});
  EXPECT_EQ(messagesOf(migrationCategory),
            (std::vector<std::string>{
                "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: KokoroVocoder.mlmodelc",
                "Kokoro ANE flexible-shape cache migration completed"}));
}

TEST_F(KokoroModelCacheMigration, AFailedDownloadRestoresEveryMovedBundle) {
  publishVariant(KokoroAneVariant::english);
  writeVariantCache(KokoroAneVariant::english, {albert, vocoder});
  // One missing file in one of the two bundles is enough to fail the whole migration.
  hub_.queueFault(LocalModelHub::filePath(kokoroRepo, "main", "ANE/" + vocoder + "/model.mil"), {.status = 404});
  EXPECT_THROW(migrate(), DownloadError);
  // All or nothing: Albert is put back as well, although the fault hit the vocoder. Old weights, a
  // missing marker and no backup together show a complete return to the earlier state.
  for (const auto& name : {albert, vocoder}) {
    EXPECT_EQ(weights(name), "old") << name;
    EXPECT_FALSE(Coordinator::hasFlexibleShapeMetadata(folder() / name));
    EXPECT_FALSE(fs::exists(backup(name)));
  }
  // The start line is logged but no completion line follows a failure.
  EXPECT_EQ(messagesOf(migrationCategory),
            (std::vector<std::string>{"Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: "
                                      "KokoroAlbert.mlmodelc, KokoroVocoder.mlmodelc"}));
}

TEST_F(KokoroModelCacheMigration, AnUnmarkedReplacementIsRefusedAfterTheRestore) {
  // Here the hub's own vocoder lacks the marker, so the download succeeds and the check after it
  // is what fails.
  publishVariant(KokoroAneVariant::english, {vocoder});
  writeVariantCache(KokoroAneVariant::english, {vocoder});
  try {
    migrate();
    ADD_FAILURE() << "no error";
  } catch (const KokoroAneError& error) {
    EXPECT_EQ(error.kind(), KokoroAneError::Kind::downloadFailed);
    EXPECT_STREQ(error.what(),
                 "KokoroAne download failed: Replacement bundles still lack FlexibleShapeInformation: "
                 "KokoroVocoder.mlmodelc");
  }
  // The old bundle is in place again by the time the caller sees the error.
  EXPECT_EQ(weights(vocoder), "old");
  EXPECT_FALSE(fs::exists(backup(vocoder)));
}

TEST_F(KokoroModelCacheMigration, ACutOffMigrationIsRecoveredAndStartedOver) {
  publishVariant(KokoroAneVariant::english);
  writeVariantCache(KokoroAneVariant::english);
  // The download died after the new bundle's program but before the marker.
  fs::rename(folder() / albert, backup(albert));
  // The cache was written with current bundles, so the renamed one is overwritten as an unmarked
  // bundle with old weights, as a real backup would be.
  writeKokoroBundle(backup(albert), false, "old");
  // Leaves a partial replacement: the folder exists and holds the start of a program, but no
  // marker.
  writeFile(folder() / albert / "model.mil", "program(1.0)\n{");
  migrate();
  // Recovery comes first and puts the backup back. That bundle is itself stale, so the same call
  // goes on to replace it in the normal way.
  EXPECT_EQ(messagesOf(migrationCategory),
            (std::vector<std::string>{
                "Recovered interrupted Kokoro ANE cache migration for KokoroAlbert.mlmodelc",
                "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: KokoroAlbert.mlmodelc",
                "Kokoro ANE flexible-shape cache migration completed"}));
  EXPECT_EQ(weights(albert), "new-weights");
  EXPECT_FALSE(fs::exists(backup(albert)));
}

// The state after a migration that ended before it removed its backup. The marker proves the new
// bundle good, so the backup is deleted without a download or a log line.
TEST_F(KokoroModelCacheMigration, AMarkedBundleBesideItsBackupLosesOnlyTheBackup) {
  publishVariant(KokoroAneVariant::english);
  writeVariantCache(KokoroAneVariant::english);
  writeKokoroBundle(backup(albert), false);
  migrate();
  EXPECT_FALSE(fs::exists(backup(albert)));
  EXPECT_TRUE(Coordinator::hasFlexibleShapeMetadata(folder() / albert));
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(messagesOf(migrationCategory).empty());
}

TEST_F(KokoroModelCacheMigration, ASecondCallWaitsForTheFirstAndFindsNothingStale) {
  publishVariant(KokoroAneVariant::english);
  writeVariantCache(KokoroAneVariant::english, {vocoder});
  const std::string weightsPath = LocalModelHub::filePath(kokoroRepo, "main", "ANE/" + vocoder + "/weights/main.onnx");
  // The stall holds the first call in its download for 400 ms, long enough for the second to
  // arrive.
  hub_.queueFault(weightsPath, {.stallAfter = 0, .stallFor = std::chrono::milliseconds(400)});
  // The check sits inside the thread because an exception leaving a thread function would end the
  // process.
  std::thread first([&] { EXPECT_NO_THROW(migrate()); });
  // The first call is inside its download now, its bundle moved aside.
  while (hub_.requestsFor(weightsPath).empty()) std::this_thread::yield();
  // At this moment the folder looks like a cut-off migration: a backup beside an unmarked bundle.
  // If the second call did not wait, it could take this for an interrupted run and restore the old
  // bundle under the first.
  std::thread second([&] { EXPECT_NO_THROW(migrate()); });
  first.join();
  second.join();
  // One request for the weights and two log lines, start and completion, mean that the second call
  // did no work of its own.
  EXPECT_EQ(hub_.requestsFor(weightsPath).size(), 1u);
  EXPECT_EQ(weights(vocoder), "new-weights");
  EXPECT_FALSE(fs::exists(backup(vocoder)));
  EXPECT_EQ(messagesOf(migrationCategory).size(), 2u);
}

}  // namespace
}  // namespace dezerezizi::testing
