/*
 * Drives folder downloads, single-file requests and load diagnosis against a local hub, plus the
 * progress arithmetic and size comparison on their own. Files are published on the hub, faults are
 * queued as one-time answers for a path, and a download then runs into a temporary root. Results
 * are read back from disk, recorded progress, the log, the request list and the recorded retry
 * waits. A fault has to be queued before the call that should meet it.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/ModelRegistry/FolderDownload.h"
#include "Dezerezizi/ModelRegistry/HubRequests.h"
#include "Dezerezizi/tests/HubFixture.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using Fault = LocalModelHub::Fault;

namespace {
const std::string kokoroRepo(Repo(Repo::kokoro).remotePath());
}  // namespace

// The reported fraction is the given share of the bar times bytes done over total bytes. Each file
// has its own slot, so a new count replaces that file's earlier one and is not added to it.
TEST(ConcurrentProgressCounts, BytesOfRunningFilesAddUpAndNeverGoBack) {
  std::vector<DownloadProgress> seen;
  ConcurrentProgress progress({[&](const DownloadProgress& p) { seen.push_back(p); }, 0.5}, 1000, 4);
  progress.updateInFlight(100, 0);
  progress.updateInFlight(300, 1);
  // 100 + 300 of 1000 bytes, scaled by the share 0.5, gives 0.2.
  EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.5 * 400 / 1000);
  progress.updateInFlight(50, 1);  // a restarted transfer reports fewer bytes
  EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.2);
  // The final size of 250 replaces the 100 bytes in flight for file 0; with 50 from file 1 that
  // makes 300 of 1000. The return value is the number of files completed so far.
  EXPECT_EQ(progress.completeFile(0, 250), 1);
  EXPECT_EQ(seen.back().phase, DownloadPhase::downloading(1, 4));
  EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.2);  // 0.15 now, but never below an earlier report
  // More bytes than the announced total must not push the bar past its share of 0.5.
  progress.updateInFlight(5000, 2);
  EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.5);

  seen.clear();
  // With a total of 0, bytes cannot give a fraction, so updates in flight report nothing.
  // Completed files are counted instead: 1 of 4 gives 0.25, even when the file's size is unknown
  // (-1).
  ConcurrentProgress unsized({[&](const DownloadProgress& p) { seen.push_back(p); }, 1.0}, 0, 4);
  unsized.updateInFlight(10, 0);
  EXPECT_TRUE(seen.empty());
  unsized.completeFile(0, -1);
  EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.25);
}

// Publishes numbered voice files and downloads their folder. Each file has a different size, 5000
// + i, so a mix-up between parallel transfers shows in the size on disk. The .DS_Store entry is
// there to be rejected by the skip predicate.
class FolderDownload : public HubFixture {
 protected:
  void publishVoices(int count) {
    for (int i = 0; i < count; ++i) {
      hub_.addFile(kokoroRepo, "main", "voices/v" + std::to_string(i) + ".bin", std::string(5000 + i, 'v'));
    }
    hub_.addFile(kokoroRepo, "main", "voices/.DS_Store", "junk");
  }
  void download(int width, ProgressHandler handler = {}) {
    DownloadConfig configuration;
    configuration.maxConcurrentFiles = width;
    // Without a handler of its own a test gets the recorder, which is what makes progress() usable
    // afterwards.
    ModelHub::downloadSubPath(Repo::kokoro, "voices", root_, configuration, handler ? handler : recorder(),
                              [](std::string_view path) { return path.ends_with(".DS_Store"); });
  }
};

TEST_F(FolderDownload, FetchesTheFolderConcurrentlyWithSteadyProgress) {
  publishVoices(6);
  download(3);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fs::file_size(root_ / "voices" / ("v" + std::to_string(i) + ".bin")), 5000u + i);
  }
  EXPECT_FALSE(fs::exists(root_ / "voices" / ".DS_Store"));
  const auto reports = progress();
  // Stops the test before the fixed indexes below could read past the end.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], (DownloadProgress{0, DownloadPhase::listing()}));
  EXPECT_EQ(reports[1], (DownloadProgress{0, DownloadPhase::downloading(0, 6)}));
  // Files finish in varying order at width 3, so just the direction is checked: the fraction may
  // stand still but not fall.
  for (std::size_t i = 2; i < reports.size(); ++i) EXPECT_GE(reports[i].fractionCompleted, reports[i - 1].fractionCompleted);
  EXPECT_EQ(reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(6, 6)}));
  // Six and not seven, because the skipped entry is removed before files are counted.
  EXPECT_TRUE(logged("Found 6 files in voices"));
  EXPECT_TRUE(logged("Downloaded 5/6 voices files"));
  EXPECT_TRUE(logged("Downloaded 6/6 voices files"));
  EXPECT_TRUE(logged("Downloaded voices from kokoro"));
}

TEST_F(FolderDownload, AnEmptyFileThatCannotBeCreatedFailsTheDownload) {
  publishVoices(1);
  // The name has 304 characters, more than the 255 bytes common file systems allow. An empty file
  // has no content to transfer, but creating it must still fail the folder, and the file system's
  // own error reaches the caller.
  hub_.addFile(kokoroRepo, "main", "voices/" + std::string(300, 'e') + ".bin", "");
  try {
    download(1);
    FAIL() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), std::errc::filename_too_long);
  }
  EXPECT_FALSE(logged("Downloaded voices from kokoro"));
}

TEST_F(FolderDownload, APathListedTwiceIsFetchedOnce) {
  publishVoices(1);
  const std::string entry = R"({"type":"file","path":"voices/v0.bin","size":5000})";
  // The queued answer replaces the real listing and names the same file twice. At width 2 both
  // entries could otherwise be transferred at once into the same destination.
  hub_.queueFault(LocalModelHub::treePath(kokoroRepo, "main", "voices"),
                  Fault{.status = 200, .body = "[" + entry + "," + entry + "]", .contentType = "application/json"});
  download(2);
  EXPECT_EQ(fs::file_size(root_ / "voices" / "v0.bin"), 5000u);
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{LocalModelHub::filePath(kokoroRepo, "main", "voices/v0.bin")}));
  EXPECT_TRUE(logged("Found 1 files in voices"));
}

TEST_F(FolderDownload, FilesAlreadyThereAreCountedWithoutARequest) {
  publishVoices(2);
  // The content is far shorter than the published 5000 bytes and is still kept: presence decides
  // here, not size.
  writeFile(root_ / "voices" / "v0.bin", "already here");
  // A limit of 0 must still let the remaining file through.
  download(0);
  EXPECT_EQ(readFile(root_ / "voices" / "v0.bin"), "already here");
  EXPECT_EQ(fileRequests(), (std::vector<std::string>{LocalModelHub::filePath(kokoroRepo, "main", "voices/v1.bin")}));
  EXPECT_FALSE(logged("Downloaded 1/2 voices files"));
}

TEST_F(FolderDownload, AnEmptyFolderCompletesAtOnce) {
  hub_.addFile(kokoroRepo, "main", "voices/.DS_Store", "junk");
  download(4);
  // Zero of zero files counts as complete, so the bar ends at 1.0 and not at an undefined
  // quotient.
  EXPECT_EQ(progress().back(), (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
  EXPECT_TRUE(logged("Found 0 files in voices"));
  EXPECT_TRUE(logged("Downloaded voices from kokoro"));
}

TEST_F(FolderDownload, OneFailingFileFailsTheFolderAndKeepsTheOthers) {
  publishVoices(4);
  hub_.queueFault(LocalModelHub::filePath(kokoroRepo, "main", "voices/v2.bin"), Fault{.status = 404, .body = "gone"});
  try {
    // Width 1 fixes the order: v0 and v1 are stored before v2 fails, and v3 is not started.
    download(1);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
  }
  EXPECT_TRUE(fs::exists(root_ / "voices" / "v0.bin"));
  EXPECT_TRUE(fs::exists(root_ / "voices" / "v1.bin"));
  EXPECT_FALSE(fs::exists(root_ / "voices" / "v3.bin"));
  // A 404 is final, so no retry wait is recorded.
  EXPECT_TRUE(timing_.waits().empty());
}

TEST_F(FolderDownload, AnHtmlPageInsteadOfTheFileIsRetried) {
  publishVoices(1);
  // Status 200 alone does not make the body acceptable. The page is used up by the first attempt,
  // and the second, after a wait of 1 second, gets the real file.
  hub_.queueFault(LocalModelHub::filePath(kokoroRepo, "main", "voices/v0.bin"),
                  Fault{.status = 200, .body = "<!doctype html><p>try later</p>", .contentType = "text/html"});
  download(2);
  EXPECT_EQ(fs::file_size(root_ / "voices" / "v0.bin"), 5000u);
  EXPECT_EQ(timing_.waits(), (std::vector<double>{1.0}));
}

TEST_F(FolderDownload, OfflineModeNamesTheFolder) {
  ModelHub::setOfflineMode(true);
  try {
    download(2);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.operation(), "download(kokoro/voices)");
  }
  EXPECT_TRUE(hub_.requests().empty());
}

class HubRequests : public HubFixture {};

TEST_F(HubRequests, FetchFileRetriesAndFetchWithAuthJudgesNothing) {
  hub_.addFile(kokoroRepo, "main", "lexicon.json", "{\"a\":[\"b\"]}");
  const auto path = LocalModelHub::filePath(kokoroRepo, "main", "lexicon.json");
  hub_.queueFault(path, Fault{.status = 500, .body = "oops"});
  const auto url = ModelRegistry::fileURL(kokoroRepo, "lexicon.json", "main");
  // The 500 answer is met once; the retry after one wait returns the real body.
  EXPECT_EQ(ModelHub::fetchFile(url, "lexicon.json", 4, 1.0), "{\"a\":[\"b\"]}");
  EXPECT_EQ(timing_.waits(), (std::vector<double>{1.0}));

  // fetchWithAuth hands back the 404 response without throwing, so judging the status is left to
  // its caller.
  const auto missing = ModelHub::fetchWithAuth(ModelRegistry::fileURL(kokoroRepo, "none.json", "main"));
  EXPECT_EQ(missing.response.statusCode, 404);

  ModelHub::setOfflineMode(true);
  try {
    ModelHub::fetchFile(url, "lexicon.json", 4, 1.0);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.operation(), "fetchFile(lexicon.json)");
  }
  try {
    ModelHub::fetchWithAuth(url);
    FAIL() << "no error";
  } catch (const DownloadError& e) {
    EXPECT_EQ(e.operation(), "fetchWithAuth(" + url.absoluteString() + ")");
  }
}

TEST_F(HubRequests, FetchedBodiesAreChecked) {
  struct Case {
    const char* name;
    Fault fault;
    std::string reason;
  };
  // Each row trips a different check. The first has a JSON body and fails on its header alone,
  // reported in lower case; the last has a JSON header and fails on its body.
  const Case cases[] = {
      {"html type", Fault{.status = 200, .body = "{}", .contentType = "Text/Html; Charset=UTF-8"},
       "server returned Content-Type: text/html; charset=utf-8"},
      {"empty", Fault{.status = 200, .body = "", .contentType = "application/json"}, "empty file"},
      {"markup", Fault{.status = 200, .body = "<html><body>x</body></html>", .contentType = "application/json"},
       "response body begins with HTML markup"},
  };
  hub_.addFile(kokoroRepo, "main", "a.json", "{}");
  const auto path = LocalModelHub::filePath(kokoroRepo, "main", "a.json");
  const auto url = ModelRegistry::fileURL(kokoroRepo, "a.json", "main");
  for (const auto& c : cases) {
    hub_.queueFault(path, c.fault);
    try {
      // One attempt is allowed. With a second, the valid a.json on the hub would be returned and
      // the rejected body would go unnoticed.
      ModelHub::fetchFile(url, "a.json", 1, 1.0);
      ADD_FAILURE() << c.name;
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.reason(), c.reason) << c.name;
    }
  }
}

// Compares the sizes on disk with the published ones and logs one of two conclusions. When the
// comparison itself is impossible it must not throw, since it runs after a load has already
// failed.
TEST_F(HubRequests, TheDiagnosisTellsTruncatedFromIntact) {
  const std::string repo(Repo(Repo::vad).remotePath());
  const std::string model = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
  publishModel(repo, "main", "", model, std::string(5000, 'w'));
  const fs::path folder = root_ / "silero-vad";
  writeCompiledModel(folder / model, std::string(5000, 'w'));
  ModelHub::diagnoseLoadFailure(Repo::vad, root_, {model});
  EXPECT_TRUE(logged("Load still failing but all 3 required silero-vad files match their published HuggingFace sizes — "
                     "the download is intact and re-downloading cannot fix this. The model likely cannot run on this "
                     "hardware/OS; try a different precision or variant."));
  sink_->clear();
  // A missing file counts as 0 bytes, hence "0/5000" in the message. The log is cleared between
  // steps so an earlier message cannot satisfy a later check.
  fs::remove(folder / model / "weights" / "main.onnx");
  ModelHub::diagnoseLoadFailure(Repo::vad, root_, {model});
  EXPECT_TRUE(logged("Load still failing and 1 silero-vad file(s) are smaller than their published HuggingFace size — "
                     "the cache is truncated; clear it (ModelHub.clearCache) and re-download: " +
                     model + "/weights/main.onnx (0/5000 bytes)"));
  sink_->clear();
  hub_.queueFault(LocalModelHub::treePath(repo, "main"), Fault{.status = 503});
  ModelHub::diagnoseLoadFailure(Repo::vad, root_, {model});
  ASSERT_EQ(loggedMessages().size(), 1u);
  // rfind with position 0 tests for a prefix; the rest of the line depends on the error.
  EXPECT_EQ(loggedMessages()[0].rfind("Load-failure size diagnosis unavailable: ", 0), 0u);
  sink_->clear();
  // Offline there is no listing to compare with, and the diagnosis says nothing at all.
  ModelHub::setOfflineMode(true);
  ModelHub::diagnoseLoadFailure(Repo::vad, root_, {model});
  EXPECT_TRUE(loggedMessages().empty());
}

TEST(TruncatedFiles, ListedSizesAgainstTheDisk) {
  auto temp = platform::PrivateTempFolder::create("dezerezizi-truncated-");
  writeFile(temp.path() / "b.bin", std::string(10, 'b'));
  const std::vector<RemoteFile> listing{{"sub/c.bin", 5000, std::nullopt},
                                        {"sub/b.bin", 20, std::nullopt},
                                        {"sub/zero.bin", 0, std::nullopt},
                                        {"sub/unknown.bin", -1, std::nullopt}};
  // The "sub/" prefix is removed before looking on disk, and the result is sorted, as c.bin was
  // listed first. zero.bin is missing too, but 0 bytes is not less than 0, and a size of -1 is
  // unknown and cannot be compared.
  EXPECT_EQ(ModelHub::findTruncatedFiles(listing, temp.path(), "sub"),
            (std::vector<std::string>{"b.bin (10/20 bytes)", "c.bin (0/5000 bytes)"}));
}
