#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/RepositoryDownload.h"
#include "Dezerezizi/ModelRegistry/RevisionMarker.h"
#include "Dezerezizi/tests/HubFixture.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using Fault = LocalModelHub::Fault;

namespace {
const std::string vadRepo(Repo(Repo::vad).remotePath());
const std::string vadModel = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
const std::string eouRepo(Repo(Repo::parakeetEou160).remotePath());
}  // namespace

class RepositoryDownload : public HubFixture {
 protected:
  fs::path vadFolder() const { return root_ / "silero-vad"; }
  void download(Repo repo, OptionalText variant = std::nullopt, const NameSet& extra = {}) {
    ModelHub::downloadRepo(repo, root_, variant, extra, DownloadConfig::defaults(), recorder());
  }
};

TEST_F(RepositoryDownload, FetchesWhatTheRequiredModelsNeedAndReportsTheFirstHalf) {
  publishModel(vadRepo, "main", "", vadModel);
  publishModel(vadRepo, "main", "", "Unused.mlmodelc");
  hub_.addFile(vadRepo, "main", "config.json", "{\"sampleRate\":16000}");
  hub_.addFile(vadRepo, "main", "README.md", "# readme");
  download(Repo::vad);

  EXPECT_EQ(readFile(vadFolder() / vadModel / "weights" / "main.onnx"), "weights-bytes");
  EXPECT_TRUE(fs::exists(vadFolder() / "config.json"));
  EXPECT_FALSE(fs::exists(vadFolder() / "README.md"));
  EXPECT_FALSE(fs::exists(vadFolder() / "Unused.mlmodelc"));
  EXPECT_FALSE(fs::exists(vadFolder() / ".dezerezizi-revision"));
  for (const auto& path : listingRequests()) EXPECT_EQ(path.find("Unused"), std::string::npos) << path;

  const auto reports = progress();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports.front(), (DownloadProgress{0, DownloadPhase::listing()}));
  EXPECT_EQ(reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(4, 4)}));
  for (const auto& report : reports) EXPECT_LE(report.fractionCompleted, 0.5);
  EXPECT_TRUE(logged("Downloading silero-vad from HuggingFace..."));
  EXPECT_TRUE(logged("Found 4 files to download"));
  EXPECT_TRUE(logged("Downloaded 4/4 files"));
  EXPECT_TRUE(logged("Downloaded all required models for silero-vad"));
}

TEST_F(RepositoryDownload, AVariantSubFolderLandsFlatAndMissingFilesComeFromTheRoot) {
  for (const auto* model : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "Other.mlmodelc"}) {
    publishModel(eouRepo, "main", "160ms", model);
  }
  hub_.addFile(eouRepo, "main", "160ms/notes.txt", "notes");
  hub_.addFile(eouRepo, "main", "160ms/tokens.bin", "tokens");
  hub_.addFile(eouRepo, "main", "vocab.json", "{\"0\":\"a\"}");
  hub_.addFile(eouRepo, "main", "320ms/decoder.mlmodelc/coremldata.bin", "{}");
  download(Repo::parakeetEou160);

  const fs::path folder = root_ / "parakeet-eou-streaming" / "160ms";
  EXPECT_TRUE(fs::exists(folder / "decoder.mlmodelc" / "model.mil"));
  EXPECT_EQ(readFile(folder / "vocab.json"), "{\"0\":\"a\"}");
  EXPECT_TRUE(fs::exists(folder / "tokens.bin"));
  EXPECT_FALSE(fs::exists(folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder / "Other.mlmodelc"));
  for (const auto& path : listingRequests()) {
    EXPECT_EQ(path.find("Other.mlmodelc"), std::string::npos) << path;
    EXPECT_EQ(path.find("320ms"), std::string::npos) << path;
  }
}

