// The controller of one open project as the app model and the menus see it:
// saving, closing, its sources, its command state. The project editor area
// implements it in full; `SessionEditor` is the shell's own, which saves
// through the edit session and has no playback.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/App/EditorCommand.h"
#include "Tirlow/Shared/Task.h"
#include "TirlowCore/Session/EditSession.h"
#include "TirlowEngine/Audio/AudioSource.h"
#include "TirlowEngine/SoundChain/LevelPlan.h"

namespace tirlow {

struct SourceIssue {
  enum class Kind { missing, changed };
  Kind kind = Kind::missing;
  std::int64_t index = 0;
  std::string name;
  bool operator==(const SourceIssue&) const = default;
};

enum class PlaybackOutput { manual, device, virtualClock };

using LevelMeasure = std::function<LevelPlan(const std::vector<std::shared_ptr<const AudioSource>>&, const Analysis&)>;
using BeforeSave = std::function<Task<void>()>;

class ProjectEditor : public QObject {
  Q_OBJECT
 public:
  enum class SaveState { saved, saving, failed };

  using QObject::QObject;

  virtual const std::filesystem::path& packageURL() const = 0;
  virtual SaveState saveState() const = 0;
  virtual bool hasSaveTask() const = 0;
  virtual void cancelSaveTask() = 0;
  virtual void startSave() = 0;
  // True when the project was written.
  virtual Task<bool> save() = 0;
  // The final save task when changes were unsaved.
  virtual std::optional<Task<bool>> close() = 0;
  virtual std::optional<SourceIssue> sourceIssue() const = 0;
  virtual void setShowsOpenPanel(bool shows) = 0;
  virtual bool showsOpenPanel() const = 0;
  virtual std::optional<std::filesystem::path> sourceFolder() const = 0;
  virtual std::vector<std::optional<std::filesystem::path>> sourceURLs() const = 0;
  virtual std::shared_ptr<EditSession> session() const = 0;
  virtual Task<void> openSources(std::filesystem::path models, PlaybackOutput output, LevelMeasure measure,
                                 std::filesystem::path waveformCache) = 0;
  virtual Task<void> reopenSources() = 0;
  virtual Task<void> locateSource(std::int64_t index, std::filesystem::path url) = 0;
  virtual EditorCommandState commandState() const = 0;
  virtual void perform(EditorCommand command) = 0;

 Q_SIGNALS:
  void saveStateChanged();
  void stateChanged();
};

// The shell's editor over an edit session: it saves the session into its
// package (first save, autosave after changes, a retry after a failure) and
// resolves its sources; commands that need the editor views do nothing.
class SessionEditor final : public ProjectEditor {
  Q_OBJECT
 public:
  SessionEditor(std::shared_ptr<EditSession> session, std::filesystem::path package,
                std::chrono::milliseconds autosaveDelay, std::chrono::milliseconds retryDelay,
                BeforeSave beforeSave, QObject* parent = nullptr);
  ~SessionEditor() override;

  const std::filesystem::path& packageURL() const override { return package_; }
  SaveState saveState() const override { return saveState_; }
  bool hasSaveTask() const override { return saveTask_.isValid() && !saveTask_.isDone(); }
  void cancelSaveTask() override;
  void startSave() override;
  Task<bool> save() override;
  std::optional<Task<bool>> close() override;
  std::optional<SourceIssue> sourceIssue() const override { return sourceIssue_; }
  void setShowsOpenPanel(bool shows) override;
  bool showsOpenPanel() const override { return showsOpenPanel_; }
  std::optional<std::filesystem::path> sourceFolder() const override { return sourceFolder_; }
  std::vector<std::optional<std::filesystem::path>> sourceURLs() const override { return sourceURLs_; }
  std::shared_ptr<EditSession> session() const override { return session_; }
  Task<void> openSources(std::filesystem::path models, PlaybackOutput output, LevelMeasure measure,
                         std::filesystem::path waveformCache) override;
  Task<void> reopenSources() override;
  Task<void> locateSource(std::int64_t index, std::filesystem::path url) override;
  EditorCommandState commandState() const override;
  void perform(EditorCommand command) override;

  bool isClosed() const { return closed_; }
  // Marks the project changed (the editor views do this on every edit).
  void noteChange();

 private:
  static Task<bool> write(QPointer<SessionEditor> self, std::shared_ptr<EditSession> session,
                          std::filesystem::path package, BeforeSave beforeSave);
  void setSaveState(SaveState state);
  void resolveSources();

  std::shared_ptr<EditSession> session_;
  std::filesystem::path package_;
  std::chrono::milliseconds autosaveDelay_, retryDelay_;
  BeforeSave beforeSave_;
  SaveState saveState_ = SaveState::saved;
  Task<bool> saveTask_;
  std::optional<SourceIssue> sourceIssue_;
  bool showsOpenPanel_ = false;
  std::optional<std::filesystem::path> sourceFolder_;
  std::vector<std::optional<std::filesystem::path>> sourceURLs_;
  bool closed_ = false;
  std::uint64_t changes_ = 0;
  platform::ObservationRegistrar::Subscription subscription_;
};

}  // namespace tirlow
