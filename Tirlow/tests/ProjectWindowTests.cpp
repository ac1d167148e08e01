// The project window in the running application on its scripted services:
// preparing, ready, editing and preparing again; key reports; the export
// sheet; Ctrl+= through the View menu; closing.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "Tirlow/App/AppDelegate.h"
#include "Tirlow/App/MenuBar.h"
#include "Tirlow/App/TirlowApp.h"
#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/NewProject/PreparingView.h"
#include "Tirlow/ProjectWindow/ProjectWindow.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/Waveform/WaveformStrip.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "TirlowCore/Project/ProjectPackage.h"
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
    for (const char* id : {"asr-parakeet-v3", "diarizer", "align-de", "align-en"}) {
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

}  // namespace
}  // namespace tirlow
