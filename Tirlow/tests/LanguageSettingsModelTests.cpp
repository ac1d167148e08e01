// The language settings model over a store the test drives, and over the
// scripted store end to end.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/Settings/LanguageSettingsModel.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Net/UrlError.h"

namespace tirlow {
namespace {

using State = LanguageSettingsModel::State;

// For checks that nothing happened, where there is no condition to wait for: late work gets 60 ms
// to show itself before the test looks.
void spin() { testing::spin(std::chrono::milliseconds(60)); }
using Failure = LanguageSettingsModel::Failure;

// One file per pack, so the pack's size in the manifest is exactly `bytes`.
ModelItem item(std::string id, std::int64_t bytes) {
  ModelItem made;
  made.id = std::move(id);
  made.version = "1";
  made.files = {{"file.bin", std::string(64, '0'), bytes}};
  return made;
}

// A store whose answers the test sets and whose download streams it feeds.
class DrivenStore final : public ModelDownloading {
 public:
  // The methods below lock it because the model can call the store from another thread: in the
  // overtaken-load test manifest() blocks while the test itself goes on.
  std::mutex mutex;
  std::set<std::string> installed;
  std::map<std::string, std::int64_t> usage;
  ModelManifest manifestValue;
  std::exception_ptr manifestError;
  std::shared_future<void> manifestGate;  // valid: manifest() waits for it
  std::exception_ptr removeError;
  std::vector<std::vector<std::string>> batches;
  // download() appends to `batches` and `channels` under one lock, so batches[i] is the request
  // that channels[i] answers.
  std::vector<std::shared_ptr<platform::Channel<DownloadProgress>>> channels;

  // The gate is copied under the lock but waited for outside it. Waiting with the mutex held would
  // block installedIDs() and install(), and a refresh made during a held load could not finish.
  // Error and value are read after the gate opens, so what counts is what they hold then.
  ModelManifest manifest() override {
    std::shared_future<void> gate;
    {
      std::lock_guard lock(mutex);
      gate = manifestGate;
    }
    if (gate.valid()) gate.wait();
    std::lock_guard lock(mutex);
    if (manifestError) std::rethrow_exception(manifestError);
    return manifestValue;
  }
  std::int64_t bytesToDownload(const std::vector<std::string>&) override { return 0; }
  std::set<std::string> installedIDs() override {
    std::lock_guard lock(mutex);
    return installed;
  }
  // Opens a stream and installs nothing. The run lasts until the test finishes the channel or the
  // model drops it, and a test that wants packs to arrive calls install() itself.
  DownloadStream download(std::vector<std::string> ids) override {
    auto channel = platform::Channel<DownloadProgress>::make();
    std::lock_guard lock(mutex);
    batches.push_back(std::move(ids));
    channels.push_back(channel);
    return DownloadStream(channel);
  }
  // Throws before erasing, so after a failed removal the pack still counts as installed.
  void remove(const std::string& id) override {
    std::lock_guard lock(mutex);
    if (removeError) std::rethrow_exception(removeError);
    installed.erase(id);
    usage.erase(id);
  }
  std::map<std::string, std::int64_t> installedSizes() override {
    std::lock_guard lock(mutex);
    return usage;
  }
  // Puts a pack in place without telling the model, which learns of it when it next asks the
  // store: on a load, a refresh, or the end or cancelling of a download.
  void install(const std::string& id, std::int64_t bytes) {
    std::lock_guard lock(mutex);
    installed.insert(id);
    usage[id] = bytes;
  }
  std::size_t channelCount() {
    std::lock_guard lock(mutex);
    return channels.size();
  }
  std::shared_ptr<platform::Channel<DownloadProgress>> channel(std::size_t index) {
    std::lock_guard lock(mutex);
    return channels.at(index);
  }
};

// Members are destroyed in reverse order, so `model` goes before `languages`, `changes`, `actions`
// and `store`. Keep it below them: it holds a pointer to `actions` and a callback that writes
// `changes`.
class LanguageSettingsModelTest : public ::testing::Test {
 protected:
  std::shared_ptr<DrivenStore> store = std::make_shared<DrivenStore>();
  RecordingActions actions;
  int changes = 0;
  // The order fixes the rows: "en" is rows()[0] and "de" is rows()[1]. The last field names the
  // language's own pack.
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}, {"de", true, "align-de"}};
  std::unique_ptr<LanguageSettingsModel> model;
  std::shared_ptr<platform::log::MemorySink> log = std::make_shared<platform::log::MemorySink>();
  std::vector<std::shared_ptr<platform::log::Sink>> savedSinks;

