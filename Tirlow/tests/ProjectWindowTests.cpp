// The project window in the running application on its scripted services:
// preparing, ready, editing and preparing again; key reports; the export
// sheet; Ctrl+= through the View menu; undo and redo of every kind of
// edit through the Edit menu; closing.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAbstractItemView>
#include <QTest>
#include <gtest/gtest.h>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/App/AppDelegate.h"
#include "Tirlow/App/MenuBar.h"
#include "Tirlow/App/TirlowApp.h"
#include "Tirlow/Editor/CoralControls.h"
#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/Editor/SidePanel.h"
#include "Tirlow/NewProject/PreparingView.h"
#include "Tirlow/ProjectWindow/ProjectWindow.h"
#include "Tirlow/Shared/AccessibilitySettings.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/Transcript/ParagraphView.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/Waveform/WaveformStrip.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/HourProject.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowCore/tests/Fixtures.h"
#include "TirlowEngine/LanguagePacks/Layout.h"

namespace tirlow {
namespace {

using namespace std::chrono_literals;
using Phase = ProjectWindow::Phase;

struct ProjectWindowTest : ::testing::Test, testing::AppModelFixture {
  std::unique_ptr<TirlowApp> app;
  std::vector<Phase> phases;

  ProjectWindowTest() {
    options.fakePreparing.stepTime = 25ms;
    for (const char* id : {tirlow::PackKinds::recogniserID, "diarizer", "align-de", "align-en"}) {
      std::filesystem::create_directories(folder / "models" / id);
      Layout::writeMarker(folder / "models" / id, Layout::Marker{"1"});
    }
  }
  ~ProjectWindowTest() override {
    app.reset();
    currentAppModel = nullptr;
  }
  void launch() {
    app = std::make_unique<TirlowApp>(options, nullptr, languages);
    app->delegate().terminate = [] {};
    app->start();
  }
  AppModel& model() { return app->model(); }
  // A new project from a recording, its window opened by the app.
  ProjectWindow* prepare(const std::string& name = "Gartenfunk") {
    testing::writeWav(folder / (name + ".wav"), 1.0);
    const auto id = model().prepareNewProject({{folder / (name + ".wav"), ""}});
    model().showProject(id);
    auto* window = qobject_cast<ProjectWindow*>(app->windows().window("project", id));
    EXPECT_NE(window, nullptr);
    if (window) {
      phases.push_back(window->phase());
      QObject::connect(&model(), &AppModel::editorsChanged, window, [this, window] { note(window); });
      QObject::connect(&model(), &AppModel::readyProjectsChanged, window, [this, window] { note(window); });
      QObject::connect(&model(), &AppModel::repreparingChanged, window, [this, window] { note(window); });
      QObject::connect(&model(), &AppModel::preparationsChanged, window, [this, window] { note(window); });
    }
    return window;
  }
  void note(ProjectWindow* window) {
    if (phases.empty() || phases.back() != window->phase()) phases.push_back(window->phase());
  }
  bool editing(ProjectWindow* window) {
    return testing::runUntil([&] { return window->phase() == Phase::editing && window->editorView(); }, 20s);
  }
  template <class W = QWidget>
  static W* find(QWidget* window, const char* name) {
    return window->findChild<W*>(name);
  }
  static bool visible(QWidget* window, const char* name) {
    auto* widget = find(window, name);
    return widget && widget->isVisibleTo(window);
  }
};

TEST_F(ProjectWindowTest, MovesThroughPreparingReadyEditingAndPreparingAgain) {
  launch();
  auto* window = prepare();
  ASSERT_NE(window, nullptr);
  EXPECT_GE(window->minimumWidth(), 640);
  EXPECT_GE(window->minimumHeight(), 400);
  EXPECT_EQ(window->windowTitle(), "Gartenfunk");
  EXPECT_EQ(window->phase(), Phase::preparing);
  EXPECT_NE(find<PreparingView>(window, nullptr), nullptr);
  auto* status = find<StatusBar>(window, "status-bar");
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(status->note().size(), 1u);
  EXPECT_EQ(qobject_cast<QLabel*>(status->note()[0])->text(), "Nothing is uploaded. All steps run on this computer.");
  EXPECT_EQ(window->accessibleDescription(), "");

  ASSERT_TRUE(editing(window));
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::preparing, Phase::ready, Phase::editing}));
  auto* editor = model().editors().at(window->projectID().value());
  EXPECT_EQ(window->editorView()->editor(), editor);
  // The subtitle: in the toolbar row and as the window's description.
  const auto& analysis = *editor->session()->project().analysis;
  const auto subtitle = subtitleText(analysis.transcript.language, std::int64_t(editor->listedSpeakers().size()),
                                     QLocale(), analysis.duration);
  EXPECT_EQ(subtitle, QString::fromUtf8("German \u00b7 2 speakers \u00b7 48:31"));  // the scripted sample
  EXPECT_EQ(window->subtitle(), subtitle);
  EXPECT_EQ(window->accessibleDescription(), subtitle);
  EXPECT_EQ(window->editorView()->toolbar()->subtitle(), subtitle);
  EXPECT_EQ(find<QLabel>(window, "subtitle")->toolTip(), subtitle);
  EXPECT_EQ(find<QWidget>(window, "project"), window->centralWidget());

  // Preparing again: the preparing view over the window's background, no
  // status bar, then the same editor back.
  ASSERT_TRUE(testing::runUntil([&] { return editor->playback() != nullptr; }));
  phases.clear();
  model().prepareAgain(*window->projectID());
  EXPECT_EQ(window->phase(), Phase::preparingAgain);
  EXPECT_FALSE(window->editorView()->isVisible());
  EXPECT_NE(find<PreparingView>(find(window, "project-preparing-again"), nullptr), nullptr);
  EXPECT_FALSE(find(window, "project-preparing-again")->findChild<StatusBar*>());
  testing::spin(20ms);
  EXPECT_TRUE(testing::saveScreenshot(window, "project-window/window-preparing-again"));
  ASSERT_TRUE(editing(window));
  EXPECT_EQ(model().editors().at(*window->projectID()), editor);
  EXPECT_EQ(window->editorView()->editor(), editor);
  ASSERT_GE(phases.size(), 2u);
  EXPECT_EQ(std::vector<Phase>(phases.end() - 2, phases.end()), (std::vector<Phase>{Phase::preparingAgain, Phase::editing}));
  EXPECT_EQ(std::count(phases.begin(), phases.end(), Phase::preparing), 0);
}

