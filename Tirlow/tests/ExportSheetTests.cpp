// The export sheet driven as a person would: over a real project editor and
// edit session, with the scripted job on the editor's hand-moved clock, and
// with the engine's job on WAV files made by sox (an hour's by the tests' own writer).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QAbstractButton>
#include <QRadioButton>
#include <QTest>

#include "Tirlow/Export/ExportSheet.h"
#include "Tirlow/tests/support/ExportFixture.h"
#include "Tirlow/tests/support/HourAnalysis.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

using namespace std::chrono_literals;
using Kind = ExportModel::Phase::Kind;
using Script = FakeExportJob::Script;

// Plays the folder dialog: chooseFolder finishes with `answer` without waiting for anyone, so a
// click on Choose has its result by the time the sheet has settled. It notes how often and with
// which modality it was asked.
class AnsweringFolders final : public FolderChoosing {
 public:
  // Unset plays a dialog that was cancelled.
  std::optional<std::filesystem::path> answer;
  int asked = 0;
  // Stays unset until the first question, so comparing it with a modality also proves that the
  // sheet asked.
  std::optional<Qt::WindowModality> modality;
  Task<std::optional<std::filesystem::path>> chooseFolder(const std::filesystem::path&, const QString&, QWidget*,
                                                          Qt::WindowModality asking) override {
    ++asked;
    modality = asking;
    co_return answer;
  }
};

// Owns the sheet under test and what it leans on. The host keeps two callbacks into this fixture,
// one handing out the model's raw pointer and one counting `forgotten`, so the fixture and the
// model have to outlive the host.
struct ExportSheetTest : testing::ExportFixture {
  AnsweringFolders folders;
  std::unique_ptr<ExportModel> model;
  std::unique_ptr<ExportSheetHost> host;
  // Counts the host's second callback. The tests expect it to have run once when the sheet has
  // gone.
  int forgotten = 0;

  // The model is stored before the host is built, because the host fetches it through the
  // callback. A failed ASSERT in here leaves this helper but not the test that called it.
  void show(std::unique_ptr<ExportModel> made) {
    model = std::move(made);
    host = std::make_unique<ExportSheetHost>([this] { return model.get(); }, [this] { ++forgotten; }, folders);
    host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    testing::ManualEditorClock::settle();
  }
  // Searches the whole tree under the host, by object name and type. The result is null if no
  // child matches both, so a caller that goes straight through the pointer relies on the name
  // being there.
  template <class W = QWidget>
  W* find(const char* name) {
    return host->findChild<W*>(name);
  }
  // isVisibleTo asks whether the widget would show if the host did, so a row hidden by the form is
  // told apart from a host that is itself hidden. A name with no widget counts as not visible.
  bool visible(const char* name) {
    auto* widget = find(name);
    return widget && widget->isVisibleTo(host.get());
  }
  QString text(const char* name) { return find<QLabel>(name)->text(); }
  // Sends the key where a keyboard would, to the widget with the focus, and to the host itself if
  // none has it. What a key does therefore depends on where an earlier step left the focus.
  void key(Qt::Key which) {
    auto* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : static_cast<QWidget*>(host.get()), which);
    testing::ManualEditorClock::settle();
  }
  // Looks for QAbstractButton, so radio buttons and push buttons work alike. A wrong name is
  // reported by that name instead of being clicked through a null pointer.
  void click(const char* name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    testing::ManualEditorClock::settle();
  }
  // The sheet goes first, as its callback would otherwise hand out a pointer to a model already
  // destroyed.
  void TearDown() override {
    host.reset();
    model.reset();
  }
};

