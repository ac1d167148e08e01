#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QStyleOptionButton>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/NewProject/WelcomeView.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Settings/LanguagesUnavailableNotice.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/tests/LanguagePackFixture.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;

// The welcome window over an app model whose store is the real one, talking
// to the local HTTPS host, with the models folder of that store.
class WelcomeWindow : public testing::LanguagePackFixture {
 protected:
  WelcomeWindow() {
    asr = ModelItem{tirlow::PackKinds::recogniserID, "1", {serve("asr/model.bin", testing::bytesOf(4000, 1))}, "MIT", "a"};
    diarizer = ModelItem{"diarizer", "1", {serve("diarizer/seg.bin", testing::bytesOf(3000, 2))}, "MIT", "d"};
    en = ModelItem{"align-en", "1", {serve("en/a.bin", testing::bytesOf(2500, 3))}, "MIT", "e"};
    de = ModelItem{"align-de", "1", {serve("de/a.bin", testing::bytesOf(5000, 5))}, "MIT", "g"};
    publish(ModelManifest{1, {asr, diarizer, en, de}});
    app.options.modelsFolder = layout.root;
    app.options.macLanguage = "de";
    app.languages = {{"en", false, "align-en"}, {"de", true, "align-de"}, {"xq", false, "align-xq"}};
    sink = std::make_shared<platform::log::MemorySink>();
    saved = platform::log::sinks();
    platform::log::setSinks({sink});
  }
  ~WelcomeWindow() override {
    view.reset();
    platform::log::setSinks(saved);
  }

  void makeView() {
    model = app.make();
    store = std::make_shared<ModelStore>(baseURL, layout, session, [this] { return free; });
    model->modelStore = std::make_shared<ModelStoreDownloads>(store);
    model->freeSpace = [this] { return free; };
    view = std::make_unique<WelcomeView>(
        *model,
        WindowActions{[this](const QString& id, const std::optional<std::string>&) { opened.push_back(id); },
                      [this](const QString& id) { dismissed.push_back(id); }});
    view->resize(640, 580);
    view->show();
  }
  bool ready() {
    return testing::runUntil([&] { return view->model().phase() == WelcomeModel::Phase::ready; });
  }
  void installEngine() {
    for (const auto& id : {tirlow::PackKinds::recogniserID, "diarizer"}) {
      fs::create_directories(pack(id));
      Layout::writeMarker(pack(id), Layout::Marker{"1"});
    }
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    return view->findChild<W*>(name);
  }
  QString text(const QString& name) {
    auto* label = find<QLabel>(name);
    return label && label->isVisible() ? label->text() : QString();
  }
  QAbstractButton* button(const QString& name) { return find<QAbstractButton>(name); }
  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : sink->entries())
      if (entry.category == "Welcome") lines.push_back(entry.message);
    return lines;
  }
  std::shared_ptr<std::atomic<bool>> holdRoute(const std::string& path, std::string body) {
    auto released = std::make_shared<std::atomic<bool>>(false);
    server.route(path, [released, body](const httplib::Request&, httplib::Response& response) {
      for (int i = 0; i < 500 && !*released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      response.set_content(body, "application/octet-stream");
    });
    return released;
  }

  testing::AppModelFixture app;
  ModelItem asr, diarizer, en, de;
  std::shared_ptr<ModelStore> store;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<WelcomeView> view;
  std::int64_t free = std::int64_t{1} << 40;
  std::vector<QString> opened, dismissed;
  std::shared_ptr<platform::log::MemorySink> sink;
  std::vector<std::shared_ptr<platform::log::Sink>> saved;
};

