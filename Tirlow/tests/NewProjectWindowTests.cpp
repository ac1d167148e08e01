/*
 * The New project view is driven with real Qt events over an app model, and the outcome is read
 * from the model and from the written-down window actions. Files come in by drop or from a
 * scripted chooser, are checked, and then either start one project or open the sheet where each
 * track gets a speaker name. A started project asks for its own window to open and for the New
 * project window to close, but here both requests are just recorded, so the view stays usable.
 * Checks and project creation finish later in the event loop, which is why most steps wait with
 * runUntil. The sheet is also tested alone, on a model whose file check is a stub.
 */
#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include "Tirlow/NewProject/NewProjectView.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/NewProject/TracksSheet.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

namespace fs = std::filesystem;

// Answers at once with tasks that are already complete, so no dialog appears. The list is public
// so that a test can change the next answer; an empty list stands for a cancelled dialog.
class ScriptedChooser final : public FileChoosing {
 public:
  explicit ScriptedChooser(std::vector<fs::path> files) : files(std::move(files)) {}
  Task<std::vector<fs::path>> chooseRecordingFiles() override {
    ++asked;
    return Task<std::vector<fs::path>>::ready(files);
  }
  Task<std::optional<fs::path>> chooseProject() override { return Task<std::optional<fs::path>>::ready(std::nullopt); }
  Task<std::optional<fs::path>> chooseSource(const std::string&) override {
    return Task<std::optional<fs::path>>::ready(std::nullopt);
  }
  std::vector<fs::path> files;
  int asked = 0;
};

// The New project content over an app model in fakes mode, with the window
// actions written down.
struct NewProjectWindow : ::testing::Test, testing::AppModelFixture {
  // Declared before the view, which refers to it: members are destroyed in reverse order, so the
  // view goes first.
  std::unique_ptr<AppModel> model;
  std::unique_ptr<NewProjectView> view;
  // Each request to open a window, as the window's id and its value, here the id of the project.
  std::vector<std::pair<QString, std::optional<std::string>>> opened;
  std::vector<QString> dismissed;
  // A borrowed pointer; ownership moves on in makeView, so it may be used while the model lives.
  ScriptedChooser* chooser = nullptr;

  // Shows the view as its last step, and the first show resumes recorded projects. Anything a test
  // wants resumed must be on disk before this call.
  void makeView(std::vector<fs::path> chosen = {}) {
    auto scripted = std::make_unique<ScriptedChooser>(std::move(chosen));
    // Taken before the move, which leaves the unique_ptr empty.
    chooser = scripted.get();
    model = make(std::move(scripted));
    view = std::make_unique<NewProjectView>(
        *model,
        WindowActions{[this](const QString& id, const std::optional<std::string>& value) { opened.emplace_back(id, value); },
                      [this](const QString& id) { dismissed.push_back(id); }},
        new NewProjectModel());
    view->resize(1100, 700);
    view->show();
  }
  // Makes 0.3 seconds of a mono sine tone with sox, which must be installed; the file's extension
  // chooses the format. The quotes let spaces and angle brackets through the shell, so a name must
  // not contain an apostrophe itself.
  fs::path recording(const std::string& name, int rate = 16000) {
    auto file = folder / name;
    const auto command = "sox -q -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + file.string() + "' synth 0.3 sine 330";
    // An ASSERT would not compile here, because it returns no value and this function returns a
    // path.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return file;
  }
  // A drag over the drop area and its drop, as the desktop delivers them.
  bool drop(const QList<QUrl>& urls, bool keepHovering = false) {
    // The events just point to this object. It may live on the stack because sendEvent delivers
    // both before the function returns.
    QMimeData mime;
    mime.setUrls(urls);
    auto* area = view->dropArea();
    const QPointF at(area->width() / 2.0, area->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &enter);
    // Leaves the drag over the area without a leave event, so the area stays highlighted for the
    // caller to look at.
    if (keepHovering) return enter.isAccepted();
    // Sent even if the enter event was refused, so the result shows what the drop handler itself
    // decides.
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &dropped);
    return dropped.isAccepted();
  }
  // Looks in the view unless another widget is given, and returns null if no child has that name
  // and type.
  template <class W = QWidget>
  W* find(const QString& name, QWidget* in = nullptr) {
    return (in ? in : view.get())->findChild<W*>(name);
  }
};