TEST_F(ProjectWindowTest, ThePreparingWindowScreenshot) {
  options.fakePreparing.hold = PrepareStep::findingFillers;
  launch();
  auto* window = prepare("Garden talk");
  ASSERT_NE(window, nullptr);
  auto* preparation = model().preparations().at(*window->projectID());
  ASSERT_TRUE(testing::runUntil([&] {
    return preparation->progress() && preparation->progress()->step == PrepareStep::findingFillers;
  }));
  testing::spin(20ms);
  EXPECT_EQ(window->phase(), Phase::preparing);
  EXPECT_TRUE(testing::saveScreenshot(window, "project-window/window-preparing"));
}

TEST_F(ProjectWindowTest, TheLastWindowToBecomeKeyIsTheKeyProject) {
  launch();
  auto* a = prepare("A");
  auto* b = prepare("B");
  ASSERT_TRUE(a && b);
  auto activate = [](QWidget* window) {
    QApplication::setActiveWindow(window);
    return testing::runUntil([&] { return QApplication::activeWindow() == window; });
  };
  ASSERT_TRUE(activate(a));
  EXPECT_EQ(model().keyProjectID(), a->projectID());
  ASSERT_TRUE(activate(b));
  EXPECT_EQ(model().keyProjectID(), b->projectID());  // A resigned after or before: B stays
  // Another window in front: no project is key.
  auto* settings = app->windows().open("settings");
  ASSERT_TRUE(activate(settings));
  EXPECT_EQ(model().keyProjectID(), std::nullopt);
  ASSERT_TRUE(activate(a));
  EXPECT_EQ(model().keyProjectID(), a->projectID());
}

TEST_F(ProjectWindowTest, ExportOpensTheSheetAndClosingItWritesBack) {
  launch();
  auto* window = prepare();
  ASSERT_TRUE(editing(window));
  auto* editor = window->editorView()->editor();
  QTest::mouseClick(find<QAbstractButton>(window, "export"), Qt::LeftButton);
  EXPECT_TRUE(editor->showsExport());
  auto* sheet = window->exportSheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(testing::runUntil([&] { return sheet->isVisible() && sheet->sheet(); }));
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->parentWidget(), window);
  EXPECT_TRUE(model().exports().contains(*window->projectID()));
  // The menus are off while the sheet shows.
  EXPECT_TRUE(editor->commandState().showsSheet);
  QTest::mouseClick(sheet->findChild<QAbstractButton*>("export-cancel"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return window->exportSheet() == nullptr; }));
  EXPECT_FALSE(editor->showsExport());
  EXPECT_FALSE(model().exports().contains(*window->projectID()));

  // Shown again, then hidden by the editor: the sheet goes.
  editor->setShowsExport(true);
  ASSERT_NE(window->exportSheet(), nullptr);
  editor->setShowsExport(false);
  EXPECT_EQ(window->exportSheet(), nullptr);
}

