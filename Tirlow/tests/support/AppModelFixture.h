// An app model in fakes mode over scratch folders, and an editor double
// whose saves answer as a test says.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "Tirlow/App/AppModel.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace tirlow::testing {

class DoubleEditor final : public ProjectEditor {
 public:
  DoubleEditor(std::shared_ptr<EditSession> session, std::filesystem::path package, QObject* parent)
      : ProjectEditor(std::move(session), std::move(package), nullptr, std::chrono::milliseconds(500),
                      std::chrono::seconds(5), {}, parent) {}
  SaveState state = SaveState::saved;
  bool nextSaveSucceeds = true;
  int saves = 0;
  bool closed = false;
  std::optional<Completion<bool>> pendingFinalSave;  // set: close() answers this task
  std::optional<SourceIssue> issue;
  bool panel = false;
  std::vector<std::pair<std::int64_t, std::filesystem::path>> located;

  SaveState saveState() const override { return state; }
  bool hasSaveTask() const override { return false; }
  void cancelSaveTask() override {}
  void startSave() override { state = SaveState::saving; }
  Task<bool> save() override {
    ++saves;
    state = nextSaveSucceeds ? SaveState::saved : SaveState::failed;
    return Task<bool>::ready(nextSaveSucceeds);
  }
  std::optional<Task<bool>> close() override {
    closed = true;
    if (pendingFinalSave) return pendingFinalSave->task();
    if (state != SaveState::saved) return Task<bool>::ready(nextSaveSucceeds);
    return std::nullopt;
  }
  std::optional<SourceIssue> sourceIssue() const override { return issue; }
  void setShowsOpenPanel(bool shows) override { panel = shows; }
  bool showsOpenPanel() const override { return panel; }
  Task<void> openSources(std::filesystem::path, PlaybackEngine::Output, LevelMeasure,
                         std::optional<WaveformCache>) override {
    co_return;
  }
  Task<void> reopenSources() override { co_return; }
  Task<bool> locateSource(std::int64_t index, std::filesystem::path url) override {
    located.emplace_back(index, url);
    co_return false;
  }
  CommandState commandState() const override { return {}; }
  void perform(EditorCommand) override {}
};

struct AppModelFixture {
  ScratchFolder folder;
  LaunchOptions options;
  std::vector<AppLanguage> languages = {{"en", false, "align-en"}, {"de", false, "align-de"}};

  AppModelFixture() {
    options.useFakes = true;
    options.preparingCache = folder / "cache";
    options.projectsFolder = folder / "projects";
    options.modelsFolder = folder / "models";
    options.actionLogFile = folder / "actions.log";
    options.fakePreparing.hold.reset();
    options.fakePreparing.stepTime = std::chrono::milliseconds(4);
  }

  // Work the model left running (a waveform, a source check) ends before its
  // folders go, or it would write into them again.
  ~AppModelFixture() {
    EXPECT_TRUE(platform::detachedThreads::waitUntilNoneRunning(std::chrono::seconds(20)))
        << platform::detachedThreads::running() << " background threads still running";
  }

  std::unique_ptr<AppModel> make(std::unique_ptr<FileChoosing> chooser = nullptr) {
    return std::make_unique<AppModel>(AppConfig(nlohmann::json::object()), options, languages, std::move(chooser));
  }
};

}  // namespace tirlow::testing
