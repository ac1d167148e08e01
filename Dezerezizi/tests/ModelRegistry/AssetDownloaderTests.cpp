/*
 * Downloads one small JSON resource from a local hub and checks what ends up on disk, in the log
 * and in the hub's request list. A descriptor ties together the remote address, the destination,
 * the skip flag and a transfer mode whose handler stores the result. The tests cover a stored file
 * that is reused or replaced, a 404 answer, and offline mode, where the request list must stay
 * empty.
 */
#include <gtest/gtest.h>

#include "Dezerezizi/ModelRegistry/AssetDownloader.h"
#include "Dezerezizi/ModelRegistry/DownloadError.h"
#include "Dezerezizi/tests/HubFixture.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;
namespace fs = std::filesystem;
using Fault = LocalModelHub::Fault;

// Serves lexicon.json from the hub and opens a session with the hub's own configuration.
// `descriptor` changes the remote name through `file` but keeps the destination, so a request for
// missing.json would still land on lexicon.json.
class AssetDownload : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    hub_.addFile("Zoviva/assets", "main", "lexicon.json", "{\"hello\":[\"h\"]}");
    session_ = std::make_unique<platform::net::HttpSession>(hub_.sessionConfiguration());
  }
  AssetDownloader::Descriptor descriptor(AssetDownloader::TransferMode mode, bool skip = true,
                                         const std::string& file = "lexicon.json") {
    return {"English lexicon", *platform::net::Url::parse(hub_.baseURL() + LocalModelHub::filePath("Zoviva/assets", "main", file)),
            temp_.path() / "deep" / "folder" / "lexicon.json", skip, std::move(mode)};
  }
  AppLogger logger_{"Lexicon"};
  std::unique_ptr<platform::net::HttpSession> session_;
};

TEST_F(AssetDownload, DataAndFileModesStoreThroughTheirHandlers) {
  const auto data = descriptor(AssetDownloader::TransferMode::data(AssetDownloader::writeAtomically));
  EXPECT_EQ(AssetDownloader::fetch(data, *session_, logger_), data.destinationURL);
  EXPECT_EQ(readFile(data.destinationURL), "{\"hello\":[\"h\"]}");
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{"Downloading English lexicon\u2026",
                                                        "Cached English lexicon at " + data.destinationURL.string()}));
  // Clearing the list first lets the empty check below prove that the second fetch was answered
  // from disk.
  hub_.clearRequests();
  EXPECT_EQ(AssetDownloader::fetch(data, *session_, logger_), data.destinationURL);
  EXPECT_TRUE(hub_.requests().empty());

  writeFile(data.destinationURL, "old");
  // With skip off, the existing "old" file must not stop the transfer, and moveIntoPlace has to
  // replace it. The list was cleared before the skipped fetch, so the single request counted below
  // belongs to this one.
  const auto file = descriptor(AssetDownloader::TransferMode::file(AssetDownloader::moveIntoPlace), false);
  AssetDownloader::fetch(file, *session_, logger_);
  EXPECT_EQ(readFile(file.destinationURL), "{\"hello\":[\"h\"]}");
  EXPECT_EQ(hub_.requests().size(), 1u);
}

TEST_F(AssetDownload, UnexpectedAnswersStoreNothing) {
  bool called = false;
  // The handler just records that it ran; on a 404 it must not be reached, or an error page could
  // be stored as the resource.
  const auto missing = descriptor(AssetDownloader::TransferMode::data([&](const std::string&, const fs::path&) {
                                    called = true;
                                  }),
                                  true, "missing.json");
  try {
    AssetDownloader::fetch(missing, *session_, logger_);
    FAIL() << "no error";
  } catch (const AssetDownloader::Error& e) {
    EXPECT_EQ(e.statusCode(), 404);
    EXPECT_STREQ(e.what(), "Unexpected response (status 404) while downloading English lexicon");
  }
  EXPECT_FALSE(called);
  // The destination folder is created before the answer is judged, so it exists even though the
  // download failed.
  EXPECT_TRUE(fs::is_directory(missing.destinationURL.parent_path()));
  EXPECT_FALSE(fs::exists(missing.destinationURL));

  // fetchData returns the body and takes no destination, so the descriptor serves just for its
  // address and an empty mode will do.
  EXPECT_EQ(AssetDownloader::fetchData(descriptor({}).remoteURL, "English lexicon", *session_, logger_),
            "{\"hello\":[\"h\"]}");
  EXPECT_THROW(AssetDownloader::fetchData(missing.remoteURL, "English lexicon", *session_, logger_),
               AssetDownloader::Error);
}

TEST_F(AssetDownload, OfflineModeSendsNoRequestAndKeepsWhatIsOnDisk) {
  // Offline mode is a process-wide switch. The destructor turns it back on every way out of the
  // test, so later tests can reach the hub again.
  struct Offline {
    Offline() { ModelHub::setOfflineMode(true); }
    ~Offline() { ModelHub::setOfflineMode(false); }
  } offline;
  // Returns the error text, or "no error" when nothing was thrown, so a missing refusal shows up
  // as a plain text mismatch.
  const auto blocked = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const DownloadError& e) {
      EXPECT_EQ(e.kind(), DownloadError::Kind::networkDisabled);
      return std::string(e.what());
    }
    return std::string("no error");
  };
  hub_.clearRequests();
  const auto data = descriptor(AssetDownloader::TransferMode::data(AssetDownloader::writeAtomically));
  const auto file = descriptor(AssetDownloader::TransferMode::file(AssetDownloader::moveIntoPlace));
  for (const auto* each : {&data, &file}) {
    EXPECT_EQ(blocked([&] { AssetDownloader::fetch(*each, *session_, logger_); }),
              "Dezerezizi offline mode: download(English lexicon) blocked");
  }
  EXPECT_EQ(blocked([&] { AssetDownloader::fetchData(data.remoteURL, "English lexicon", *session_, logger_); }),
            "Dezerezizi offline mode: fetch(English lexicon) blocked");
  EXPECT_TRUE(hub_.requests().empty());
  // Unlike after the 404, no folder and no log line exist: the refusal comes before anything is
  // prepared.
  EXPECT_FALSE(fs::exists(data.destinationURL.parent_path()));
  EXPECT_TRUE(loggedMessages().empty());

  // A resource already stored needs no network.
  writeFile(data.destinationURL, "stored");
  EXPECT_EQ(AssetDownloader::fetch(data, *session_, logger_), data.destinationURL);
  EXPECT_EQ(readFile(data.destinationURL), "stored");
  // With skip off, a stored copy is not enough and the network is needed. The refusal must leave
  // that copy untouched.
  const auto replace = descriptor(AssetDownloader::TransferMode::data(AssetDownloader::writeAtomically), false);
  EXPECT_NE(blocked([&] { AssetDownloader::fetch(replace, *session_, logger_); }), "no error");
  EXPECT_EQ(readFile(data.destinationURL), "stored");
  EXPECT_TRUE(hub_.requests().empty());
}