// The status line counts the open projects and follows them.
TEST_F(NewProjectWindow, TheStatusLineSaysHowManyProjectsAreOpen) {
  // Just a count of one takes the singular; zero has its own wording.
  for (auto [count, text] : {std::pair{std::size_t(0), "No project open"}, std::pair{std::size_t(1), "1 project open"},
                             std::pair{std::size_t(3), "3 projects open"}})
    EXPECT_EQ(NewProjectView::openProjectsText(count), text) << count;
  makeView();
  // Finds the label again on each call, since the status bar may replace it when the count
  // changes. A missing bar or label gives an empty text, so waiting on it can go on.
  auto note = [&] {
    auto* bar = view->findChild<StatusBar*>();
    auto* label = bar && !bar->note().empty() ? qobject_cast<QLabel*>(bar->note().front()) : nullptr;
    return label ? label->text() : QString();
  };
  EXPECT_EQ(note(), "No project open");
  // The project is made on the model directly, not through the view, so the view has to notice the
  // change by itself.
  model->prepareNewProject({{recording("Talk.wav"), ""}});
  ASSERT_TRUE(testing::runUntil([&] { return note() == "1 project open"; })) << note().toStdString();
}

TEST_F(NewProjectWindow, OneDroppedRecordingStartsPreparing) {
  makeView();
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/drop-idle"));
  // Hovering alone: the files are accepted and the area is highlighted, but nothing is imported
  // yet.
  EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(recording("Talk.wav").string()))}, true));
  EXPECT_TRUE(view->dropArea()->isTargeted());
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/drop-targeted"));
  const auto file = QUrl::fromLocalFile(QString::fromStdString((folder / "Talk.wav").string()));
  // The same file twice is one file: no sheet.
  EXPECT_TRUE(drop({file, file}));
  EXPECT_FALSE(view->dropArea()->isTargeted());
  ASSERT_TRUE(testing::runUntil([&] { return !opened.empty(); }));
  ASSERT_EQ(model->openProjects().size(), 1u);
  EXPECT_EQ(model->openProjects()[0].name, "Talk");
  // The window is opened for the very project in the model, matched by id.
  EXPECT_EQ(opened[0], (std::pair<QString, std::optional<std::string>>{"project", model->openProjects()[0].id}));
  EXPECT_EQ(dismissed, std::vector<QString>{"new-project"});
  EXPECT_EQ(view->sheet(), nullptr);
}

TEST_F(NewProjectWindow, WebLinksAreRefusedAndAProblemIsShownUntilOk) {
  makeView();
  // Refused in the drop event itself, so there is neither a message nor a project afterwards.
  EXPECT_FALSE(drop({QUrl("https://example.com/talk.wav")}));
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_FALSE(find<QWidget>("import-message")->isVisible());
  EXPECT_TRUE(model->openProjects().empty());

  // The drop is accepted because just the kind of link is known at that point. The rate of 6000 Hz
  // is found too low when the file is checked afterwards, and that shows the message.
  EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(recording("Low <b>rate.wav", 6000).string()))}));
  ASSERT_TRUE(testing::runUntil([&] { return find<QWidget>("import-message")->isVisible(); }));
  // The name is plain text, never markup.
  EXPECT_EQ(find<QLabel>("import-message-title")->text(),
            QString::fromUtf8("\u201cLow <b>rate.wav\u201d can\u2019t be opened"));
  EXPECT_EQ(find<QLabel>("import-message-title")->textFormat(), Qt::PlainText);
  EXPECT_EQ(find<QLabel>("import-message-detail")->text(), ImportProblem::detail(ImportProblem::Kind::sampleRateTooLow));
  EXPECT_TRUE(testing::saveScreenshot(view.get(), "new-project/drop-problem"));
  QTest::mouseClick(find<QAbstractButton>("import-message-ok"), Qt::LeftButton);
  EXPECT_FALSE(find<QWidget>("import-message")->isVisible());
  // The button must clear the problem in the importer too, not just hide the message.
  EXPECT_EQ(view->importer().problem(), std::nullopt);
  EXPECT_TRUE(model->openProjects().empty());
}

