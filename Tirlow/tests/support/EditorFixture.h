// A project editor over a real edit session on a scratch package, with the
// autosave clock and the playback clock moved by hand. Every write of the
// package is noted with the editor clock's time; a test can make writes fail
// or hold them open.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Playback/PlaybackClock.h"
#include "Tirlow/Scripted/FakeAnalysis.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/ManualEditorClock.h"
#include "TirlowCore/tests/Fixtures.h"

namespace tirlow::testing {

using namespace std::chrono_literals;

struct EditorFixture : ::testing::Test {
  ScratchFolder folder;
  std::shared_ptr<ManualEditorClock> clock = std::make_shared<ManualEditorClock>();
  std::shared_ptr<ManualPlaybackClock> playbackClock = std::make_shared<ManualPlaybackClock>();
  std::shared_ptr<platform::UndoManager> undo = std::make_shared<platform::UndoManager>();
  std::shared_ptr<EditSession> session;
  std::unique_ptr<ProjectEditor> editor;
  std::filesystem::path package = folder / "projects" / "p.tirlow";

  std::vector<std::chrono::milliseconds> writes;  // editor clock time of each write
  bool failWrites = false;
  std::optional<Completion<void>> hold;  // set: writes wait for it

  // Sources that open nowhere.
  static EditSession::SourceAccess quietAccess() { return answering({}); }
  // Each source answers as given (missing when the list is short).
  static EditSession::SourceAccess answering(std::vector<EditSession::OpenedSource> answers) {
    EditSession::SourceAccess access;
    access.open = [answers](std::vector<SourceRef> sources, auto reply) {
      std::vector<EditSession::OpenAnswer> list(sources.size());
      for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i < answers.size())
          list[i].source = answers[i];
        else
          list[i].source.error = ProjectError::missingSource(sources[i].name);
      }
      reply(std::move(list));
    };
    access.stop = [](const std::filesystem::path&) {};
    return access;
  }

  BeforeSave hook() {
    return [this]() -> Task<void> {
      writes.push_back(clock->now());
      if (failWrites) throw std::runtime_error("the disk says no");
      if (hold) co_await hold->task();
    };
  }

  ProjectEditor& open(ProjectFile project, EditSession::SourceAccess access = quietAccess()) {
    session = EditSession::make(std::move(project), undo, QtMainExecutor::shared(), std::move(access));
    editor = std::make_unique<ProjectEditor>(session, package, undo, 500ms, 5000ms, hook(), nullptr,
                                             EditorEnvironment{clock, playbackClock, nullptr});
    return *editor;
  }
  ProjectEditor& openSpeech() { return open(fixtures::projectWith(fixtures::speechAnalysis())); }

  static LevelMeasure scriptedLevels() {
    return [](const PlaybackGraphs::Tracks&, const Analysis& analysis) { return fakeLevelPlan(analysis); };
  }
  void openSources(std::optional<WaveformCache> cache = std::nullopt) {
    await(editor->openSources(folder / "models", PlaybackEngine::Output::virtualClock(), scriptedLevels(), cache));
  }

  // Lets the GUI thread and the session's saver finish what is under way.
  void settle() {
    ManualEditorClock::settle();
    spin(5ms);
  }
  bool savedEventually() {
    return runUntil([&] { return editor->saveState() == ProjectEditor::SaveState::saved; });
  }

  // What the test left waiting ends here, not in a later test or never: a
  // held write is let go, the closing save awaited, the autosave sleeps woken.
  ~EditorFixture() override {
    if (hold) hold->finish();
    if (editor) {
      if (const auto final = editor->close()) {
        EXPECT_TRUE(runUntil([&] { return final->isDone(); })) << "the closing save did not end";
      }
    }
    clock->wakeAll();
    editor.reset();
    session.reset();
    spin(5ms);
  }
};

}  // namespace tirlow::testing