TEST_F(ProjectWindowTest, CtrlEqualsThroughTheViewMenuAndClosingForgetsTheProject) {
  launch();
  auto* window = prepare();
  ASSERT_TRUE(editing(window));
  auto* editor = window->editorView()->editor();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(model().keyEditor(), editor);
  window->editorView()->transcript()->setFocus();
  // The View menu binds the key here, so the editor view's own stands aside.
  EXPECT_FALSE(window->editorView()->biggerTextKey()->isEnabled());
  EXPECT_EQ(editor->transcriptFontSize(), 17);
  QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 19);
  editor->setShowsExport(true);
  QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), 19);
  editor->setShowsExport(false);

  const auto id = *window->projectID();
  QPointer<ProjectWindow> held(window);
  window->close();
  EXPECT_FALSE(model().editors().contains(id));
  ASSERT_TRUE(testing::runUntil([&] { return held.isNull(); }));
  EXPECT_EQ(app->windows().window("project", id), nullptr);
  EXPECT_NE(model().keyProjectID(), id);
  ASSERT_TRUE(testing::runUntil([&] {
    return std::none_of(model().openProjects().begin(), model().openProjects().end(),
                        [&](const auto& open) { return open.id == id; });
  }));
  ASSERT_TRUE(testing::runUntil([&] { return model().pendingCloses.empty(); }));  // the final save
}

TEST_F(ProjectWindowTest, AReadyProjectShowsItsNameUntilItsEditorExists) {
  launch();
  testing::writeText(folder / "Talk.tirlow/project.json", ProjectPackage::encode(ProjectFile{}));
  auto outcome = testing::await(model().openProject(folder / "Talk.tirlow"));
  ASSERT_EQ(outcome.kind, OpenOutcome::Kind::opened);
  ProjectWindow window(model(), outcome.id, {});
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  // The editor is asked for once the window has shown the name.
  EXPECT_EQ(window.phase(), Phase::ready);
  EXPECT_TRUE(visible(&window, "project-name"));
  auto* name = find<QLabel>(&window, "project-name");
  EXPECT_EQ(name->text(), "Talk");
  EXPECT_EQ(name->font(), uiFont(17, QFont::DemiBold));
  EXPECT_TRUE(find<StatusBar>(&window, "status-bar")->note().empty());
  EXPECT_FALSE(model().editors().contains(outcome.id));
  ASSERT_TRUE(testing::runUntil([&] { return window.phase() == Phase::editing; }));
  auto* editor = model().editors().at(outcome.id);
  // Asking again makes no second editor; no analysis, no subtitle.
  EXPECT_EQ(model().editor(outcome.id), editor);
  EXPECT_EQ(window.subtitle(), "");
  EXPECT_EQ(window.windowTitle(), "Talk");
}

TEST_F(ProjectWindowTest, WithoutAProjectOnlyTheBackgroundShows) {
  launch();
  ProjectWindow none(model(), std::nullopt, {});
  none.setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_EQ(none.windowTitle(), "Project");
  EXPECT_EQ(none.phase(), Phase::none);
  EXPECT_EQ(none.subtitle(), "");
  EXPECT_EQ(find<QLabel>(&none, "project-name")->text(), "");
  none.show();
  QApplication::setActiveWindow(&none);
  EXPECT_EQ(model().keyProjectID(), std::nullopt);
  ProjectWindow unknown(model(), std::string("nobody"), {});
  unknown.setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_EQ(unknown.windowTitle(), "Project");
  EXPECT_EQ(unknown.phase(), Phase::none);
}

TEST_F(ProjectWindowTest, EditingWindowScreenshot) {
  launch();
  auto* window = prepare();
  ASSERT_TRUE(editing(window));
  auto* editor = window->editorView()->editor();
  ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }));
  window->resize(1280, 800);
  editor->seek(0.4);
  testing::spin(20ms);
  EXPECT_TRUE(testing::saveScreenshot(window, "project-window/window-editing"));
}

// ---- an idle window ----

// A three-voice conversation over its recording, as a project package: a
// review card on a long sentence, below the fold of the Clean up tab.
std::filesystem::path writeConversation(const std::filesystem::path& folder) {
  auto project = testing::hourProject();
  Analysis analysis = testing::hourAnalysis(800, 300);
  auto words = analysis.transcript.words;
  static const char* longer[] = {"conversation", "particularly", "extraordinary", "neighbourhood", "responsibility"};
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i].speaker = std::int64_t((i / 25) % 3);
    if (!words[i].isFillerWord && i % 2 == 0) words[i].text = longer[(i / 2) % std::size(longer)];
  }
  std::vector<SpeakerTurn> turns;
  for (std::size_t i = 0; i < words.size(); i += 25)
    turns.emplace_back(std::int64_t((i / 25) % 3), TimeRange(words[i].start, words[std::min(words.size(), i + 25) - 1].end));
  analysis.transcript = Transcript("en", std::move(words), std::move(turns));
  project.analysis = analysis;
  project.speakers = {SpeakerInfo{"Ana"}, SpeakerInfo{"Ben"}, SpeakerInfo{"Cem"}};
  testing::writeRecording(folder / "conversation.wav", analysis);
  project.sources = {SourceRef::make(folder / "conversation.wav")};
  ProjectPackage::write(project, folder / "Conversation.tirlow");
  return folder / "Conversation.tirlow";
}