TEST_F(ExportSheetTest, FormShowsTheEditAndFollowsTheChoices) {
  openSpeech();
  show(scripted());
  EXPECT_EQ(find<QLineEdit>("export-file-name")->text(), "Talk (edited).m4a");
  EXPECT_TRUE(visible("export-size"));  // the estimate arrived
  // The label shows just the last part of the path; the tooltip carries all of it.
  EXPECT_EQ(text("export-folder"), "exports");
  EXPECT_EQ(find("export-folder")->toolTip().toStdString(), exports.string());
  // With this recording the Tracks choice is disabled, its tooltip says why, and Mixed stays the
  // checked one.
  EXPECT_FALSE(find("export-tracks")->isEnabled());
  EXPECT_EQ(find("export-tracks")->toolTip(), "One file per speaker needs a recording made of one file per speaker.");
  EXPECT_TRUE(find<QRadioButton>("export-tracks-mixed")->isChecked());
  testing::saveScreenshot(host.get(), "export-settings/first-open");

  // Format: the name follows.
  click("export-format-flac");
  EXPECT_EQ(find<QLineEdit>("export-file-name")->text(), "Talk (edited).flac");

  // Custom loudness: the field, its unit and the error line.
  EXPECT_FALSE(visible("export-custom-field"));
  auto* loudness = find<QComboBox>("export-loudness");
  // On a closed combo box Down moves the choice by one entry without opening the list, so two
  // presses end on Custom.
  loudness->setFocus();
  QTest::keyClick(loudness, Qt::Key_Down);
  QTest::keyClick(loudness, Qt::Key_Down);
  testing::ManualEditorClock::settle();
  EXPECT_EQ(model->loudness(), ExportModel::Loudness::custom);
  EXPECT_TRUE(visible("export-custom-field"));
  EXPECT_TRUE(visible("export-lufs"));
  auto* field = find<QLineEdit>("export-custom-field");
  // Selecting everything first makes the typed text replace the old value instead of being
  // inserted into it.
  field->selectAll();
  QTest::keyClicks(field, "-9.99");
  testing::ManualEditorClock::settle();
  EXPECT_TRUE(visible("export-custom-error"));
  // A refused level blocks both buttons that start an export, Export and Remove All. Cancel and
  // Review stay usable, since neither needs a valid level.
  EXPECT_FALSE(find<QAbstractButton>("export-primary")->isEnabled());
  EXPECT_FALSE(find<QAbstractButton>("export-remove-all")->isEnabled());
  EXPECT_TRUE(find<QAbstractButton>("export-cancel")->isEnabled());
  EXPECT_TRUE(find<QAbstractButton>("export-review")->isEnabled());
  testing::saveScreenshot(host.get(), "export-settings/custom-level-error");
  field->selectAll();
  // The spaces around the number and the comma as decimal mark are both accepted.
  QTest::keyClicks(field, " -14,5 ");
  testing::ManualEditorClock::settle();
  EXPECT_FALSE(visible("export-custom-error"));
  EXPECT_TRUE(find<QAbstractButton>("export-primary")->isEnabled());
  // One step up leaves Custom, and its field goes away with it.
  QTest::keyClick(loudness, Qt::Key_Up);
  testing::ManualEditorClock::settle();
  EXPECT_FALSE(visible("export-custom-field"));

  // The file name typed by hand.
  auto* name = find<QLineEdit>("export-file-name");
  name->selectAll();
  // An ending with no name before it: the model keeps the text as typed, yet Export is blocked.
  QTest::keyClicks(name, ".flac");
  testing::ManualEditorClock::settle();
  EXPECT_EQ(model->fileName(), ".flac");
  EXPECT_FALSE(find<QAbstractButton>("export-primary")->isEnabled());
  name->selectAll();
  // The ending matches the chosen format, FLAC, so each change of format swaps it: Talk.flac
  // becomes Talk.wav and then Talk.mp3.
  QTest::keyClicks(name, "Talk.flac");
  click("export-format-wav");
  click("export-format-mp3");
  EXPECT_EQ(name->text(), "Talk.mp3");
  name->selectAll();
  // MP3 is the chosen format now, so .flac is not the ending that belongs to it and counts as part
  // of the name. Choosing WAV therefore adds an ending instead of swapping one, which gives
  // Talk.flac.wav.
  QTest::keyClicks(name, "Talk.flac");
  click("export-format-wav");
  EXPECT_EQ(name->text(), "Talk.flac.wav");
}