TEST_F(RepositoryDownload, SizesDecideWhatIsFetchedKeptOrRefetched) {
  publishModel(vadRepo, "main", "", vadModel);
  hub_.addFile(vadRepo, "main", "empty.json", "");
  hub_.addFile(vadRepo, "main", "unsized.json", "{\"u\":1}", {.unlistedSize = true});
  hub_.addFile(vadRepo, "main", "sized.json", "{\"s\":1}");
  writeFile(vadFolder() / "unsized.json", "local and longer");
  writeFile(vadFolder() / "sized.json", "wrong size");
  download(Repo::vad);

  EXPECT_TRUE(fs::exists(vadFolder() / "empty.json"));
  EXPECT_EQ(fs::file_size(vadFolder() / "empty.json"), 0u);
  EXPECT_EQ(readFile(vadFolder() / "unsized.json"), "local and longer");
  EXPECT_EQ(readFile(vadFolder() / "sized.json"), "{\"s\":1}");
  const auto files = fileRequests();
  EXPECT_EQ(std::count(files.begin(), files.end(), LocalModelHub::filePath(vadRepo, "main", "empty.json")), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), LocalModelHub::filePath(vadRepo, "main", "unsized.json")), 0);
  EXPECT_EQ(std::count(files.begin(), files.end(), LocalModelHub::filePath(vadRepo, "main", "sized.json")), 1);
  EXPECT_TRUE(logged("Re-downloading sized.json: 10 bytes on disk, 7 published"));
}

TEST_F(RepositoryDownload, AnEmptyFileThatCannotBeCreatedFailsTheDownload) {
  publishModel(vadRepo, "main", "", vadModel);
  // Longer than a file name may be, so creating it fails.
  hub_.addFile(vadRepo, "main", std::string(300, 'e') + ".json", "");
  try {
    download(Repo::vad);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::filename_too_long);
  }
  EXPECT_FALSE(logged("Downloaded all required models for silero-vad"));
}

TEST_F(RepositoryDownload, AWarmFolderIsNotRequestedAgainAndMissingRequiredNamesFail) {
  publishModel(vadRepo, "main", "", vadModel);
  download(Repo::vad);
  hub_.clearRequests();
  download(Repo::vad);
  EXPECT_TRUE(fileRequests().empty());

  const auto reports = progress();
  EXPECT_EQ(reports.back().phase.kind, DownloadPhase::Kind::listing);

  hub_.removeFile(vadRepo, "main", vadModel + "/coremldata.bin");
  hub_.removeFile(vadRepo, "main", vadModel + "/model.mil");
  hub_.removeFile(vadRepo, "main", vadModel + "/weights/main.onnx");
  fs::remove_all(vadFolder());
  try {
    download(Repo::vad);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::modelNotFound);
    EXPECT_EQ(e.path(), vadModel);
  }
  EXPECT_TRUE(logged("Found 0 files to download"));
}

TEST_F(RepositoryDownload, PathsArePercentEncodedAndTheTokenSent) {
  ScopedEnv token("HF_TOKEN", "hub-secret");
  publishModel(vadRepo, "main", "", vadModel);
  hub_.addFile(vadRepo, "main", "my vocab.json", "{}");
  download(Repo::vad, std::nullopt, {"my vocab.json"});
  EXPECT_TRUE(fs::exists(vadFolder() / "my vocab.json"));
  for (const auto& request : hub_.requests()) EXPECT_EQ(request.headers.get("Authorization"), "Bearer hub-secret");
}

