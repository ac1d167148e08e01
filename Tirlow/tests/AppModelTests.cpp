/*
 * Drives AppModel through a project's life: preparing recordings, opening packages, editing,
 * saving, exporting, closing and quitting. Tests set the fixture's options first and then make the
 * model, since folders, fakes and choosers are settled when it is built. Much of the work finishes
 * later, so tests await a task or run the event loop until a condition holds before they check the
 * result. Several write files first, such as a preparing record, a leftover folder or a pack
 * marker, to stand for what an earlier run left on disk.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <QTest>
#include <QPushButton>
#include <QLineEdit>
#include <QDialogButtonBox>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Tirlow/App/AppModel.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportWorkFolder.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "platform/foundation/Files/AppFolders.h"

namespace tirlow {
namespace {

using testing::AppModelFixture;
using testing::DoubleEditor;

// The fixture supplies the scratch folder, the options and make(). Options changed after make()
// would come too late for the model already built.
struct AppModelTest : ::testing::Test, AppModelFixture {};

TEST_F(AppModelTest, FakesModeFoldersAndServices) {
  options.brokenLanguages = true;
  // A rate of 0 reaches the store as 1 byte per second, checked below.
  options.downloadRate = 0;
  options.freeSpace = 1234;
  // With these two folders cleared, the model must find places of its own, and they must differ
  // from each other.
  options.preparingCache.reset();
  options.projectsFolder.reset();
  // A models folder inside the real default one is not accepted here: the model picks another
  // outside it, so scripted downloads cannot touch the user's installed packs.
  options.modelsFolder = defaultModelsFolder() / "inside";
  auto model = make();
  // Broken languages empty the model's own list only; the store below still offers its four items.
  EXPECT_TRUE(model->languages.empty());
  EXPECT_NE(model->modelsFolder, *options.modelsFolder);
  EXPECT_FALSE(isInsideFolder(model->modelsFolder, defaultModelsFolder()));
  EXPECT_TRUE(std::filesystem::is_directory(model->modelsFolder));
  auto* store = dynamic_cast<FakeModelStore*>(model->modelStore.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->fields().bytesPerSecond, 1);
  EXPECT_EQ(store->fields().items.size(), 4u);  // the catalogue still sees every language
  EXPECT_EQ(model->freeSpace(), 1234);
  EXPECT_EQ(model->preparerFreeSpace(), 1234);
  EXPECT_NE(model->preparingCache, model->projectsFolder);
  EXPECT_NE(model->preparingCache.filename(), model->waveformCache.filename());
  // The casts tell which implementation was chosen: settings in memory, recorded actions, and the
  // system's chooser because no list of files was given.
  EXPECT_NE(dynamic_cast<MemorySettings*>(model->settingsStore.get()), nullptr);
  EXPECT_NE(dynamic_cast<RecordingActions*>(model->actionLog.get()), nullptr);
  EXPECT_NE(dynamic_cast<SystemFileChooser*>(model->fileChooser.get()), nullptr);
}

TEST_F(AppModelTest, WaveformsBelowThePreparingCacheAndListedChooser) {
  options.chooseFilesList = folder / "list.txt";
  auto model = make();
  // No waveform folder is given; it is derived from the preparing cache.
  EXPECT_EQ(model->waveformCache, folder / "cache/Waveforms");
  EXPECT_EQ(model->modelsFolder, folder / "models");
  EXPECT_NE(dynamic_cast<ListedFileChooser*>(model->fileChooser.get()), nullptr);
}

// What a killed run's export left in the export cache goes at the next
// start, however new; a run still alive keeps its folder.
TEST_F(AppModelTest, AtStartTheExportLeftoversOfEndedRunsAreRemoved) {
  const auto root = folder / "cache/Export";
  // The leftover has a lock file that no process holds, while the folder claimed below belongs to
  // this live process. The mere presence of a lock file must not protect a folder.
  std::filesystem::create_directories(root / "export-7-LEFT");
  testing::writeText(root / "export-7-LEFT/.tirlow-export-X.cache", std::string(8192, 'x'));
  testing::writeText(root / "export-7-LEFT.lock", "");
  auto alive = ExportWorkFolder::claim(root);
  auto model = make();
  EXPECT_EQ(model->exportCache, root);
  // The removal does not finish within make(), so it is polled for. The live folder is checked
  // only afterwards, because before that its survival would prove nothing.
  EXPECT_TRUE(testing::runUntil([&] { return !std::filesystem::exists(root / "export-7-LEFT"); }));
  EXPECT_TRUE(std::filesystem::is_directory(alive.path()));
  // This run's own folder, claimed for its first export, lies there too.
  const auto own = model->exportWorkFolder();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->parent_path(), root);
  EXPECT_NE(*own, alive.path());
}

// ---- what a killed run leaves in the preparing cache ----

// The child of the test below: this program again, with the folder in the
// environment. It prepares two recordings on the engine's preparer, one to a
// ready project (its window would be open) and one up to its transcribing
// step, where it stays, says so and waits to be killed.
constexpr const char* kSweepChildFolder = "TIRLOW_TEST_PREPARING_CHILD";

// The DISABLED_ prefix keeps this out of ordinary runs, where the environment variable is not set.
// The parent test starts it by its full name.
TEST(PreparingChild, DISABLED_PreparesUntilKilled) {
  const char* given = std::getenv(kSweepChildFolder);
  ASSERT_NE(given, nullptr);
  const std::filesystem::path folder = given;
  LaunchOptions options;
  options.useFakes = true;
  options.preparingCache = folder / "cache";
  options.projectsFolder = folder / "projects";
  options.modelsFolder = folder / "models";
  options.actionLogFile = folder / "child-actions.log";
  AppModel model(AppConfig(nlohmann::json::object()), options, {{"en", false, "align-en"}});
  auto finishing = std::make_shared<testing::StepScript>();
  auto holding = std::make_shared<testing::StepScript>();
  // Closed before any preparation starts, so the held recording cannot slip through its
  // transcribing step.
  holding->transcribingGate.closed = true;
  model.makePreparer = [&](const std::vector<std::filesystem::path>& tracks) -> std::shared_ptr<RecordingPreparer> {
    // The file name picks the script: held.wav gets the closed gate, and any other recording runs
    // to its end.
    const auto& script = tracks.front().filename() == "held.wav" ? holding : finishing;
    // Reports 2^40 bytes (1 TiB) free, so the real disk's free space does not decide the outcome.
    return std::make_shared<Preparer>(
        PrepareRun{tracks, folder / "cache", [] { return std::int64_t(1) << 40; }, testing::doubleSteps(script)});
  };
  const auto done = model.prepareNewProject({{folder / "done.wav", ""}});
  model.prepareNewProject({{folder / "held.wav", ""}});
  // Both states must be reached before the ready file is written. Written earlier, it would let
  // the parent kill this process with the wrong files on disk.
  ASSERT_TRUE(testing::runUntil([&] { return model.readyProjects().contains(done); }));
  ASSERT_TRUE(holding->transcribingGate.waitEntered());
  testing::writeText(folder / "child-ready", "");
  // Bounds the child's life: if the parent dies first, this process fails and ends after two
  // minutes instead of staying forever.
  std::this_thread::sleep_for(std::chrono::minutes(2));
  FAIL() << "the child was not killed";
}

// A run killed while one project's window was open and another's was being
// prepared: the next start removes the open one's checkpoints (nothing
// needs them, and no window will close to remove them) and those of
// recordings long gone, and keeps the recorded one's, which resumes from
// them.
TEST_F(AppModelTest, AtStartTheCheckpointsOfAKilledRunThatNothingNeedsAreRemoved) {
  testing::writeWav(folder / "done.wav", 0.5);
  testing::writeWav(folder / "held.wav", 0.5, 16000, 440);
  const auto cache = folder / "cache";

  // The environment below holds a pointer into this string, so it must live until the child has
  // been spawned.
  std::string variable = std::string(kSweepChildFolder) + "=" + folder.path().string();
  // A copy of this process's environment plus the one variable. posix_spawn finds the end by the
  // closing null pointer.
  std::vector<char*> environment;
  for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
  environment.push_back(variable.data());
  environment.push_back(nullptr);
  // The link names the running binary itself, whatever the working directory or argv[0].
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=PreparingChild.DISABLED_PreparesUntilKilled";
  // Without this flag gtest would skip the child's test in spite of the filter.
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);
  bool ready = false;
  // Up to 12000 waits of 10 ms, about two minutes. With WNOHANG, waitpid returns 0 at once while
  // the child runs, so the loop can go on looking for the ready file.
  for (int i = 0; i < 12000 && !ready; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) break;  // ended early: its output says why
    ready = std::filesystem::exists(folder / "child-ready");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Asserted only after the child has been killed and waited for, so a failure here leaves no
  // process behind.
  ASSERT_TRUE(ready) << "the child never reached the state it is killed in";
  // Beside them: the checkpoints of a recording long gone, and a file not ours.
  const std::string gone(64, 'a');
  testing::writeText(cache / gone / "reading.json", "{}");
  testing::writeText(cache / "notes.txt", "kept");

  // The checkpoint folder's name is computed from the track paths, so the parent finds the child's
  // folders without being told their names.
  const auto done = cache / Checkpoints::folderName({folder / "done.wav"});
  const auto held = cache / Checkpoints::folderName({folder / "held.wav"});
  // These preconditions give the later checks their meaning: a file that never existed would also
  // count as removed.
  ASSERT_TRUE(std::filesystem::exists(done / "labellingSpeakers.json"));
  ASSERT_TRUE(std::filesystem::exists(held / "reading.json"));
  // A killed process cannot clean up, so its lock file stays behind. The next start has to remove
  // it and still keep the checkpoints beside it.
  ASSERT_TRUE(std::filesystem::exists(CheckpointLock::lockFile(Checkpoints{held})));
  PreparingRecord record{cache / "open-projects.json"};
  // Only the held recording is still recorded; the finished one's entry went when its project
  // became ready. This entry decides which checkpoints stay.
  ASSERT_EQ(record.entries().size(), 1u);

  auto model = make();
  // The clean-up runs on a detached thread. Checking before it ends could find files it was still
  // about to remove, or miss one it removes by mistake.
  ASSERT_TRUE(platform::detachedThreads::waitUntilNoneRunning(std::chrono::seconds(60)));
  EXPECT_FALSE(std::filesystem::exists(done));
  EXPECT_FALSE(std::filesystem::exists(cache / gone));
  EXPECT_TRUE(std::filesystem::exists(held / "reading.json"));
  EXPECT_TRUE(std::filesystem::exists(held / "mix16k.f32"));
  EXPECT_FALSE(std::filesystem::exists(CheckpointLock::lockFile(Checkpoints{held})));
  // Starting up only reads the record: the entry is still there for the preparation to be resumed.
  EXPECT_EQ(model->preparingRecord.entries(), record.entries());
  EXPECT_TRUE(std::filesystem::exists(cache / "notes.txt"));
}

// A scripted model given no folders works in scratch folders of its own
// and takes them along when it goes, with what was written there.
TEST(AppModelScratch, TheFakesOwnFoldersGoWithTheModel) {
  // Built without the fixture, because that would supply folders and the model would then not make
  // its own.
  LaunchOptions options;
  options.useFakes = true;
  std::vector<std::filesystem::path> used;
  {
    AppModel model(AppConfig(nlohmann::json::object()), options, {{"en", false, "align-en"}});
    // The paths are copied out so that they can be checked after the inner scope has destroyed the
    // model.
    used = {model.modelsFolder, model.preparingCache, model.waveformCache, model.exportCache, model.projectsFolder};
    for (const auto& folder : used) {
      ASSERT_TRUE(folder.is_absolute());
      // Each folder lies directly in the temporary folder, so none is nested in another and each
      // has to be removed by itself.
      EXPECT_EQ(folder.parent_path(), platform::folders::temporary()) << folder;
      testing::writeText(folder / "written.txt", "x");
    }
  }
  for (const auto& folder : used) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// Setting an empty list over an empty one, none over none, and "A" over "A" are silent. Only the
// change from none to "A" signals, hence the counts 0 and 1.
TEST_F(AppModelTest, ObservedSettersTellOnlyOnChange) {
  auto model = make();
  QSignalSpy projects(model.get(), &AppModel::openProjectsChanged);
  QSignalSpy key(model.get(), &AppModel::keyProjectIDChanged);
  model->setOpenProjects({});
  model->setKeyProjectID(std::nullopt);
  model->setKeyProjectID("A");
  model->setKeyProjectID("A");
  EXPECT_EQ(projects.count(), 0);
  EXPECT_EQ(key.count(), 1);
  // A key project may be set without an editor existing for it; the lookup then gives null.
  EXPECT_EQ(model->keyEditor(), nullptr);
}

TEST(ProjectDocuments, PackageNamesAndTrackPaths) {
  const std::string id = "0123ABCD-0000-0000-0000-000000000000";
  // Nothing usable is left of this title once separators, control characters and spaces are gone,
  // so "Project" stands in. The suffix is the first eight characters of the id.
  EXPECT_EQ(AppModel::projectPackageName("/:\x01 ", id), "Project 0123ABCD.tirlow");
  // The colon becomes a space beside the one already there, so the name has two.
  EXPECT_EQ(AppModel::projectPackageName("a: b", id), "a  b 0123ABCD.tirlow");
  // The title is cut to 80 characters before the suffix is added, so the id part is never lost.
  EXPECT_EQ(AppModel::projectPackageName(std::string(100, 'x'), id), std::string(80, 'x') + " 0123ABCD.tirlow");
  testing::ScratchFolder folder;
  std::filesystem::create_directories(folder / "real");
  std::filesystem::create_symlink(folder / "real", folder / "link");
  // Links and dot segments are resolved, even through a folder "x" that does not exist, so one
  // recording has one path however it was reached.
  EXPECT_EQ(AppModel::trackPaths({{folder / "link/a.wav", ""}}), AppModel::trackPaths({{folder / "real/./x/../a.wav", ""}}));
}

TEST_F(AppModelTest, NewProjectFileNamesSpeakersAndRefusesMissingSources) {
  testing::writeWav(folder / "host.wav", 0.2);
  testing::writeWav(folder / "guest.wav", 0.2);
  auto one = testing::await(AppModel::makeProjectFile({}, {{folder / "host.wav", "Host"}}, std::nullopt));
  // A single recording may hold several voices, so the name given with it makes no speaker.
  EXPECT_TRUE(one.speakers.empty());
  EXPECT_EQ(one.sources.size(), 1u);
  FakeScript script;
  // With one track per person, each track gives a speaker. Names are trimmed, and a blank one
  // falls back to the file name without its extension, here "guest".
  auto two = testing::await(AppModel::makeProjectFile({}, {{folder / "host.wav", " Host "}, {folder / "guest.wav", "  "}}, script));
  ASSERT_EQ(two.speakers.size(), 2u);
  EXPECT_EQ(two.speakers[0].name, "Host");
  EXPECT_EQ(two.speakers[1].name, "guest");
  EXPECT_TRUE(two.decisions.empty());
  // Sample edits add decisions, and speakers too: two of them even for this single track.
  script.sampleEdits = true;
  auto edited = testing::await(AppModel::makeProjectFile({}, {{folder / "host.wav", ""}}, script));
  EXPECT_FALSE(edited.decisions.empty());
  EXPECT_EQ(edited.speakers.size(), 2u);
  // The call itself returns normally; the error travels in the task and is thrown when it is
  // awaited.
  auto missing = AppModel::makeProjectFile({}, {{folder / "gone.wav", ""}}, std::nullopt);
  try {
    testing::await(missing);
    FAIL();
  } catch (const AudioError& error) {
    EXPECT_EQ(error, AudioError::missing("gone.wav"));
  }
}

void writePackage(const std::filesystem::path& package) { ProjectPackage::write(ProjectFile{}, package); }

// Covers how one package is recognised under several paths, and which reason each kind of unusable
// path is given.
TEST_F(AppModelTest, OpensOnceThroughALinkAndRefusesWithReasons) {
  auto model = make();
  const auto package = folder / "Talk 0123ABCD.tirlow";
  writePackage(package);
  std::filesystem::create_symlink(package, folder / "link.tirlow");
  auto first = model->openProject(package);
  // Started before the first opening has finished, so the model must notice that both paths lead
  // to the same package while it is still loading.
  auto second = model->openProject(folder / "link.tirlow");
  auto a = testing::await(first);
  auto b = testing::await(second);
  ASSERT_EQ(a.kind, OpenOutcome::Kind::opened);
  EXPECT_EQ(b, OpenOutcome::alreadyOpen(a.id));
  EXPECT_EQ(model->readyProjects().size(), 1u);
  EXPECT_FALSE(model->readyProjects().at(a.id).isNew);
  ASSERT_EQ(model->openProjects().size(), 1u);
  // The shown name drops the id suffix that projectPackageName adds: "Talk 0123ABCD" becomes
  // "Talk".
  EXPECT_EQ(model->openProjects()[0].name, "Talk");
  EXPECT_TRUE(model->openProjects()[0].tracks.empty());
  EXPECT_EQ(model->recentProjects->urls().front(), package);
  EXPECT_EQ(testing::await(model->openProject(folder / "link.tirlow")), OpenOutcome::alreadyOpen(a.id));

  EXPECT_EQ(testing::await(model->openProject(folder / "none.tirlow")), OpenOutcome::refused(OpenRefusal::notFound));
  // The folder's ending claims a project but it holds no project.json, so it counts as damaged
  // rather than as no project.
  std::filesystem::create_directories(folder / "empty.tirlow");
  EXPECT_EQ(testing::await(model->openProject(folder / "empty.tirlow")), OpenOutcome::refused(OpenRefusal::damaged));
  // A folder or a file that is no package is not called damaged.
  std::filesystem::create_directories(folder / "Documents");
  EXPECT_EQ(testing::await(model->openProject(folder / "Documents")), OpenOutcome::refused(OpenRefusal::notAProject));
  testing::writeText(folder / "notes.txt", "x");
  EXPECT_EQ(testing::await(model->openProject(folder / "notes.txt")), OpenOutcome::refused(OpenRefusal::notAProject));
  EXPECT_EQ(message(OpenRefusal::notAProject), "This is not a Tirlow project.");
  // A version above the known one gets its own reason, so that a sound file from a newer program
  // is not called damaged.
  testing::writeText(folder / "newer.tirlow/project.json", R"({"version":99})");
  EXPECT_EQ(testing::await(model->openProject(folder / "newer.tirlow")), OpenOutcome::refused(OpenRefusal::newerVersion));
  // Still one entry: none of the refused paths above entered the recent projects.
  EXPECT_EQ(model->recentProjects->urls().size(), 1u);
  EXPECT_NE(fileIdentityKey(folder / "none.tirlow"), fileIdentityKey(package));
  for (auto refusal : {OpenRefusal::newerVersion, OpenRefusal::damaged, OpenRefusal::notFound, OpenRefusal::analysisUnreadable,
                       OpenRefusal::notAProject})
    EXPECT_FALSE(message(refusal).isEmpty());
  EXPECT_TRUE(message(OpenRefusal::damaged).contains(QChar(0x2019)));
  // With the file refused, the sentence names it.
  EXPECT_EQ(message(OpenRefusal::damaged, folder / "Talk.tirlow"), "\u201cTalk.tirlow\u201d is damaged and can\u2019t be opened.");
  // A path with a trailing slash has an empty filename(), yet the message must still name the
  // package.
  EXPECT_EQ(message(OpenRefusal::damaged, folder / "Talk.tirlow/"), "\u201cTalk.tirlow\u201d is damaged and can\u2019t be opened.");
  EXPECT_EQ(message(OpenRefusal::notAProject, folder / "Documents"), "\u201cDocuments\u201d is not a Tirlow project.");
}

// Open… is a file chooser titled for projects that starts in the projects
// folder; going into a package, or choosing a file inside one, opens it.
TEST_F(AppModelTest, TheProjectChooserStartsInTheProjectsFolderAndTakesAPackageAsOneItem) {
  // A path at or inside a package gives the package; any other path comes back unchanged.
  EXPECT_EQ(SystemFileChooser::projectOf(folder / "Talk.tirlow"), folder / "Talk.tirlow");
  EXPECT_EQ(SystemFileChooser::projectOf(folder / "Talk.tirlow/project.json"), folder / "Talk.tirlow");
  EXPECT_EQ(SystemFileChooser::projectOf(folder / "Documents/notes.txt"), folder / "Documents/notes.txt");

  const auto projects = folder / "Projects";
  std::filesystem::create_directories(projects / "Talk.tirlow");
  testing::writeText(projects / "Talk.tirlow/project.json", "{}");
  SystemFileChooser chooser([&] { return projects; });
  auto chosen = chooser.chooseProject();
  QFileDialog* dialog = nullptr;
  // The dialog is looked for among the visible top-level windows while the event loop runs, since
  // chooseProject returns a task and not the dialog.
  ASSERT_TRUE(testing::runUntil([&] {
    for (auto* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->windowTitle(), "Open Project");
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), projects);
  dialog->setDirectory(QString::fromStdString((projects / "Talk.tirlow").string()));
  // Stands for the user going into the package. The signal is sent by hand after the move, and it
  // alone completes the choice, without Open being pressed.
  Q_EMIT dialog->directoryEntered(QString::fromStdString((projects / "Talk.tirlow").string()));
  ASSERT_TRUE(testing::runUntil([&] { return chosen.isDone(); }));
  EXPECT_EQ(chosen.result(), std::optional<std::filesystem::path>(projects / "Talk.tirlow"));
}

// Open on a *.tirlow folder picked in the list, or typed, takes it as it is,
// a project or not (opening it then says which), instead of going into it
// and showing an empty folder.
TEST_F(AppModelTest, OpenOnAPackageFolderTakesItInsteadOfGoingIntoIt) {
  const auto projects = folder / "Projects";
  std::filesystem::create_directories(projects / "Talk.tirlow");
  testing::writeText(projects / "Talk.tirlow/project.json", "{}");
  std::filesystem::create_directories(projects / "Notes.tirlow");
  std::filesystem::create_directories(projects / "Plain");
  SystemFileChooser chooser([&] { return projects; });
  // Talk.tirlow holds a project.json and Notes.tirlow is empty; the chooser must return both
  // alike. The same chooser serves both passes, so it must also be usable again after a choice.
  for (const char* name : {"Talk.tirlow", "Notes.tirlow"}) {
    SCOPED_TRACE(name);
    auto chosen = chooser.chooseProject();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(testing::runUntil([&] {
      for (auto* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
      return dialog != nullptr;
    }));
    // A plain folder is gone into, as ever.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    // The line edit and the button box are found by the object names of Qt's own widget dialog; a
    // native dialog would have no such children.
    ASSERT_NE(edit, nullptr);
    auto* open = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    QTest::keyClicks(edit, "Plain");
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), projects / "Plain");
    // Back to the projects folder, because the name typed next is taken relative to the folder the
    // dialog shows.
    dialog->setDirectory(QString::fromStdString(projects.string()));
    edit->clear();
    QTest::keyClicks(edit, name);
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(testing::runUntil([&] { return chosen.isDone(); }));
    EXPECT_EQ(chosen.result(), std::optional<std::filesystem::path>(projects / name));
  }
  auto model = make();
  // The empty package the chooser let through is judged here, when it is opened.
  EXPECT_EQ(testing::await(model->openProject(projects / "Notes.tirlow")), OpenOutcome::refused(OpenRefusal::damaged));
}

// Choose files… on New project opens in the projects folder too, not in
// the folder the program was started from.
TEST_F(AppModelTest, TheRecordingChooserStartsInTheProjectsFolder) {
  const auto projects = folder / "Recordings";
  std::filesystem::create_directories(projects);
  SystemFileChooser chooser([&] { return projects; });
  auto chosen = chooser.chooseRecordingFiles();
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(testing::runUntil([&] {
    for (auto* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    return dialog != nullptr;
  }));
  // Several recordings can be picked at once, where the project chooser takes one.
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), projects);
  // Cancelling must still finish the task, with an empty list; otherwise whoever awaits it would
  // wait forever.
  dialog->reject();
  ASSERT_TRUE(testing::runUntil([&] { return chosen.isDone(); }));
  EXPECT_TRUE(chosen.result().empty());
}

TEST_F(AppModelTest, OpeningAClosingPackageWaitsForItsSave) {
  auto model = make();
  const auto package = folder / "p.tirlow";
  writePackage(package);
  Completion<bool> save;
  // Registers a save that is still running for this package, as closing its window would.
  model->trackClosingSave(save.task(), package);
  auto open = model->openProject(package);
  // Gives the opening time to go ahead too early. Without this wait, the next check would pass
  // even if the save were ignored.
  testing::spin(std::chrono::milliseconds(30));
  EXPECT_FALSE(open.isDone());
  save.finish(true);
  EXPECT_EQ(testing::await(open).kind, OpenOutcome::Kind::opened);
  // A finished save must leave both records of it, or later questions about unsaved work would
  // still count it.
  EXPECT_TRUE(model->pendingCloses.empty());
  EXPECT_TRUE(model->closingSaves.empty());
}

TEST_F(AppModelTest, ShowProjectQueuesUntilAnOpenerExists) {
  auto model = make();
  model->showProject("A");
  model->showProject("B");
  EXPECT_EQ(model->waitingWindows, (std::vector<std::string>{"A", "B"}));
  std::vector<std::string> shown;
  model->windowOpener = [&](std::string id) { shown.push_back(id); };
  model->showProject("C");
  // Once an opener is set, a new request goes straight to it. "A" and "B" are not sent by this
  // call; they stay with whoever empties the queue.
  EXPECT_EQ(shown, std::vector<std::string>{"C"});
}

TEST_F(AppModelTest, QuitQuestionsAndSavingAll) {
  auto model = make();
  EXPECT_FALSE(model->hasUnsavedWork());
  EXPECT_FALSE(model->hasPendingWork());
  EXPECT_TRUE(testing::await(model->saveAllForQuit()));
  // Set even though there was nothing to save.
  EXPECT_TRUE(model->isTerminating);

  Completion<bool> closing;
  model->trackClosingSave(closing.task(), folder / "c.tirlow");
  EXPECT_TRUE(model->hasUnsavedWork());
  // Asked while the closing save is still running, so the answer depends on how that save ends.
  auto all = model->saveAllForQuit();
  closing.finish(false);
  EXPECT_FALSE(testing::await(all));  // a failed close save fails the quit
}

TEST_F(AppModelTest, PreparesANewProjectIntoAReadyProjectAndSavesIt) {
  testing::writeWav(folder / "Talk.take2.wav", 0.5);
  testing::writeWav(folder / "guest.wav", 0.5);
  // A pack folder with a marker counts as installed. Without it the preparation would fail for
  // want of the language pack.
  std::filesystem::create_directories(folder / "models/align-en");
  Layout::writeMarker(folder / "models/align-en", Layout::Marker{"1"});
  auto model = make();
  auto id = model->prepareNewProject({{folder / "Talk.take2.wav", "Host"}, {folder / "guest.wav", "Guest"}});
  ASSERT_EQ(model->openProjects().size(), 1u);
  // The project is named after the first track, and only the last extension is removed.
  EXPECT_EQ(model->openProjects()[0].name, "Talk.take2");
  EXPECT_EQ(model->preparingRecord.entries().size(), 1u);
  ASSERT_TRUE(testing::runUntil([&] { return model->readyProjects().contains(id); }));
  // The record lists unfinished preparations only, so the entry goes as soon as the project is
  // ready.
  EXPECT_TRUE(model->preparingRecord.entries().empty());
  const auto& ready = model->readyProjects().at(id);
  EXPECT_TRUE(ready.isNew);
  EXPECT_EQ(ready.package, folder / "projects" / AppModel::projectPackageName("Talk.take2", id));
  ASSERT_TRUE(ready.file.analysis);
  EXPECT_EQ(ready.file.analysis->transcript.words.size(), 87u);

  auto* editor = model->editor(id);
  ASSERT_NE(editor, nullptr);
  // The editor is made on first request and then kept; a second one for the same project would
  // have a save state of its own.
  EXPECT_EQ(model->editor(id), editor);
  // A newly prepared project counts as unsaved until its editor has written the package for the
  // first time.
  EXPECT_TRUE(model->hasUnsavedWork());
  ASSERT_TRUE(testing::runUntil([&] { return editor->saveState() == ProjectEditor::SaveState::saved; }));
  EXPECT_TRUE(std::filesystem::exists(ready.package / "project.json"));
  EXPECT_EQ(model->recentProjects->urls().front(), ready.package);
  EXPECT_TRUE(model->hasPendingWork());  // the finished preparation waits to be released
  EXPECT_TRUE(testing::await(model->saveAllForQuit()));
  // Saving for quit also releases the finished preparation, which is why "prepare discard" ends
  // the action log.
  EXPECT_FALSE(model->preparations().contains(id));
  auto lines = testing::readLines(folder / "actions.log");
  EXPECT_EQ(lines.front(), "prepare run");
  EXPECT_EQ(lines.back(), "prepare discard");
}

TEST_F(AppModelTest, AFailedFinishKeepsTheRecordEntry) {
  testing::writeWav(folder / "a.wav", 0.2);
  std::filesystem::create_directories(folder / "models/align-en");
  Layout::writeMarker(folder / "models/align-en", Layout::Marker{"1"});
  auto model = make();
  auto id = model->prepareNewProject({{folder / "a.wav", ""}});
  std::filesystem::remove(folder / "a.wav");  // gone before the project is made
  // The preparation stays in the model after it fails, so its error can be read here.
  auto* preparation = model->preparations().at(id);
  ASSERT_TRUE(testing::runUntil([&] { return preparation->failure() != nullptr; }));
  try {
    std::rethrow_exception(preparation->failure());
  } catch (const AudioError& error) {
    EXPECT_EQ(error, AudioError::missing("a.wav"));
  }
  EXPECT_FALSE(model->readyProjects().contains(id));
  // The entry survives the failure, so that a later launch can take the preparation up again.
  EXPECT_EQ(model->preparingRecord.entries().size(), 1u);
}

TEST_F(AppModelTest, ResumesRecordedPreparationsOncePerLaunch) {
  testing::writeWav(folder / "a.wav", 0.2);
  {
    // Written in a scope of its own before the model exists, as an earlier run would have left it.
    PreparingRecord record{folder / "cache/open-projects.json"};
    record.save({"R1", "a", {{(folder / "a.wav").string(), ""}}, std::nullopt, false});
    record.save({"R2", "empty", {}, std::nullopt, false});
  }
  // Holds R1 at transcribing, so it is still being prepared when it is stopped below.
  options.fakePreparing.hold = PrepareStep::transcribing;
  auto model = make();
  // R2 has no tracks, so there is nothing to resume, but its entry is not dropped.
  EXPECT_EQ(model->resumePreparing(), std::vector<std::string>{"R1"});
  EXPECT_TRUE(model->resumePreparing().empty());
  EXPECT_EQ(model->preparingRecord.entries().size(), 2u);
  testing::await(model->stopPreparing("R1"));
  EXPECT_TRUE(model->openProjects().empty());
  // Stopping removes the entry of R1 and leaves that of R2.
  EXPECT_EQ(model->preparingRecord.entries().size(), 1u);
}

TEST_F(AppModelTest, MissingPackPreparationRestartsWhenThePackArrives) {
  testing::writeWav(folder / "a.wav", 0.2);
  // No pack marker is written here, so the preparation has to fail with the missing language.
  auto model = make();
  auto id = model->prepareNewProject({{folder / "a.wav", ""}});
  auto* preparation = model->preparations().at(id);
  ASSERT_TRUE(testing::runUntil([&] { return preparation->failure() != nullptr; }));
  EXPECT_EQ(preparation->missingPackLanguage(), "en");
  auto* store = dynamic_cast<FakeModelStore*>(model->modelStore.get());
  auto stream = store->download({tirlow::PackKinds::recogniserID, "diarizer", "align-en"});
  // Reading to the end of the stream lets the scripted download finish before the installed packs
  // are looked at.
  while (stream.receive()) {
  }
  // Called by hand to report the new packs. This restarts the failed preparation under the same
  // id, which then becomes ready.
  model->languageSettingsModel()->onChange();
  EXPECT_TRUE(hasRequiredModels(model->installedModelIDs(), model->languages));
  ASSERT_TRUE(testing::runUntil([&] { return model->readyProjects().contains(id); }));
  EXPECT_EQ(model->languageSettingsModel(), model->languageSettingsModel());
}

TEST_F(AppModelTest, ClosingAWindowTidiesUpAndTracksTheFinalSave) {
  auto model = make();
  const auto package = folder / "p.tirlow";
  writePackage(package);
  auto outcome = testing::await(model->openProject(package));
  // Set before the first call of editor(), because the editor made then is the one kept. The
  // double is given a parent, which owns it in the Qt way.
  model->makeEditor = [](auto session, std::filesystem::path package, BeforeSave, QObject* parent) -> ProjectEditor* {
    return new DoubleEditor(std::move(session), package, parent);
  };
  auto* editor = static_cast<DoubleEditor*>(model->editor(outcome.id));
  EXPECT_EQ(editor->saves, 0);  // a project read from its package is not saved at once
  Completion<bool> finalSave;
  // The copy shares its state with finalSave, so the test decides when the editor's last save
  // ends.
  editor->pendingFinalSave = finalSave;
  editor->state = ProjectEditor::SaveState::saving;
  model->setKeyProjectID(outcome.id);
  // Closing takes the project out of each list at once, though the save is still running. Only the
  // pending close keeps track of it, and so it still counts as unsaved work.
  model->projectWindowClosed(outcome.id);
  EXPECT_FALSE(model->keyProjectID());
  EXPECT_TRUE(model->editors().empty());
  EXPECT_TRUE(model->readyProjects().empty());
  EXPECT_TRUE(model->openProjects().empty());
  EXPECT_EQ(model->pendingCloses.size(), 1u);
  EXPECT_TRUE(model->hasUnsavedWork());
  finalSave.finish(true);
  // The tracking is dropped after the save ends, on a later turn of the event loop.
  ASSERT_TRUE(testing::runUntil([&] { return model->pendingCloses.empty(); }));
  EXPECT_TRUE(model->closingSaves.empty());
}

TEST_F(AppModelTest, ExportModelDefaults) {
  options.exportFolder = folder / "exports";
  auto model = make();
  auto* first = model->exportModel("A", nullptr, "My: Talk");
  // There is one export model per project: a second request returns the first, whatever title it
  // passes.
  EXPECT_EQ(model->exportModel("A", nullptr, "other"), first);
  EXPECT_EQ(first->format(), ExportFormat::m4a);
  EXPECT_TRUE(first->fileName().ends_with(".m4a"));
  EXPECT_EQ(first->folder(), folder / "exports");
  // The custom target is written with a real minus sign (U+2212), not a hyphen.
  EXPECT_EQ(first->customText(), "\u221216");
  EXPECT_EQ(first->loudness(), ExportModel::Loudness::podcastStereo);
  EXPECT_FALSE(model->isExporting());
  first->adoptForTesting(ExportModel::Phase::exporting(0), std::nullopt);
  EXPECT_TRUE(model->isExporting());
  model->discardExport("A");
  EXPECT_FALSE(model->isExporting());
  // After a discard, the same project gets an export model again.
  EXPECT_NE(model->exportModel("A", nullptr, "x"), nullptr);

  // A format picked alone: the next sheet takes it and still follows its
  // recording for the target.
  auto* formatOnly = model->exportModel("D", nullptr, "Talk");
  formatOnly->setFormat(ExportFormat::wav);
  model->discardExport("D");
  auto* following = model->exportModel("E", nullptr, "Talk");
  EXPECT_EQ(following->format(), ExportFormat::wav);
  EXPECT_EQ(following->loudness(), ExportModel::Loudness::podcastStereo);
  EXPECT_EQ(following->customText(), "\u221216");
  model->discardExport("E");
  // The next sheet, of any project, starts with what the last one was left at.
  auto* picked = model->exportModel("B", nullptr, "Talk");
  // All three choices are changed here, so the next project must take over the format, the
  // loudness and its custom text together.
  picked->setFormat(ExportFormat::flac);
  picked->setLoudness(ExportModel::Loudness::custom);
  picked->setCustomText("\u221214");
  model->discardExport("B");
  auto* next = model->exportModel("C", nullptr, "Other");
  EXPECT_EQ(next->format(), ExportFormat::flac);
  // The title comes from the new project; only the extension follows the remembered format.
  EXPECT_EQ(next->fileName(), "Other (edited).flac");
  EXPECT_EQ(next->loudness(), ExportModel::Loudness::custom);
  EXPECT_EQ(next->customText(), "\u221214");
}

TEST_F(AppModelTest, LocatingAMissingSourceAsksOnlyForMissingOnes) {
  // Outer spaces, Windows line ends and blank lines are to be ignored, so the first path read is
  // /moved/a.wav.
  testing::writeText(folder / "locate.txt", "  /moved/a.wav \r\n\r\n/second.wav\n");
  options.locateSourceList = folder / "locate.txt";
  auto model = make();
  const auto package = folder / "p.tirlow";
  writePackage(package);
  auto outcome = testing::await(model->openProject(package));
  model->makeEditor = [](auto session, std::filesystem::path package, BeforeSave, QObject* parent) -> ProjectEditor* {
    return new DoubleEditor(std::move(session), package, parent);
  };
  auto* editor = static_cast<DoubleEditor*>(model->editor(outcome.id));
  // A source that has changed but is still there must not lead to a question.
  editor->issue = SourceIssue{SourceIssue::Kind::changed, 0, "a.wav"};
  testing::await(model->locateMissingSource(outcome.id));
  EXPECT_TRUE(editor->located.empty());
  editor->issue = SourceIssue{SourceIssue::Kind::missing, 0, "a.wav"};
  testing::await(model->locateMissingSource(outcome.id));
  ASSERT_EQ(editor->located.size(), 1u);
  // Getting the first path of the list also shows that the changed source above used none up.
  EXPECT_EQ(editor->located[0].second, std::filesystem::path("/moved/a.wav"));
  EXPECT_FALSE(editor->panel);
}

}  // namespace
}  // namespace tirlow
