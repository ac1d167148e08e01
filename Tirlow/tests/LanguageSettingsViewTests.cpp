// The Languages tab over the scripted store, pressed as a person would.
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QAbstractButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/Settings/LanguageSettings.h"
#include "Tirlow/Settings/SettingsView.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Settings/LanguagesUnavailableNotice.h"
#include "Tirlow/Settings/SettingsLook.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/tests/LanguagePackFixture.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

// The scripted store over one folder at two paces: the first download stops
// part of the way and waits to be cancelled, every later one runs through
// at once. Nothing then depends on how fast the machine is.
class HeldThenQuickStore final : public ModelDownloading {
 public:
  // Both inner stores start from the fields of one scripted store and differ only in holdAt.
  // Questions about the manifest, sizes and installed packs go to quick_ alone.
  explicit HeldThenQuickStore(const FakeModelStore& like) : held_(held(like.fields())), quick_(like.fields()) {}
  ModelManifest manifest() override { return quick_.manifest(); }
  std::int64_t bytesToDownload(const std::vector<std::string>& ids) override { return quick_.bytesToDownload(ids); }
  std::set<std::string> installedIDs() override { return quick_.installedIDs(); }
  DownloadStream download(std::vector<std::string> ids) override {
    // The post-increment yields the count before this call, so call 0 goes to held_ and calls 1, 2
    // and so on to quick_. Cancelling does not wind the count back, which is what lets a second
    // press run through.
    return (downloads_++ == 0 ? held_ : quick_).download(std::move(ids));
  }
  void remove(const std::string& id) override { quick_.remove(id); }
  std::map<std::string, std::int64_t> installedSizes() override { return quick_.installedSizes(); }

 private:
  // The fields come in by value, so setting holdAt changes this copy and leaves the settings for
  // quick_ alone. Being static, it can run in the constructor's initialiser list, before the
  // members exist.
  static FakeModelStore::Fields held(FakeModelStore::Fields fields) {
    fields.holdAt = 1;
    return fields;
  }
  FakeModelStore held_;
  FakeModelStore quick_;
  std::atomic<int> downloads_{0};
};

// Each test sets fixture.options first, then calls open(), then finds widgets below the tab by
// object name. Loads and downloads finish later, so tests poll for their results instead of
// reading them straight after a click.
class LanguageSettingsView : public ::testing::Test {
 protected:
  testing::AppModelFixture fixture;
  std::unique_ptr<AppModel> app;
  // Counts calls of the callback handed to the tab. Installing leaves it at 0, and removing the
  // last language brings it to 1.
  int switches = 0;
  // The tab inside the margins of its Settings page.
  std::unique_ptr<QWidget> page;
  // Not owned here: the page deletes the tab as its child, so this pointer is good only until
  // page.reset().
  LanguageSettings* tab = nullptr;

  void TearDown() override {
    // The tab was built on a reference to *app, so the page and its children must go before the
    // model does.
    page.reset();
    app.reset();
  }
  // The hook runs after the model is made and before the tab is built. A test that swaps the store
  // or changes a flag there has the tab see it from the start.
  void open(const std::function<void()>& beforeTheTab = {}) {
    // Expected texts use English names and en_US byte counts, so the locale of the machine must
    // not show through.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app = fixture.make();
    if (beforeTheTab) beforeTheTab();
    page = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(page.get());
    layout->setContentsMargins(20, 16, 20, 16);
    // The callback captures this, which is fine because TearDown deletes the page while the test
    // object still lives.
    tab = new LanguageSettings(*app, [this] { ++switches; }, page.get());
    layout->addWidget(tab);
    page->resize(580, 420);
    page->show();
  }
  template <class T = QWidget>
  T* find(const char* name) {
    // Searches all levels below the tab. The result is null when the name is absent and also when
    // it belongs to a widget of another type than T.
    return tab->findChild<T*>(name);
  }
  QString text(const char* name) {
    auto* label = find<QLabel>(name);
    // A missing label gives a readable mismatch in the comparison instead of a null dereference.
    return label ? label->text() : QStringLiteral("(missing)");
  }
  // Meant for polling: a list that does not exist yet, or has no load under way yet, simply counts
  // as not loaded.
  bool loaded() {
    auto* list = find<LanguageList>("settings-languages");
    return list && list->loading() && list->loading()->isDone();
  }
  void click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    // A failed ASSERT returns from this helper only. The test is marked as failed but carries on
    // after the call.
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  bool appears(const char* name, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    // The name is looked up afresh on each poll, since rows are rebuilt and an earlier pointer may
    // be stale. Existing is enough here; being visible is not checked.
    return testing::runUntil([&] { return find(name) != nullptr; }, timeout);
  }
};