TEST_F(NewProjectWindow, TwoFilesOpenTheSheetAndContinueStartsAfterItClosed) {
  makeView();
  const auto a = recording("lena-track.wav"), b = recording("omar-track.flac");
  EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(a.string())), QUrl::fromLocalFile(QString::fromStdString(b.string()))}));
  ASSERT_TRUE(testing::runUntil([&] { return view->sheet() && view->sheet()->isVisible(); }));
  auto* sheet = view->sheet();
  // Rows follow the order of the dropped files and count from zero.
  EXPECT_EQ(find<QLabel>("track-file-1", sheet)->text(), "omar-track.flac");
  auto* first = find<QLineEdit>("speaker-name-0", sheet);
  auto* second = find<QLineEdit>("speaker-name-1", sheet);
  EXPECT_EQ(first->text(), "lena-track");
  // While the sheet shows, drops are refused.
  EXPECT_FALSE(drop({QUrl::fromLocalFile(QString::fromStdString(a.string()))}));
  // The field already holds the file's name without its extension; selecting it makes the typed
  // text replace it.
  first->selectAll();
  // The spaces are typed on purpose: the project gets "Lena", so names are trimmed at both ends.
  QTest::keyClicks(first, "  Lena ");
  second->selectAll();
  QTest::keyClick(second, Qt::Key_Backspace);  // an empty name becomes the file's
  QTest::keyClick(second, Qt::Key_Return);
  // Nothing is created inside the close; then one project with the names.
  EXPECT_TRUE(model->openProjects().empty());
  ASSERT_TRUE(testing::runUntil([&] { return !model->openProjects().empty(); }));
  EXPECT_EQ(model->openProjects()[0].tracks,
            (std::vector<ProjectTrack>{{a, "Lena"}, {b, "omar-track"}}));
  // Two files make one project with two tracks, so one window is opened.
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(dismissed, std::vector<QString>{"new-project"});
  EXPECT_TRUE(testing::runUntil([&] { return view->sheet() == nullptr; }));
  EXPECT_TRUE(view->importer().tracks().empty());
}

TEST_F(NewProjectWindow, EscapeInTheSheetCreatesNothing) {
  makeView();
  const auto a = recording("a.wav"), b = recording("b.wav");
  // The same two-file drop as in the test above, this time left with Escape.
  drop({QUrl::fromLocalFile(QString::fromStdString(a.string())), QUrl::fromLocalFile(QString::fromStdString(b.string()))});
  ASSERT_TRUE(testing::runUntil([&] { return view->sheet() && view->sheet()->isVisible(); }));
  QTest::keyClick(find<QLineEdit>("speaker-name-0", view->sheet()), Qt::Key_Escape);
  ASSERT_TRUE(testing::runUntil([&] { return view->sheet() == nullptr; }));
  // Gives a project that was started by mistake time to appear before the checks.
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_TRUE(model->openProjects().empty());
  EXPECT_TRUE(view->importer().tracks().empty());
  // Cancelling has to reset the importer as well as close the sheet, or its state would still call
  // for one.
  EXPECT_FALSE(view->importer().showsTracksSheet());
  EXPECT_TRUE(opened.empty());
}