TEST_F(WelcomeWindow, LoadingThenReadyWithTheMacLanguageTicked) {
  auto released = holdRoute("/base/manifest.json", platform::json::dump(platform::json::encode(ModelManifest{1, {asr, diarizer, en, de}})));
  makeView();
  EXPECT_TRUE(find<QCheckBox>("language-en")->isChecked());
  EXPECT_TRUE(find<QCheckBox>("language-de")->isChecked());
  EXPECT_FALSE(find<QCheckBox>("language-xq")->isChecked());
  EXPECT_FALSE(button("download-button")->isEnabled());
  EXPECT_EQ(text("free-space"), "");
  EXPECT_NE(find<QWidget>("beta-de"), nullptr);
  EXPECT_EQ(find<QWidget>("beta-en"), nullptr);
  EXPECT_EQ(find<QCheckBox>("language-xq")->text(), "xq");  // no name in the locale
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-loading"));
  *released = true;
  ASSERT_TRUE(ready());
  auto bytes = [](std::int64_t n) { return QString::fromStdString(byteCountText(n, appDisplayLocale())); };
  EXPECT_EQ(text("size-en"), bytes(2500));
  EXPECT_EQ(text("size-engine"), bytes(7000));
  EXPECT_EQ(text("size-xq"), "");  // not in the manifest
  EXPECT_FALSE(find<QCheckBox>("language-xq")->isEnabled());
  EXPECT_TRUE(button("download-button")->isEnabled());
  EXPECT_EQ(button("download-button")->text(), "Download " + bytes(14'500));
  EXPECT_TRUE(text("free-space").endsWith(" free on this computer"));
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-ready"));
  // Ticking a language changes the label at once.
  QTest::mouseClick(find<QCheckBox>("language-de"), Qt::LeftButton);
  EXPECT_FALSE(find<QCheckBox>("language-de")->isChecked());
  EXPECT_EQ(button("download-button")->text(), "Download " + bytes(9'500));
}

TEST_F(WelcomeWindow, TheSpaceWarningDisablesDownload) {
  free = 15'949;  // 14 500 bytes need 15 950
  makeView();
  ASSERT_TRUE(ready());
  EXPECT_EQ(text("space-needed"), "Not enough space: 16 KB needed, 16 KB free.");
  EXPECT_FALSE(button("download-button")->isEnabled());
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-space-warning"));
  free = 15'950;
  QTest::mouseClick(find<QCheckBox>("language-de"), Qt::LeftButton);
  QTest::mouseClick(find<QCheckBox>("language-de"), Qt::LeftButton);
  EXPECT_TRUE(button("download-button")->isEnabled());
  EXPECT_FALSE(text("free-space").isEmpty());
}

TEST_F(WelcomeWindow, OfflineNeedsInternetAndReturnDoesNothing) {
  server.route("/base/manifest.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(100, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  });
  makeView();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(testing::runUntil([&] { return !text("offline-line").isEmpty(); }));
  EXPECT_EQ(button("download-button")->text(), "Needs internet");
  EXPECT_FALSE(button("download-button")->isEnabled());
  QTest::keyClick(view.get(), Qt::Key_Return);
  EXPECT_EQ(view->model().phase(), WelcomeModel::Phase::ready);
  EXPECT_TRUE(button("try-again-button")->isVisible());
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-offline"));
  EXPECT_TRUE(logLines().empty());
  // Try again once the host answers.
  publish(ModelManifest{1, {asr, diarizer, en, de}});
  QTest::mouseClick(button("try-again-button"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return text("offline-line").isEmpty() && button("download-button")->isEnabled(); }));
}

TEST_F(WelcomeWindow, AnUnreadableListOffersTryAgain) {
  server.route("/base/manifest.json", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  makeView();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(testing::runUntil([&] { return !text("failed-line").isEmpty(); }));
  EXPECT_EQ(text("failed-line"), "Tirlow could not read the list of speech models. Check your connection and try again.");
  EXPECT_TRUE(button("try-again-button")->isVisible());
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-list-unreadable"));
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"The download failed: UrlError -1011: The server gave an answer that cannot be used. (<private>)"});
}

// A build without a pack host: the window says so instead of blaming the connection, and offers no retry.
TEST_F(WelcomeWindow, WithoutADownloadSourceTheWindowSaysSo) {
  server.route("/base/manifest.json", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  model = app.make();
  model->modelSourceConfigured = false;
  store = std::make_shared<ModelStore>(baseURL, layout, session, [this] { return free; });
  model->modelStore = std::make_shared<ModelStoreDownloads>(store);
  view = std::make_unique<WelcomeView>(*model, WindowActions{[](const QString&, const std::optional<std::string>&) {},
                                                             [](const QString&) {}});
  view->resize(640, 580);
  view->show();
  ASSERT_TRUE(ready());
  ASSERT_TRUE(testing::runUntil([&] { return !text("no-source-line").isEmpty(); }));
  EXPECT_EQ(text("no-source-line"), QString::fromUtf8("This copy of Tirlow has no download source for speech models "
                                                      "set up, so they can\u2019t be downloaded."));
  EXPECT_TRUE(text("failed-line").isEmpty());
  EXPECT_FALSE(button("try-again-button")->isVisible());
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-no-download-source"));
}

TEST_F(WelcomeWindow, DownloadingShowsProgressAndEscapeCancels) {
  auto released = holdRoute("/base/diarizer/seg.bin", testing::bytesOf(3000, 2));
  makeView();
  ASSERT_TRUE(ready());
  QTest::keyClick(view.get(), Qt::Key_Return);  // the default button
  ASSERT_EQ(view->model().phase(), WelcomeModel::Phase::downloading);
  EXPECT_TRUE(button("cancel-button")->isVisible());
  EXPECT_FALSE(button("download-button")->isVisible());
  EXPECT_FALSE(find<QCheckBox>("language-de")->isEnabled());
  ASSERT_TRUE(testing::runUntil([&] { return view->model().progress().contains("diarizer"); }));
  EXPECT_NE(find<QWidget>("progress-engine"), nullptr);
  EXPECT_TRUE(text("download-summary").endsWith(" of " + QString::fromStdString(byteCountText(14'500, appDisplayLocale()))));
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-downloading"));
  QTest::keyClick(view.get(), Qt::Key_Escape);
  EXPECT_EQ(view->model().phase(), WelcomeModel::Phase::ready);
  EXPECT_TRUE(button("download-button")->isVisible());
  *released = true;
  EXPECT_TRUE(opened.empty());
}

// Until the host answers no byte moves: the footer says what the wait is,
// beside the bytes, and the count takes over once they come.
TEST_F(WelcomeWindow, AFetchWaitingForItsHostSaysItIsConnecting) {
  auto hold = holdRoute("/base/asr/model.bin", testing::bytesOf(4000, 1));
  makeView();
  ASSERT_TRUE(ready());
  button("download-button")->click();
  ASSERT_TRUE(testing::runUntil([&] { return text("download-summary").startsWith(QString::fromUtf8("Connecting\u2026")); }))
      << text("download-summary").toStdString();
  EXPECT_TRUE(text("download-summary").contains(" of ")) << text("download-summary").toStdString();
  EXPECT_EQ(view->model().activity(), DownloadProgress::Activity::connecting);
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-connecting"));
  *hold = true;
  ASSERT_TRUE(testing::runUntil([&] { return view->model().phase() == WelcomeModel::Phase::ready; }));
  EXPECT_TRUE(layout.installedVersion(tirlow::PackKinds::recogniserID).has_value());
  EXPECT_FALSE(view->model().activity());
}

TEST_F(WelcomeWindow, TwoPacksDownloadedThroughTheStoreHandOverToNewProject) {
  installEngine();
  makeView();
  ASSERT_TRUE(ready());
  EXPECT_EQ(text("size-engine"), "Installed");
  EXPECT_EQ(view->model().packsToDownload(), (std::vector<std::string>{"align-en", "align-de"}));
  QTest::mouseClick(button("download-button"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !opened.empty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(opened, std::vector<QString>{"new-project"});
  EXPECT_EQ(dismissed, std::vector<QString>{"welcome"});
  EXPECT_EQ(text("size-en"), "Installed");
  EXPECT_EQ(text("size-de"), "Installed");
  EXPECT_TRUE(model->installedModelIDs().contains("align-de"));
  testing::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(WelcomeWindow, ADigestMismatchShowsItsLineAndIsLogged) {
  installEngine();
  server.serveBytes("/base/en/a.bin", testing::bytesOf(2500, 77));
  makeView();
  ASSERT_TRUE(ready());
  QTest::mouseClick(button("download-button"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !text("failed-line").isEmpty(); }, std::chrono::seconds(20)));
  EXPECT_EQ(text("failed-line"), "Something went wrong with the download. Press Download to try again.");
  EXPECT_FALSE(button("try-again-button")->isVisible());
  EXPECT_TRUE(button("download-button")->isEnabled());
  EXPECT_EQ(logLines(), std::vector<std::string>{"The download failed: ModelStoreError.checksumMismatch (<private>)"});
  EXPECT_TRUE(opened.empty());
}

TEST_F(WelcomeWindow, NoLanguagesShowsTheNotice) {
  app.options.brokenLanguages = true;
  makeView();
  auto* notice = view->findChild<LanguagesUnavailableNotice*>();
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(find<QWidget>("language-box"), nullptr);
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-no-languages"));
}

// The language box takes the window's height before any empty space does:
// the shipped list (ten languages with a reason of two lines) fills the
// window down to the foot and scrolls the rest; a short list shows whole.
TEST_F(WelcomeWindow, TheLanguageBoxUsesTheWindowsHeightBeforeEmptySpace) {
  ModelItem fr{"align-fr", "1", {serve("fr/a.bin", testing::bytesOf(2500, 7))}, "MIT", "f"};
  publish(ModelManifest{1, {asr, diarizer, en, fr}});
  struct Case {
    const char* name;
    std::vector<AppLanguage> languages;
    bool scrolls;
  };
  const std::vector<Case> cases = {{"shipped", AppLanguage::all(), true},
                                   {"two", {{"en", false, "align-en"}, {"fr", false, "align-fr"}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.languages.empty());
    app.languages = c.languages;
    makeView();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(testing::runUntil([&] { return find<QLabel>("free-space") && find<QLabel>("free-space")->isVisible(); }));
    testing::settleLayouts();
    auto* box = find<QScrollArea>("language-box");
    ASSERT_NE(box, nullptr);
    const int rowsHeight = box->widget()->layout()->totalHeightForWidth(box->viewport()->width());
    const bool hidesRows = box->viewport()->height() < rowsHeight;
    EXPECT_EQ(hidesRows, c.scrolls) << box->viewport()->height() << " of " << rowsHeight;
    EXPECT_EQ(box->verticalScrollBar()->isVisible(), c.scrolls);
    // While rows are hidden, nothing but the engine row and the spacing above the foot lies below the box.
    auto* engine = find<QWidget>("size-engine");
    ASSERT_NE(engine, nullptr);
    const int engineBottom = engine->mapTo(view.get(), QPoint(0, engine->height())).y();
    auto* action = button("download-button");
    const int footTop = action->mapTo(view.get(), QPoint()).y();
    if (hidesRows) {
      EXPECT_LE(footTop - engineBottom, 18 + 12) << "empty space under a box that hides rows";
    }
    EXPECT_GT(footTop, engineBottom) << "the foot stays under the box";
    EXPECT_TRUE(testing::saveScreenshot(view.get(), std::string("new-project/welcome-box-") + c.name));
    view.reset();
  }
}

// Under a dark desktop palette that gives its disabled group the active
// colours, the languages that cannot be ticked are drawn fainter than those
// that can, box and name.
TEST_F(WelcomeWindow, LanguagesThatCannotBeTickedLookDisabledInTheDark) {
  app.languages = AppLanguage::all();
  ModelItem fr{"align-fr", "1", {serve("fr/a.bin", testing::bytesOf(2500, 7))}, "MIT", "f"};
  publish(ModelManifest{1, {asr, diarizer, en, fr}});
  QPalette dark;
  for (auto [role, colour] : {std::pair{QPalette::Window, QColor(36, 36, 38)}, std::pair{QPalette::WindowText, QColor(238, 238, 238)},
                              std::pair{QPalette::Base, QColor(28, 28, 30)}, std::pair{QPalette::Text, QColor(238, 238, 238)},
                              std::pair{QPalette::Button, QColor(52, 52, 54)}, std::pair{QPalette::ButtonText, QColor(238, 238, 238)}})
    dark.setColor(role, colour);
  const QPalette before = QApplication::palette();
  QApplication::setPalette(dark);
  makeView();
  ASSERT_TRUE(ready());
  testing::settleLayouts();
  auto contrast = [&](QCheckBox* box, bool inside) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage image = box->grab().toImage();
    const int window = QColor(image.pixel(image.width() - 1, 0)).lightness();
    if (inside) return std::abs(QColor(image.pixel(indicator.center())).lightness() - window);
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = indicator.right() + 2; x < image.width(); ++x)
        most = std::max(most, std::abs(QColor(image.pixel(x, y)).lightness() - window));
    return most;
  };
  auto* can = find<QCheckBox>("language-fr");
  auto* cannot = find<QCheckBox>("language-es");
  ASSERT_TRUE(can && cannot);
  ASSERT_TRUE(can->isEnabled());
  ASSERT_FALSE(cannot->isEnabled());
  EXPECT_LE(contrast(cannot, false), 0.6 * contrast(can, false)) << "the name";
  EXPECT_NE(contrast(cannot, true), contrast(can, true)) << "the box";
  view->grab().save(QString::fromStdString((testing::screenshotFolder() / "new-project/welcome-desktop-dark.png").string()));
  view.reset();
  QApplication::setPalette(before);
}

TEST_F(WelcomeWindow, OpenedWithEverythingInstalledItStaysOpen) {
  installEngine();
  fs::create_directories(pack("align-en"));
  Layout::writeMarker(pack("align-en"), Layout::Marker{"1"});
  makeView();
  model->languagePacksChanged();
  ASSERT_TRUE(ready());
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(find<QCheckBox>("language-en")->isChecked());
  EXPECT_FALSE(find<QCheckBox>("language-en")->isEnabled());
}

}  // namespace
}  // namespace tirlow

namespace tirlow {
namespace {

// The welcome window over a store that builds the recognition pack from its
// maker's files on the local hub with a converter script of the test's.
class WelcomeBuildWindow : public WelcomeWindow {
 protected:
  WelcomeBuildWindow() : bin(platform::PrivateTempFolder::create("tirlow-welcome-bin-")) {
    recipe.id = tirlow::PackKinds::recogniserID;
    recipe.version = "built-1";
    recipe.licence = "CC-BY-4.0";
    recipe.credit = "a maker's recogniser";
    recipe.outPath = "model";
    const std::string commit(40, 'e');
    const auto weights = testing::bytesOf(6000, 9);
    server.serveBytes("/hub/maker/asr/resolve/" + commit + "/model.safetensors", weights);
    recipe.hub = HubSource{"maker/asr", commit, {{"model.safetensors", testing::sha256Text(weights), 6000}}};
    recipe.converter = "convert-asr";
    recipe.builtBytes = 100;
    released = bin.path() / "released";
    // Reports its first step, then waits (bounded) for the test to let it end.
    const auto script = bin.path() / "convert-asr";
    testing::writeFile(script, "#!/bin/sh\nset -e\necho 'stage reading the checkpoint'\necho 'progress 0.4'\n"
                               "i=0\nwhile [ ! -e '" + released.string() + "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                               "cp \"$2/model.safetensors\" \"$4/model.bin\"\necho 'progress 1'\n");
    ::chmod(script.c_str(), 0755);
  }

  void makeBuildingView(bool converterInstalled) {
    model = app.make();
    ModelStore::Builds builds;
    builds.recipes = {recipe};
    builds.hubURL = *platform::net::Url::parse("https://packs.test/hub");
    const auto folder = bin.path();
    builds.findConverter = [folder, converterInstalled](std::string_view name) -> std::optional<std::vector<std::string>> {
      if (!converterInstalled) return std::nullopt;
      return std::vector<std::string>{(folder / std::string(name)).string()};
    };
    builds.findBundle = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; };
    store = std::make_shared<ModelStore>(baseURL, layout, session, [this] { return free; }, builds);
    model->modelStore = std::make_shared<ModelStoreDownloads>(store);
    model->freeSpace = [this] { return free; };
    view = std::make_unique<WelcomeView>(*model, WindowActions{[this](const QString& id, const std::optional<std::string>&) {
                                                                 opened.push_back(id);
                                                               },
                                                               [](const QString&) {}});
    // Each reading of the clock is five seconds on: the pace is known from
    // the second report, whatever the real timing.
    auto tick = std::make_shared<TimeLeft::Clock::time_point>();
    view->model().setClock([tick] { return *tick += std::chrono::seconds(5); });
    view->resize(640, 580);
    view->show();
  }

  platform::PrivateTempFolder bin;
  fs::path released;
  PackRecipe recipe;
};

TEST_F(WelcomeBuildWindow, ABuildShowsItsProgressAndTimeLeftAndCancelLeavesNothing) {
  makeBuildingView(true);
  ASSERT_TRUE(ready());
  EXPECT_EQ(view->model().sizes().at(tirlow::PackKinds::recogniserID), 6000);
  button("download-button")->click();
  // Its bytes are in, then the converter reports its first step.
  ASSERT_TRUE(testing::runUntil([&] {
    auto built = view->model().building();
    return built && built->second > 0;
  }, std::chrono::seconds(20)));
  EXPECT_EQ(view->model().building()->first, tirlow::PackKinds::recogniserID);
  EXPECT_EQ(view->model().state(WelcomeModel::enginePacks()).kind, WelcomeModel::PackState::Kind::building);
  ASSERT_NE(find<QLabel>("building-engine"), nullptr);
  EXPECT_EQ(find<QLabel>("percent-engine")->text(), QLocale().toString(40) + QString::fromUtf8("\u00a0%"));
  EXPECT_TRUE(text("download-summary").startsWith("Building the speech recognition pack on this computer"))
      << text("download-summary").toStdString();
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-building"));

  // Cancel ends the converter; the pack is not there, half or whole.
  button("cancel-button")->click();
  EXPECT_EQ(view->model().phase(), WelcomeModel::Phase::ready);
  ASSERT_TRUE(testing::runUntil([&] { return store->runningDownloads() == 0; }, std::chrono::seconds(20)));
  EXPECT_FALSE(layout.installedVersion(tirlow::PackKinds::recogniserID));
  EXPECT_FALSE(fs::exists(pack(tirlow::PackKinds::recogniserID)));

  // The retry fetches nothing again and builds the pack.
  testing::writeFile(released, "");
  server.clearRequests();
  button("download-button")->click();
  ASSERT_TRUE(testing::runUntil([&] { return view->model().phase() == WelcomeModel::Phase::ready; }, std::chrono::seconds(20)));
  EXPECT_EQ(layout.installedVersion(tirlow::PackKinds::recogniserID), "built-1");
  EXPECT_TRUE(server.requestsFor("/hub/maker/asr/resolve/" + std::string(40, 'e') + "/model.safetensors").empty());
}

TEST_F(WelcomeBuildWindow, TheTimeLeftOfTheFetchIsShownBesideItsBytes) {
  auto hold = holdRoute("/base/de/a.bin", testing::bytesOf(5000, 5));
  // The English file waits for the recognition pack's build to end, so its
  // fetch is paced after the build, as on a machine where the build is slow.
  auto afterBuild = std::make_shared<std::atomic<bool>>(false);
  server.route("/base/en/a.bin", [afterBuild](const httplib::Request&, httplib::Response& response) {
    for (int i = 0; i < 2000 && !*afterBuild; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    response.set_content(testing::bytesOf(2500, 3), "application/octet-stream");
  });
  makeBuildingView(true);
  testing::writeFile(released, "");
  ASSERT_TRUE(ready());
  button("download-button")->click();
  ASSERT_TRUE(testing::runUntil([&] { return layout.installedVersion(tirlow::PackKinds::recogniserID).has_value(); },
                                std::chrono::seconds(20)));
  *afterBuild = true;
  // Held on the last pack's file: the recognition pack is built, and the
  // fetch has moved on since.
  ASSERT_TRUE(testing::runUntil([&] { return view->model().progress().contains("align-de"); }, std::chrono::seconds(20)));
  ASSERT_TRUE(testing::runUntil([&] { return view->model().secondsLeft().has_value(); }, std::chrono::seconds(20)));
  EXPECT_TRUE(text("download-summary").contains(QString::fromUtf8(" \u00b7 About "))) << text("download-summary").toStdString();
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-fetching-time-left"));
  *hold = true;
}

TEST_F(WelcomeBuildWindow, AConnectionLostMidwayLeavesNoPackAndTheRetryGoesOnFromThere) {
  const std::string path = "/hub/maker/asr/resolve/" + std::string(40, 'e') + "/model.safetensors";
  const auto body = std::make_shared<const std::string>(testing::bytesOf(6000, 9));
  // The first run's answers break off after 625 bytes each, as a failing
  // line does: it tries four times, then ends with 2,500 bytes fetched.
  auto cuts = std::make_shared<std::atomic<int>>(4);
  server.route(path, [body, cuts](const httplib::Request& request, httplib::Response& response) {
    std::size_t from = 0;
    if (request.has_header("Range")) {
      from = std::stoul(request.get_header_value("Range").substr(6));
      response.status = 206;
      response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body->size() - 1) +
                                               "/" + std::to_string(body->size()));
    }
    const bool cut = cuts->fetch_sub(1) > 0;
    response.set_content_provider(body->size() - from, "application/octet-stream",
                                  [body, from, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    if (cut && offset >= 625) return false;
                                    const auto end = cut ? std::size_t{625} : body->size() - from;
                                    return sink.write(body->data() + from + offset, end - offset);
                                  });
  });
  makeBuildingView(true);
  store->setRetries({4, std::chrono::milliseconds(10), std::chrono::seconds(30)});
  testing::writeFile(released, "");
  ASSERT_TRUE(ready());
  button("download-button")->click();
  ASSERT_TRUE(testing::runUntil([&] { return view->model().phase() == WelcomeModel::Phase::ready; }, std::chrono::seconds(20)));
  EXPECT_FALSE(fs::exists(pack(tirlow::PackKinds::recogniserID)));
  EXPECT_FALSE(layout.installedVersion(tirlow::PackKinds::recogniserID));
  // The window says what happened and offers the download again, for what
  // is left of it.
  EXPECT_TRUE(!text("offline-line").isEmpty() || !text("failed-line").isEmpty());
  ASSERT_TRUE(testing::runUntil([&] { return view->model().remaining().at(tirlow::PackKinds::recogniserID) == 3500; }));
  // The rows say what is left to fetch, as the button does: its figure is
  // the sum of theirs.
  // The rows follow the model on the GUI thread: asked until they agree.
  auto bytes = [](std::int64_t n) { return QString::fromStdString(byteCountText(n, appDisplayLocale())); };
  std::string shownTexts;
  const bool agree = testing::runUntil([&] {
    const auto& left = view->model().remaining();
    std::int64_t shown = left.at(tirlow::PackKinds::recogniserID) + left.at("diarizer");
    bool same = text("size-engine") == bytes(shown);
    shownTexts = "engine " + text("size-engine").toStdString();
    for (const auto& [code, pack] : {std::pair{"en", "align-en"}, std::pair{"de", "align-de"}}) {
      if (!find<QCheckBox>(QString("language-") + code)->isChecked()) continue;
      same = same && text(QString("size-") + code) == bytes(left.at(pack));
      shownTexts += std::string(", ") + code + " " + text(QString("size-") + code).toStdString();
      shown += left.at(pack);
    }
    shownTexts += ", button " + button("download-button")->text().toStdString();
    return same && button("download-button")->text() == "Download " + bytes(shown);
  });
  EXPECT_TRUE(agree) << shownTexts;
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-connection-lost"));

  view->model().load();  // back online
  ASSERT_TRUE(testing::runUntil([&] { return button("download-button")->isEnabled(); }));
  button("download-button")->click();
  ASSERT_TRUE(testing::runUntil([&] { return view->model().phase() == WelcomeModel::Phase::ready; }, std::chrono::seconds(20)));
  EXPECT_EQ(layout.installedVersion(tirlow::PackKinds::recogniserID), "built-1");
  const auto requests = server.requestsFor(path);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests.back().headers.get("Range"), "bytes=2500-");
}

TEST_F(WelcomeBuildWindow, APackThatCannotBeHadIsNamedAndDownloadWaits) {
  makeBuildingView(false);
  ASSERT_TRUE(ready());
  ASSERT_TRUE(testing::runUntil([&] { return !text("pack-unavailable-line").isEmpty(); }));
  EXPECT_EQ(text("pack-unavailable-line"),
            QString::fromUtf8("Real speech needs the speech recognition pack, and it can\u2019t be installed here: the "
                              "program that builds it from its maker\u2019s files is not installed with this copy of "
                              "Tirlow."));
  EXPECT_FALSE(button("download-button")->isEnabled());
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-pack-unavailable"));
}

TEST_F(WelcomeBuildWindow, AHubThatRefusesThePackSaysSoAndLeavesNothing) {
  server.route("/hub/maker/asr/resolve/" + std::string(40, 'e') + "/model.safetensors",
               [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
  makeBuildingView(true);
  ASSERT_TRUE(ready());
  button("download-button")->click();
  ASSERT_TRUE(testing::runUntil([&] { return view->model().phase() == WelcomeModel::Phase::ready; }, std::chrono::seconds(20)));
  EXPECT_EQ(view->model().unavailable().at(tirlow::PackKinds::recogniserID), PackUnavailable::notServed);
  EXPECT_EQ(text("pack-unavailable-line"),
            QString::fromUtf8("Real speech needs the speech recognition pack, and it can\u2019t be installed here: the "
                              "model hub does not serve its maker\u2019s files to this computer."));
  // It may be served later: Download stays a retry.
  EXPECT_TRUE(button("download-button")->isEnabled());
  EXPECT_FALSE(fs::exists(pack(tirlow::PackKinds::recogniserID)));
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/welcome-pack-not-served"));
}

}  // namespace
}  // namespace tirlow