  void SetUp() override {
    store->manifestValue.version = 1;
    // A full batch for "en" is 600 + 300 + 100 = 1000 bytes, which the expected fractions rest on:
    // the first pack alone is 0.6 of it.
    store->manifestValue.items = {item(tirlow::PackKinds::recogniserID, 600), item("diarizer", 300), item("align-en", 100),
                                  item("align-de", 200)};
    model = std::make_unique<LanguageSettingsModel>(languages, store, &actions, [this] { ++changes; });
    // A clock that stands still: no pace, so no time left, unless a test
    // gives its own.
    model->setClock([] { return TimeLeft::Clock::time_point{}; });
    // The sinks belong to the whole process, so they are saved before being replaced and put back
    // in TearDown; otherwise later tests would log into this one's sink.
    savedSinks = platform::log::sinks();
    platform::log::setSinks({log});
  }
  void TearDown() override { platform::log::setSinks(savedSinks); }

  void load() { testing::await(model->load()); }
  // Keeps one category, so lines logged by other parts cannot upset the exact comparisons.
  std::vector<std::string> logged() {
    std::vector<std::string> lines;
    for (const auto& entry : log->entries()) {
      if (entry.category == "LanguageSettings") lines.push_back(entry.message);
    }
    return lines;
  }
  // Starts the download of `code` and waits until the store has its stream.
  std::shared_ptr<platform::Channel<DownloadProgress>> startDownload(const std::string& code) {
    // Counted before the request, as the new stream takes this index. If no stream opens, the
    // expectation fails and channel(), which uses at(), then throws.
    const auto before = store->channelCount();
    model->download(code);
    EXPECT_TRUE(testing::runUntil([&] { return store->channelCount() > before; }));
    return store->channel(before);
  }
  // Waits until the model holds exactly this report, so that a test may move its clock or read
  // rows afterwards. It looks at "en" alone and returns at once when that is not running. After
  // two seconds it gives up without failing; the caller's own checks have to notice.
  void send(const std::shared_ptr<platform::Channel<DownloadProgress>>& channel, DownloadProgress value) {
    channel->send(value);
    testing::runUntil([&] {
      auto found = model->running().find("en");
      if (found == model->running().end()) return true;
      auto report = found->second.reports.find(value.id);
      return report != found->second.reports.end() && report->second == value;
    }, std::chrono::seconds(2));
  }
};

TEST_F(LanguageSettingsModelTest, ProgressWeighsPacksByTheHostSizes) {
  load();
  // Built by hand and not started: progress() needs just the batch order, the reports and the
  // loaded sizes.
  LanguageSettingsModel::Download download{"x", {tirlow::PackKinds::recogniserID, "diarizer", "align-en"}, {}, std::nullopt};
  struct Case {
    const char* name;
    std::map<std::string, DownloadProgress> reports;
    double expected;
  };
  // Shares are of 1000 bytes. In the case with a later report, the first pack has 5 of 600 but the
  // diarizer has begun, so the first counts in full: 600 / 1000 = 0.6. In the last case a finished
  // third pack implies the two before it, giving 1.
  const std::vector<Case> cases = {
      {"nothing reported", {}, 0},
      {"half the first pack", {{tirlow::PackKinds::recogniserID, {tirlow::PackKinds::recogniserID, 300, 600}}}, 0.3},
      {"a complete report counts the host size, whatever its own total",
       {{tirlow::PackKinds::recogniserID, {tirlow::PackKinds::recogniserID, 10, 10}}}, 0.6},
      {"a later report completes the earlier pack",
       {{tirlow::PackKinds::recogniserID, {tirlow::PackKinds::recogniserID, 5, 600}}, {"diarizer", {"diarizer", 0, 300}}}, 0.6},
      {"received above the host size counts the host size", {{tirlow::PackKinds::recogniserID, {tirlow::PackKinds::recogniserID, 5000, 9000}}}, 0.6},
      {"negative received counts nothing", {{tirlow::PackKinds::recogniserID, {tirlow::PackKinds::recogniserID, -50, 600}}}, 0},
      {"all done", {{"align-en", {"align-en", 100, 100}}}, 1},
  };
  for (const auto& c : cases) {
    download.reports = c.reports;
    EXPECT_NEAR(model->progress(download), c.expected, 1e-12) << c.name;
  }
}