TEST_F(NewProjectWindow, ChooseFilesWithTheChooser) {
  // The extension in capitals is accepted too, and the speaker's name is the file name without it.
  const auto file = folder / "Chosen.WAV";
  testing::writeWav(file, 0.3);
  makeView({file});
  QTest::mouseClick(find<QAbstractButton>("choose-files"), Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(chooser->asked, 1);
  EXPECT_EQ(model->openProjects()[0].tracks, (std::vector<ProjectTrack>{{file, "Chosen"}}));
  // A cancelled chooser (no files) changes nothing.
  chooser->files.clear();
  // The view is still there after the first import because the dismissal was merely written down.
  QTest::mouseClick(find<QAbstractButton>("choose-files"), Qt::LeftButton);
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(model->openProjects().size(), 1u);
}

TEST_F(NewProjectWindow, TheFirstShowResumesOneWindowPerRecordEntry) {
  testing::writeWav(folder / "x.wav", 0.3);
  testing::writeWav(folder / "y.wav", 0.3);
  {
    // The record is written to the place the app model reads, with fixed ids so that the windows
    // can be told apart.
    PreparingRecord record{folder / "cache/open-projects.json"};
    record.save({"11111111-1111-1111-1111-111111111111", "x", {{(folder / "x.wav").string(), "x"}}, std::nullopt, false});
    record.save({"22222222-2222-2222-2222-222222222222", "y", {{(folder / "y.wav").string(), "y"}}, std::nullopt, false});
  }
  makeView();
  // Checked without running the event loop: resuming happens inside show, in the order of the
  // record.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].second, "11111111-1111-1111-1111-111111111111");
  EXPECT_EQ(opened[1].second, "22222222-2222-2222-2222-222222222222");
  // One dismissal for both projects, not one for each.
  EXPECT_EQ(dismissed, std::vector<QString>{"new-project"});
  // A later New project window in the same launch resumes nothing.
  NewProjectView later(*model, WindowActions{[this](const QString& id, const std::optional<std::string>& v) { opened.emplace_back(id, v); },
                                             [this](const QString& id) { dismissed.push_back(id); }},
                       new NewProjectModel());
  later.show();
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(dismissed.size(), 1u);
}

TEST(TracksSheet, RowsNamesAndKeys) {
  // The check is a stub that is complete at once, so the paths below need not exist.
  NewProjectModel tracks([](std::vector<fs::path>) { return Task<RecordingCheck>::ready(RecordingCheck{}); });
  tracks.setTracks({{"/r/host.wav", "host"},
                    {"/r/a very long recording name of the second guest in the studio.flac",
                     "a very long recording name of the second guest in the studio"},
                    {"/r/guest.mp3", "guest"}});
  int cancels = 0, continues = 0;
  // The first function is called on cancel and the second on continue. The counters are shared
  // with the second sheet further down.
  TracksSheet sheet(tracks, [&] { ++cancels; }, [&] { ++continues; });
  sheet.show();
  auto* middle = sheet.findChild<QLabel*>("track-file-1");
  ASSERT_NE(middle, nullptr);
  // A long name is shortened in the middle, to at most 200 pixels, so that its end and extension
  // stay readable; a short name is shown whole.
  EXPECT_TRUE(middle->text().contains(QString::fromUtf8("\u2026")));
  EXPECT_TRUE(middle->text().endsWith("studio.flac"));
  EXPECT_LE(middle->fontMetrics().horizontalAdvance(middle->text()), 200);
  EXPECT_EQ(sheet.findChild<QLabel*>("track-file-2")->text(), "guest.mp3");
  auto* field = sheet.findChild<QLineEdit*>("speaker-name-2");
  EXPECT_EQ(field->text(), "guest");
  // The accessible name holds the file name, because the same placeholder would not tell the
  // fields apart.
  EXPECT_EQ(field->accessibleName(), "Speaker name for guest.mp3");
  EXPECT_EQ(field->placeholderText(), "Speaker name");
  EXPECT_TRUE(testing::saveScreenshot(&sheet, "new-project/tracks-sheet"));
  // Typing edits the model's track in place; no check of the names.
  field->selectAll();
  QTest::keyClicks(field, "Mia");
  EXPECT_EQ(tracks.tracks()[2].speaker, "Mia");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(continues, 1);
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  // A fresh sheet on the same model, as the first one has already been accepted. Its Escape must
  // call cancel once and leave the result as rejected.
  TracksSheet again(tracks, [&] { ++cancels; }, [&] { ++continues; });
  again.show();
  QTest::keyClick(again.findChild<QLineEdit*>("speaker-name-0"), Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(again.result(), QDialog::Rejected);
}

}  // namespace
}  // namespace tirlow
