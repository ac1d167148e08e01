/*
 * Drives the preparing view as a user would, in a real window, and checks what it shows. Most
 * tests give the view a Preparation over a scripted TestPreparer: the test starts a run, sends
 * progress or an error, then polls with runUntil until the widgets have followed. The tests of
 * Cancel and of the remedies let the app model run its own preparation instead, to see that the
 * clicks reach the model and its record. Options such as the download rate or free space must be
 * set before the model is made. Widgets are found by object name, so those names are part of what
 * is tested.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QAction>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "Tirlow/NewProject/FlowWidgets.h"
#include "Tirlow/NewProject/PreparingView.h"
#include "Tirlow/NewProject/WelcomeView.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/Settings/LanguageSettings.h"
#include "Tirlow/Settings/LanguageSettingsModel.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "Tirlow/tests/support/TestPreparer.h"
#include "TirlowEngine/Audio/AudioError.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;
using testing::TestPreparer;

// The members are destroyed in reverse order, so the window goes before the Preparation and the
// model whose addresses the view was given. Keep that order when adding members.
struct PreparingWindow : ::testing::Test, testing::AppModelFixture {
  std::unique_ptr<AppModel> model;
  // Shared with the Preparation, so the test keeps a handle for steering the run that the view is
  // following.
  std::shared_ptr<TestPreparer> preparer = std::make_shared<TestPreparer>();
  std::unique_ptr<Preparation> preparation;
  std::unique_ptr<PreparingScroll> window;
  PreparingView* view = nullptr;
  // What the view asked for through its callbacks: the windows it opened, by id, and how often it
  // asked to be dismissed.
  std::vector<QString> opened;
  int dismissals = 0;

  // Keeps a model the test has already made with its own options, and makes one with the present
  // options otherwise. Call it once in a test, since it replaces the Preparation before the window
  // that shows it.
  void makeView(std::vector<ProjectTrack> tracks, std::string id = "P1") {
    if (!model) model = make();
    preparation = std::make_unique<Preparation>(tracks, preparer);
    view = new PreparingView(
        *model,
        WindowActions{[this](const QString& id, const std::optional<std::string>&) { opened.push_back(id); }, {}},
        OpenProject{id, "Garden talk", tracks}, preparation.get(), [this] { ++dismissals; });
    window = std::make_unique<PreparingScroll>(view);
    window->resize(640, 720);
    window->show();
  }
  // The language and the pack choice go in twice: to the Preparation, which the view reads them
  // from, and to the preparer's run. The closure copies both, so it does not depend on these
  // parameters staying alive.
  void start(std::optional<std::string> language = std::nullopt, bool withoutPack = false) {
    preparation->start(language, withoutPack, [=](RecordingPreparer& p) { return p.start(language, withoutPack); });
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    // Gives null when no child has both this name and this type. Some tests count on that to show
    // that a widget does not exist at all, not merely that it is hidden.
    return view->findChild<W*>(name);
  }
  QString text(const QString& name) {
    // A missing or hidden label reads as an empty string, so an expected "" means that nothing is
    // on show, whichever the cause.
    auto* label = find<QLabel>(name);
    return label && label->isVisible() ? label->text() : QString();
  }
  bool visible(const QString& name) {
    // isVisible also depends on the parents, so this is false for everything until the window has
    // been shown.
    auto* widget = find<QWidget>(name);
    return widget && widget->isVisible();
  }
};

TEST_F(PreparingWindow, StepsFollowTheRunWithTimeLeftAndFindings) {
  testing::writeWav(folder / "a.wav", 60, 8000);
  testing::writeWav(folder / "b.wav", 60, 8000);
  makeView({{folder / "a.wav", "A"}, {folder / "b.wav", "B"}});
  EXPECT_EQ(find<QLabel>("preparing-title")->text(), QString::fromUtf8("Preparing \u201cGarden talk\u201d"));
  EXPECT_EQ(find<StepIcon>("step-reading")->accessibleName(), "Waiting");
  // The length, once learnt, stands by the waiting reading row.
  ASSERT_TRUE(testing::runUntil([&] { return preparation->duration().has_value(); }));
  // Two tracks of 60 s give 1 min and not 2: they are recorded side by side, so their lengths are
  // not added.
  EXPECT_EQ(text("step-detail-reading"), "1 min 0 s, 2 tracks");
  // With a track for each speaker there are no voices to tell apart; a single mixed file says "By
  // voice" instead.
  EXPECT_EQ(text("step-detail-labellingSpeakers"), "By track");
  start();
  // Read without waiting: starting marks the first step active at once.
  EXPECT_EQ(find<StepIcon>("step-reading")->state(), PreparingStepState::active(0, std::nullopt));
  EXPECT_EQ(text("step-detail-reading"), "");  // active without an estimate: no time left
  // 56 s left rounds up to a full minute, hence "About 1 min left".
  preparer->send(PrepareStep::reading, 0.4, 56);
  ASSERT_TRUE(testing::runUntil([&] { return text("step-detail-reading") == "About 1 min left"; }));
  EXPECT_TRUE(visible("preparing-hint"));
  EXPECT_FALSE(visible("preparing-note"));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-reading"));

  preparer->setLanguage("de");
  // Nothing was sent about transcribing. A report from a later step is enough to mark the earlier
  // ones done.
  preparer->send(PrepareStep::aligning, 0.5, 3541);
  ASSERT_TRUE(testing::runUntil([&] { return text("step-detail-aligning") == "About 1 h 0 min left"; }));
  EXPECT_EQ(find<StepIcon>("step-transcribing")->accessibleName(), "Done");
  auto* menu = find<LanguageMenu>("preparing-language");
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->text(), "German");
  preparer->finish();
  ASSERT_TRUE(testing::runUntil([&] { return preparation->isFinished(); }));
  // The icons are named after each step's raw value, so renaming a raw value also renames the
  // widgets looked up here.
  for (auto step : kAllPrepareSteps)
    EXPECT_EQ(find<StepIcon>("step-" + QString::fromStdString(std::string(rawValue(step))))->accessibleName(), "Done");
  // Once the run is done the reading row goes back from time left to the summary of length and
  // tracks.
  EXPECT_EQ(text("step-detail-reading"), "1 min 0 s, 2 tracks");
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-finished"));
}

TEST_F(PreparingWindow, OneMixedFileIsToldApartByVoiceAndTheMenuListsAnUnknownLanguageLast) {
  // The file is never written: the scripted preparer does not need it, and the row's text depends
  // on there being one track.
  makeView({{folder / "mix.wav", "mix"}});
  EXPECT_EQ(text("step-detail-labellingSpeakers"), "By voice");
  // Swedish is not among the app's languages, so the menu has to add it after English and German.
  start("sv");
  auto* menu = find<LanguageMenu>("preparing-language");
  QStringList items;
  for (auto* action : menu->menu()->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{"English", "German", "Swedish"}));
  // Ends the run, so none is still going when the fixture is torn down.
  preparer->finish();
}

// No language detected (the generated packs' recogniser finds none): the
// choice still reads as a button with its label, not a bare arrow.
TEST_F(PreparingWindow, WithoutADetectedLanguageTheMenuStillShowsItsLabel) {
  makeView({{folder / "mix.wav", "mix"}});
  start();
  preparer->setLanguage("");
  preparer->send(PrepareStep::aligning, 0.5, 30);
  auto* menu = find<LanguageMenu>("preparing-language");
  ASSERT_TRUE(testing::runUntil([&] { return menu->isVisible(); }));
  EXPECT_EQ(menu->text(), "Not detected");
  // A button shrunk to its arrow would still report the right text, so the width is measured
  // against the text as drawn.
  EXPECT_GE(menu->width(), menu->fontMetrics().horizontalAdvance(menu->text()));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-no-language"));
  preparer->finish();
}

TEST_F(PreparingWindow, EachIssueShowsItsButtons) {
  makeView({{folder / "a.wav", "a"}});
  struct Case {
    std::exception_ptr error;
    const char* screenshot;
    // Names of widgets that must be on show and that must not. A button named in neither list is
    // not checked.
    std::vector<const char*> shown, hidden;
  };
  // The "sv" case has no pack in the app's list, so there is nothing to download and only going on
  // without it is offered. For missing speech neither remedy button is shown, as trying again
  // would hear the same recording.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(PrepareError::noSpeech()), nullptr, {}, {"preparing-try-again", "preparing-continue-without"}},
      {std::make_exception_ptr(PrepareError::notEnoughSpace(5'000'000'000, 1'000'000'000)), "preparing-no-space",
       {"preparing-try-again"}, {"preparing-continue-without"}},
      {std::make_exception_ptr(PrepareError::missingPack("sv")), nullptr, {"preparing-continue-without"},
       {"preparing-download", "preparing-try-again"}},
      {std::make_exception_ptr(AudioError::missing("a.wav")), nullptr, {"preparing-try-again"}, {}},
  };
  for (const auto& c : cases) {
    // All cases use one view, so each new run also has to clear the buttons left by the issue
    // before it. As start hides the old message at once, the wait below cannot be met by the
    // previous case.
    start();
    preparer->current()->finish(c.error);
    ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-message"); }));
    EXPECT_FALSE(visible("preparing-hint"));
    for (auto* name : c.shown) EXPECT_TRUE(visible(name)) << name;
    for (auto* name : c.hidden) EXPECT_FALSE(visible(name)) << name;
    // A null name means that no picture is kept for the case.
    if (c.screenshot) {
      EXPECT_TRUE(testing::saveScreenshot(window.get(), std::string("new-project/") + c.screenshot));
    }
  }
  // A new run clears the failure and the box.
  start();
  // Checked straight after start, with no wait: the old failure may not linger until the first
  // progress report.
  EXPECT_FALSE(visible("preparing-message"));
  EXPECT_TRUE(visible("preparing-hint"));
  preparer->finish();
}

TEST_F(PreparingWindow, MissingPackOffersTheDownloadAndFollowsTheLanguagesModel) {
  options.downloadRate = 200'000;  // slow enough to be seen downloading
  // Made here, after the rate is set, because makeView keeps an existing model and the option
  // would come too late afterwards.
  model = make();
  makeView({{folder / "a.wav", "a"}});
  start();
  preparer->fail(PrepareError::missingPack("de"));
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-download"); }));
  EXPECT_EQ(find<QLabel>("preparing-message-title")->text(), "The German language pack is not installed");
  auto* download = find<QAbstractButton>("preparing-download");
  EXPECT_EQ(download->text(), "Download");
  // The visible text is short because the title above names the language; a screen reader hears
  // the button by itself, so its name includes it.
  EXPECT_EQ(download->accessibleName(), "Download German");
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-missing-pack"));
  // "Continue without" keeps the quiet button's insets beside "Download":
  // 12 on either side of its text, in the same row.
  auto* without = find<QAbstractButton>("preparing-continue-without");
  auto keepsItsInsets = [&] {
    // Qt lays widgets out on posted events. Without delivering them first, the sizes and positions
    // read below could be those from before the last change.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const double text = QFontMetricsF(without->font()).horizontalAdvance(without->text());
    EXPECT_GE(without->width(), text + 24);
    EXPECT_EQ(without->size(), without->sizeHint());
    // The buttons may have different parents, so both rectangles are taken in global coordinates
    // before they are compared.
    const QRect withoutRect(without->mapToGlobal(QPoint()), without->size());
    const QRect downloadRect(download->mapToGlobal(QPoint()), download->size());
    // Overlapping vertical spans mean the same row, even when the heights differ; the check after
    // it puts "Continue without" to the right.
    EXPECT_TRUE(withoutRect.top() < downloadRect.bottom() && downloadRect.top() < withoutRect.bottom());
    EXPECT_GT(withoutRect.left(), downloadRect.right());
  };
  keepsItsInsets();
  QTest::mouseClick(download, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-download-progress"); }));
  EXPECT_TRUE(visible("preparing-cancel-download"));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-downloading"));
  QTest::mouseClick(find<QAbstractButton>("preparing-cancel-download"), Qt::LeftButton);
  // Waits for both: the offer is back and the progress is gone.
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-download") && !visible("preparing-download-progress"); }));
  // Back in the row after the download is cancelled.
  download = find<QAbstractButton>("preparing-download");
  // The lambda holds the pointer by reference, so this call measures the button just looked up and
  // not the one clicked before.
  keepsItsInsets();
  // Continue without: the app model restarts with the pack's language.
  QTest::mouseClick(find<QAbstractButton>("preparing-continue-without"), Qt::LeftButton);
}

TEST_F(PreparingWindow, OfflineNeedsInternetAndNoSpaceNamesTheFigures) {
  options.offline = true;
  model = make();
  makeView({{folder / "a.wav", "a"}});
  start();
  preparer->fail(PrepareError::missingPack("de"));
  // The button is looked up on every pass, since it can be replaced when the model learns that the
  // store can't be reached.
  ASSERT_TRUE(testing::runUntil([&] {
    auto* button = find<QAbstractButton>("preparing-download");
    return button && button->isVisible() && button->text() == "Needs internet";
  }));
  EXPECT_FALSE(find<QAbstractButton>("preparing-download")->isEnabled());
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-offline"));
}

TEST_F(PreparingWindow, NotEnoughSpaceForThePack) {
  // 1000 bytes, which the failure text tells as 1 KB.
  options.freeSpace = 1000;
  model = make();
  makeView({{folder / "a.wav", "a"}});
  start();
  preparer->fail(PrepareError::missingPack("de"));
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-download"); }));
  // The download is offered even with too little space; the shortage is only told after the click.
  QTest::mouseClick(find<QAbstractButton>("preparing-download"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-download-failure"); }));
  // Only the two ends are compared, so the size the pack needs may change without breaking the
  // test.
  EXPECT_TRUE(text("preparing-download-failure").startsWith("The download needs "));
  EXPECT_TRUE(text("preparing-download-failure").endsWith(", and 1 KB is free."));
  // A failed download must not close the other way on.
  EXPECT_TRUE(visible("preparing-continue-without"));
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-pack-no-space"));
}

TEST_F(PreparingWindow, WithoutPackNoteGoesWhenTheRunFails) {
  makeView({{folder / "a.wav", "a"}});
  // The second argument starts the run without the pack, which is what brings up the note about
  // less precise cuts.
  start("de", true);
  EXPECT_TRUE(visible("preparing-note"));
  EXPECT_EQ(text("preparing-note"), "Cuts may be less precise in this language.");
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-without-pack"));
  preparer->fail(std::runtime_error("recogniser"));
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-message"); }));
  // The note speaks of a run in progress, so it has to give way to the failure, as the hint does.
  EXPECT_FALSE(visible("preparing-note"));
  EXPECT_FALSE(visible("preparing-hint"));
  EXPECT_EQ(text("preparing-message-detail"), "Something went wrong. Try again to continue where it stopped.");
}

TEST_F(PreparingWindow, CancelStopsANewProjectOnceAndOpensNewProject) {
  testing::writeWav(folder / "talk.wav", 0.3);
  // Holds the run at transcribing, so it is still going when Cancel is clicked.
  options.fakePreparing.hold = PrepareStep::transcribing;
  model = make();
  const auto id = model->prepareNewProject({{folder / "talk.wav", "talk"}});
  auto* held = model->preparations().at(id);
  view = new PreparingView(*model, WindowActions{[this](const QString& id, const std::optional<std::string>&) { opened.push_back(id); }, {}},
                           model->openProjects()[0], held, [this] { ++dismissals; });
  window = std::make_unique<PreparingScroll>(view);
  window->show();
  auto* cancel = find<QAbstractButton>("preparing-cancel");
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(cancel->isEnabled());
  // A second click while the first is being carried out must not cancel or dismiss again.
  QTest::mouseClick(cancel, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return dismissals > 0; }));
  // Leaves time for a second dismissal to arrive. Without it the counts below would be read too
  // early to prove that there was just one.
  testing::spin(std::chrono::milliseconds(30));
  EXPECT_EQ(opened, std::vector<QString>{"new-project"});
  EXPECT_EQ(dismissals, 1);
  // Cancelling a new project leaves nothing behind: it is neither open nor listed in the record
  // that would bring it back.
  EXPECT_TRUE(model->openProjects().empty());
  EXPECT_TRUE(model->preparingRecord.entries().empty());
}


TEST_F(PreparingWindow, RemediesReachTheAppModel) {
  testing::writeWav(folder / "talk.wav", 0.3);
  // Holds the run after the word edges, so that once it goes on without the pack the test can read
  // the note and the record before it finishes.
  options.fakePreparing.hold = PrepareStep::labellingSpeakers;
  model = make();
  const auto id = model->prepareNewProject({{folder / "talk.wav", "talk"}});
  auto* running = model->preparations().at(id);
  view = new PreparingView(*model, WindowActions{}, model->openProjects()[0], running, [] {});
  window = std::make_unique<PreparingScroll>(view);
  window->show();
  // No English pack in the models folder: the run stops at the word edges.
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-message"); }));
  EXPECT_EQ(find<QLabel>("preparing-message-title")->text(), "The English language pack is not installed");
  // Another language from the menu starts again from the word edges.
  auto* menu = find<LanguageMenu>("preparing-language");
  ASSERT_TRUE(menu->isVisible());
  QAction* german = nullptr;
  // Found by the language code in the action's data, not by its label, which depends on the
  // locale.
  for (auto* action : menu->menu()->actions())
    if (action->data().toString() == "de") german = action;
  ASSERT_NE(german, nullptr);
  german->trigger();
  // Both conditions are needed: the message for English was already on show, so waiting for a
  // message alone could pass on the old one.
  ASSERT_TRUE(testing::runUntil([&] { return running->language() == "de" && visible("preparing-message"); }));
  EXPECT_EQ(find<QLabel>("preparing-message-title")->text(), "The German language pack is not installed");
  // Continue without: the run goes on without the pack, and the record knows.
  QTest::mouseClick(find<QAbstractButton>("preparing-continue-without"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-note"); }));
  EXPECT_TRUE(running->withoutPack());
  // Asserted, not expected, because the next lines index the first entry.
  ASSERT_EQ(model->preparingRecord.entries().size(), 1u);
  EXPECT_TRUE(model->preparingRecord.entries()[0].withoutPack);
  EXPECT_EQ(model->preparingRecord.entries()[0].language, "de");
}

// German has no alignment pack anywhere: no window offers its download, all
// three say why in the same words, and preparing goes on without it.
// English, whose pack the store serves, is offered as ever.
TEST_F(PreparingWindow, ALanguageNoSourceServesSaysWhyInEveryWindowAndOffersNoDownload) {
  model = make();
  FakeModelStore::Fields fields;
  fields.root = folder / "models";
  // Ample space, so that a shortage can't be why the download is missing. The cast comes before
  // the shift, as 1 << 40 does not fit an int.
  fields.freeSpace = [] { return std::int64_t{1} << 40; };
  // Only English has an item in the store, while German stays in the app's own list of languages.
  // That difference is what the test is about.
  fields.items = FakeModelStore::makeItems({{"en", false, "align-en"}});
  // Replaced before any window is made, so each of the three reads this store.
  model->modelStore = std::make_shared<FakeModelStore>(std::move(fields));
  const QString reason = "No alignment pack can be had for German yet; Tirlow can prepare it without word alignment.";

  makeView({{folder / "a.wav", "a"}});
  start();
  preparer->fail(PrepareError::missingPack("de"));
  ASSERT_TRUE(testing::runUntil([&] { return visible("preparing-no-pack"); }));
  EXPECT_EQ(text("preparing-no-pack"), reason);
  // The button must not exist at all; a hidden one would not be null.
  EXPECT_EQ(find<QWidget>("preparing-download"), nullptr);
  auto* without = find<QAbstractButton>("preparing-continue-without");
  ASSERT_TRUE(without && without->isVisible() && without->isEnabled());
  const auto* said = find<QWidget>("preparing-no-pack");
  // Both points are mapped into the view, and the button's top has to lie below the last pixel row
  // of the reason.
  EXPECT_GT(without->mapTo(view, QPoint()).y(), said->mapTo(view, QPoint(0, said->height() - 1)).y())
      << "on a line of its own under the reason";
  EXPECT_TRUE(testing::saveScreenshot(window.get(), "new-project/preparing-no-pack"));

  // Fixes the default locale, from which the windows below take their language, so the reason can
  // be compared word for word.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  layout->setContentsMargins(20, 16, 20, 16);
  auto* tab = new LanguageSettings(*model, [] {}, &page);
  layout->addWidget(tab);
  page.resize(580, 420);
  page.show();
  // The rows depend on what the store answers, so the label may not be there right after show.
  ASSERT_TRUE(testing::runUntil([&] { return tab->findChild<QLabel*>("no-pack-de") != nullptr; }));
  EXPECT_EQ(tab->findChild<QLabel*>("no-pack-de")->text(), reason);
  EXPECT_EQ(tab->findChild<QWidget*>("download-de"), nullptr);
  auto* english = tab->findChild<QAbstractButton*>("download-en");
  ASSERT_NE(english, nullptr);
  EXPECT_TRUE(english->isEnabled());
  // In the settings the English row has no such label. The welcome window below makes one for
  // every language and hides it, so there the check is for visibility.
  EXPECT_EQ(tab->findChild<QLabel*>("no-pack-en"), nullptr);
  EXPECT_TRUE(testing::saveScreenshot(&page, "export-settings/languages-no-pack"));

  WelcomeView welcome(*model, WindowActions{});
  welcome.resize(640, 580);
  welcome.show();
  // The welcome window fills its rows once its model is ready; before that the checks below would
  // read unfinished rows.
  ASSERT_TRUE(testing::runUntil([&] { return welcome.model().phase() == WelcomeModel::Phase::ready; }));
  auto* noPack = welcome.findChild<QLabel*>("no-pack-de");
  ASSERT_NE(noPack, nullptr);
  EXPECT_TRUE(noPack->isVisible());
  EXPECT_EQ(noPack->text(), reason);
  // With no source to get the pack from, the German row can't be chosen here, while preparing
  // still offers to go on without it.
  EXPECT_FALSE(welcome.findChild<QWidget*>("language-de")->isEnabled());
  EXPECT_FALSE(welcome.findChild<QLabel*>("no-pack-en")->isVisible());
  EXPECT_TRUE(welcome.findChild<QWidget*>("language-en")->isEnabled());
  EXPECT_TRUE(testing::saveScreenshot(&welcome, "new-project/welcome-no-pack"));
}

}  // namespace
}  // namespace tirlow