TEST_F(LanguageSettingsView, AnUnreadableListShowsOnlyTheNotice) {
  fixture.options.brokenLanguages = true;
  open();
  EXPECT_EQ(text("languages-unavailable"), LanguagesUnavailableNotice::text());
  // Nothing is awaited before these checks, so the notice has to stand in place of the list as
  // soon as the tab is built.
  for (const char* absent : {"settings-languages", "languages-note", "space-used", "language-en"})
    EXPECT_EQ(find(absent), nullptr) << absent;
  testing::saveScreenshot(page.get(), "export-settings/languages-empty");
}

TEST_F(LanguageSettingsView, DownloadsShowProgressAndInstalledLanguagesCanBeRemoved) {
  open([this] {
    // The cast is needed because fields() belongs to the scripted store and not to the interface
    // the model holds.
    const auto* scripted = dynamic_cast<const FakeModelStore*>(app->modelStore.get());
    ASSERT_NE(scripted, nullptr);
    // The new store has taken its fields by the time the assignment lets go of the old one, so the
    // reference to *scripted is not used too late.
    app->modelStore = std::make_shared<HeldThenQuickStore>(*scripted);
  });
  ASSERT_TRUE(testing::runUntil([&] { return loaded(); }));
  EXPECT_EQ(find<look::Card>("language-rows")->findChildren<look::Divider*>().size(), 1u) << "two rows, one divider";
  EXPECT_EQ(text("size-en"), QString::fromStdString(byteCountText(100'000'000, "en_US")));
  EXPECT_EQ(find("beta-en"), nullptr);
  click("download-en");
  ASSERT_TRUE(appears("progress-en"));
  // The bar can be there before any progress has reached it, so its value is waited for
  // separately. The held download keeps it from finishing and vanishing meanwhile.
  ASSERT_TRUE(testing::runUntil([&] {
    auto* bar = find<QProgressBar>("progress-en");
    return bar && bar->value() > 0;
  }));
  EXPECT_EQ(find<QProgressBar>("progress-en")->accessibleName(), "English");
  EXPECT_EQ(find<QAbstractButton>("cancel-en")->accessibleName(), "Cancel download of English");
  testing::saveScreenshot(page.get(), "export-settings/languages-downloading");
  // The first download waits to be cancelled, so this button cannot disappear under the test on a
  // fast machine.
  click("cancel-en");
  ASSERT_TRUE(appears("download-en"));
  EXPECT_EQ(find("progress-en"), nullptr);
  // The second download goes to quick_ and runs to its end, which turns the row's button into
  // Remove.
  click("download-en");
  ASSERT_TRUE(appears("remove-en"));
  EXPECT_EQ(find<QAbstractButton>("remove-en")->accessibleName(), "Remove English");
  EXPECT_TRUE(text("space-used").startsWith("Space used: "));
  // Compares against the text for zero bytes, so the test proves that something is counted without
  // fixing how much.
  EXPECT_NE(text("space-used"), "Space used: " + QString::fromStdString(byteCountText(0, "en_US")));
  EXPECT_EQ(switches, 0);
  click("remove-en");
  ASSERT_TRUE(appears("download-en"));
  EXPECT_EQ(switches, 1) << "the last language went: New project gives way to Welcome";
  ASSERT_NE(app->actionLog, nullptr);
  auto* log = dynamic_cast<RecordingActions*>(app->actionLog.get());
  // The whole list is compared, order included. The cancelled attempt keeps its own download
  // entry, and a download that completes adds nothing further.
  EXPECT_EQ(log->actions, (std::vector<std::string>{"download en", "cancel en", "download en", "remove en"}));
}