TEST_F(RepositoryDownload, TransientFailuresAreRetriedWithTheServersWaitAndResumed) {
  publishModel(vadRepo, "main", "", vadModel, std::string(20'000, 'w'));
  const std::string weights = LocalModelHub::filePath(vadRepo, "main", vadModel + "/weights/main.onnx");
  hub_.queueFault(weights, Fault{.status = 429, .headers = {{"Retry-After", "3"}}});
  hub_.queueFault(weights, Fault{.dropAfter = 8000});
  download(Repo::vad);
  EXPECT_EQ(readFile(vadFolder() / vadModel / "weights" / "main.onnx"), std::string(20'000, 'w'));
  EXPECT_EQ(timing_.waits(), (std::vector<double>{3.0, 2.0}));
  const auto requests = hub_.requestsFor(weights);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].headers.get("Range"), "bytes=8000-");
  const auto warnings = messagesAt(platform::log::LogType::error);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("Retrying in 3.0s (server Retry-After)."), std::string::npos) << warnings[0];
}

TEST_F(RepositoryDownload, APermanentFailureIsThrownAfterOneAttempt) {
  publishModel(vadRepo, "main", "", vadModel);
  const std::string weights = LocalModelHub::filePath(vadRepo, "main", vadModel + "/weights/main.onnx");
  hub_.queueFault(weights, Fault{.status = 403, .body = "forbidden"});
  try {
    download(Repo::vad);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
  }
  EXPECT_TRUE(timing_.waits().empty());
}

TEST_F(RepositoryDownload, APinnedFolderWithoutMarkerIsAdoptedNotThrownAway) {
  const std::string repo(Repo(Repo::diarizer).remotePath());
  const std::string pinned(Repo(Repo::diarizer).defaultRevision());
  publishModel(repo, pinned, "", "powerset_segmentation.mlmodelc");
  publishModel(repo, pinned, "", "voice_embedding_v2.mlmodelc", "published embedding");
  const fs::path folder = root_ / "speaker-diarization";
  writeCompiledModel(folder / "powerset_segmentation.mlmodelc");
  writeCompiledModel(folder / "voice_embedding_v2.mlmodelc", "stale embedding");
  writeFile(folder / "leftover.bin", "old");
  download(Repo::diarizer);

  EXPECT_EQ(readFile(folder / ".dezerezizi-revision"), pinned + "\n");
  EXPECT_FALSE(fs::exists(folder / "leftover.bin"));
  EXPECT_EQ(readFile(folder / "voice_embedding_v2.mlmodelc" / "weights" / "main.onnx"), "published embedding");
  for (const auto& path : fileRequests()) EXPECT_EQ(path.find("powerset_segmentation"), std::string::npos) << path;
}

TEST_F(RepositoryDownload, AMarkerForAnotherRevisionEmptiesTheFolder) {
  const std::string repo(Repo(Repo::diarizer).remotePath());
  const std::string pinned(Repo(Repo::diarizer).defaultRevision());
  publishModel(repo, pinned, "", "powerset_segmentation.mlmodelc");
  publishModel(repo, pinned, "", "voice_embedding_v2.mlmodelc");
  const fs::path folder = root_ / "speaker-diarization";
  writeFile(folder / ".dezerezizi-revision", "0000000000000000000000000000000000000000\n");
  writeFile(folder / "leftover.bin", "old");
  download(Repo::diarizer);
  EXPECT_FALSE(fs::exists(folder / "leftover.bin"));
  EXPECT_EQ(readFile(folder / ".dezerezizi-revision"), pinned + "\n");
}

TEST_F(RepositoryDownload, OfflineModeRefusesBeforeAnything) {
  ModelHub::setOfflineMode(true);
  try {
    download(Repo::vad);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.operation(), "download(silero-vad)");
  }
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_FALSE(fs::exists(vadFolder()));
  EXPECT_TRUE(loggedMessages().empty());
}

TEST_F(RepositoryDownload, UnsafeVariantNamesAreRefused) {
  EXPECT_THROW(download(Repo::sortformer, "../../outside.mlmodelc"), DownloadError);
  EXPECT_THROW(download(Repo::luxtts, "/etc"), DownloadError);
  EXPECT_TRUE(hub_.requests().empty());
}

