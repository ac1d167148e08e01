/*
 * Tests the application shell of a Qt desktop program, from the decision to quit down to the
 * launch options. One fixture puts counters and canned answers in place of a delegate's callbacks,
 * so a test can ask for a quit and see whether it ended at once, was called off or was answered
 * later. The other starts the whole application over a scratch folder and drives its windows with
 * keys, clicks and signals. Both set or clear the global currentAppModel, so each clears it again
 * when it is torn down. Work that ends in the event loop is waited for with runUntil, while a
 * short spin comes before a check that nothing has happened. Plain tests between them go through
 * tables of pure rules: enabled commands, key routing, titles, window sizes and window places.
 */
#include <csignal>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Tirlow/App/MenuBar.h"
#include "Tirlow/App/TirlowApp.h"
#include "Tirlow/AppServices/EditorCommands.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/Scripted/FakePreparer.h"
#include "Tirlow/Shared/AppStyle.h"
#include "Tirlow/tests/support/AppModelFixture.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {
namespace {

using testing::DoubleEditor;
using C = EditorCommand;
using Route = EditorCommands::Route;

// ---- the quit decision ----

struct DelegateTest : ::testing::Test, testing::AppModelFixture {
  // Declared before the delegate, so it is destroyed after it: members go in reverse order.
  std::unique_ptr<AppModel> model = make();
  AppDelegate delegate;
  // One entry for each answer given after TerminateReply::later. It stays empty when
  // applicationShouldTerminate settles the matter with now or cancel.
  std::vector<bool> replies;
  int cancelExportAsked = 0, quitAnywayAsked = 0, terminated = 0;
  bool cancelExportAnswer = true, quitAnywayAnswer = true;

  // Puts the fixture's model where the delegate looks for it and replaces each callback that would
  // open an alert or end the process. The model must be in place before a test asks to quit, as
  // without one the answer is an immediate yes.
  DelegateTest() {
    currentAppModel = model.get();
    delegate.reply = [this](bool quit) { replies.push_back(quit); };
    // The comma operator counts the question first and then gives the canned answer, read at the
    // time of the call, so a test can change the answer between two quits.
    delegate.confirmCancelExport = [this] { return ++cancelExportAsked, cancelExportAnswer; };
    delegate.confirmQuitAnyway = [this] { return ++quitAnywayAsked, quitAnywayAnswer; };
    delegate.terminate = [this] { ++terminated; };
  }
  // The body runs before the members are destroyed, so the global never points to a model that is
  // already gone.
  ~DelegateTest() override { currentAppModel = nullptr; }

  // Writes an empty project, opens it and gives it an editor in the wanted save state. The id
  // names the folder, so two editors in one test need different ids. The model keeps the editor;
  // the pointer returned is for looking and for setting up its next save.
  DoubleEditor* addEditor(const std::string& id, ProjectEditor::SaveState state) {
    testing::writeText(folder / (id + ".tirlow/project.json"), ProjectPackage::encode(ProjectFile{}));
    auto outcome = testing::await(model->openProject(folder / (id + ".tirlow")));
    // Must be installed before model->editor() is asked below: the static_cast there holds only
    // because this factory makes a DoubleEditor.
    model->makeEditor = [](auto session, std::filesystem::path package, BeforeSave, QObject* parent) -> ProjectEditor* {
      return new DoubleEditor(std::move(session), package, parent);
    };
    auto* editor = static_cast<DoubleEditor*>(model->editor(outcome.id));
    editor->state = state;
    return editor;
  }
  // Adds an export in the given phase under a random id, so repeated calls never meet the same
  // export. With a Completion the export has a task that runs until the test finishes it; without
  // one it has a phase but no task.
  ExportModel* addExport(ExportModel::Phase phase, Completion<void>* running = nullptr) {
    auto* exportModel = model->exportModel(platform::randomUuidText(), nullptr, "x");
    exportModel->adoptForTesting(phase, running ? std::optional(running->task()) : std::nullopt);
    return exportModel;
  }
};

TEST_F(DelegateTest, NoModelTerminatesNow) {
  // Undoes what the constructor set up, to stand for a quit that comes before there is a model.
  currentAppModel = nullptr;
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::now);
}

TEST_F(DelegateTest, NothingToDoTerminatesNow) {
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::now);
  EXPECT_EQ(cancelExportAsked + quitAnywayAsked, 0);
}

TEST_F(DelegateTest, KeepExportingCancelsTheQuit) {
  // A save under way as well as an export: the save count below then shows that calling off the
  // quit leaves the editor alone.
  auto* editor = addEditor("a", ProjectEditor::SaveState::saving);
  addExport(ExportModel::Phase::exporting(0));
  cancelExportAnswer = false;
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::cancel);
  // Gives queued work time to run. Without this wait the checks that nothing was saved or answered
  // would hold simply because nothing had had its turn.
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_EQ(editor->saves, 0);
  EXPECT_TRUE(replies.empty());
  EXPECT_FALSE(model->isTerminating);
}

// The quit goes in two steps: the export's task is cancelled at once, but the answer waits until
// that task has really ended, here when the test finishes the Completion.
TEST_F(DelegateTest, CancelExportCancelsSavesAndReplies) {
  auto* editor = addEditor("a", ProjectEditor::SaveState::saved);
  Completion<void> running;
  addExport(ExportModel::Phase::exporting(0), &running);
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::later);
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_TRUE(replies.empty());  // waits for the export to end
  EXPECT_TRUE(model->exports().begin()->second->task()->isCancelled());
  running.finish();
  ASSERT_TRUE(testing::runUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies, std::vector<bool>{true});
  EXPECT_EQ(editor->saves, 0);  // it was saved
  EXPECT_TRUE(model->isTerminating);
}

TEST_F(DelegateTest, UnsavedWorkSavesThenReplies) {
  // A save that failed earlier counts as unsaved work, so the quit tries it again. This time it
  // succeeds, so no one is asked about quitting anyway.
  auto* editor = addEditor("a", ProjectEditor::SaveState::failed);
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::later);
  ASSERT_TRUE(testing::runUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies, std::vector<bool>{true});
  EXPECT_EQ(editor->saves, 1);
  EXPECT_EQ(quitAnywayAsked, 0);
}

TEST_F(DelegateTest, PendingWorkSavesThenReplies) {
  // Finished by the test, so the cleanup lasts exactly as long as the test wants.
  Completion<bool> wait;
  auto* preparation = new Preparation({}, std::make_shared<FakePreparer>(std::vector<std::filesystem::path>{}, std::nullopt,
                                                                        std::nullopt, [] { return std::int64_t(0); }, FakeScript{}, std::nullopt));
  preparation->setParent(model.get());
  // The cleanup coroutine is suspended on the Completion. That makes the model pending but not
  // unsaved, and the two checks below keep these reasons for waiting apart.
  model->scheduleCleanup(preparation, [&]() -> Task<bool> { co_return co_await wait.task(); });
  EXPECT_FALSE(model->hasUnsavedWork());
  EXPECT_TRUE(model->hasPendingWork());
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::later);
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_TRUE(replies.empty());
  // The cleanup ends with false and the quit still goes on: the delegate waits for it to end, not
  // for it to succeed.
  wait.finish(false);
  ASSERT_TRUE(testing::runUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(DelegateTest, FailedSaveAsksQuitAnyway) {
  auto* editor = addEditor("a", ProjectEditor::SaveState::failed);
  editor->nextSaveSucceeds = false;
  // The person first answers "Cancel" to quitting with a failed save, so the delayed answer is
  // false and the application has to be usable again.
  quitAnywayAnswer = false;
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::later);
  ASSERT_TRUE(testing::runUntil([&] { return !replies.empty(); }));
  EXPECT_EQ(replies, std::vector<bool>{false});
  EXPECT_EQ(quitAnywayAsked, 1);
  EXPECT_FALSE(model->isTerminating);  // "Cancel": the application runs on as before
  EXPECT_EQ(model->editors().size(), 1u);
  // A second quit starts the decision afresh. The refused one must leave no state behind that
  // would block it, which the second entry in replies shows.
  quitAnywayAnswer = true;
  EXPECT_EQ(delegate.applicationShouldTerminate(), TerminateReply::later);
  ASSERT_TRUE(testing::runUntil([&] { return replies.size() == 2; }));
  EXPECT_TRUE(replies[1]);
}