TEST_F(LanguageSettingsView, OfflineRowsNeedInternetAndFailuresGetTheirSentence) {
  fixture.options.freeSpace = 5'000;
  open();
  ASSERT_TRUE(testing::runUntil([&] { return loaded(); }));
  click("download-en");
  ASSERT_TRUE(appears("languages-failure"));
  // The sum is 660,000,000 bytes against 5,000 free, so the download is refused and the sentence
  // names both figures.
  const auto needed = 600'000'000 + 60'000'000;
  EXPECT_EQ(text("languages-failure"), QString("Not enough space: %1 needed, %2 free.")
                                           .arg(QString::fromStdString(byteCountText(needed, "en_US")),
                                                QString::fromStdString(byteCountText(5'000, "en_US"))));
  // Lack of space must not pass for a lost connection, so neither the offline notice nor its
  // button may appear.
  EXPECT_EQ(find("languages-offline"), nullptr);
  EXPECT_EQ(find("languages-try-again"), nullptr);
}

TEST_F(LanguageSettingsView, AnUnreachableHostShowsItsNoticeFirstAndOnlyItHasAButton) {
  fixture.options.offline = true;
  // Space is short here too, yet the notice awaited below is the one about the host.
  fixture.options.freeSpace = 5'000;
  open();
  ASSERT_TRUE(appears("languages-offline"));
  EXPECT_EQ(text("languages-offline"), "Tirlow cannot reach the model host. Installed languages keep working.");
  auto* needs = find<QAbstractButton>("download-en");
  ASSERT_NE(needs, nullptr);
  EXPECT_EQ(needs->text(), "Needs internet");
  EXPECT_FALSE(needs->isEnabled());
  // A disabled button must start nothing. An absence cannot be polled for, so the events get 50 ms
  // to run before the progress bar is looked for.
  QTest::mouseClick(needs, Qt::LeftButton);
  testing::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(find("progress-en"), nullptr);
  // The fixture is still offline, so the retry fails again and the notice has to be there
  // afterwards.
  click("languages-try-again");
  testing::spin(std::chrono::milliseconds(100));
  EXPECT_NE(find("languages-offline"), nullptr) << "still unreachable";
  testing::saveScreenshot(page.get(), "export-settings/languages-offline");
}

// A copy with no download source set up: no connection would help, so
// nothing speaks of the internet or offers to try again.
TEST_F(LanguageSettingsView, WithoutADownloadSourceNothingPromisesAConnection) {
  fixture.options.offline = true;
  // The model is offline as well, which shows that the missing source wins: its own notice appears
  // and the offline one does not.
  open([&] { app->modelSourceConfigured = false; });
  ASSERT_TRUE(appears("languages-no-source"));
  EXPECT_EQ(text("languages-no-source"),
            "This copy of Tirlow has no download source for speech models set up, so languages can\u2019t be "
            "downloaded. Installed languages keep working.");
  EXPECT_EQ(find("languages-offline"), nullptr);
  EXPECT_EQ(find("languages-try-again"), nullptr);
  auto* download = find<QAbstractButton>("download-en");
  ASSERT_NE(download, nullptr);
  // The button is disabled as in the offline case but keeps its plain label, because "Needs
  // internet" would promise that a connection helps.
  EXPECT_EQ(download->text(), "Download");
  EXPECT_FALSE(download->isEnabled());
  testing::saveScreenshot(page.get(), "export-settings/languages-no-source");
}

// A host that answers until the test takes it away, and whose downloads fail their digest check.
class FlakyStore final : public ModelDownloading {
 public:
  // Atomic, so the test can flip it whichever thread manifest() runs on.
  std::atomic<bool> offline{false};
  ModelManifest manifest() override {
    if (offline) throw ModelStoreError::offline();
    ModelManifest list;
    list.items = FakeModelStore::makeItems({{"en", false, "align-en"}, {"fr", true, "align-fr"}});
    return list;
  }
  std::int64_t bytesToDownload(const std::vector<std::string>&) override { return 0; }
  std::set<std::string> installedIDs() override { return {}; }
  DownloadStream download(std::vector<std::string>) override {
    auto channel = platform::Channel<DownloadProgress>::make();
    // The channel is finished with the error before the stream is handed out, so the reader meets
    // the failure without a single progress report.
    channel->finish(std::make_exception_ptr(ModelStoreError::checksumMismatch("align-en/model.bin")));
    return DownloadStream(channel);
  }
  void remove(const std::string&) override {}
  std::map<std::string, std::int64_t> installedSizes() override { return {}; }
};

TEST(LanguageSettingsViewNotices, OfflineAndAFailureShowBothTheOfflineOneFirst) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto store = std::make_shared<FlakyStore>();
  // Declared before the page, so it is destroyed after the page and the list that refers to it.
  LanguageSettingsModel model({{"en", false, "align-en"}, {"fr", true, "align-fr"}}, store, nullptr, [] {});
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  layout->setContentsMargins(20, 16, 20, 16);
  auto* list = new LanguageList(model, &page);
  layout->addWidget(list);
  page.resize(580, 420);
  page.show();
  ASSERT_TRUE(testing::runUntil([&] { return list->loading() && list->loading()->isDone(); }));
  // The cast gives null both for a missing widget and for one of another class, so this checks the
  // mark's type as well as its name.
  EXPECT_NE(qobject_cast<BetaTag*>(list->findChild<QWidget*>("beta-fr")), nullptr) << "the welcome window's mark";
  QTest::mouseClick(list->findChild<QAbstractButton*>("download-en"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return list->findChild<QLabel*>("languages-failure") != nullptr; }));
  EXPECT_EQ(list->findChild<QLabel*>("languages-failure")->text(),
            "Something went wrong with the download. Press Download to try again.");
  // Set only once the first load and the failed download are over. The next load then adds the
  // offline notice to a failure already on show.
  store->offline = true;
  list->hide();
  list->show();  // coming on screen again loads again
  // The rebuilt notices are shown by a queued call of their layout, and a
  // hidden widget takes no place in it: wait for both to be on screen.
  QLabel* offline = nullptr;
  // Both pointers are refilled on every poll because the load rebuilds the notices; the last
  // values are the ones measured below.
  QLabel* failure = nullptr;
  ASSERT_TRUE(testing::runUntil([&] {
    offline = list->findChild<QLabel*>("languages-offline");
    failure = list->findChild<QLabel*>("languages-failure");
    return offline && failure && offline->isVisible() && failure->isVisible();
  }));
  testing::settleLayouts();
  // Both positions are mapped to the list so that they compare, and the smaller y is the higher
  // notice. They mean something only after the layouts have settled.
  EXPECT_LT(offline->mapTo(list, QPoint()).y(), failure->mapTo(list, QPoint()).y());
  EXPECT_EQ(list->findChildren<QAbstractButton*>("languages-try-again").size(), 1);
  testing::saveScreenshot(&page, "export-settings/languages-offline-failure");
}

// A store whose download reports the recognition pack half built and then
// waits for the test.
class BuildingStore final : public ModelDownloading {
 public:
  // Public so that the test can send reports itself. Every download() returns a stream on this
  // same channel, so the store serves one download per test.
  std::shared_ptr<platform::Channel<DownloadProgress>> channel = platform::Channel<DownloadProgress>::make();
  ModelManifest manifest() override {
    ModelManifest list;
    list.items = FakeModelStore::makeItems({{"en", false, "align-en"}, {"fr", true, "align-fr"}});
    return list;
  }
  std::int64_t bytesToDownload(const std::vector<std::string>&) override { return 0; }
  std::set<std::string> installedIDs() override { return {}; }
  DownloadStream download(std::vector<std::string>) override { return DownloadStream(channel); }
  void remove(const std::string&) override {}
  std::map<std::string, std::int64_t> installedSizes() override { return {}; }
};

TEST(LanguageSettingsViewBuilds, ABuildingPackShowsBuildingAndItsTimeLeftBesideItsBar) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  auto store = std::make_shared<BuildingStore>();
  LanguageSettingsModel model({{"en", false, "align-en"}, {"fr", true, "align-fr"}}, store, nullptr, [] {});
  // A clock that stands still until the test moves it, so the estimate does not depend on real
  // time. The lambda shares ownership of the value.
  auto tick = std::make_shared<TimeLeft::Clock::time_point>();
  model.setClock([tick] { return *tick; });
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  layout->setContentsMargins(20, 16, 20, 16);
  auto* list = new LanguageList(model, &page);
  layout->addWidget(list);
  page.resize(580, 420);
  page.show();
  ASSERT_TRUE(testing::runUntil([&] { return list->loading() && list->loading()->isDone(); }));
  QTest::mouseClick(list->findChild<QAbstractButton*>("download-en"), Qt::LeftButton);
  // Both byte figures in the reports equal this total, so the fraction at the end is all that
  // differs between them: 0.1, then 0.3.
  const auto total = model.sizes().at(tirlow::PackKinds::recogniserID);
  // Thirty seconds apart, the view reading the time left at the second.
  store->channel->send({tirlow::PackKinds::recogniserID, total, total, 0.1});
  // The first report must be taken in before the clock moves on. Otherwise both could be read at
  // the same instant, with no time between them to work out a rate.
  ASSERT_TRUE(testing::runUntil([&] { return model.running().contains("en") && model.running().at("en").reports.size() == 1; }));
  *tick += std::chrono::seconds(30);
  // The 105 s worked out below are 1.75 minutes, which the note gives as about 2.
  store->channel->send({tirlow::PackKinds::recogniserID, total, total, 0.3});
  ASSERT_TRUE(testing::runUntil([&] {
    auto* note = list->findChild<QLabel*>("note-en");
    return note && note->isVisible() && note->text().startsWith("Building, about");
  })) << (list->findChild<QLabel*>("note-en") ? list->findChild<QLabel*>("note-en")->text().toStdString() : "no note");
  // 0.2 in 30 s: the remaining 0.7 take 105 s.
  EXPECT_EQ(list->findChild<QLabel*>("note-en")->text(), "Building, about 2 min left");
  // The percentage follows the build fraction of 0.3; by bytes alone the row would already stand
  // at 100%.
  EXPECT_EQ(list->findChild<QLabel*>("percent-en")->text(), "30%");
  testing::saveScreenshot(&page, "export-settings/languages-building");
  // Nothing finishes the channel, so the download is cancelled before the page and the model are
  // destroyed.
  QTest::mouseClick(list->findChild<QAbstractButton*>("cancel-en"), Qt::LeftButton);
}

// The real store against the local HTTPS host: a download that installs and
// one whose digest does not match.
class LanguageSettingsViewRealStore : public testing::LanguagePackFixture {};

TEST_F(LanguageSettingsViewRealStore, InstallsFromTheHostAndReportsADigestMismatch) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  ModelManifest manifest;
  manifest.version = 1;
  auto packItem = [&](const std::string& id, const std::string& content, bool spoil) {
    ModelItem made;
    made.id = id;
    made.version = "1";
    made.licence = "MIT";
    made.credit = id;
    auto file = serve(id + "/model.bin", content);
    // The digest is replaced after the file is served, so the host sends intact content that fails
    // to match the manifest. The 64 characters are the length of a SHA-256 in hex.
    if (spoil) file.sha256 = std::string(64, 'a');
    made.files = {file};
    return made;
  };
  // Only align-de is spoiled, so English installs completely and German fails on its own pack.
  manifest.items = {packItem(tirlow::PackKinds::recogniserID, testing::bytesOf(3000, 1), false),
                    packItem("diarizer", testing::bytesOf(2000, 2), false),
                    packItem("align-en", testing::bytesOf(1000, 3), false),
                    packItem("align-de", testing::bytesOf(1500, 4), true)};
  publish(manifest);
  auto store = std::make_shared<ModelStoreDownloads>(
      std::make_shared<ModelStore>(baseURL, layout, session, [] { return std::int64_t{1} << 40; }));
  int changes = 0;
  LanguageSettingsModel model({{"en", false, "align-en"}, {"de", false, "align-de"}}, store, nullptr, [&] { ++changes; });
  QWidget page;
  auto* layoutBox = new QVBoxLayout(&page);
  auto* list = new LanguageList(model, &page);
  layoutBox->addWidget(list);
  page.show();
  ASSERT_TRUE(testing::runUntil([&] { return list->loading() && list->loading()->isDone(); }));
  ASSERT_NE(list->findChild<QLabel*>("size-en"), nullptr);
  QTest::mouseClick(list->findChild<QAbstractButton*>("download-en"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return list->findChild<QAbstractButton*>("remove-en") != nullptr; }));
  // English brings in the recogniser as well as align-en, yet the whole download counts as one
  // change.
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(model.installed().contains(tirlow::PackKinds::recogniserID));
  EXPECT_TRUE(std::filesystem::is_directory(pack("align-en")));
  QTest::mouseClick(list->findChild<QAbstractButton*>("download-de"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return list->findChild<QLabel*>("languages-failure") != nullptr; }));
  EXPECT_EQ(list->findChild<QLabel*>("languages-failure")->text(),
            "Something went wrong with the download. Press Download to try again.");
  EXPECT_FALSE(model.installed().contains("align-de"));
  // Still 1: a download that fails must not report a change.
  EXPECT_EQ(changes, 1);
}