TEST_F(LanguageSettingsModelTest, ABuildShowsItsOwnFractionAndBothPhasesTheirTimeLeft) {
  load();
  // Ten seconds on at every report, read at the report.
  auto tick = std::make_shared<TimeLeft::Clock::time_point>();
  // The clock shares `tick` with the test, so each step forward is seen at the model's next
  // reading.
  model->setClock([tick] { return *tick; });
  auto channel = startDownload("en");
  *tick += std::chrono::seconds(10);
  // The first report just sets the starting point; a pace needs a second one.
  send(channel, {tirlow::PackKinds::recogniserID, 0, 600});
  EXPECT_FALSE(model->rows()[0].state.secondsLeft);
  // 300 of the batch's 1000 bytes in ten seconds: 700 more take 23⅓ s.
  *tick += std::chrono::seconds(10);
  send(channel, {tirlow::PackKinds::recogniserID, 300, 600});
  ASSERT_TRUE(model->rows()[0].state.secondsLeft);
  EXPECT_NEAR(*model->rows()[0].state.secondsLeft, 70.0 / 3, 1e-9);
  EXPECT_FALSE(model->rows()[0].state.building);

  // Its bytes in, the pack is built: the row follows the build, not the
  // bytes, which stand still meanwhile.
  *tick += std::chrono::seconds(10);
  // The fourth field is the build's fraction. 0.0 means building has begun, which differs from
  // leaving the field out, and it starts a new pace with no estimate yet.
  send(channel, {tirlow::PackKinds::recogniserID, 600, 600, 0.0});
  auto state = model->rows()[0].state;
  EXPECT_TRUE(state.building);
  EXPECT_EQ(state.fraction, 0);
  EXPECT_FALSE(state.secondsLeft);
  *tick += std::chrono::seconds(10);
  // A quarter built in ten seconds leaves three quarters, so 30 seconds.
  send(channel, {tirlow::PackKinds::recogniserID, 600, 600, 0.25});
  state = model->rows()[0].state;
  EXPECT_EQ(state.fraction, 0.25);
  ASSERT_TRUE(state.secondsLeft);
  EXPECT_NEAR(*state.secondsLeft, 30, 1e-9);
  EXPECT_EQ(LanguageSettingsModel::building(model->running().at("en")), (std::pair<std::string, double>{tirlow::PackKinds::recogniserID, 0.25}));

  // Built; fetching goes on at a pace of its own.
  *tick += std::chrono::seconds(10);
  // The same bytes without a build fraction end the building phase.
  send(channel, {tirlow::PackKinds::recogniserID, 600, 600});
  *tick += std::chrono::seconds(10);
  send(channel, {"diarizer", 0, 300});
  state = model->rows()[0].state;
  EXPECT_FALSE(state.building);
  EXPECT_NEAR(state.fraction, 0.6, 1e-12);
  EXPECT_FALSE(LanguageSettingsModel::building(model->running().at("en")));
  model->cancel("en");
}

TEST_F(LanguageSettingsModelTest, BeforeTheFirstLoadRowsHaveNoSizesAndProgressIsZero) {
  auto rows = model->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].state, State::available(std::nullopt));
  // Half of the pack is reported, yet without a manifest there are no sizes to weigh it by, so
  // progress is 0.
  LanguageSettingsModel::Download download{"x", {"align-en"}, {{"align-en", {"align-en", 50, 100}}}, std::nullopt};
  EXPECT_EQ(model->progress(download), 0);
  load();
  EXPECT_EQ(model->rows()[1].state, State::available(200));
  EXPECT_FALSE(model->isOffline());
}