// Nothing on screen changes, so the window asks next to nothing of the
// processor: as it opens at the size the app gives it (where the Clean up
// tab scrolls to its card), resized taller and shorter, and opened again.
TEST_F(ProjectWindowTest, AnIdleProjectWindowLeavesTheProcessorAlone) {
  launch();
  const auto package = writeConversation(folder.path());
  QPointer<ProjectWindow> window;
  const auto open = [&] {
    auto outcome = testing::await(model().openProject(package));
    ASSERT_EQ(outcome.kind, OpenOutcome::Kind::opened);
    model().showProject(outcome.id);
    window = qobject_cast<ProjectWindow*>(app->windows().window("project", outcome.id));
    ASSERT_TRUE(window);
    ASSERT_TRUE(editing(window));
    auto* editor = window->editorView()->editor();
    ASSERT_TRUE(testing::runUntil([&] { return editor->waveform().kind != WaveformState::Kind::building; }));
    ASSERT_TRUE(window->editorView()->findChild<QWidget*>("review-card"));
  };
  const auto idle = [&](const std::string& when) {
    // What opening or resizing set going (the level bars, the layouts) settles first.
    testing::spin(1s);
    EXPECT_LT(testing::processorShareWhileIdle(5s), testing::idleProcessorLimit)
        << when << ", at " << window->width() << " x " << window->height();
  };
  ASSERT_NO_FATAL_FAILURE(open());
  idle("opened");
  EXPECT_TRUE(testing::saveScreenshot(window, "project-window/window-idle"));
  for (const QSize size : {QSize(1280, 900), QSize(1100, 560)}) {
    window->resize(size);
    idle("resized");
  }
  window->close();
  ASSERT_TRUE(testing::runUntil([&] { return window.isNull() && model().pendingCloses.empty(); }));
  ASSERT_NO_FATAL_FAILURE(open());
  idle("opened again");
}

// ---- undo and redo ----

struct FixtureWindowTest : ProjectWindowTest {
  ProjectWindow* window = nullptr;
  ProjectEditor* editor = nullptr;
  TranscriptView* transcript = nullptr;
  QAction* undo = nullptr;
  QAction* redo = nullptr;

  // The speech fixture (Ana and Ben, three turns) as a package whose
  // recording cannot be found, in its project window, key.
  void openFixture() {
    launch();
    auto project = fixtures::projectWith(fixtures::speechAnalysis());
    project.settings.noiseReduction = true;
    project.settings.noiseStrength = 0.5;
    ProjectPackage::write(project, folder / "Talk.tirlow");
    auto outcome = testing::await(model().openProject(folder / "Talk.tirlow"));
    ASSERT_EQ(outcome.kind, OpenOutcome::Kind::opened);
    model().showProject(outcome.id);
    window = qobject_cast<ProjectWindow*>(app->windows().window("project", outcome.id));
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(editing(window));
    window->resize(1280, 800);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    editor = window->editorView()->editor();
    transcript = window->editorView()->transcript();
    undo = window->menus()->action(EditorCommand::undo);
    redo = window->menus()->action(EditorCommand::redo);
    settle();
  }
  void settle() {
    QCoreApplication::processEvents();
    transcript->refreshNow();
    testing::settleLayouts();
    QCoreApplication::processEvents();
  }
  const ProjectFile& project() const { return editor->session()->project(); }
  // A token's centre in the transcript's viewport.
  QPoint centreOf(std::int64_t block, const std::string& id) const {
    auto* paragraph = transcript->paragraphView(block);
    const auto& tokens = paragraph->input().tokens;
    for (std::size_t i = 0; i < tokens.size(); ++i)
      if (tokens[i].id == id)
        return paragraph->mapTo(transcript->viewport(), paragraph->placedFrames().at(i).center().toPoint());
    ADD_FAILURE() << "no token " << id << " in paragraph " << block;
    return {};
  }
  void clickToken(std::int64_t block, const std::string& id) {
    QTest::mouseClick(transcript->viewport(), Qt::LeftButton, {}, centreOf(block, id));
    settle();
  }
  // A key typed where the focus is, as a person types it.
  void key(Qt::Key which, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, which, modifiers);
    settle();
  }
  // A paragraph's context menu, then the first entry of one of its submenus.
  void paragraphMenu(std::int64_t block, const char* submenu) {
    const QPoint at = centreOf(block, "word-" + std::to_string(transcript->paragraphView(block)->input().block.words.front()));
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, transcript->viewport()->mapToGlobal(at));
    QApplication::sendEvent(transcript->viewport()->childAt(at), &event);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(popup);
    auto* entries = popup->findChild<QMenu*>(submenu);
    ASSERT_TRUE(entries && !entries->actions().isEmpty());
    entries->actions()[0]->trigger();
    popup->close();
    settle();
    keyAgain();
  }
  // The offscreen platform leaves no window active after a popup; a desktop's keeps the project window key.
  void keyAgain() {
    ASSERT_TRUE(testing::runUntil([&] { return !QApplication::activePopupWidget(); }));
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(testing::runUntil([&] { return QApplication::activeWindow() == window && model().keyEditor() == editor; }));
    settle();
  }
  template <class W = QWidget>
  W* side(const char* name) const {
    return window->editorView()->sidePanel()->findChild<W*>(name);
  }
  static int xFor(CoralSlider* slider, double value) {
    return int(std::lround(CoralSlider::kInset + (slider->width() - 2 * CoralSlider::kInset) * value));
  }
  void drag(CoralSlider* slider, double from, double to) {
    const int y = CoralSlider::kHeight / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(xFor(slider, from), y));
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(slider, QPoint(xFor(slider, from + (to - from) * i / 4), y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(xFor(slider, to), y));
    settle();
  }
  void flip(const char* name) {
    auto* row = side<CoralSwitch>(name);
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, row->capsuleRect().center());
    settle();
  }
};