// Where the form's rows stand once the sheet is shown and its layouts are
// done, in the host's coordinates.
struct FormGeometry {
  // The order counts as well, since two geometries are equal only if the same names stand at the
  // same places in the list.
  std::vector<std::pair<std::string, QRect>> rows;
  // Compares names and rectangles exactly, so a shift by one pixel makes two geometries differ.
  bool operator==(const FormGeometry&) const = default;
  // GoogleTest prints both sides of a failed comparison with this, one row to a line, so the row
  // that moved can be read off.
  friend std::ostream& operator<<(std::ostream& out, const FormGeometry& g) {
    for (const auto& [name, r] : g.rows) out << "\n  " << name << " " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return out;
  }
};

// The first open is laid out as every later one: a choice (which lays the
// form out again) and a second open leave the Tracks rows, the not-reviewed
// row and the sheet's size where the first open put them.
TEST_F(ExportSheetTest, TheFirstOpenIsLaidOutAsLaterOnes) {
  openTwoSources();
  // Without suggestions left to review there would be no notice row to measure.
  ASSERT_GT(session->unreviewedCount(), 0);
  // Settles the layouts before reading anything, as a layout still pending would give stale
  // positions. Positions are mapped to the host because the rows may sit in different parents. A
  // row that isn't found is reported and left out, which also makes the later comparison fail.
  auto measure = [&] {
    testing::settleLayouts();
    FormGeometry g;
    for (const char* name : {"export-tracks", "export-tracks-mixed", "export-tracks-per-speaker", "export-file-name",
                             "export-unreviewed", "export-review", "export-primary"}) {
      auto* widget = find(name);
      EXPECT_NE(widget, nullptr) << name;
      if (widget) g.rows.emplace_back(name, QRect(widget->mapTo(host.get(), QPoint()), widget->size()));
    }
    // The sheet's own size is compared as one more row, so a sheet that grows fails even if its
    // rows stay put.
    g.rows.emplace_back("sheet", QRect(QPoint(), host->size()));
    return g;
  };
  show(scripted());
  // Taken before any input reaches the form; both later measurements are held against it.
  const auto first = measure();
  // Checked apart from the comparisons, which would also pass if the rows were squeezed by the
  // same amount every time.
  for (const char* name : {"export-tracks", "export-tracks-mixed", "export-tracks-per-speaker"})
    EXPECT_GE(find(name)->height(), find(name)->sizeHint().height()) << name << " is squeezed";
  testing::saveScreenshot(host.get(), "export-settings/first-open-two-sources");
  // Goes to FLAC and back to M4A, the format the sheet opened with. The form is laid out again but
  // ends with the same content, so any difference comes from the layout.
  click("export-format-flac");
  click("export-format-m4a");
  EXPECT_EQ(measure(), first) << "after a choice";

  // The same model in a sheet opened again.
  host.reset();
  // Built by hand because show() would put a new model in place of this one. The old host is gone
  // before the new one exists, so the two never share the model.
  host = std::make_unique<ExportSheetHost>([this] { return model.get(); }, [this] { ++forgotten; }, folders);
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  testing::ManualEditorClock::settle();
  EXPECT_EQ(measure(), first) << "opened again";
}

TEST_F(ExportSheetTest, ChoosingAFolderAndTheSpaceWarning) {
  openSpeech();
  show(scripted());
  // Reading the estimate needs it to have arrived, which show() has let happen by settling.
  const auto needed = *model->estimatedBytes();
  // One byte short is the smallest shortage: an estimate of 1,000 bytes would meet 999 free. It is
  // set before the folder is chosen, so the warning is due with the new folder.
  free = needed - 1;
  folders.answer = folder / "Elsewhere";
  click("export-folder-choose");
  EXPECT_EQ(folders.asked, 1);
  EXPECT_EQ(folders.modality, Qt::WindowModal) << "the other windows stay usable";
  EXPECT_EQ(text("export-folder"), "Elsewhere");
  // Comparing the whole list proves that the choice was passed on exactly once.
  EXPECT_EQ(folderChanges, std::vector<std::filesystem::path>{folder / "Elsewhere"});
  EXPECT_TRUE(visible("export-space-warning"));
  // The warning informs but does not block: the person may still export.
  EXPECT_TRUE(find<QAbstractButton>("export-primary")->isEnabled());
  testing::saveScreenshot(host.get(), "export-settings/space-warning");
  // An unset answer plays the cancelled dialog for the second click.
  folders.answer.reset();
  click("export-folder-choose");  // cancelled: nothing changes
  EXPECT_EQ(model->folder(), folder / "Elsewhere");
}