// The shipped languages where only English has a pack: ten reasons of two
// lines each at the window's fixed size. Each row is as tall as what it
// holds, no text runs into the next row or under a divider, and the rows
// that do not fit scroll into view.
TEST(LanguageSettingsWindowRows, RowsHoldTheirTwoLineReasonsWithoutOverlap) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  testing::AppModelFixture fixture;
  fixture.languages = AppLanguage::all();
  ASSERT_GE(fixture.languages.size(), 10u) << "the shipped list";
  auto app = fixture.make();
  FakeModelStore::Fields fields;
  fields.root = fixture.folder / "models";
  // The shift is done in 64 bits because 1 << 40 would overflow an int. It gives 1,099,511,627,776
  // bytes, so space plays no part in this test.
  fields.freeSpace = [] { return std::int64_t{1} << 40; };
  // English alone gets an item, which leaves all the other languages with a reason in place of a
  // download.
  fields.items = FakeModelStore::makeItems({{"en", false, "align-en"}});
  app->modelStore = std::make_shared<FakeModelStore>(std::move(fields));
  SettingsView view(*app, [] {});
  view.show();
  // Opened on General, then the Languages tab, as a person would.
  auto* tabs = view.findChild<QTabBar*>();
  ASSERT_NE(tabs, nullptr);
  // Tabs are not widgets of their own, so the click goes to the bar at the middle of the second
  // tab's rectangle.
  QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
  ASSERT_EQ(view.currentIndex(), 1);
  auto* tab = view.widget(1);
  // The last language stands for the whole list in the wait below. It must not be English, which
  // has no reason label to wait for.
  const std::string last = fixture.languages.back().code;
  // The rebuilt rows are shown by a queued call of their layout.
  ASSERT_TRUE(testing::runUntil([&] {
    auto* reason = tab->findChild<QLabel*>(QString::fromStdString("no-pack-" + last));
    return reason && reason->isVisible();
  }));
  testing::settleLayouts();
  auto* card = tab->findChild<look::Card*>("language-rows");
  ASSERT_NE(card, nullptr);
  std::vector<QRect> rows;
  for (const auto& language : fixture.languages) {
    const auto code = language.code;
    auto* row = card->findChild<QWidget*>(QString::fromStdString("language-" + code));
    ASSERT_NE(row, nullptr) << code;
    // Rows, labels and dividers are all mapped to the card, so their rectangles can be compared
    // directly.
    const QRect box(row->mapTo(card, QPoint()), row->size());
    for (auto* label : row->findChildren<QLabel*>()) {
      // isHidden() tells only of labels hidden on purpose. Those merely scrolled out of sight are
      // still measured.
      if (label->isHidden()) continue;
      const QRect shown(label->mapTo(card, QPoint()), label->size());
      EXPECT_TRUE(box.contains(shown)) << code << ": \"" << label->text().toStdString() << "\" at " << shown.top()
                                       << "-" << shown.bottom() << " leaves its row at " << box.top() << "-"
                                       << box.bottom();
      // Every line of a wrapped text has room.
      if (label->wordWrap()) {
        // heightForWidth() is the height the wrapped text needs at its present width; a lower
        // label would cut off its last line.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << code << ": " << label->text().toStdString();
      }
    }
    // Checks both directions at once: every language except English has a reason, and English has
    // none.
    EXPECT_EQ(card->findChild<QLabel*>(QString::fromStdString("no-pack-" + code)) != nullptr, code != "en") << code;
    rows.push_back(box);
  }
  // QRect::bottom() is the last row of pixels inside, so a row at 0 with height 40 ends at 39 and
  // the next may start at 40. One shared pixel fails, and so does a row out of list order.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].bottom(), rows[i].top()) << "row " << i;
  for (auto* divider : card->findChildren<look::Divider*>()) {
    const int y = divider->mapTo(card, QPoint()).y();
    for (const auto& row : rows) {
      EXPECT_FALSE(y >= row.top() && y <= row.bottom()) << "a divider crosses a row at " << y;
    }
  }
  const auto* reason = tab->findChild<QLabel*>("no-pack-de");
  ASSERT_NE(reason, nullptr);
  // One line is about 1 font height and two are about 2, so 1.5 tells them apart with room for
  // small differences.
  EXPECT_GT(reason->height(), 1.5 * QFontMetrics(reason->font()).height()) << "the reason wraps onto a second line";
  // What does not fit the window is reached by scrolling, not squeezed.
  auto* space = tab->findChild<QLabel*>("space-used");
  ASSERT_NE(space, nullptr);
  // The point at card->height() lies just below the card, so the label has to start lower than the
  // card's end.
  EXPECT_GT(space->mapTo(tab, QPoint()).y(), card->mapTo(tab, QPoint(0, card->height())).y())
      << "the notes stay under the rows";
  auto* scroll = tab->findChild<QScrollArea*>("languages-scroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
  testing::saveScreenshot(&view, "export-settings/languages-reasons");
  // The row's position is read only after the scroll has settled, and in viewport coordinates, so
  // contains() means that the whole row is on screen.
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  testing::settleLayouts();
  auto* lastRow = tab->findChild<QWidget*>(QString::fromStdString("language-" + last));
  ASSERT_NE(lastRow, nullptr);
  EXPECT_TRUE(scroll->viewport()->rect().contains(QRect(lastRow->mapTo(scroll->viewport(), QPoint()), lastRow->size())))
      << "the last row scrolls fully into view";
  testing::saveScreenshot(&view, "export-settings/languages-reasons-scrolled");
}

TEST(LanguageSettingsNames, UnknownCodesShowThemselves) {
  // The name is given in the default locale's language, hence "German" for "de".
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(languageName("de"), "German");
  EXPECT_EQ(languageName("zz"), "zz");
}

}  // namespace
}  // namespace tirlow