// Every kind of edit, made as a person makes it, is one step: Ctrl+Z takes
// the document back to before it, Ctrl+Shift+Z or Ctrl+Y to after it, the
// Edit menu names the step, and the transcript shows the paragraph changed.
// The recording is missing all along: the steps restore the document anyway.
TEST_F(FixtureWindowTest, EveryEditIsOneStepTheEditMenuUndoesAndRedoes) {
  openFixture();
  ASSERT_TRUE(testing::runUntil([&] { return editor->sourceIssue().has_value(); }));
  EXPECT_EQ(undo->text(), "Undo");
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(redo->text(), "Redo");
  EXPECT_FALSE(redo->isEnabled());
  EXPECT_EQ(undo->shortcuts(), QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Z)});
  EXPECT_EQ(redo->shortcuts(),
            (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}));

  const auto suggestionAt = [&](double start) {
    for (const auto& suggestion : editor->session()->suggestions())
      if (std::abs(suggestion.range.start - start) < 0.01) return suggestion.id;
    ADD_FAILURE() << "no suggestion at " << start;
    return std::string();
  };
  struct Step {
    std::string name;
    std::function<void()> act;
    std::optional<std::int64_t> block;  // the paragraph an undo shows
  };
  const std::vector<Step> steps = {
      {"Delete Words", [&] { clickToken(2, "word-9"), key(Qt::Key_Delete); }, 2},
      {"Restore Words", [&] { key(Qt::Key_R, Qt::ControlModifier); }, 2},
      {"Rename Speaker",
       [&] {
         QTest::mouseClick(transcript->paragraphView(1)->findChild<QAbstractButton*>("speaker-1"), Qt::LeftButton);
         settle();
         QLineEdit* field = nullptr;
         ASSERT_TRUE(testing::runUntil([&] {
           field = transcript->paragraphView(1)->findChild<QLineEdit*>("speaker-field");
           return field && field->hasFocus();
         }));
         field->selectAll();
         QTest::keyClicks(field, "Bea");
         QTest::keyClick(field, Qt::Key_Return);
         settle();
       },
       1},
      {"Move Paragraph", [&] { paragraphMenu(2, "paragraph-move"); }, 2},
      {"Merge Speakers", [&] { paragraphMenu(0, "paragraph-merge"); }, 0},
      {"Keep", [&] { clickToken(1, suggestionAt(7.6)), key(Qt::Key_K); }, 1},
      {"Remove", [&] { clickToken(0, suggestionAt(1.5)), key(Qt::Key_R); }, 0},
      {"Remove All Suggestions Left", [&] { QTest::mouseClick(side("remove-all"), Qt::LeftButton); }, std::nullopt},
      {"Filler Sensitivity", [&] { drag(side<CoralSlider>("sensitivity"), 0.5, 0.9); }, std::nullopt},
      {"Pause Limit",
       [&] {
         // Up and Down are the panel's; typing picks the choice that starts with the character.
         auto* menu = side<QComboBox>("pause-limit");
         menu->setFocus();
         QChar first;
         for (int i = 0; i < menu->count() && first.isNull(); ++i) {
           const QChar c = menu->itemText(i).front();
           if (i != menu->currentIndex() && c != menu->currentText().front()) first = c;
         }
         ASSERT_FALSE(first.isNull());
         QTest::keyClicks(menu, QString(first));
         settle();
       },
       std::nullopt},
      {"Noise Reduction Strength",
       [&] {
         key(Qt::Key_2, Qt::ControlModifier);  // the Sound tab
         ASSERT_TRUE(testing::runUntil([&] { return side("noise-strength") && side("noise-strength")->isVisible(); }));
         drag(side<CoralSlider>("noise-strength"), 0.5, 0.2);
       },
       std::nullopt},
      {"Reduce Background Noise", [&] { flip("noise-reduction"); }, std::nullopt},
      {"Even Out Voices", [&] { flip("even-voices"); }, std::nullopt},
      {"Fill Cuts with Room Tone", [&] { flip("room-tone"); }, std::nullopt},
  };
  bool byY = false;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const ProjectFile before = project();
    step.act();
    ASSERT_FALSE(project() == before) << "the edit changed nothing";
    const ProjectFile after = project();
    EXPECT_EQ(undo->text().toStdString(), "Undo " + step.name);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(redo->isEnabled());

    const auto serial = editor->reveal() ? editor->reveal()->serial : 0;
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(project() == before) << "one Ctrl+Z takes the whole edit back";
    EXPECT_EQ(redo->text().toStdString(), "Redo " + step.name);
    EXPECT_TRUE(redo->isEnabled());
    if (step.block) {
      ASSERT_TRUE(editor->reveal());
      EXPECT_GT(editor->reveal()->serial, serial);
      EXPECT_EQ(editor->reveal()->block, *step.block);
    }
    if (step.name == "Restore Words") {
      // Both items live: the Edit menu as a person opens it.
      auto* edit = window->menus()->menu("editMenu");
      edit->popup(window->mapToGlobal(QPoint(40, 40)));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(edit));
      EXPECT_TRUE(testing::saveScreenshot(edit, "project-window/edit-menu-undo-redo"));
      edit->close();
      EXPECT_EQ(undo->text(), "Undo Delete Words");
    }

    byY = !byY;
    if (byY)
      key(Qt::Key_Y, Qt::ControlModifier);
    else
      key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(project() == after) << (byY ? "Ctrl+Y" : "Ctrl+Shift+Z") << " makes the edit again";
    EXPECT_EQ(undo->text().toStdString(), "Undo " + step.name);
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(redo->text(), "Redo");
  }

  // The history is the window's: opened again, the project has none.
  const auto package = folder / "Talk.tirlow";
  QPointer<ProjectWindow> held(window);
  window->close();
  ASSERT_TRUE(testing::runUntil([&] { return held.isNull() && model().pendingCloses.empty() && model().openProjects().empty(); }));
  auto again = testing::await(model().openProject(package));
  ASSERT_EQ(again.kind, OpenOutcome::Kind::opened);
  model().showProject(again.id);
  window = qobject_cast<ProjectWindow*>(app->windows().window("project", again.id));
  ASSERT_TRUE(window && editing(window));
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  EXPECT_EQ(window->editorView()->editor()->session()->project().settings.roomTone,
            steps.empty() ? false : !fixtures::projectWith(fixtures::speechAnalysis()).settings.roomTone);
  EXPECT_FALSE(window->menus()->action(EditorCommand::undo)->isEnabled());
  EXPECT_EQ(window->menus()->action(EditorCommand::undo)->text(), "Undo");
}