TEST_F(ExportSheetTest, NotReviewedNoticeWideAndNarrowAndReview) {
  openSpeech();
  ASSERT_GT(session->unreviewedCount(), 0);
  show(scripted());
  EXPECT_TRUE(visible("export-unreviewed"));
  // The expected sentence is in the plural, so the fixture's edit must leave at least two
  // suggestions open.
  const auto count = session->unreviewedCount();
  EXPECT_EQ(text("export-unreviewed").toStdString(), std::to_string(count) + " suggestions not reviewed stay in the audio.");
  auto* review = find("export-review");
  auto* notice = find("export-unreviewed");
  // The width is fixed on the sheet inside the host, and the events are run afterwards so that the
  // row has been laid out for the new width before it is measured.
  host->sheet()->setFixedWidth(900);
  testing::ManualEditorClock::settle();
  QApplication::processEvents();
  // Both tops are mapped to the host before they are compared. Up to 10 pixels apart still counts
  // as one row, since a label and a button of different heights need not share a top edge.
  EXPECT_LT(std::abs(review->mapTo(host.get(), QPoint()).y() - notice->mapTo(host.get(), QPoint()).y()), 10)
      << "side by side when wide";
  testing::saveScreenshot(host.get(), "export-settings/not-reviewed-wide");
  // At the sheet's own width the shortcuts go under the notice.
  host->sheet()->setFixedWidth(600);
  testing::ManualEditorClock::settle();
  QApplication::processEvents();
  // More than 5 pixels lower shows that the button has moved to a line of its own.
  EXPECT_GT(review->mapTo(host.get(), QPoint()).y(), notice->mapTo(host.get(), QPoint()).y() + 5);
  testing::saveScreenshot(host.get(), "export-settings/not-reviewed-narrow");
  // Review closes the sheet and leaves the edit session with a current suggestion, so the person
  // lands on something to review.
  click("export-review");
  EXPECT_EQ(forgotten, 1);
  EXPECT_FALSE(host->isVisible());
  EXPECT_TRUE(session->currentID().has_value());
}

TEST_F(ExportSheetTest, ReturnOnChooseExportsAndEscapeStopsThenCloses) {
  openSpeech();
  show(scripted());
  // The focus sits on Choose on purpose: Return has to start the export instead of pressing the
  // focused button, so the folder chooser must not be asked.
  find("export-folder-choose")->setFocus();
  key(Qt::Key_Return);
  EXPECT_EQ(folders.asked, 0);
  ASSERT_EQ(model->phase().kind, Kind::exporting);
  EXPECT_TRUE(visible("export-progress"));
  // 75 steps of 200 ms make 15 s. The bar then stands at 500 for 50%, so it counts in thousandths.
  for (int i = 0; i < 75; ++i) clock->advance(200ms);
  EXPECT_EQ(find<QProgressBar>("export-progress")->value(), 500);
  // 15 s on the hand-moved clock for the first half.
  EXPECT_EQ(text("export-progress-text"), "50% done, about 15 s left");
  testing::saveScreenshot(host.get(), "export-settings/exporting");
  // Closing the window is refused during an export, so the sheet stays until the job has ended or
  // been stopped.
  host->close();  // no closing while an export runs
  EXPECT_TRUE(host->isVisible());
  // While exporting, Escape stops the job and leaves the sheet open. The clock is moved once more
  // so that the scripted job can act on the stop.
  key(Qt::Key_Escape);
  clock->advance(200ms);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::editing; }));
  testing::ManualEditorClock::settle();
  EXPECT_TRUE(host->isVisible());
  // A stopped export leads back to the form without a failure message, because the person asked
  // for it.
  EXPECT_TRUE(visible("export-primary"));
  EXPECT_FALSE(visible("export-failure"));
  // With the form back, the same key now closes the sheet.
  key(Qt::Key_Escape);
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(forgotten, 1);
}