// A language whose pack no source serves is not offered: Download would
// only fail with a message that asks to try again.
TEST_F(LanguageSettingsModelTest, ALanguageNoSourceServesCannotBeDownloaded) {
  store->manifestValue.items = {item(tirlow::PackKinds::recogniserID, 600), item("diarizer", 300), item("align-en", 100)};
  EXPECT_TRUE(model->isListed("de"));  // nothing known before the first load
  load();
  EXPECT_TRUE(model->isListed("en"));
  EXPECT_TRUE(model->canDownload("en"));
  EXPECT_FALSE(model->isListed("de"));
  EXPECT_FALSE(model->canDownload("de"));
  // The refusal is silent: no batch reaches the store and no failure notice appears.
  model->download("de");
  spin();
  EXPECT_TRUE(store->batches.empty());
  EXPECT_FALSE(model->failure());
}

TEST_F(LanguageSettingsModelTest, ABatchHoldsOnlyTheMissingBasePacksBeforeTheLanguage) {
  load();
  startDownload("en");
  model->cancel("en");
  // The load below is what makes the model see these packs; without it the second batch would
  // still hold them.
  store->install(tirlow::PackKinds::recogniserID, 1);
  store->install("diarizer", 1);
  load();
  startDownload("de");
  ASSERT_EQ(store->batches.size(), 2u);
  EXPECT_EQ(store->batches[0], (std::vector<std::string>{tirlow::PackKinds::recogniserID, "diarizer", "align-en"}));
  EXPECT_EQ(store->batches[1], (std::vector<std::string>{"align-de"}));
}

TEST_F(LanguageSettingsModelTest, AFinishedDownloadInstallsTellsTheOwnerAndCountsTheSpace) {
  load();
  auto channel = startDownload("en");
  EXPECT_EQ(model->rows()[0].state, State::downloading(0));
  send(channel, {tirlow::PackKinds::recogniserID, 600, 600});
  EXPECT_NEAR(model->rows()[0].state.fraction, 0.6, 1e-12);
  // The installed sizes differ from the download sizes on purpose of the checks: the row must show
  // 110, not 100, and the space is 610 + 320 + 110 = 1040. They are in place before the stream
  // finishes, because its end makes the model read the store again.
  store->install(tirlow::PackKinds::recogniserID, 610);
  store->install("diarizer", 320);
  store->install("align-en", 110);
  channel->finish();
  ASSERT_TRUE(testing::runUntil([&] { return changes == 1; }));
  EXPECT_TRUE(model->running().empty());
  EXPECT_EQ(model->rows()[0].state, State::installed(110));
  EXPECT_EQ(model->spaceUsed(), 1040);
  EXPECT_EQ(actions.actions, (std::vector<std::string>{"download en"}));
}

TEST_F(LanguageSettingsModelTest, RefusedRequestsOnlyRecordTheirAction) {
  load();
  store->install("align-de", 5);
  testing::await(model->refreshInstalled());
  model->download("xx");       // no such language
  model->download("de");       // installed
  testing::await(model->remove("en"));  // not installed
  // From here the host is out of reach. The failed load sets the offline flag but must leave the
  // earlier sizes alone.
  store->manifestError = std::make_exception_ptr(ModelStoreError::offline());
  load();
  ASSERT_TRUE(model->isOffline());
  model->download("en");  // offline
  spin();
  EXPECT_TRUE(model->running().empty());
  EXPECT_TRUE(store->batches.empty());
  EXPECT_EQ(actions.actions, (std::vector<std::string>{"download xx", "download de", "remove en", "download en"}));
  EXPECT_TRUE(logged().empty()) << "an offline manifest is not logged";
  EXPECT_EQ(model->sizes().at("align-de"), 200) << "the sizes of the last good load stay";
}