// The menus' flags follow the editor as it changes, so no shortcut is
// swallowed by an item left disabled from an earlier state.
TEST_F(FixtureWindowTest, ShortcutsFollowTheEditorWithoutAMenuOpening) {
  openFixture();
  // Words crossed out, then focus in the side panel: Ctrl+R still restores them.
  clickToken(2, "word-9");
  key(Qt::Key_Delete);
  ASSERT_EQ(project().deleted.size(), 1u);
  side("sensitivity")->setFocus();
  settle();
  ASSERT_EQ(editor->keyFocus(), KeyFocus::panel);
  key(Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(project().deleted.empty());

  // Bigger at the largest size is off; one step smaller turns it on again.
  transcript->setFocus();
  while (editor->transcriptFontSize() < ProjectEditor::kLargestFontSize) key(Qt::Key_Equal, Qt::ControlModifier);
  auto* view = window->menus()->menu("viewMenu");
  view->popup(window->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  view->close();
  EXPECT_FALSE(window->menus()->action(EditorCommand::bigger)->isEnabled());
  key(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), ProjectEditor::kLargestFontSize - 2);
  EXPECT_TRUE(window->menus()->action(EditorCommand::bigger)->isEnabled());
  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), ProjectEditor::kLargestFontSize);
  while (editor->transcriptFontSize() > ProjectEditor::kSmallestFontSize) key(Qt::Key_Minus, Qt::ControlModifier);
  view->popup(window->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  view->close();
  key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), ProjectEditor::kSmallestFontSize + 2);
  key(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(editor->transcriptFontSize(), ProjectEditor::kSmallestFontSize);
}