TEST_F(ExportSheetTest, FailureShowsTheFormAgain) {
  openSpeech();
  show(scripted(Script::cannotWrite));
  click("export-primary");
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::failed; }));
  testing::ManualEditorClock::settle();
  EXPECT_TRUE(visible("export-failure"));
  // Matches just a part of the message, and with the typographic apostrophe the sheet uses; a
  // plain one would not match.
  EXPECT_TRUE(text("export-failure").contains("can\u2019t be written"));
  // After a failure the export can be started again from the same form.
  EXPECT_TRUE(find<QAbstractButton>("export-primary")->isEnabled());
}

TEST_F(ExportSheetTest, LimitedOutcomeRemoveAllAndDone) {
  openSpeech();
  show(scripted(Script::limited));
  // Remove All does two things: it settles the open suggestions and starts the export. The count
  // is already zero right after the click, before the job is waited for.
  click("export-remove-all");
  EXPECT_EQ(session->unreviewedCount(), 0);
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::finished; }));
  testing::ManualEditorClock::settle();
  EXPECT_TRUE(visible("export-finished"));
  EXPECT_EQ(text("export-file-0"), "Talk (edited).m4a");
  // The level is written with a true minus sign, U+2212, not a hyphen.
  EXPECT_EQ(text("export-reached-0"), "Loudness: \u221218.4 LUFS");
  EXPECT_TRUE(visible("export-limited"));
  testing::saveScreenshot(host.get(), "export-settings/limited-outcome");
  // Revealing the files leaves the sheet open; Return then acts as Done and closes it.
  click("export-show-in-finder");
  EXPECT_EQ(revealer->revealed.size(), 1u);
  EXPECT_TRUE(host->isVisible());
  key(Qt::Key_Return);
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(forgotten, 1);
}

// On a computer with no file manager, Show in File Manager says where the
// files are instead of doing nothing; an export after it starts clean.
TEST_F(ExportSheetTest, ShowInFileManagerWithNoneSaysWhereTheFilesAre) {
  openSpeech();
  // From here on the revealer reports that nothing could show the files, though it still records
  // what it was asked for.
  revealer->shows = false;
  show(scripted(Script::limited));
  click("export-primary");
  ASSERT_TRUE(testing::runUntil([&] { return model->phase().kind == Kind::finished; }));
  testing::ManualEditorClock::settle();
  // The message belongs to a failed attempt, so it must not be there before the button is pressed.
  EXPECT_FALSE(visible("export-not-shown"));
  click("export-show-in-finder");
  EXPECT_EQ(revealer->revealed.size(), 1u);
  EXPECT_TRUE(visible("export-not-shown"));
  // The folder is taken from the outcome's first file, so the expected text follows where the
  // export really went. This local hides the fixture's `folder` for the rest of the test.
  const auto folder = model->phase().outcome.files.front().url.parent_path();
  EXPECT_EQ(text("export-not-shown"), QString::fromStdString("The files couldn\u2019t be shown, as no file manager "
                                                             "opened them. They are in " + folder.string() + "."));
  testing::saveScreenshot(host.get(), "export-settings/finished-not-shown");
  // An attempt that works takes the earlier message away again.
  revealer->shows = true;
  click("export-show-in-finder");
  EXPECT_FALSE(visible("export-not-shown"));
}

// Opened while the sources are still opening (right after preparing): once
// playback is there the sheet asks again, and Export can go.
TEST_F(ExportSheetTest, ASheetOpenedBeforeTheSourcesAskAgainOnceTheyAreOpen) {
  testing::writeWav(folder / "talk.wav", 14.0);
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources = {SourceRef::make(folder / "talk.wav")};
  // The project is open but openSources() has not been called yet, which is the state the sheet
  // has to cope with here.
  open(project, EditSession::SourceAccess::standard());
  show(std::make_unique<ExportModel>(editor.get(), std::make_shared<EngineExportMaker>(),
                                     std::make_shared<RecordingRevealer>(), setup()));
  // Waiting for the reason first proves that the sheet really started out blocked. Without it the
  // test could pass with the sources open from the start.
  ASSERT_TRUE(testing::runUntil([&] { return model->unavailable().has_value(); }));
  EXPECT_FALSE(find<QAbstractButton>("export-primary")->isEnabled());
  openSources();
  // Waits for both: the reason has to go and a size has to arrive, as the sheet must ask again for
  // each.
  ASSERT_TRUE(testing::runUntil([&] { return !model->unavailable() && model->estimatedBytes().has_value(); }));
  testing::ManualEditorClock::settle();
  EXPECT_TRUE(find<QAbstractButton>("export-primary")->isEnabled());
}

