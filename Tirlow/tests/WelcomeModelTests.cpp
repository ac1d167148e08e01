/*
 * Tests the model behind the welcome screen, which works out which packs to fetch, whether there
 * is room for them, and how a batch ends. The fixture publishes a small manifest on a test server,
 * joins a real pack store to the model, and holds what the tests steer or watch: free space,
 * finish callbacks and log entries. A typical test makes a model, awaits its load, starts a batch,
 * waits for the ready phase and then checks the flags and states left behind. Server replies are
 * swapped between steps to cause failures. The fixture shares its name with the class under test,
 * which is therefore reached through the alias Model.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/NewProject/WelcomeModel.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/tests/LanguagePackFixture.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;
using State = tirlow::WelcomeModel::PackState;
using Model = tirlow::WelcomeModel;

// The real pack store against the local HTTPS host: the engine packs and
// two languages, 95 bytes to fetch in all for the engine and English.
class WelcomeModel : public testing::LanguagePackFixture {
 protected:
  // The sizes carry the sums used below: 40 + 30 = 70 for the engine, 15 + 10 = 25 for English in
  // two files, and 50 for German.
  WelcomeModel() {
    asr = ModelItem{tirlow::PackKinds::recogniserID, "1", {serve("asr/model.bin", testing::bytesOf(40, 1))}, "MIT", "a"};
    diarizer = ModelItem{"diarizer", "1", {serve("diarizer/seg.bin", testing::bytesOf(30, 2))}, "MIT", "d"};
    en = ModelItem{"align-en", "1", {serve("en/a.bin", testing::bytesOf(15, 3)), serve("en/b.bin", testing::bytesOf(10, 4))}, "MIT", "e"};
    de = ModelItem{"align-de", "1", {serve("de/a.bin", testing::bytesOf(50, 5))}, "MIT", "g"};
    publish(ModelManifest{1, {asr, diarizer, en, de}});
    // The store asks for the free space through a callback, as the model does, so a test can
    // change `free` between two steps and both see the new figure when they next ask.
    store = std::make_shared<ModelStore>(baseURL, layout, session, [this] { return free; });
    sink = std::make_shared<platform::log::MemorySink>();
    // The sinks are shared by the whole process, so the earlier ones are kept and put back by the
    // destructor.
    saved = platform::log::sinks();
    platform::log::setSinks({sink});
  }
  ~WelcomeModel() override { platform::log::setSinks(saved); }

  std::unique_ptr<Model> make(std::optional<std::string> mac = std::nullopt) {
    return std::make_unique<Model>(languages, std::make_shared<ModelStoreDownloads>(store),
                                          [this] { return free; }, mac, [this] { ++finished; });
  }
  void load(Model& model) { testing::await(model.load()); }
  // Ready is also the phase before a batch, so call this only after startDownload(). It is reached
  // on success, failure and lost connection alike; the caller has to check which. False means 20
  // seconds went by.
  bool downloadEnds(Model& model) {
    return testing::runUntil([&] { return model.phase() == Model::Phase::ready; }, std::chrono::seconds(20));
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : sink->entries())
      if (entry.category == "Welcome") lines.push_back(entry.message);
    return lines;
  }

  // French names a pack that the manifest does not list, which gives the tests a language that
  // cannot be fetched.
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}, {"de", true, "align-de"}, {"fr", false, "align-fr"}};
  ModelItem asr, diarizer, en, de;
  std::shared_ptr<ModelStore> store;
  // Ample room, 2^40 bytes; tests lower it to reach the space checks.
  std::int64_t free = std::int64_t{1} << 40;
  int finished = 0;
  std::shared_ptr<platform::log::MemorySink> sink;
  std::vector<std::shared_ptr<platform::log::Sink>> saved;
};

TEST_F(WelcomeModel, InitialChoiceAndLoading) {
  // Only the part before the region or encoding counts, and the "C" locale names no language.
  EXPECT_EQ(Model::languageCode("de_CH.UTF-8"), "de");
  EXPECT_EQ(Model::languageCode("pt-BR"), "pt");
  EXPECT_EQ(Model::languageCode("C"), std::nullopt);
  EXPECT_EQ(Model::macLanguage({"fr_FR", "en_GB"}), "fr");
  EXPECT_EQ(Model::macLanguage({}), std::nullopt);
  // A system language that is not on offer adds nothing, leaving English alone.
  EXPECT_EQ(make("sv")->checked(), (std::set<std::string>{"en"}));

  auto model = make("de");
  EXPECT_EQ(model->checked(), (std::set<std::string>{"en", "de"}));
  EXPECT_FALSE(model->canStart());
  // Before the list is read nothing is known to be unavailable, so even French can be toggled;
  // after the load it cannot.
  for (const auto& language : languages) EXPECT_TRUE(model->canToggle(language.code));
  load(*model);
  EXPECT_EQ(model->phase(), Model::Phase::ready);
  EXPECT_EQ(model->sizes().at("align-en"), 25);
  EXPECT_EQ(model->remaining().at(tirlow::PackKinds::recogniserID), 40);
  EXPECT_EQ(model->state(Model::enginePacks()), State::available(70));
  EXPECT_EQ(model->state({"align-fr"}), State::available(std::nullopt));  // not in the manifest
  EXPECT_FALSE(model->canToggle("fr"));
  // Engine packs come first, then the chosen languages in list order.
  EXPECT_EQ(model->packsToDownload(), (std::vector<std::string>{tirlow::PackKinds::recogniserID, "diarizer", "align-en", "align-de"}));
  EXPECT_TRUE(model->canStart());
  // An empty set of packs has nothing left to fetch and so counts as installed.
  EXPECT_EQ(model->state({}), State::installed());
}

TEST_F(WelcomeModel, FreeSpaceRuleAndChoice) {
  auto model = make();
  // Set before the load, which reads the free space: one byte short of the 105 needed.
  free = 104;
  load(*model);
  EXPECT_EQ(model->bytesStillToDownload(), 95);
  // A tenth is added and the result rounded up: 95 becomes 104.5, then 105.
  EXPECT_EQ(Model::neededOnDisk(95), 105);
  EXPECT_EQ(Model::neededOnDisk(100), 110);
  EXPECT_EQ(Model::neededOnDisk(0), 0);
  EXPECT_FALSE(model->canStart());
  free = 105;
  // Toggling twice leaves the choice as it was, so only the fresh reading of 105 can turn
  // canStart() true. Exactly enough is enough.
  model->toggle("de");  // reads the free space again
  model->toggle("de");
  EXPECT_EQ(model->freeBytes(), 105);
  EXPECT_TRUE(model->canStart());
  // Nothing chosen and no language installed: no choice.
  model->toggle("en");
  EXPECT_FALSE(model->hasChoice());
  EXPECT_FALSE(model->canStart());
}

TEST_F(WelcomeModel, DuplicatePacksCountOnce) {
  languages.push_back({"en-GB", false, "align-en"});
  auto model = make();
  load(*model);
  // Two languages now share align-en. Its 25 bytes are counted once, giving 95 rather than 120.
  model->toggle("en-GB");
  EXPECT_EQ(model->packsToDownload(), (std::vector<std::string>{tirlow::PackKinds::recogniserID, "diarizer", "align-en"}));
  EXPECT_EQ(model->bytesStillToDownload(), 95);
}

TEST_F(WelcomeModel, DownloadsABatchThroughTheStoreAndFinishesOnce) {
  auto model = make();
  load(*model);
  model->startDownload();
  // The phase changes within startDownload() itself, which is what lets downloadEnds() wait for
  // ready without seeing the old one.
  EXPECT_EQ(model->phase(), Model::Phase::downloading);
  EXPECT_EQ(model->batchTotal(), 95);
  EXPECT_FALSE(model->canToggle("de"));
  auto during = model->downloadedBytes();
  ASSERT_TRUE(during);
  // The server may be at any point of the batch here, so only the bounds can be checked.
  EXPECT_GE(during->first, 0);
  EXPECT_LE(during->first, 95);
  ASSERT_TRUE(downloadEnds(*model));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(model->installed(), (std::set<std::string>{tirlow::PackKinds::recogniserID, "diarizer", "align-en"}));
  // An installed language stays checked and can no longer be switched off.
  EXPECT_TRUE(model->isChecked("en"));
  EXPECT_FALSE(model->canToggle("en"));
  EXPECT_EQ(model->state({"align-en"}), State::installed());
  EXPECT_EQ(model->downloadedBytes(), std::nullopt);
  EXPECT_EQ(model->remaining().at("align-en"), 0);
  // Gives a second finish callback time to arrive before the count is checked again.
  testing::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(finished, 1);
  // With a language installed and nothing chosen, only what is left of the engine would be fetched.
  EXPECT_TRUE(model->packsToDownload().empty());
  EXPECT_FALSE(model->canStart());
}

TEST_F(WelcomeModel, ADigestMismatchIsLoggedAndFailsTheBatch) {
  // The same ten-byte length with other content, so the size fits and only the digest gives it
  // away.
  server.serveBytes("/base/en/b.bin", testing::bytesOf(10, 99));
  auto model = make();
  load(*model);
  model->startDownload();
  ASSERT_TRUE(downloadEnds(*model));
  EXPECT_TRUE(model->failed());
  EXPECT_FALSE(model->isOffline());
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(logLines(), std::vector<std::string>{"The download failed: ModelStoreError.checksumMismatch (<private>)"});
  // The engine packs came in before the failure and stay.
  EXPECT_TRUE(testing::runUntil([&] { return model->installed().contains("diarizer"); }));
  // The state offers all 25 bytes again, although only one of the pack's two files was wrong.
  EXPECT_EQ(model->state({"align-en"}), State::available(25));
  // A failed batch after the list was read is not retried on activation,
  // and does not block a new start.
  EXPECT_TRUE(model->canStart());
  server.serveBytes("/base/en/b.bin", testing::bytesOf(10, 4));
  model->startDownload();
  // Checked before the new batch ends: starting clears the old failure at once.
  EXPECT_FALSE(model->failed());
  ASSERT_TRUE(downloadEnds(*model));
  EXPECT_EQ(finished, 1);
}

TEST_F(WelcomeModel, ARefusedHostAndABrokenManifestFailTheLoad) {
  // The manifest request is sent on to another host name, which the store refuses to follow.
  server.redirect("/base/manifest.json", server.url("/manifest.json", "elsewhere.test"));
  auto model = make();
  load(*model);
  EXPECT_EQ(model->phase(), Model::Phase::ready);
  EXPECT_TRUE(model->failed());
  EXPECT_TRUE(model->sizes().empty());
  EXPECT_FALSE(model->canStart());
  // The reason in the clear; the host, in the sentence, private.
  EXPECT_EQ(logLines(), std::vector<std::string>{"The download failed: ModelStoreError.hostNotAllowed (<private>)"});
  // The list was never read: becoming active loads again.
  publish(ModelManifest{1, {asr, diarizer, en, de}});
  testing::await(model->reloadIfNeeded());
  EXPECT_FALSE(model->failed());
  EXPECT_EQ(model->sizes().size(), 4u);
  testing::await(model->reloadIfNeeded());  // nothing to retry now
  // Still the one line from the first load, so neither reload logged a failure.
  EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(WelcomeModel, ALostConnectionIsOfflineWithoutALogLine) {
  auto model = make();
  load(*model);
  // The download asks for the list afresh, and the connection breaks off.
  // (A model file that breaks off is tried again and then told as cut
  // short: the host did answer.)
  server.route("/base/manifest.json", [](const httplib::Request&, httplib::Response& response) {
    // Promises 40 bytes, then the provider returns false at its first call, which breaks the
    // connection in mid-reply.
    response.set_content_provider(40, "application/json",
                                  [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  model->startDownload();
  ASSERT_TRUE(downloadEnds(*model));
  EXPECT_TRUE(model->isOffline());
  EXPECT_FALSE(model->failed());
  // Unlike a digest failure, being offline blocks a new start until a reload has succeeded, even
  // though the list was read earlier.
  EXPECT_FALSE(model->canStart());
  EXPECT_TRUE(logLines().empty());
  publish(ModelManifest{1, {asr, diarizer, en, de}});
  testing::await(model->reloadIfNeeded());
  EXPECT_FALSE(model->isOffline());
  EXPECT_TRUE(model->canStart());
}

TEST_F(WelcomeModel, NotEnoughSpaceAtTheStoreTakesItsFigure) {
  auto model = make();
  load(*model);
  ASSERT_TRUE(model->canStart());
  free = 50;  // the store measures again before it fetches
  model->startDownload();
  ASSERT_TRUE(downloadEnds(*model));
  // Too little space is neither a failure nor a log line. The model takes over the measured 50,
  // and canStart() turns false because 105 are needed.
  EXPECT_FALSE(model->failed());
  EXPECT_EQ(model->freeBytes(), 50);
  EXPECT_FALSE(model->canStart());
  EXPECT_TRUE(logLines().empty());
}

TEST_F(WelcomeModel, CancelStopsTheBatchAndLaterReportsChangeNothing) {
  // Shared with the server's handler, which holds its own reference and may still be running when
  // the test body ends.
  auto released = std::make_shared<std::atomic<bool>>(false);
  server.route("/base/diarizer/seg.bin", [released, body = testing::bytesOf(30, 2)](const httplib::Request&,
                                                                                   httplib::Response& response) {
    // Holds the second pack back until released, but for at most 500 * 10 ms = 5 s, so a test that
    // stops early does not leave the handler waiting for good.
    for (int i = 0; i < 500 && !*released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    response.set_content(body, "application/octet-stream");
  });
  auto model = make();
  load(*model);
  model->startDownload();
  // The first pack finished: the report for the second makes it so.
  ASSERT_TRUE(testing::runUntil([&] { return model->progress().contains("diarizer"); }));
  EXPECT_EQ(model->state({tirlow::PackKinds::recogniserID}), State::installed());
  EXPECT_EQ(model->state({"diarizer"}).kind, State::Kind::downloading);
  // Taken before the cancel, so that a higher count later proves the disk was read again because
  // of it.
  const int readsBefore = model->diskReads();
  model->cancel();
  // The cancel takes effect at once, while the server is still holding its reply.
  EXPECT_EQ(model->phase(), Model::Phase::ready);
  EXPECT_TRUE(model->progress().empty());
  *released = true;
  EXPECT_TRUE(testing::runUntil([&] { return model->diskReads() > readsBefore && model->installed().contains(tirlow::PackKinds::recogniserID); }));
  // Leaves time for late reports from the cancelled batch, which must not alter the phase, the
  // flags or the log.
  testing::spin(std::chrono::milliseconds(100));
  EXPECT_EQ(model->phase(), Model::Phase::ready);
  EXPECT_FALSE(model->failed());
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(model->state({"diarizer"}), State::available(30));
  // While downloading, load and toggle do nothing.
  model->startDownload();
  // If toggle() or load() did any work during the batch, the 7 set below would show up in
  // freeBytes().
  const auto freeBefore = model->freeBytes();
  free = 7;
  model->toggle("de");
  testing::await(model->load());
  EXPECT_EQ(model->freeBytes(), freeBefore);
  EXPECT_FALSE(model->checked().contains("de") && !model->checked().contains("en"));
  model->cancel();
}

TEST_F(WelcomeModel, PartlyDownloadedLanguagesAreChosenOnce) {
  // Half of the German pack is on disk from an earlier try.
  testing::writeFile(pack("align-de") / "de/a.bin.part", testing::bytesOf(20, 5));
  auto model = make();
  load(*model);
  // Only the upper bound is checked: part of the 50 bytes must count as already there.
  EXPECT_LT(model->remaining().at("align-de"), 50);
  // No system language was passed to make(), so the partial file alone is what selects German.
  EXPECT_TRUE(model->checked().contains("de"));
  model->toggle("de");
  // The second load finds the same partial file but must respect that the user has switched German
  // off.
  load(*model);
  EXPECT_FALSE(model->checked().contains("de"));
}

}  // namespace
}  // namespace tirlow