// A menu opened with the transcript focused shows what the keys do there:
// the popup taking the focus for a moment leaves the transcript's keys on.
TEST_F(FixtureWindowTest, MenusOpenedOverTheTranscriptOfferItsKeys) {
  openFixture();
  clickToken(2, "word-9");
  ASSERT_EQ(editor->keyFocus(), KeyFocus::transcript);
  auto* menus = window->menus();
  for (const char* name : {"editMenu", "playbackMenu"}) {
    SCOPED_TRACE(name);
    auto* menu = menus->menu(name);
    menu->popup(window->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QCoreApplication::processEvents();
    EXPECT_EQ(editor->keyFocus(), KeyFocus::transcript);
    EXPECT_TRUE(menus->findChild<QAction*>("copy")->isEnabled());
    EXPECT_TRUE(menus->findChild<QAction*>("cut")->isEnabled());
    EXPECT_TRUE(menus->action(EditorCommand::previousWord)->isEnabled());
    EXPECT_TRUE(menus->action(EditorCommand::nextWord)->isEnabled());
    if (std::string(name) == "editMenu") {
      EXPECT_TRUE(testing::saveScreenshot(menu, "project-window/edit-menu-words"));
    }
    menu->close();
    keyAgain();
    EXPECT_EQ(editor->keyFocus(), KeyFocus::transcript);
  }
  // The arrow keys still step through the words after the menus closed.
  const auto at = editor->playhead();
  key(Qt::Key_Right);
  EXPECT_NE(editor->playhead(), at);
}

// Cut, Copy and Paste act on the focused text field, Cut and Copy also on
// the transcript's selected words; File ▸ Close closes the key window.
TEST_F(FixtureWindowTest, EditItemsActOnTheFocusedFieldAndCloseClosesTheWindow) {
  openFixture();
  auto* menus = window->menus();
  auto* cut = menus->findChild<QAction*>("cut");
  auto* copy = menus->findChild<QAction*>("copy");
  auto* paste = menus->findChild<QAction*>("paste");
  ASSERT_TRUE(cut && copy && paste);
  auto* edit = menus->menu("editMenu");
  const auto openEdit = [&] {
    Q_EMIT edit->aboutToShow();
  };
  QApplication::clipboard()->clear();

  // The transcript: Copy copies the selected words, Cut crosses them out
  // and copies them, Paste stays off.
  transcript->setFocus();
  settle();
  openEdit();
  EXPECT_FALSE(copy->isEnabled()) << "no words selected";
  EXPECT_FALSE(cut->isEnabled());
  clickToken(2, "word-9");
  QTest::mouseClick(transcript->viewport(), Qt::LeftButton, Qt::ShiftModifier, centreOf(2, "word-10"));
  settle();
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_TRUE(cut->isEnabled());
  EXPECT_FALSE(paste->isEnabled());
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "okay done");
  EXPECT_TRUE(project().deleted.empty());
  QApplication::clipboard()->clear();
  const auto before = project();
  key(Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "okay done");
  ASSERT_EQ(project().deleted.size(), 1u);
  EXPECT_TRUE(editor->session()->plan().removesWord(fixtures::speechAnalysis().transcript.words[9]));
  EXPECT_TRUE(editor->session()->plan().removesWord(fixtures::speechAnalysis().transcript.words[10]));
  EXPECT_EQ(undo->text(), "Undo Delete Words");
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(project() == before) << "one step takes the cut back";

  // The speaker's name field: the items act on its text.
  QTest::mouseClick(transcript->paragraphView(1)->findChild<QAbstractButton*>("speaker-1"), Qt::LeftButton);
  QLineEdit* field = nullptr;
  ASSERT_TRUE(testing::runUntil([&] {
    field = transcript->paragraphView(1)->findChild<QLineEdit*>("speaker-field");
    return field && field->hasFocus();
  }));
  field->selectAll();
  openEdit();
  EXPECT_TRUE(cut->isEnabled());
  EXPECT_TRUE(copy->isEnabled());
  EXPECT_TRUE(paste->isEnabled());
  cut->trigger();
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(QApplication::clipboard()->text(), "Ben");
  openEdit();
  EXPECT_FALSE(cut->isEnabled()) << "nothing selected";
  EXPECT_FALSE(copy->isEnabled());
  paste->trigger();
  paste->trigger();
  EXPECT_EQ(field->text(), "BenBen");
  QTest::keyClick(field, Qt::Key_Escape);
  settle();

  // Ctrl+W closes the window, as Close in the File menu does.
  auto* close = menus->findChild<QAction*>("close");
  ASSERT_TRUE(close);
  EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
  QPointer<ProjectWindow> held(window);
  QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);  // the window itself: its views go at once
  ASSERT_TRUE(testing::runUntil([&] { return held.isNull(); }));
  EXPECT_TRUE(model().editors().empty());
}

// A speaker's new name typed in the rename field but not yet confirmed
// with Return is kept by Quit and by closing the window, as Return keeps it;
// Escape still drops it.
TEST_F(FixtureWindowTest, QuitAndCloseKeepASpeakerNameTypedButNotConfirmed) {
  for (const char* way : {"quit", "close", "escape"}) {
    SCOPED_TRACE(way);
    openFixture();
    ASSERT_EQ(editor->speakerName(1), "Ben");
    QTest::mouseClick(transcript->paragraphView(1)->findChild<QAbstractButton*>("speaker-1"), Qt::LeftButton);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(testing::runUntil([&] {
      field = transcript->paragraphView(1)->findChild<QLineEdit*>("speaker-field");
      return field && field->hasFocus();
    }));
    field->selectAll();
    QTest::keyClicks(field, "Benedikt");
    settle();
    const std::string way_ = way;
    if (way_ == "escape") {
      QTest::keyClick(field, Qt::Key_Escape);
      settle();
      EXPECT_TRUE(testing::await(model().saveAllForQuit()));
    } else if (way_ == "quit") {
      // As Quit does: the project was saved before the typing, so only the
      // typed name makes the quit wait for a save.
      ASSERT_EQ(editor->saveState(), ProjectEditor::SaveState::saved);
      bool quit = false;
      app->delegate().terminate = [&] { quit = true; };
      app->delegate().requestQuit();
      ASSERT_TRUE(testing::runUntil([&] { return quit; }));
    } else {
      QPointer<ProjectWindow> held(window);
      window->close();
      ASSERT_TRUE(testing::runUntil([&] { return held.isNull() && model().closingSaves.empty(); }));
    }
    const auto saved = ProjectPackage::read(folder / "Talk.tirlow");
    ASSERT_GE(saved.speakers.size(), 2u);
    EXPECT_EQ(saved.speakers[1].name, way_ == "escape" ? "Ben" : "Benedikt");
    app.reset();
    currentAppModel = nullptr;
  }
}