// The recording is missing: the sheet says the project can't be exported
// until it is found, and shows no size that would never come.
TEST_F(ExportSheetTest, AMissingRecordingSaysTheProjectCannotBeExportedUntilFound) {
  std::filesystem::create_directories(folder / "was");
  testing::writeWav(folder / "was" / "talk.wav", 14.0);
  auto project = fixtures::projectWith(fixtures::speechAnalysis());
  project.sources = {SourceRef::make(folder / "was" / "talk.wav")};
  // The file is removed after the reference to it was made, so the project refers to a recording
  // that did exist but can no longer be found.
  std::filesystem::remove(folder / "was" / "talk.wav");
  open(project, EditSession::SourceAccess::standard());
  openSources();
  // Makes sure the editor itself reports the first source, index 0, as missing before the sheet's
  // wording is judged.
  ASSERT_EQ(editor->sourceIssue(), SourceIssue::missing(0, "talk.wav"));
  show(std::make_unique<ExportModel>(editor.get(), std::make_shared<EngineExportMaker>(),
                                     std::make_shared<RecordingRevealer>(), setup()));
  ASSERT_TRUE(testing::runUntil([&] { return model->unavailable().has_value(); }));
  testing::ManualEditorClock::settle();
  EXPECT_EQ(text("export-unavailable"),
            QString::fromUtf8("\u201Ctalk.wav\u201D can\u2019t be found, so the project can\u2019t be exported until "
                              "it\u2019s found. Locate it from the project window."));
  EXPECT_FALSE(visible("export-size-spinner"));
  EXPECT_FALSE(find<QAbstractButton>("export-primary")->isEnabled());
  EXPECT_TRUE(testing::saveScreenshot(host.get(), "export-settings/recording-missing"));
}

// The engine's own job on a recording, revealed to a file manager on a
// private session bus: exports the edit as WAV from the sheet and returns
// the file written.
struct ExportSheetEngineTest : ExportSheetTest {
  // How the recording is made: by the sox program, or by the tests' own WAV writer.
  enum class Source { sox, written };
  // `written`: our own writer, for a length sox would take long to make.
  // `withNoiseModel`: the models folder holds the shipped noise model.
  std::filesystem::path exportThroughSheet(Analysis analysis, int rate, Source source = Source::sox,
                                           bool withNoiseModel = false) {
    // The model is put in place before the project is opened, so that everything set up afterwards
    // can find it. Without this step the folder has no noise model, which one of the tests relies
    // on.
    if (withNoiseModel) {
      std::filesystem::create_directories(folder / "models");
      std::filesystem::copy_file(std::filesystem::path(TIRLOW_BINARY_DIR) / "share/tirlow/NoiseModel3_onnx.tar.gz",
                                 folder / "models/NoiseModel3_onnx.tar.gz");
    }
    const auto wav = folder / "talk.wav";
    if (source == Source::sox) {
      // A mono, 16-bit sine of 220 Hz, exactly as long as the analysis says. The path is quoted so
      // that a space in it doesn't split the command.
      const auto command = "sox -n -r " + std::to_string(rate) + " -c 1 -b 16 '" + wav.string() + "' synth " +
                           std::to_string(analysis.duration) + " sine 220 vol 0.3";
      // The checks here are EXPECT because the function returns a path, and the ASSERT macros work
      // just in functions that return nothing. After a failure the code therefore runs on.
      EXPECT_EQ(std::system(command.c_str()), 0) << "sox is needed";
    } else {
      testing::writeWav(wav, analysis.duration, rate, 220);
    }
    auto project = fixtures::projectWith(std::move(analysis));
    project.sources = {SourceRef::make(wav)};
    open(project, EditSession::SourceAccess::standard());
    openSources();
    EXPECT_NE(editor->graphs(), nullptr);

    // The bus and the file manager live until this function returns. That is why revealing the
    // file is tried in here; a test must not press that button afterwards.
    testing::PrivateBus bus;
    EXPECT_TRUE(bus.isUp());
    testing::FakeFileManager manager;
    EXPECT_TRUE(bus.serve(manager));
    auto made = setup();
    // Replaces the formats setup() gave, so the sheet offers these three.
    made.formats = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac};
    show(std::make_unique<ExportModel>(editor.get(), std::make_shared<EngineExportMaker>(),
                                       std::make_shared<FileManagerRevealer>(bus.connection), std::move(made)));
    EXPECT_TRUE(testing::runUntil([&] { return model->estimatedBytes().has_value(); }, 20s));
    click("export-format-wav");
    click("export-primary");
    // Waits for any end and not for success, so a failed export stops the wait at once and the
    // next line prints its message.
    EXPECT_TRUE(testing::runUntil([&] { return model->phase().kind != Kind::exporting; }, 120s));
    EXPECT_EQ(model->phase().kind, Kind::finished) << model->phase().message;
    testing::ManualEditorClock::settle();
    const auto file = exports / "Talk (edited).wav";
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(text("export-file-0"), "Talk (edited).wav");
    EXPECT_TRUE(text("export-reached-0").startsWith("Loudness: \u22121")) << text("export-reached-0").toStdString();
    click("export-show-in-finder");
    EXPECT_TRUE(testing::runUntil([&] { return !manager.shown.empty(); }));
    // The failed wait above does not end the function, and reading the first entry of an empty
    // list would be undefined.
    if (!manager.shown.empty()) {
      // The file manager gets a file URL in fully encoded form, so the space in the name arrives
      // as %20.
      EXPECT_EQ(manager.shown[0],
                QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded)});
    }
    return file;
  }
};