TEST(RequiredEntries, ListingPredicateFollowsTheRequiredModels) {
  const std::vector<std::string> patterns{"160ms/Encoder.mlmodelc/", "160ms/vocab.json/"};
  const std::optional<std::string_view> sub = "160ms";
  struct Case {
    std::string_view path;
    bool directory, included;
  };
  const Case cases[] = {
      {"160ms/Encoder.mlmodelc", true, true},
      {"160ms/Encoder.mlmodelc/coremldata.bin", false, true},
      {"160ms/vocab.json", false, true},
      {"160ms/notes.txt", false, false},
      {"160ms/Other.mlmodelc", true, false},
      {"160ms/Other.mlmodelc/coremldata.bin", false, false},
      {"160ms/assets", true, true},
      {"320ms", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelHub::isRequiredEntry(c.path, c.directory, sub, patterns, true), c.included) << c.path;
  }
  const std::vector<std::string> rootPatterns{"Encoder.mlmodelc/"};
  EXPECT_TRUE(ModelHub::isRequiredEntry("config.json", false, std::nullopt, rootPatterns, true));
  EXPECT_TRUE(ModelHub::isRequiredEntry("readme.txt", false, std::nullopt, rootPatterns, true));
  EXPECT_FALSE(ModelHub::isRequiredEntry("config.json", false, std::nullopt, rootPatterns, false));
  EXPECT_FALSE(ModelHub::isRequiredEntry("Other.mlmodelc", true, std::nullopt, rootPatterns, true));
  EXPECT_TRUE(ModelHub::isRequiredEntry("anything", true, std::nullopt, {}, false));
}

class Folders : public LogCapture {
 protected:
  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-folders-");
};

TEST_F(Folders, ABlockingFileIsReplacedOnlyInsideTheModelsRoot) {
  const fs::path root = temp_.path() / "Models";
  writeFile(root / "repo" / "sub", "in the way");
  ModelHub::ensureDirectory(root / "repo" / "sub" / "deeper", root);
  EXPECT_TRUE(fs::is_directory(root / "repo" / "sub" / "deeper"));
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Removing file blocking directory creation: " +
                                                        (root / "repo" / "sub").string()}));

  writeFile(temp_.path() / "outside", "not ours");
  EXPECT_THROW(ModelHub::ensureDirectory(temp_.path() / "outside" / "x", root), fs::filesystem_error);
  EXPECT_TRUE(fs::is_regular_file(temp_.path() / "outside"));
  writeFile(temp_.path() / "rootfile", "x");
  EXPECT_THROW(ModelHub::ensureDirectory(temp_.path() / "rootfile" / "x", temp_.path() / "rootfile"),
               fs::filesystem_error);
}

TEST_F(Folders, ClearingCachesNeverFails) {
  ScopedEnv home("HOME", temp_.path().c_str());
  ScopedEnv data("XDG_DATA_HOME", (temp_.path() / "data").c_str());
  writeFile(temp_.path() / "data" / "Dezerezizi" / "Models" / "x" / "a.bin", "a");
  writeFile(temp_.path() / ".cache" / "dezerezizi" / "b.bin", "b");
  ModelHub::clearCache();
  EXPECT_FALSE(fs::exists(temp_.path() / "data" / "Dezerezizi" / "Models"));
  EXPECT_FALSE(fs::exists(temp_.path() / ".cache" / "dezerezizi"));
  ModelHub::clearCache();
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"All model caches cleared", "All model caches cleared"}));
  ModelHub::clearRepositoryCache(Repo::vad, temp_.path() / "never");
  writeFile(temp_.path() / "m" / "silero-vad" / "x", "x");
  ModelHub::clearRepositoryCache(Repo::vad, temp_.path() / "m");
  EXPECT_FALSE(fs::exists(temp_.path() / "m" / "silero-vad"));
}

TEST_F(Folders, VerifyingNamesTheFirstMissingOne) {
  writeFile(temp_.path() / "b.json", "{}");
  try {
    ModelHub::verifyRequiredFiles(temp_.path(), {"d.json", "b.json", "c.json"});
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.path(), "c.json");
  }
}