TEST_F(LanguageSettingsModelTest, DownloadFailuresBecomeTheirNoticeAndOnlyUnexpectedOnesAreLogged) {
  load();
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::optional<Failure> failure;
    bool offline;
    bool logs;
  };
  // An empty `failure` means no notice. The offline case has to stay last: it leaves the model
  // offline, and an offline model refuses the next download.
  const std::vector<Case> cases = {
      {"lack of space", std::make_exception_ptr(ModelStoreError::notEnoughSpace(95, 5)), Failure::notEnoughSpace(95, 5),
       false, false},
      {"checksum", std::make_exception_ptr(ModelStoreError::checksumMismatch("align-en/file.bin")), Failure::failed(),
       false, true},
      {"task cancelled", std::make_exception_ptr(platform::Cancelled()), std::nullopt, false, false},
      {"transfer cancelled", std::make_exception_ptr(platform::net::UrlError(platform::net::urlError::cancelled)),
       std::nullopt, false, false},
      {"host gone", std::make_exception_ptr(ModelStoreError::offline()), std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // One sink serves all cases, so lines from the one before must go first.
    log->clear();
    auto channel = startDownload("en");
    channel->finish(c.error);
    ASSERT_TRUE(testing::runUntil([&] { return model->running().empty(); })) << c.name;
    spin();
    // Also shows that an old notice does not linger: the cancelled case follows the checksum case
    // and expects none.
    EXPECT_EQ(model->failure(), c.failure) << c.name;
    EXPECT_EQ(model->isOffline(), c.offline) << c.name;
    EXPECT_EQ(logged(), c.logs ? std::vector<std::string>{"The download failed: ModelStoreError.checksumMismatch (<private>)"} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(model->rows()[0].state, State::available(100)) << c.name;
  }
  // No run completed, so the owner was not told of a change.
  EXPECT_EQ(changes, 0);
}

TEST_F(LanguageSettingsModelTest, ACancelledRunCannotChangeTheNewOne) {
  load();
  auto first = startDownload("en");
  model->cancel("en");
  EXPECT_TRUE(model->running().empty());
  auto second = startDownload("en");
  const auto id = model->running().at("en").id;
  // A late report on the dropped stream. Had it been taken, the new run would show 600 received
  // instead of 60.
  first->send({tirlow::PackKinds::recogniserID, 600, 600});
  send(second, {tirlow::PackKinds::recogniserID, 60, 600});
  spin();
  ASSERT_TRUE(model->running().contains("en"));
  EXPECT_EQ(model->running().at("en").id, id);
  EXPECT_EQ(model->running().at("en").reports.at(tirlow::PackKinds::recogniserID).received, 60);
  EXPECT_TRUE(first->isEnded()) << "the cancelled stream was dropped";
  EXPECT_EQ(actions.actions, (std::vector<std::string>{"download en", "cancel en", "download en"}));
}

TEST_F(LanguageSettingsModelTest, AModelGoneWhileDownloadingStopsWaitingOnTheStream) {
  load();
  auto channel = startDownload("en");
  send(channel, {tirlow::PackKinds::recogniserID, 60, 600});
  model.reset();
  EXPECT_TRUE(testing::runUntil([&] { return channel->isEnded(); })) << "the worker dropped the stream";
  // Worker threads are detached, so destroying the model does not join them; the test waits for
  // them to end.
  EXPECT_TRUE(platform::detachedThreads::waitUntilNoneRunning(std::chrono::seconds(10)));
}

TEST_F(LanguageSettingsModelTest, CancellingAfterABasePackArrivedKeepsIt) {
  load();
  auto channel = startDownload("en");
  send(channel, {tirlow::PackKinds::recogniserID, 600, 600});
  // In place before the cancel, which makes the model read the installed packs again. That happens
  // later, hence the wait below.
  store->install(tirlow::PackKinds::recogniserID, 600);
  model->cancel("en");
  ASSERT_TRUE(testing::runUntil([&] { return model->installed().contains(tirlow::PackKinds::recogniserID); }));
  EXPECT_EQ(model->spaceUsed(), 600);
  // The language's own pack is still missing, and the row gives that pack's size, without the base
  // packs.
  EXPECT_EQ(model->rows()[0].state, State::available(100));
}

TEST_F(LanguageSettingsModelTest, ALoadOvertakenByARefreshDropsItsResults) {
  load();
  std::promise<void> open;
  store->manifestGate = open.get_future().share();
  store->manifestError = std::make_exception_ptr(std::runtime_error("host answered 500"));
  // This load stays held at the gate while the refresh below starts and ends. When the gate opens,
  // the load fails: its error is still logged, but its results are older than the refresh and are
  // dropped.
  auto pending = model->load();
  spin();
  store->install("align-en", 100);
  testing::await(model->refreshInstalled());
  open.set_value();
  testing::await(pending);
  EXPECT_FALSE(model->isOffline()) << "the stale load's offline flag is dropped";
  EXPECT_TRUE(model->installed().contains("align-en"));
  EXPECT_EQ(logged(), std::vector<std::string>{"The list of models could not be read: <private>"});
}

TEST_F(LanguageSettingsModelTest, TheFirstOfTwoItemsWithOneIdGivesTheSize) {
  store->manifestValue.items.push_back(item("align-en", 999));
  load();
  EXPECT_EQ(model->sizes().at("align-en"), 100);
}

TEST_F(LanguageSettingsModelTest, RemovingEndsTheSameWayWhetherOrNotTheStoreFails) {
  store->install("align-en", 100);
  store->install("align-de", 200);
  load();
  // The row turns to removing as soon as the call returns, before the store's answer is awaited.
  auto removal = model->remove("en");
  EXPECT_EQ(model->rows()[0].state, State::removing());
  EXPECT_FALSE(model->canRemove("en"));
  testing::await(removal);
  EXPECT_EQ(model->rows()[0].state, State::available(100));
  EXPECT_EQ(changes, 1);

  store->removeError = std::make_exception_ptr(std::runtime_error("read-only"));
  testing::await(model->remove("de"));
  EXPECT_EQ(model->failure(), Failure::removeFailed());
  EXPECT_EQ(model->rows()[1].state, State::installed(200));
  EXPECT_TRUE(model->removing().empty());
  // The owner is told after a failed removal too, so the count goes from 1 to 2.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(logged(), std::vector<std::string>{"The removal failed: <private>"});
}

TEST_F(LanguageSettingsModelTest, EqualAssignmentsAreSilent) {
  load();
  int signals = 0;
  // Connected after the first load, whose signals are expected; the second load and the refresh
  // bring equal values.
  QObject::connect(model.get(), &LanguageSettingsModel::changed, [&] { ++signals; });
  load();
  testing::await(model->refreshInstalled());
  EXPECT_EQ(signals, 0);
}

TEST(LanguageSettingsScriptedStore, DownloadsALanguageThroughTheScriptedStore) {
  testing::ScratchFolder folder;
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}};
  FakeModelStore::Fields fields;
  fields.root = folder / "models";
  fields.protectedRoot = folder / "real";
  fields.items = FakeModelStore::makeItems(languages);
  fields.bytesPerSecond = 200'000'000;
  // 2^40 bytes free, so lack of space cannot refuse the download.
  fields.freeSpace = [] { return std::int64_t{1} << 40; };
  fields.tick = std::chrono::milliseconds(5);
  std::filesystem::create_directories(fields.root);
  auto store = std::make_shared<FakeModelStore>(fields);
  int changes = 0;
  // No action recorder is passed: the model has to work with a null one.
  LanguageSettingsModel model(languages, store, nullptr, [&] { ++changes; });
  testing::await(model.load());
  model.download("en");
  ASSERT_TRUE(testing::runUntil([&] { return changes == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(model.rows()[0].state.kind, State::Kind::installed);
  EXPECT_TRUE(model.installed().contains(tirlow::PackKinds::recogniserID));
  EXPECT_TRUE(model.installed().contains("diarizer"));
  EXPECT_GT(model.spaceUsed(), 0);
}

}  // namespace
}  // namespace tirlow