TEST_F(ExportSheetEngineTest, ExportingAnEditWritesTheFilesAndShowsThem) {
  // The counterpart of the next test: with the noise model in its folder, the outcome must not
  // claim that noise was left in.
  exportThroughSheet(fixtures::speechAnalysis(), 44100, Source::sox, true);
  EXPECT_FALSE(model->phase().outcome.noiseNotReduced);
  EXPECT_FALSE(visible("export-noise-not-reduced"));
}

// Noise reduction on and no noise model: the file is written and the outcome says the noise stayed.
TEST_F(ExportSheetEngineTest, WithoutANoiseModelTheOutcomeSaysTheNoiseWasNotReduced) {
  // The claim rests on noise reduction being on in a new project; with it off, a missing model
  // would make no difference.
  ASSERT_TRUE(fixtures::projectWith(fixtures::speechAnalysis()).settings.noiseReduction);
  exportThroughSheet(fixtures::speechAnalysis(), 16000);
  EXPECT_TRUE(model->phase().outcome.noiseNotReduced);
  EXPECT_TRUE(visible("export-noise-not-reduced"));
  EXPECT_EQ(text("export-noise-not-reduced"),
            QString::fromUtf8("The background noise wasn\u2019t reduced: this copy of Tirlow has no usable noise model."));
  EXPECT_TRUE(testing::saveScreenshot(host.get(), "export-settings/finished-noise-not-reduced"));
}

// A one-hour project (at a low rate, so the test stays quick): the whole edit is written, as long as the sheet said.
TEST_F(ExportSheetEngineTest, ExportingAOneHourEdit) {
  const auto file = exportThroughSheet(testing::hourAnalysis(), 16000, Source::written);
  // The length of the edit and not of the recording, because the cuts have shortened it. More than
  // half an hour must be left for this to count as a long export.
  const double length = session->plan().duration();
  EXPECT_GT(length, 1800);
  EXPECT_EQ(text("export-file-0"), "Talk (edited).wav");
  // 24-bit mono samples and a header: the file holds the whole edit.
  const auto bytes = double(std::filesystem::file_size(file));
  // At 16,000 samples of 3 bytes a second takes 48,000 bytes. An edit of 3,000 s should give
  // 144,000,000 bytes, and the file may differ by half a second of sound (24,000) plus 4,096 for
  // the header.
  EXPECT_NEAR(bytes, length * 16000 * 3, 16000 * 3 * 0.5 + 4096);
}

}  // namespace
}  // namespace tirlow