TEST_F(DelegateTest, EveryQuitSourceGoesThroughTheDecision) {
  // Here a delayed yes also terminates, so that each path ends in the same counter whether or not
  // there was something to wait for.
  delegate.reply = [this](bool quit) {
    replies.push_back(quit);
    if (quit) delegate.terminate();
  };
  delegate.sessionEnding();
  EXPECT_EQ(terminated, 1);
  delegate.watchTerminationSignals();
  // The count is polled and not checked straight away, so that the delegate may act on the signal
  // from the event loop.
  std::raise(SIGTERM);
  ASSERT_TRUE(testing::runUntil([&] { return terminated == 2; }));
  addEditor("a", ProjectEditor::SaveState::failed);
  std::raise(SIGINT);
  ASSERT_TRUE(testing::runUntil([&] { return terminated == 3; }));
  // Three quits but one reply: the first two found nothing to do and terminated directly, and the
  // third had to save the failed editor first, so it went through reply.
  EXPECT_EQ(replies, std::vector<bool>{true});
}

// Each quit says in the log where it came from and what became of it.
TEST_F(DelegateTest, EveryQuitSaysWhyInTheLog) {
  // The sinks are shared by the whole program, so the old ones are kept and put back at the end of
  // the test.
  const auto savedSinks = platform::log::sinks();
  auto log = std::make_shared<platform::log::MemorySink>();
  platform::log::setSinks({log});
  // Takes the delegate's messages since the last call and clears the sink, so each case compares
  // with its own lines and not with those of the cases before it.
  auto lines = [&] {
    std::vector<std::string> texts;
    for (const auto& entry : log->entries())
      if (entry.category == "AppDelegate" && entry.type == platform::log::LogType::info) texts.push_back(entry.message);
    log->clear();
    return texts;
  };
  // The source text serves twice: it labels a failing case and it is the end of the expected line
  // "Quit asked for by ...". It must therefore match the delegate's wording exactly.
  struct Case {
    const char* source;
    std::function<void(AppDelegate&)> quit;
  };
  const Case cases[] = {
      {"the Quit command", [](AppDelegate& d) { d.requestQuit(); }},
      {"the last window closed", [](AppDelegate& d) { d.requestQuit("the last window closed"); }},
      {"the end of the desktop session", [](AppDelegate& d) { d.sessionEnding(); }},
      {"the signal SIGTERM", [](AppDelegate&) { std::raise(SIGTERM); }},
      {"the signal SIGINT", [](AppDelegate&) { std::raise(SIGINT); }},
      {"the signal SIGHUP", [](AppDelegate&) { std::raise(SIGHUP); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // A fresh delegate for each case, so that no state of an earlier quit can hide a second one.
    AppDelegate quitting;
    int ended = 0;
    quitting.terminate = [&] {
      ++ended;
      EXPECT_TRUE(quitting.isQuitting());
      // As Qt does, closing the windows left: no second quit.
      quitting.requestQuit("the last window closed");
    };
    // Needed before the signal cases: a raised SIGTERM, SIGINT or SIGHUP that no handler takes
    // ends the test program.
    quitting.watchTerminationSignals();
    c.quit(quitting);
    ASSERT_TRUE(testing::runUntil([&] { return ended > 0; }));
    // Time for a wrong second quit to show up before the count is checked.
    testing::spin(std::chrono::milliseconds(10));
    EXPECT_EQ(ended, 1);
    // The flag covers the quit itself and not what follows. As terminate returns here without
    // ending the process, the delegate is ready for another request.
    EXPECT_FALSE(quitting.isQuitting());
    EXPECT_EQ(lines(), (std::vector<std::string>{std::string("Quit asked for by ") + c.source,
                                                 "Quitting now: nothing is exported, unsaved or pending"}));
  }
  // Kept running for an export.
  Completion<void> running;
  // From here the fixture's own delegate is used, as its confirmCancelExport can refuse. The
  // shared model now has a running export, so the quit has to ask.
  addExport(ExportModel::Phase::exporting(0), &running);
  cancelExportAnswer = false;
  delegate.requestQuit();
  EXPECT_EQ(lines(), (std::vector<std::string>{"Quit asked for by the Quit command",
                                               "The quit is called off: the export goes on"}));
  EXPECT_FALSE(delegate.isQuitting());
  running.finish();
  platform::log::setSinks(savedSinks);
}

// A signal or the session's end has no one at the application to answer a
// question: a running export is cancelled (its file is not kept) and the
// quit goes on.
TEST_F(DelegateTest, AQuitByTheSystemCancelsARunningExportWithoutAsking) {
  struct Case {
    const char* source;
    std::function<void(AppDelegate&)> quit;
  };
  const Case cases[] = {
      {"the end of the desktop session", [](AppDelegate& d) { d.sessionEnding(); }},
      {"SIGTERM", [](AppDelegate&) { std::raise(SIGTERM); }},
      {"SIGINT", [](AppDelegate&) { std::raise(SIGINT); }},
      {"SIGHUP", [](AppDelegate&) { std::raise(SIGHUP); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    AppDelegate quitting;
    int ended = 0, asked = 0;
    quitting.terminate = [&] { ++ended; };
    // Answers no on purpose. Were the question put, the quit would be called off, so reaching
    // ended == 1 shows as much as the count of zero does.
    quitting.confirmCancelExport = [&] { return ++asked, false; };
    quitting.watchTerminationSignals();
    Completion<void> running;
    auto* exporting = addExport(ExportModel::Phase::exporting(0), &running);
    c.quit(quitting);
    // Cancelling and ending are checked apart: once the task is cancelled the quit must still
    // wait, until the Completion is finished below.
    ASSERT_TRUE(testing::runUntil([&] { return exporting->task()->isCancelled(); }));
    EXPECT_EQ(ended, 0);  // it waits for the export to end
    running.finish();
    ASSERT_TRUE(testing::runUntil([&] { return ended == 1; }));
    EXPECT_EQ(asked, 0);
    // The model is shared by all the cases, so this export is put back to editing. Left in its
    // exporting phase it would count as running in the next case.
    exporting->adoptForTesting(ExportModel::Phase::editing(), std::nullopt);
  }
}

// The cancel-export alert itself: an export that ends while it is open
// closes it and the quit goes on; a stop signal while it is open answers it
// for the person, as "Cancel Export".
TEST_F(DelegateTest, TheCancelExportAlertClosesWhenNoOneNeedsToAnswerIt) {
  AppDelegate quitting;
  int ended = 0, asked = 0;
  quitting.terminate = [&] { ++ended; };
  // Counts the question, then shows the real alert in place of a canned answer. The call returns
  // once the alert is closed, so whatever closes it has to come from a timer.
  quitting.confirmCancelExport = [&] {
    ++asked;
    return quitting.runCancelExportAlert();
  };
  quitting.watchTerminationSignals();
  bool shown = false;
  // Looks every 10 ms for a visible alert by its object name and then runs the given step once. It
  // has to be set up before requestQuit, which does not return while the alert is open.
  auto whenShown = [&](std::function<void()> then) {
    auto* poll = new QTimer(model.get());
    QObject::connect(poll, &QTimer::timeout, poll, [&shown, poll, then] {
      for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == "cancelExportAlert" && widget->isVisible()) {
          shown = true;
          // deleteLater and not delete, because the function running now belongs to this timer.
          poll->deleteLater();
          then();
          return;
        }
    });
    poll->start(10);
  };
  {
    SCOPED_TRACE("the export ends");
    Completion<void> running;
    auto* exporting = addExport(ExportModel::Phase::exporting(0), &running);
    // Both halves of an export's end: its task finishes and its phase returns to editing.
    whenShown([&] {
      running.finish();
      exporting->adoptForTesting(ExportModel::Phase::editing(), std::nullopt);
    });
    quitting.requestQuit();
    // Checked with no wait, as requestQuit returns after the alert has closed. With the export
    // over there was nothing left to wait for, and its task ended without being cancelled.
    EXPECT_TRUE(shown);
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(exporting->task()->isCancelled());
  }
  {
    SCOPED_TRACE("a stop signal");
    // The flag is shared with the first part, so it is cleared to show that the alert really
    // opened a second time.
    shown = false;
    Completion<void> running;
    auto* exporting = addExport(ExportModel::Phase::exporting(0), &running);
    whenShown([] { std::raise(SIGTERM); });
    quitting.requestQuit();
    EXPECT_TRUE(shown);
    // The signal stands for "Cancel Export": the task is cancelled, and the quit is complete only
    // after the export has ended. The count reaches 2 because the first part already ended once.
    ASSERT_TRUE(testing::runUntil([&] { return exporting->task()->isCancelled(); }));
    running.finish();
    ASSERT_TRUE(testing::runUntil([&] { return ended == 2; }));
    EXPECT_EQ(asked, 2);
  }
  for (auto* widget : QApplication::topLevelWidgets())
    EXPECT_FALSE(widget->objectName() == "cancelExportAlert" && widget->isVisible());
}

TEST_F(DelegateTest, HandedOverPackagesOpenEachInItsOwnTask) {
  testing::writeText(folder / "A.TIRLOW/project.json", ProjectPackage::encode(ProjectFile{}));
  testing::writeText(folder / "b.tirlow/project.json", ProjectPackage::encode(ProjectFile{}));
  // An empty folder with the right extension: it exists and is named like a project, so it is
  // reported as damaged and not as missing.
  std::filesystem::create_directories(folder / "Notes.tirlow");
  std::vector<std::pair<OpenRefusal, std::string>> refused;
  model->presentRefusal = [&](OpenRefusal refusal, const std::filesystem::path& url) {
    refused.emplace_back(refusal, message(refusal, url).toStdString());
  };
  std::vector<std::string> shown;
  model->windowOpener = [&](std::string id) { shown.push_back(id); };
  delegate.openURLs({(folder / "A.TIRLOW").string(), (folder / "gone.tirlow").string(),
                     "file://" + (folder / "b.tirlow").string(), (folder / "notes.txt").string(),
                     "https://example.org/x.tirlow", (folder / "Notes.tirlow").string() + "/"});
  // Whatever is no project is said to be one of those, by its name, never dropped without a word.
  ASSERT_TRUE(testing::runUntil([&] { return shown.size() == 2 && refused.size() == 4; }));
  // The packages open in tasks of their own and may end in any order, so the refusals are sorted
  // by kind and then by text before they are compared.
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::pair<OpenRefusal, std::string>>{
                         {OpenRefusal::damaged, "\u201cNotes.tirlow\u201d is damaged and can\u2019t be opened."},
                         {OpenRefusal::notFound, "\u201cgone.tirlow\u201d can\u2019t be found. It may have been moved or deleted."},
                         {OpenRefusal::notAProject, "\u201cnotes.txt\u201d is not a Tirlow project."},
                         {OpenRefusal::notAProject, "\u201cx.tirlow\u201d is not a Tirlow project."}}));
  // The scheme and the last slash go, %20 becomes a space and the extension matches in any case:
  // "Talk%20A.Tirlow/" gives "Talk A.Tirlow". Another extension gives no package at all.
  EXPECT_EQ(handedOverPackage("file:///p/Talk%20A.Tirlow/"), "/p/Talk A.Tirlow");
  EXPECT_FALSE(handedOverPackage("/p/x.wav"));
}

// ---- menu commands ----

TEST(EditorCommandsRules, EnabledTable) {
  // No state means that no project is in front. New Project is the one command that still makes
  // sense then.
  EXPECT_TRUE(EditorCommands::isEnabled(C::newProject, std::nullopt));
  for (auto command : kAllEditorCommands)
    if (command != C::newProject) {
      EXPECT_FALSE(EditorCommands::isEnabled(command, std::nullopt));
    }
  // Export is enabled in a default state, as checked further down, so the sheet alone is what
  // turns it off here.
  CommandState modal;
  modal.showsSheet = true;
  EXPECT_FALSE(EditorCommands::isEnabled(C::export_, modal));

  CommandState renaming;
  renaming.isRenaming = true;
  // Everything else that could enable a command is set, so a command that is off here is off
  // because of the renaming, apart from "bigger", which canEnlarge = false turns off as well.
  renaming.hasPlayback = renaming.hasSelection = renaming.hasCurrent = true;
  renaming.canEnlarge = false;
  for (auto command : kAllEditorCommands) {
    const bool expected = command == C::newProject || command == C::export_ || command == C::toggleSidePanel ||
                          command == C::smaller;
    EXPECT_EQ(EditorCommands::isEnabled(command, renaming), expected) << static_cast<int>(command);
  }

  // This state is built up step by step, and each check rests on the fields set before it, so the
  // order of these lines matters. For example "keep" becomes enabled with hasCurrent, but
  // "playSuggestion" needs hasPlayback too.
  CommandState s;
  EXPECT_TRUE(EditorCommands::isEnabled(C::export_, s));
  EXPECT_FALSE(EditorCommands::isEnabled(C::deleteWords, s));
  EXPECT_FALSE(EditorCommands::isEnabled(C::playPause, s));
  EXPECT_FALSE(EditorCommands::isEnabled(C::nextWord, s));
  s.keyFocus = KeyFocus::transcript;
  EXPECT_TRUE(EditorCommands::isEnabled(C::nextWord, s));
  EXPECT_FALSE(EditorCommands::isEnabled(C::nextSuggestion, s));
  s.keyFocus = KeyFocus::panel;
  s.hasSuggestions = true;
  EXPECT_TRUE(EditorCommands::isEnabled(C::nextSuggestion, s));
  s.hasCurrent = true;
  EXPECT_TRUE(EditorCommands::isEnabled(C::keep, s));
  EXPECT_FALSE(EditorCommands::isEnabled(C::playSuggestion, s));
  s.hasPlayback = true;
  EXPECT_TRUE(EditorCommands::isEnabled(C::playSuggestion, s));
  s.canEnlarge = false;
  EXPECT_FALSE(EditorCommands::isEnabled(C::bigger, s));
}

// A key press has three outcomes: the command runs, the key is handed on to the widget with focus,
// or it is swallowed with no effect.
TEST(EditorCommandsRules, RouteTable) {
  CommandState transcript;
  transcript.keyFocus = KeyFocus::transcript;
  transcript.hasCurrent = true;
  // keyFocus stays empty here, which is how an editor reports that the keyboard belongs to a text
  // field.
  CommandState field;  // focus in a text field
  field.hasCurrent = true;
  CommandState renaming = transcript;
  renaming.isRenaming = true;
  struct Case {
    C command;
    std::optional<CommandState> state;
    // False is a first press, true is a repeat from a key held down, and no value means that the
    // command did not come from a bare key.
    std::optional<bool> repeat;
    Route expected;
  };
  // Read by pairs: "keep" in a text field is handed on as a key but performed when repeat has no
  // value. In the transcript it runs on the first press and is ignored on a repeat, while
  // "nextWord" runs on repeats too. "playPause" in the transcript is swallowed, as that state has
  // no playback.
  const Case cases[] = {
      {C::keep, field, false, Route::handOn},          {C::keep, std::nullopt, false, Route::handOn},
      {C::keep, renaming, false, Route::handOn},       {C::export_, renaming, false, Route::perform},
      {C::keep, transcript, false, Route::perform},    {C::keep, transcript, true, Route::ignore},
      {C::nextWord, transcript, true, Route::perform}, {C::keep, field, std::nullopt, Route::perform},
      {C::playPause, transcript, false, Route::ignore}, {C::export_, std::nullopt, std::nullopt, Route::ignore},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EditorCommands::route(c.command, c.state, c.repeat), c.expected) << static_cast<int>(c.command);
}

TEST(EditorCommandsRules, TitlesAndHelpPages) {
  CommandState none;
  EXPECT_EQ(EditorCommands::title(C::toggleSidePanel, none), "Show Side Panel");
  EXPECT_EQ(EditorCommands::title(C::playPause, none), "Play");
  EXPECT_EQ(EditorCommands::title(C::toggleListening, none), "Listen to Original");
  // The name no longer fits from here: the same state now stands for playing, with the panel shown
  // and the original heard.
  none.isPlaying = none.showsPanel = none.isOriginal = true;
  EXPECT_EQ(EditorCommands::title(C::playPause, none), "Pause");
  EXPECT_EQ(EditorCommands::title(C::toggleSidePanel, none), "Hide Side Panel");
  const std::string site = EditorCommands::kWebSite;
  // The region is dropped, so "pt_BR" leads to the "pt" folder. English, a language with no page
  // of its own such as "it", text with no language in it and no value at all lead to the page at
  // the root.
  EXPECT_EQ(EditorCommands::helpPageURL("pt_BR"), site + "pt/help.html");
  EXPECT_EQ(EditorCommands::helpPageURL("de"), site + "de/help.html");
  EXPECT_EQ(EditorCommands::helpPageURL("en"), site + "help.html");
  EXPECT_EQ(EditorCommands::helpPageURL("it"), site + "help.html");
  EXPECT_EQ(EditorCommands::helpPageURL("-_"), site + "help.html");
  EXPECT_EQ(EditorCommands::helpPageURL(std::nullopt), site + "help.html");
}

// ---- the application, its windows and menus ----

class CommandEditor final : public ProjectEditor {
 public:
  // An editor that needs no media and saves nothing: the package path is a dummy and the overrides
  // below return at once. Like any QObject with a parent, it is deleted by that parent.
  CommandEditor(std::shared_ptr<EditSession> session, QObject* parent)
      : ProjectEditor(std::move(session), "/x.tirlow", nullptr, std::chrono::milliseconds(500),
                      std::chrono::seconds(5), {}, parent) {}
  // Written directly by the tests. A change here reaches the menus after the test emits
  // stateChanged.
  CommandState state;
  // Each command that got through the routing, in order, so a test can compare the whole sequence.
  std::vector<EditorCommand> performed;
  // Always saved, so closing its window or quitting finds no work to wait for.
  SaveState saveState() const override { return SaveState::saved; }
  bool hasSaveTask() const override { return false; }
  void cancelSaveTask() override {}
  void startSave() override {}
  Task<bool> save() override { return Task<bool>::ready(true); }
  std::optional<Task<bool>> close() override { return std::nullopt; }
  std::optional<SourceIssue> sourceIssue() const override { return std::nullopt; }
  void setShowsOpenPanel(bool) override {}
  bool showsOpenPanel() const override { return false; }
  Task<void> openSources(std::filesystem::path, PlaybackEngine::Output, LevelMeasure,
                         std::optional<WaveformCache>) override {
    co_return;
  }
  Task<void> reopenSources() override { co_return; }
  Task<bool> locateSource(std::int64_t, std::filesystem::path) override { co_return false; }
  CommandState commandState() const override { return state; }
  void perform(EditorCommand command) override { performed.push_back(command); }
};

// Runs the real application object over the fixture's scratch folder. Tests first change options
// as they need, then call launch, then start; between the last two they can still replace services
// of the model.
struct AppShellTest : ::testing::Test, testing::AppModelFixture {
  std::unique_ptr<TirlowApp> app;
  // Builds the application without starting it. With packs true, marker files make the model
  // folders look installed, so the start shows the new-project window and not the welcome window.
  void launch(bool packs) {
    if (packs)
      for (const char* id : {tirlow::PackKinds::recogniserID, "diarizer", "align-de"}) {
        std::filesystem::create_directories(folder / "models" / id);
        Layout::writeMarker(folder / "models" / id, Layout::Marker{"1"});
      }
    app = std::make_unique<TirlowApp>(options, nullptr, languages);
    // Stands in for the end of the process. Tests that need a real event loop to stop put their
    // own function here after launch.
    app->delegate().terminate = [] {};
  }
  ~AppShellTest() override {
    // Destroyed by hand, so that the global is cleared after the application and its model are
    // gone.
    app.reset();
    currentAppModel = nullptr;
  }
  // An open project whose editor is the command double.
  std::pair<std::string, CommandEditor*> openProjectWindow() {
    testing::writeText(folder / "p.tirlow/project.json", ProjectPackage::encode(ProjectFile{}));
    auto& model = app->model();
    CommandEditor* made = nullptr;
    // Has to be installed before the project's window is shown, since that is what leads to the
    // editor being made.
    model.makeEditor = [&made](auto session, std::filesystem::path, BeforeSave, QObject* parent) -> ProjectEditor* {
      return made = new CommandEditor(std::move(session), parent);
    };
    auto outcome = testing::await(model.openProject(folder / "p.tirlow"));
    model.showProject(outcome.id);
    // The window exists as soon as showProject returns. The editor may come later, so it is waited
    // for before it is handed back.
    EXPECT_NE(app->windows().window("project", outcome.id), nullptr);
    EXPECT_TRUE(testing::runUntil([&] { return made != nullptr; }));
    return {outcome.id, made};
  }
};

// The size asked for is cut to the available area less the window's frame, but never below the
// minimum.
TEST(WindowSizes, AWindowFitsTheScreensAvailableArea) {
  const QRect laptop(0, 0, 1366, 740);  // 1366 × 768 less a 28-pixel panel
  struct Case {
    QSize wanted, minimum;
    QRect available;
    QSize frame, expected;
  };
  // In the second row the frame takes 2 and 30 from 1366 x 740, which leaves 1364 x 710, so 1280 x
  // 800 becomes 1280 x 710. In the fourth 500 - 30 = 470 is less than the minimum height, so 480
  // wins although it does not fit. An invalid area, as in the fifth, leaves the size as it was.
  for (const auto& c : {Case{{1280, 800}, {640, 480}, laptop, {0, 0}, {1280, 740}},
                        Case{{1280, 800}, {640, 480}, laptop, {2, 30}, {1280, 710}},
                        Case{{1100, 700}, {640, 480}, laptop, {2, 30}, {1100, 700}},
                        Case{{1280, 800}, {640, 480}, QRect(0, 0, 1024, 500), {0, 30}, {1024, 480}},
                        Case{{1280, 800}, {640, 480}, QRect(), {0, 0}, {1280, 800}},
                        Case{{640, 580}, {600, 480}, QRect(0, 0, 1920, 1050), {0, 30}, {640, 580}}})
    EXPECT_EQ(WindowManager::fittedSize(c.wanted, c.minimum, c.available, c.frame), c.expected)
        << c.wanted.width() << "x" << c.wanted.height() << " in " << c.available.width() << "x" << c.available.height();
}

// The first window of a kind is centred; the next goes 28 pixels right and down from the last,
// unless it would then leave the available area.
TEST(WindowPlaces, AWindowGoesInsideTheAvailableAreaAStepFromTheLastOfItsKind) {
  const QRect laptop(0, 28, 1366, 740);  // a top panel of 28 pixels
  struct Case {
    QSize size;
    QRect available;
    std::optional<QRect> previous;
    QPoint expected;
  };
  // First row: the area's pixels run from 0 to 1365 and from 28 to 767, so the middle is 682, 397,
  // and less half the size that gives 452, 87. In the fourth row 100, 50 becomes 128, 78. In the
  // fifth 800 + 28 + 1100 = 1928 passes the edge at 1920, so the window is centred instead.
  for (const auto& c : {
           Case{{460, 620}, laptop, std::nullopt, {452, 87}},                       // centred
           Case{{460, 900}, laptop, std::nullopt, {452, 28}},                       // taller: top edge kept
           Case{{1280, 740}, laptop, QRect(0, 28, 1280, 740), {42, 28}},            // no room to step: centred
           Case{{1100, 700}, QRect(0, 0, 1920, 1050), QRect(100, 50, 1100, 700), {128, 78}},  // a step on
           Case{{1100, 700}, QRect(0, 0, 1920, 1050), QRect(800, 340, 1100, 700), {409, 174}},  // past the edge: centred
           Case{{640, 580}, QRect(), std::nullopt, {0, 0}},
       }) {
    const QPoint at = WindowManager::placement(c.size, c.available, c.previous);
    EXPECT_EQ(at, c.expected) << c.size.width() << "x" << c.size.height();
    // A window taller than the area cannot lie inside it, and an invalid area contains nothing, so
    // neither is checked.
    if (c.available.isValid() && c.size.height() <= c.available.height()) {
      EXPECT_TRUE(c.available.contains(QRect(at, c.size)));
    }
  }
}

// Ctrl+W, or the window's own close, on the last project window leaves the
// application running with the window a launch shows; closing that one, the
// last window then, quits.
TEST_F(AppShellTest, ClosingTheLastProjectWindowKeepsTheApplication) {
  for (const bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "Ctrl+W" : "close");
    launch(true);
    int quits = 0;
    app->delegate().terminate = [&] { ++quits; };
    app->start();
    const std::string id = openProjectWindow().first;
    // Opening a project closes the new-project window, which leaves the project window as the last
    // one: the condition this test is about.
    ASSERT_TRUE(testing::runUntil([&] { return app->windows().window("new-project") == nullptr; }));
    // A QPointer, since it becomes null when the window is deleted.
    QPointer<ShellWindow> project = app->windows().window("project", id);
    ASSERT_TRUE(testing::runUntil([&] { return project->isVisible(); }));
    if (byKey)
      QTest::keyClick(project, Qt::Key_W, Qt::ControlModifier);
    else
      project->close();
    ASSERT_TRUE(testing::runUntil([&] { return app->windows().window("project", id) == nullptr; }));
    ASSERT_TRUE(testing::runUntil([&] {
      auto* first = app->windows().window("new-project");
      return first && first->isVisible();
    }));
    // Leaves time for a quit that should not come: the new window is up, but a late report of the
    // last window closed could still arrive.
    testing::spin(std::chrono::milliseconds(20));
    EXPECT_EQ(quits, 0);
    // Qt tells of the last window closed only inside its event loop.
    app->delegate().terminate = [&] {
      ++quits;
      QCoreApplication::quit();
    };
    QPointer<ShellWindow> first = app->windows().window("new-project");
    // A timer of no delay, so that the close happens once exec below is running.
    QTimer::singleShot(0, first, [&] {
      if (byKey)
        QTest::keyClick(first, Qt::Key_W, Qt::ControlModifier);
      else
        first->close();
    });
    // The time limit goes with the case: left on the application, it
    // would end a later case's event loop.
    QObject limit;
    QTimer::singleShot(10000, &limit, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(quits, 1);
    // Ends this round's application before the next launch builds another one.
    app.reset();
    currentAppModel = nullptr;
  }
}

// Quitting with a project window open ends the event loop: the windows Qt
// closes on its way out bring no other window up.
TEST_F(AppShellTest, QuitWithAProjectWindowOpenEndsTheApplication) {
  launch(true);
  int quits = 0;
  app->delegate().terminate = [&] {
    ++quits;
    QCoreApplication::quit();
  };
  app->start();
  openProjectWindow();
  // The window must be gone first. Its absence is checked again at the end, where it would
  // otherwise prove nothing.
  ASSERT_TRUE(testing::runUntil([&] { return app->windows().window("new-project") == nullptr; }));
  // A window shown installs its opener in place of this one.
  const auto marker = [](std::string) {};
  app->model().windowOpener = marker;
  bool ended = false;
  // Posted for the same reason as in the closing test: the quit has to come from inside the
  // running loop.
  QTimer::singleShot(0, app.get(), [&] { app->delegate().requestQuit(); });
  // Held by the case, so that it never fires into a later case's stack.
  QObject limit;
  QTimer::singleShot(10000, &limit, [&] {
    ended = false;
    QCoreApplication::quit();
  });
  ended = QCoreApplication::exec() == 0;
  EXPECT_TRUE(ended);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(app->windows().window("new-project"), nullptr);
  // A std::function reports the type of what it holds, so as long as the marker's type comes back
  // no window has put its own opener there.
  EXPECT_TRUE(app->model().windowOpener.target_type() == typeid(marker)) << "a window came up while it quit";
}

// Every way the application ends while a recording is being prepared keeps
// its entry in the record and its checkpoints: Qt closes the windows on its
// way out, and those closings must not forget the project. The next start
// resumes it from the checkpoints (reading is not done again). Closing the
// preparing window by itself, with no quit, still forgets it.
TEST_F(AppShellTest, EndingWhilePreparingKeepsTheRecordAndTheNextStartResumes) {
  // A short recording is enough, as the steps of the preparation are doubles.
  testing::writeWav(folder / "talk.wav", 0.5);
  const auto cache = folder / "cache";
  // The folder's name is derived from the tracks' paths, so preparing the same recording again
  // finds the same checkpoints.
  const auto checkpoints = cache / Checkpoints::folderName({folder / "talk.wav"});
  struct Case {
    const char* ending;
    std::function<void(TirlowApp&, ShellWindow&)> end;
    // Says which of two outcomes to expect: a quit that keeps the record, or a mere close that
    // forgets the project.
    bool quits;
  };
  const Case cases[] = {
      {"Ctrl+Q", [](TirlowApp&, ShellWindow& window) { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); }, true},
      {"File > Quit",
       [](TirlowApp&, ShellWindow& window) {
         auto* quit = window.findChild<QAction*>("quit");
         ASSERT_NE(quit, nullptr);
         quit->trigger();
       },
       true},
      {"the end of the desktop session", [](TirlowApp& app, ShellWindow&) { app.delegate().sessionEnding(); }, true},
      {"SIGTERM", [](TirlowApp&, ShellWindow&) { std::raise(SIGTERM); }, true},
      {"SIGINT", [](TirlowApp&, ShellWindow&) { std::raise(SIGINT); }, true},
      {"SIGHUP", [](TirlowApp&, ShellWindow&) { std::raise(SIGHUP); }, true},
      {"closing the window", [](TirlowApp&, ShellWindow& window) { window.close(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    // Each case starts with no record and no checkpoints, so whatever is found afterwards was left
    // by that case.
    std::filesystem::remove_all(cache);
    // Each run its own steps: the first run's transcribing never ends but by
    // its cancellation.
    auto stopped = std::make_shared<testing::StepScript>();
    // The closed gate holds the preparation in its transcribing step, after reading is done. That
    // fixes the moment of the ending and gives the next start a finished step to skip.
    stopped->transcribingGate.closed = true;
    // Takes effect on the current application's model, so it is called after each launch, and
    // before start, which may take up a recorded project at once.
    auto usePreparer = [&](std::shared_ptr<testing::StepScript> script) {
      app->model().makePreparer = [cache, script](const std::vector<std::filesystem::path>& tracks) {
        return std::shared_ptr<RecordingPreparer>(std::make_shared<Preparer>(
            PrepareRun{tracks, cache, [] { return std::int64_t(1) << 40; }, testing::doubleSteps(script)}));
      };
    };
    launch(true);
    usePreparer(stopped);
    int quits = 0;
    app->delegate().terminate = [&] {
      ++quits;
      QCoreApplication::quit();
    };
    app->start();
    const auto id = app->model().prepareNewProject({{folder / "talk.wav", ""}});
    app->model().showProject(id);
    QPointer<ShellWindow> window;
    ASSERT_TRUE(testing::runUntil([&] {
      window = app->windows().window("project", id);
      return window && window->isVisible();
    }));
    // The ending must not come before the step is really under way, or there might be no reading
    // checkpoint to keep.
    ASSERT_TRUE(stopped->transcribingGate.waitEntered());
    // Qt matches a window's shortcuts when that window is active, which Ctrl+Q depends on.
    QApplication::setActiveWindow(window);
    QTimer::singleShot(0, window, [&] { c.end(*app, *window); });
    // The quitting cases need a real event loop, which their terminate function ends. A closed
    // window ends no loop here, so that case just waits for the window to go.
    if (c.quits) {
      QObject limit;
      QTimer::singleShot(10000, &limit, [] { QCoreApplication::quit(); });
      QCoreApplication::exec();
    } else {
      ASSERT_TRUE(testing::runUntil([&] { return app->windows().window("project", id) == nullptr; }));
    }
    EXPECT_EQ(quits, c.quits ? 1 : 0);
    // Read while the application still exists, so it shows what the ending itself did to the
    // record, before any teardown.
    const auto recorded = PreparingRecord{cache / "open-projects.json"}.entries();
    EXPECT_EQ(recorded.size(), c.quits ? 1u : 0u);
    if (!recorded.empty()) {
      EXPECT_EQ(recorded.front().id, id);
    }
    app.reset();
    currentAppModel = nullptr;
    // Threads of the first run may still be at work on the cache folder. They must be over before
    // the checkpoints are looked at and a second run uses the same folder.
    ASSERT_TRUE(platform::detachedThreads::waitUntilNoneRunning(std::chrono::seconds(20)));
    if (c.quits) {
      EXPECT_TRUE(std::filesystem::exists(checkpoints / "reading.json"));
    }

    // A progress report posted to the GUI thread as the loop ended still
    // holds the preparer; once the queue drops it, the preparer goes and
    // cancels its step.
    EXPECT_TRUE(testing::runUntil([&] { return stopped->transcribingGate.cancelled.load() == 1; },
                                  std::chrono::seconds(20)));
    EXPECT_EQ(stopped->transcribingGate.cancelled.load(), 1);

    // The next start.
    auto resumed = std::make_shared<testing::StepScript>();
    launch(true);
    usePreparer(resumed);
    app->start();
    if (c.quits) {
      // Nothing in this run asks for the project, so its id can only have come from the record.
      ASSERT_TRUE(testing::runUntil([&] { return app->model().readyProjects().contains(id); }));
      EXPECT_EQ(resumed->reads.load(), 0) << "reading was done again, not resumed";
      // Transcribing was cut short and left no result to resume from, so it runs once, from its
      // beginning.
      EXPECT_EQ(resumed->transcribes.load(), 1);
      const auto& words = app->model().readyProjects().at(id).file.analysis->transcript.words;
      std::vector<std::string> texts;
      for (const auto& word : words) texts.push_back(word.text);
      EXPECT_EQ(texts, (std::vector<std::string>{"hello", "um", "world"}));
      auto* editor = app->model().editor(id);
      ASSERT_NE(editor, nullptr);
      // Waits for the resumed project to be written, so that the teardown below does not meet an
      // unfinished save.
      ASSERT_TRUE(testing::runUntil([&] { return editor->saveState() == ProjectEditor::SaveState::saved; }));
      EXPECT_TRUE(testing::await(app->model().saveAllForQuit()));
    } else {
      // Its checkpoints go with the next start's sweep.
      ASSERT_TRUE(platform::detachedThreads::waitUntilNoneRunning(std::chrono::seconds(20)));
      // The sweep runs on a thread of its own, hence the wait before this check. With no record
      // entry nothing claims the folder any more.
      EXPECT_FALSE(std::filesystem::exists(checkpoints));
      EXPECT_TRUE(app->model().openProjects().empty());
      EXPECT_EQ(resumed->reads.load(), 0);
    }
    app.reset();
    currentAppModel = nullptr;
    ASSERT_TRUE(platform::detachedThreads::waitUntilNoneRunning(std::chrono::seconds(20)));
  }
}

// The About and Settings windows edit no document: none of the document
// menus, yet Ctrl+W closes them.
TEST_F(AppShellTest, AboutAndSettingsCarryNoDocumentMenus) {
  launch(true);
  app->start();
  for (const char* id : {"about", "settings"}) {
    auto* window = app->windows().open(id);
    ASSERT_NE(window, nullptr) << id;
    // No menus object, and no QMenu anywhere below the window: the second check would also find a
    // menu added in some other way.
    EXPECT_EQ(window->menus(), nullptr) << id;
    EXPECT_TRUE(window->findChildren<QMenu*>().empty()) << id;
    // With no menu to hold it, the close action belongs to the window itself, where its shortcut
    // still works.
    auto* close = window->findChild<QAction*>("close");
    ASSERT_NE(close, nullptr) << id;
    EXPECT_EQ(close->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    close->trigger();
    EXPECT_TRUE(testing::runUntil([&] { return app->windows().window(id) == nullptr; })) << id;
  }
  // The contrast: a window that does work with documents has its menus.
  EXPECT_NE(app->windows().window("new-project")->menus(), nullptr);
}

// Every window opens inside the screen's available area, the About window
// too, and a second project window a step from the first.
TEST_F(AppShellTest, WindowsOpenInsideTheScreen) {
  launch(true);
  app->start();
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  for (const char* id : {"about", "settings"}) {
    auto* window = app->windows().open(id);
    ASSERT_TRUE(testing::runUntil([&] { return window->isVisible(); }));
    // The frame may be placed a little after the window shows, so its geometry is read after a
    // pause.
    testing::spin(std::chrono::milliseconds(20));
    // On a screen lower than the window, containing it is impossible. The top edge must still be
    // inside, so that the title bar can be reached.
    if (window->frameGeometry().height() <= available.height()) {
      EXPECT_TRUE(available.contains(window->frameGeometry())) << id;
    }
    EXPECT_GE(window->frameGeometry().top(), available.top()) << id;
    window->close();
  }
  auto [first, firstEditor] = openProjectWindow();
  auto* a = app->windows().window("project", first);
  ASSERT_TRUE(testing::runUntil([&] { return a->isVisible(); }));
  testing::spin(std::chrono::milliseconds(20));
  EXPECT_TRUE(available.contains(a->frameGeometry()));
}

TEST_F(AppShellTest, WithoutPacksTheWelcomeWindowComesFirst) {
  // No pack markers are written, so the models a project needs count as missing.
  launch(false);
  app->start();
  EXPECT_NE(app->windows().window("welcome"), nullptr);
  EXPECT_EQ(app->windows().window("new-project"), nullptr);
  EXPECT_EQ(app->windows().window("welcome")->size(), QSize(640, 580));
}

TEST_F(AppShellTest, WithPacksTheNewProjectWindowComesFirstAndWaitingProjectsOpen) {
  launch(true);
  // Written before the start, as a package that was handed over at launch.
  testing::writeText(folder / "early.tirlow/project.json", ProjectPackage::encode(ProjectFile{}));
  app->start({(folder / "early.tirlow").string()});
  EXPECT_NE(app->windows().window("new-project"), nullptr);
  // The new-project window comes up at once and goes when the waiting project has opened, so the
  // wait for its end is also the wait for the project.
  ASSERT_TRUE(testing::runUntil([&] { return app->windows().window("new-project") == nullptr; }));
  ASSERT_EQ(app->model().openProjects().size(), 1u);
  EXPECT_NE(app->windows().window("project", app->model().openProjects()[0].id), nullptr);
}

// The first windows, left alone as they open and after a resize, ask next
// to nothing of the processor.
TEST_F(AppShellTest, TheWelcomeAndNewProjectWindowsIdleQuietly) {
  // Each window needs its own launch, because the packs decide which of the two comes first.
  for (const auto& [packs, id, resized] :
       {std::tuple{false, "welcome", QSize(600, 480)}, std::tuple{true, "new-project", QSize(720, 520)}}) {
    SCOPED_TRACE(id);
    launch(packs);
    app->start();
    auto* window = app->windows().window(id);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The empty size means the window as it opened. Each round spins for one second and then
    // measures over five, so the four rounds take at least 24 seconds.
    for (const auto& size : {std::optional<QSize>(), std::optional<QSize>(resized)}) {
      if (size) window->resize(*size);
      // The list of packs loaded, the layouts done.
      testing::spin(std::chrono::seconds(1));
      EXPECT_LT(testing::processorShareWhileIdle(std::chrono::seconds(5)), testing::idleProcessorLimit)
          << (size ? "resized" : "as it opened") << ", at " << window->width() << " x " << window->height();
    }
    app.reset();
    currentAppModel = nullptr;
  }
}

// Tirlow Help with no browser to open it: a warning says so and where the help is.
TEST_F(AppShellTest, HelpThatNoBrowserOpensSaysSo) {
  // Plays a desktop without a browser: it keeps the address asked for, to compare with the
  // warning, and reports failure.
  struct Refusing final : URLOpening {
    std::vector<std::string> asked;
    bool open(const std::string& url) override {
      asked.push_back(url);
      return false;
    }
  };
  launch(true);
  app->start();
  auto refusing = std::make_unique<Refusing>();
  // Kept before the ownership moves to the model; it is good for as long as the model holds this
  // opener.
  auto* opener = refusing.get();
  app->model().urlOpener = std::move(refusing);
  auto* window = app->windows().window("new-project");
  ASSERT_NE(window, nullptr);
  auto* help = window->menus()->findChild<QAction*>("tirlowHelp");
  ASSERT_NE(help, nullptr);
  help->trigger();
  ASSERT_EQ(opener->asked.size(), 1u);
  QMessageBox* alert = nullptr;
  // The alert is found among the top-level windows, as the test has no other hold on it.
  // Triggering the action does not wait for it to be closed.
  ASSERT_TRUE(testing::runUntil([&] {
    for (auto* widget : QApplication::topLevelWidgets())
      if (widget->objectName() == "helpNotOpenedAlert" && widget->isVisible()) alert = qobject_cast<QMessageBox*>(widget);
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->text().toStdString(),
            "Tirlow Help couldn\u2019t be opened, as no web browser opened it. The help is at " + opener->asked[0] + ".");
  alert->close();
}

TEST_F(AppShellTest, ClosingTheProjectWindowForgetsTheProject) {
  launch(true);
  app->start();
  auto [id, editor] = openProjectWindow();
  EXPECT_EQ(app->windows().window("new-project"), nullptr);  // opening a project closes it
  // Closing runs on through the event loop, so the project's removal is waited for; its editor
  // must then be gone too.
  app->windows().window("project", id)->close();
  ASSERT_TRUE(testing::runUntil([&] { return app->model().openProjects().empty(); }));
  EXPECT_TRUE(app->model().editors().empty());
}

TEST_F(AppShellTest, MenusFollowTheKeyEditorAndBareKeysRoute) {
  launch(true);
  app->start();
  auto [id, editor] = openProjectWindow();
  auto* window = app->windows().window("project", id);
  QApplication::setActiveWindow(window);
  // The menus follow the project whose window has the keyboard. It is set by hand so that the test
  // does not depend on the platform activating the window.
  app->model().setKeyProjectID(id);
  auto* menus = window->menus();
  // A default state has no current suggestion, so "keep" is off, and nothing plays, so the title
  // is "Play".
  EXPECT_FALSE(menus->action(C::keep)->isEnabled());
  EXPECT_EQ(menus->action(C::playPause)->text(), "Play");

  editor->state.keyFocus = KeyFocus::transcript;
  editor->state.hasCurrent = true;
  editor->state.hasPlayback = true;
  editor->state.isPlaying = true;
  Q_EMIT editor->stateChanged();  // as the editor tells every change
  EXPECT_TRUE(menus->action(C::keep)->isEnabled());
  EXPECT_EQ(menus->action(C::playPause)->text(), "Pause");

  // A text field with focus: the editor reports no key focus, K reaches the field.
  auto* field = new QLineEdit(window->centralWidget());
  field->setObjectName("nameField");
  field->show();
  field->setFocus();
  // No signal is emitted for this change and yet the next key is routed by it: a bare key asks the
  // editor for its state at the moment it is pressed.
  editor->state.keyFocus.reset();
  QTest::keyClick(field, Qt::Key_K);
  EXPECT_EQ(field->text(), "k");
  EXPECT_TRUE(editor->performed.empty());

  // The transcript has focus: K decides, a held K only once, Right repeats.
  editor->state.keyFocus = KeyFocus::transcript;
  QTest::keyClick(field, Qt::Key_K);
  // A press that is not let go, followed by an event marked as a repeat, is what a key held down
  // looks like.
  QTest::keyPress(field, Qt::Key_K, Qt::NoModifier, -1);
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, "k", true);
  QApplication::sendEvent(field, &repeat);
  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(field, &right);
  EXPECT_EQ(field->text(), "k");
  // The click and the press each give a "keep", the repeat of K gives nothing, and the repeat of
  // Right gives "nextWord". The field still reads "k", so the ignored repeat was swallowed and not
  // typed.
  EXPECT_EQ(editor->performed, (std::vector<C>{C::keep, C::keep, C::nextWord}));

  // Modifier shortcuts still work while renaming.
  editor->performed.clear();
  editor->state.isRenaming = true;
  // The key focus is still the transcript; the renaming alone sends K to the field.
  QTest::keyClick(field, Qt::Key_K);
  EXPECT_EQ(field->text(), "kk");
  Q_EMIT editor->stateChanged();
  menus->action(C::export_)->trigger();
  EXPECT_EQ(editor->performed, std::vector<C>{C::export_});
}

TEST_F(AppShellTest, OpenRecentListsExistingProjectsAndClears) {
  launch(true);
  app->start();
  auto* menus = app->windows().window("new-project")->menus();
  // A path that does not exist, so the menu must leave it out.
  app->model().recentProjects->setPaths({(folder / "gone.tirlow").string()});
  // The menu is filled when it is about to show. Emitting the signal fills it without opening it.
  Q_EMIT menus->recentMenu()->aboutToShow();
  auto items = menus->recentMenu()->actions();
  ASSERT_EQ(items.size(), 2);  // the divider and Clear Menu
  // Clear Menu is on although no project is listed, as the stored list still holds the missing
  // path.
  EXPECT_TRUE(items[1]->isEnabled());
  items[1]->trigger();
  EXPECT_TRUE(app->model().recentProjects->urls().empty());
  // Filled again, because the items fetched before show the list as it was.
  Q_EMIT menus->recentMenu()->aboutToShow();
  EXPECT_FALSE(menus->recentMenu()->actions().back()->isEnabled());
}

// A project's "&" is shown as itself, not taken as the item's shortcut letter.
TEST_F(AppShellTest, OpenRecentShowsAnAmpersandAsItIs) {
  launch(true);
  app->start();
  auto* menus = app->windows().window("new-project")->menus();
  testing::writeText(folder / "Tom & Jerry.tirlow/project.json", ProjectPackage::encode(ProjectFile{}));
  app->model().recentProjects->setPaths({(folder / "Tom & Jerry.tirlow").string()});
  Q_EMIT menus->recentMenu()->aboutToShow();
  auto items = menus->recentMenu()->actions();
  ASSERT_EQ(items.size(), 3);  // the project, the divider and Clear Menu
  // Qt reads a single "&" in an item's text as the mark of its shortcut letter and shows "&&" as
  // one "&".
  EXPECT_EQ(items[0]->text(), "Tom && Jerry");
  EXPECT_TRUE(QKeySequence::mnemonic(items[0]->text()).isEmpty());
}

// Two projects of one name keep that name as their items' titles; their
// tips tell them apart by where each is and when it last changed.
TEST_F(AppShellTest, OpenRecentTellsProjectsOfOneNameApart) {
  launch(true);
  app->start();
  auto* menus = app->windows().window("new-project")->menus();
  // Each name ends in eight characters that tell the folders apart; the menu drops them, so both
  // titles come out as "conversation".
  const auto first = folder / "conversation 1A2B3C4D.tirlow", second = folder / "conversation 9F8E7D6C.tirlow";
  for (const auto& package : {first, second})
    testing::writeText(package / "project.json", ProjectPackage::encode(ProjectFile{}));
  app->model().recentProjects->setPaths({first.string(), second.string()});
  Q_EMIT menus->recentMenu()->aboutToShow();
  EXPECT_TRUE(menus->recentMenu()->toolTipsVisible());
  auto items = menus->recentMenu()->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0]->text(), "conversation");
  EXPECT_EQ(items[1]->text(), "conversation");
  EXPECT_NE(items[0]->toolTip(), items[1]->toolTip());
  for (int i : {0, 1}) {
    const auto tip = items[i]->toolTip();
    // The tip starts with the full path on a line of its own, and the items keep the order in
    // which the paths were set.
    EXPECT_TRUE(tip.startsWith(QString::fromStdString((i == 0 ? first : second).string()) + "\n")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("Last changed ")) << tip.toStdString();
  }
}

TEST_F(AppShellTest, Screenshots) {
  // Set before launch, which passes the options on. The held step keeps the progress still while
  // the picture is taken.
  options.fakePreparing.hold = PrepareStep::findingFillers;
  // One pack out of those needed, so the welcome window still comes first and can show an
  // installed pack beside missing ones.
  std::filesystem::create_directories(folder / "models/align-en");
  Layout::writeMarker(folder / "models/align-en", Layout::Marker{"1"});
  launch(false);
  app->start();
  auto& windows = app->windows();
  auto shoot = [](QWidget* widget, const std::string& name) { EXPECT_TRUE(testing::saveScreenshot(widget, "shell/" + name)); };
  shoot(windows.window("welcome"), "welcome");
  for (const char* id : {"new-project", "about", "settings"}) {
    auto* window = windows.make(id);
    window->show();
    shoot(window, id);
    window->close();
  }
  // A project being prepared, and the menus with a project in front.
  testing::writeWav(folder / "Talk.wav", 0.2);
  auto id = app->model().prepareNewProject({{folder / "Talk.wav", ""}});
  app->model().showProject(id);
  auto* preparing = windows.window("project", id);
  ASSERT_NE(preparing, nullptr);
  auto* preparation = app->model().preparations().at(id);
  // The preparation moves on by itself. The picture waits until it has reached the step where it
  // is held.
  ASSERT_TRUE(testing::runUntil([&] {
    return preparation->progress() && preparation->progress()->step == PrepareStep::findingFillers;
  }));
  testing::spin(std::chrono::milliseconds(20));
  shoot(preparing, "project-preparing");
  auto* menus = windows.window("welcome")->menus();
  for (const char* name : {"fileMenu", "editMenu", "viewMenu", "playbackMenu", "suggestionsMenu", "helpMenu"}) {
    auto* menu = menus->menu(name);
    ASSERT_NE(menu, nullptr) << name;
    // Menus may fill themselves or set their titles just before they show, so the signal is sent
    // before each picture.
    Q_EMIT menu->aboutToShow();
    shoot(menu, std::string("menu-") + name);
  }
  // The alerts are built and photographed but not run, so none of them waits for an answer. The
  // test owns each and deletes it.
  std::unique_ptr<QMessageBox> quitAnyway(AppDelegate::makeQuitAnywayAlert());
  shoot(quitAnyway.get(), "alert-quit-anyway");
  std::unique_ptr<QMessageBox> cancelExport(AppDelegate::makeCancelExportAlert());
  shoot(cancelExport.get(), "alert-cancel-export");
  for (auto [refusal, name] : {std::pair{OpenRefusal::newerVersion, "newer-version"}, std::pair{OpenRefusal::damaged, "damaged"},
                               std::pair{OpenRefusal::notFound, "not-found"},
                               std::pair{OpenRefusal::analysisUnreadable, "analysis-unreadable"},
                               std::pair{OpenRefusal::notAProject, "not-a-project"}}) {
    std::unique_ptr<QMessageBox> alert(makeRefusalAlert(refusal, nullptr, "Talk.tirlow"));
    shoot(alert.get(), std::string("alert-refusal-") + name);
  }
  // Pictures are saved under names that tell the appearance too; finding the dark one shows that
  // it was really taken.
  EXPECT_TRUE(std::filesystem::exists(testing::screenshotFolder() / "shell/welcome-dark.png"));
}

TEST_F(AppShellTest, AScriptedRunReachesASavedProjectFromTheNewProjectWindow) {
  testing::writeWav(folder / "Gartenfunk.wav", 0.5);
  // Stands in for the file dialog: a click on the button takes its paths from this list, one on a
  // line.
  testing::writeText(folder / "list.txt", (folder / "Gartenfunk.wav").string() + "\n");
  options.chooseFilesList = folder / "list.txt";
  options.fakePreparing.sampleEdits = true;
  launch(true);
  // Adds English to the packs launch has written. It comes before start, which decides on the
  // first window by what is installed.
  std::filesystem::create_directories(folder / "models/align-en");
  Layout::writeMarker(folder / "models/align-en", Layout::Marker{"1"});
  app->start();
  auto* window = app->windows().window("new-project");
  auto* choose = window->findChild<QAbstractButton*>("choose-files");
  ASSERT_NE(choose, nullptr);
  QTest::mouseClick(choose, Qt::LeftButton);
  ASSERT_TRUE(testing::runUntil([&] { return !app->model().readyProjects().empty(); }));
  auto id = app->model().readyProjects().begin()->first;
  // Looked up with find, because the project can be ready before it has an editor.
  ASSERT_TRUE(testing::runUntil([&] {
    auto found = app->model().editors().find(id);
    return found != app->model().editors().end() && found->second->saveState() == ProjectEditor::SaveState::saved;
  }));
  auto package = app->model().readyProjects().at(id).package;
  // Read back from the disk, so the decisions and speakers are those that were saved and not those
  // in memory.
  auto saved = ProjectPackage::read(package);
  EXPECT_FALSE(saved.decisions.empty());
  EXPECT_EQ(saved.speakers.size(), 2u);
  auto* projectWindow = app->windows().window("project", id);
  ASSERT_NE(projectWindow, nullptr);
  EXPECT_TRUE(testing::saveScreenshot(projectWindow, "shell/project-ready"));
}

}  // namespace
}  // namespace tirlow

namespace tirlow {
namespace {

TEST(SingleInstance, ASecondProcessHandsItsFilesToTheFirst) {
  // A random name keeps this test apart from a running application and from other tests at the
  // same time.
  const auto name = QStringLiteral("tirlow-test-%1").arg(QString::fromStdString(platform::randomUuidText()));
  SingleInstance first(name);
  // True means that the name was free and this object now holds it. A later claim returns false
  // after handing its files over.
  ASSERT_TRUE(first.claim({}));
  std::vector<std::string> received;
  QObject::connect(&first, &SingleInstance::filesReceived, [&](std::vector<std::string> files) { received = files; });
  SingleInstance second(name);
  EXPECT_FALSE(second.claim({"/p/a.tirlow", "file:///p/B.TIRLOW"}));
  // The files arrive through the first one's event loop, so they are waited for. They come as they
  // were given, the file URL included: turning them into paths is left to the receiver.
  ASSERT_TRUE(testing::runUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received, (std::vector<std::string>{"/p/a.tirlow", "file:///p/B.TIRLOW"}));
}

// The copy that hands its files over says so before it ends.
TEST(SingleInstance, TheHandOverIsLogged) {
  const auto savedSinks = platform::log::sinks();
  auto log = std::make_shared<platform::log::MemorySink>();
  platform::log::setSinks({log});
  const auto name = QStringLiteral("tirlow-test-%1").arg(QString::fromStdString(platform::randomUuidText()));
  SingleInstance first(name);
  ASSERT_TRUE(first.claim({}));
  SingleInstance second(name);
  EXPECT_FALSE(second.claim({"/p/a.tirlow", "/p/b.tirlow"}));
  std::vector<std::string> lines;
  for (const auto& entry : log->entries())
    if (entry.category == "SingleInstance") lines.push_back(entry.message);
  // Put back before the check, so a failing comparison cannot leave the test's sink in place.
  platform::log::setSinks(savedSinks);
  // The whole list is compared. The first claim ran with the same sink, so this also shows that a
  // claim that succeeds logs nothing under this category.
  EXPECT_EQ(lines, std::vector<std::string>{"Another Tirlow runs on this data folder (" + name.toStdString() +
                                            "): 2 file(s) handed to it; this one ends"});
}

// A run on the desktop's own Fusion frames its check boxes as a run with a
// fixed appearance does; another desktop style is left as it is.
TEST(LaunchOptionsAppearance, TheDesktopsFusionGetsTheAppStyle) {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  // Default options fix no appearance, so what happens depends on the style the desktop has
  // chosen.
  LaunchOptions{}.applyAppearance();
  EXPECT_NE(dynamic_cast<AppStyle*>(QApplication::style()), nullptr);
  QApplication::setStyle(QStyleFactory::create("Windows"));
  LaunchOptions{}.applyAppearance();
  EXPECT_EQ(dynamic_cast<AppStyle*>(QApplication::style()), nullptr);
  // The style belongs to the whole application object, so it is set again for the tests that
  // follow.
  installAppStyle();  // as the test program started
}

// Looks at the concrete types behind the model's interfaces: default options must give the real
// store, settings and file chooser, and no action log.
TEST(AppModelNormalMode, BuildsTheRealServicesAndPointsTheSpeechPackageAtOurHost) {
  AppModel model(AppConfig(nlohmann::json{{"TirlowModelBaseURL", "https://models.example.org/"}}), LaunchOptions{},
                 {{"en", false, "align-en"}});
  EXPECT_EQ(model.modelsFolder, defaultModelsFolder());
  EXPECT_NE(dynamic_cast<ModelStoreDownloads*>(model.modelStore.get()), nullptr);
  EXPECT_NE(dynamic_cast<FileSettings*>(model.settingsStore.get()), nullptr);
  EXPECT_NE(dynamic_cast<SystemFileChooser*>(model.fileChooser.get()), nullptr);
  // New projects go where Settings ▸ General says they do.
  EXPECT_EQ(model.projectsFolder, documentsFolder());
  EXPECT_EQ(model.newProjectsFolder(), model.settings->effectiveProjectsFolder());
  EXPECT_EQ(model.actionLog, nullptr);
  // Building the model changes this registry-wide setting: the configured base address, with its
  // slash at the end, gets "hf" added.
  EXPECT_EQ(dezerezizi::ModelRegistry::baseURL(), "https://models.example.org/hf");
  EXPECT_EQ(LaunchOptions{}, LaunchOptions{});
  // Raw values are matched with their case: the file form is "dark", so "Dark" gives no
  // appearance.
  EXPECT_FALSE(LaunchOptions::appearanceFromRawValue("Dark"));
}

TEST(AppModelNormalMode, ReachesAReadyProjectOverTheScriptedStoreAndPreparer) {
  testing::ScratchFolder folder;
  testing::writeWav(folder / "talk.wav", 0.3);
  LaunchOptions options;
  options.modelsFolder = folder / "models";
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}};
  AppModel model(AppConfig(nlohmann::json::object()), options, languages);
  // The model starts with real services. From here to languagePacksChanged they are replaced, so
  // that nothing is downloaded and the files go to the scratch folder.
  FakeModelStore::Fields fields;
  fields.root = folder / "models";
  fields.protectedRoot = folder / "real";
  fields.items = FakeModelStore::makeItems(languages);
  fields.freeSpace = [] { return std::int64_t(1) << 40; };
  fields.tick = std::chrono::milliseconds(1);
  model.modelStore = std::make_shared<FakeModelStore>(std::move(fields));
  auto stream = model.modelStore->download({tirlow::PackKinds::recogniserID, "diarizer", "align-en"});
  // Draining the stream is what waits for the download: receive gives nothing more once it has
  // ended.
  while (stream.receive()) {
  }
  FakeScript script;
  // With no step to hold at, the scripted preparation runs through to its end.
  script.hold.reset();
  script.stepTime = std::chrono::milliseconds(2);
  model.makePreparer = [&](const std::vector<std::filesystem::path>& tracks) {
    return std::shared_ptr<RecordingPreparer>(std::make_shared<FakePreparer>(
        tracks, folder / "cache", folder / "models", [] { return std::int64_t(1) << 40; }, script, std::nullopt));
  };
  // The real default is the person's documents folder, which a test must not write to.
  model.projectsFolder = folder / "projects";
  model.preparingRecord = PreparingRecord{folder / "cache/open-projects.json"};
  // The packs came in through the replaced store, so the model has to be told to look again before
  // it can find them installed.
  model.languagePacksChanged();
  EXPECT_TRUE(hasRequiredModels(model.installedModelIDs(), model.languages));
  auto id = model.prepareNewProject({{folder / "talk.wav", ""}});
  ASSERT_TRUE(testing::runUntil([&] { return model.readyProjects().contains(id); }));
  auto* editor = model.editor(id);
  ASSERT_TRUE(testing::runUntil([&] { return editor->saveState() == ProjectEditor::SaveState::saved; }));
  EXPECT_TRUE(std::filesystem::exists(model.readyProjects().at(id).package / "project.json"));
  // With the project already saved, saving for a quit must succeed.
  EXPECT_TRUE(testing::await(model.saveAllForQuit()));
}

// Durations are written as seconds and may be fractions: 0.25 becomes 250 ms. A null hold clears
// the step to stop at.
TEST(LaunchOptionsFile, FieldNamesAsKeysAndSecondsForDurations) {
  auto options = LaunchOptions::fromJson(nlohmann::json::parse(
      R"({"appearance":"dark","downloadRate":5,"fakePreparing":{"hold":null,"stepTime":0.25,"transcript":{"synthetic":40}},"fakeExport":"slow"})"));
  EXPECT_EQ(options.appearance, LaunchOptions::Appearance::dark);
  EXPECT_EQ(options.downloadRate, 5);
  EXPECT_FALSE(options.fakePreparing.hold);
  EXPECT_EQ(options.fakePreparing.stepTime, std::chrono::milliseconds(250));
  EXPECT_EQ(options.fakePreparing.transcript, FakeTranscript::synthetic(40));
  EXPECT_EQ(options.fakeExport, FakeExportScript::slow);
  // An unknown key and an unknown step name are both refused with an exception, so a misspelt
  // option cannot pass unnoticed.
  EXPECT_THROW(LaunchOptions::fromJson(nlohmann::json::parse(R"({"useFake":true})")), std::invalid_argument);
  EXPECT_THROW(LaunchOptions::fromJson(nlohmann::json::parse(R"({"fakePreparing":{"hold":"waiting"}})")), std::invalid_argument);
}

}  // namespace
}  // namespace tirlow