// The transcript's reveal scrolls follow the reduced-motion wish of the
// launch options and go to the scripted run's scroll log.
TEST_F(FixtureWindowTest, RevealsFollowReducedMotionAndAreLogged) {
  const auto log = folder / "scrolls.log";
  for (bool reduced : {true, false}) {
    SCOPED_TRACE(reduced);
    std::filesystem::remove(log);
    options.scrollLogFile = log;
    options.reduceMotion = reduced;
    openFixture();
    ASSERT_EQ(AccessibilitySettings::shared().reduceMotion(), reduced);
    side("sensitivity")->setFocus();
    settle();
    key(Qt::Key_Down);  // the next suggestion, revealed in the transcript
    ASSERT_TRUE(testing::runUntil([&] { return std::filesystem::exists(log); }));
    EXPECT_EQ(testing::readLines(log).front(), reduced ? "instant" : "animated");
    app.reset();
  }
}

// ---- the person's defaults ----

class ChosenFolders final : public FolderChoosing {
 public:
  explicit ChosenFolders(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Task<std::optional<std::filesystem::path>> chooseFolder(const std::filesystem::path&, const QString&, QWidget*,
                                                          Qt::WindowModality) override {
    co_return folder_;
  }

 private:
  std::filesystem::path folder_;
};

// A new project starts from the pause limit and the noise-reduction strength
// set in Settings ▸ General and is saved in the folder chosen there.
TEST_F(ProjectWindowTest, NewProjectsTakeTheDefaultsChosenInSettings) {
  launch();
  const auto readyFile = [&](ProjectWindow* window) {
    EXPECT_TRUE(testing::runUntil([&] { return model().readyProjects().contains(*window->projectID()); }, 20s));
    return model().readyProjects().at(*window->projectID());
  };
  auto* first = prepare("Before");
  ASSERT_NE(first, nullptr);
  const auto untouched = readyFile(first);
  EXPECT_EQ(untouched.package.parent_path(), model().projectsFolder);
  EXPECT_DOUBLE_EQ(untouched.file.settings.pauseLimit, 0.75);
  EXPECT_DOUBLE_EQ(untouched.file.settings.noiseStrength, 0.25);

  const auto chosen = folder / "My Podcasts";
  std::filesystem::create_directories(chosen);
  model().folderChooser = std::make_unique<ChosenFolders>(chosen);
  app->windows().open("settings");
  auto* settings = app->windows().window("settings");
  ASSERT_NE(settings, nullptr);
  auto* limit = settings->findChild<QComboBox*>("pause-limit");
  auto* strength = settings->findChild<QWidget*>("noise-strength");
  auto* choose = settings->findChild<QAbstractButton*>("choose-folder-button");
  ASSERT_TRUE(limit && strength && choose);
  // Before a folder is chosen the row names the one the first project went to.
  auto* shown = settings->findChild<QLabel*>("projects-folder");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text().toStdString(), untouched.package.parent_path().filename().string());
  EXPECT_FALSE(settings->findChild<QAbstractButton*>("reset-folder-button")->isVisibleTo(settings));
  limit->setFocus();
  QTest::keyClick(limit, Qt::Key_Down);  // 0.75 s → 1 s
  strength->setFocus();
  QTest::keyClick(strength, Qt::Key_End);
  QTest::mouseClick(choose, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return model().settings->projectsFolder() == chosen; }));
  EXPECT_DOUBLE_EQ(model().settings->pauseLimit(), 1.0);
  EXPECT_DOUBLE_EQ(model().settings->noiseStrength(), 1.0);
  settings->close();

  auto* second = prepare("After");
  ASSERT_NE(second, nullptr);
  const auto made = readyFile(second);
  EXPECT_EQ(made.package.parent_path(), chosen);
  EXPECT_DOUBLE_EQ(made.file.settings.pauseLimit, 1.0);
  EXPECT_DOUBLE_EQ(made.file.settings.noiseStrength, 1.0);
  ASSERT_TRUE(editing(second));
  ASSERT_TRUE(testing::runUntil([&] { return std::filesystem::exists(made.package / "project.json"); }));
  const auto stored = ProjectPackage::read(made.package);
  EXPECT_DOUBLE_EQ(stored.settings.pauseLimit, 1.0);
  EXPECT_DOUBLE_EQ(stored.settings.noiseStrength, 1.0);
}

}  // namespace
}  // namespace tirlow
