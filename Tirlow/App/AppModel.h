// The one model of the application layer and its composition root: it
// builds every service once (the real ones, or with `useFakes` the scripted
// ones) and carries each project from preparing, through its ready document
// and editor, to export and closing. Everything runs on the GUI thread; work
// that waits is a Task that holds the model through a QPointer.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace tirlow {
class ExportWorkFolder;
struct PreparingInUse;
}

#include "Tirlow/App/LaunchOptions.h"
#include "Tirlow/App/Services.h"
#include "Tirlow/AppServices/ActionLog.h"
#include "Tirlow/AppServices/AppConfig.h"
#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/AppServices/ModelDownloading.h"
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/NewProject/NewProjectHost.h"
#include "Tirlow/NewProject/Preparation.h"
#include "Tirlow/NewProject/PreparingRecord.h"
#include "Tirlow/NewProject/ProjectTrack.h"
#include "Tirlow/NewProject/RecentProjects.h"
#include "Tirlow/NewProject/WelcomeHost.h"
#include "Tirlow/ProjectWindow/ProjectWindowHost.h"
#include "Tirlow/Settings/LanguageSettingsModel.h"
#include "Tirlow/Settings/NetworkEntry.h"
#include "Tirlow/Settings/SettingsHost.h"
#include "Tirlow/Shared/FileChoosing.h"
#include "Tirlow/Shared/FolderChoosing.h"
#include "Tirlow/Shared/Task.h"
#include "TirlowCore/Project/ProjectFile.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {

struct ReadyProject {
  ProjectFile file;
  std::filesystem::path package;
  bool isNew = false;
};

enum class OpenRefusal { newerVersion, damaged, notFound, analysisUnreadable, notAProject };
// The sentence of a refusal; with `url`, it names the file it refused.
QString message(OpenRefusal refusal, const std::filesystem::path& url = {});
// The warning alert that shows a refusal, with one OK button.
QMessageBox* makeRefusalAlert(OpenRefusal refusal, QWidget* parent = nullptr, const std::filesystem::path& url = {});

struct OpenOutcome {
  enum class Kind { opened, alreadyOpen, refused };
  Kind kind = Kind::refused;
  std::string id;
  OpenRefusal refusal = OpenRefusal::notFound;
  static OpenOutcome opened(std::string id) { return {Kind::opened, std::move(id), {}}; }
  static OpenOutcome alreadyOpen(std::string id) { return {Kind::alreadyOpen, std::move(id), {}}; }
  static OpenOutcome refused(OpenRefusal refusal) { return {Kind::refused, {}, refusal}; }
  bool operator==(const OpenOutcome&) const = default;
};

// What a project package is recognised by: device and inode when it exists
// ("file:<dev>:<ino>"), else its standardised path with links resolved
// ("path:<path>"); the two kinds never compare equal.
std::string fileIdentityKey(const std::filesystem::path& url);

using ProjectRead = std::variant<ProjectFile, OpenRefusal>;

class AppModel final : public QObject,
                       public NewProjectHost,
                       public WelcomeHost,
                       public ProjectWindowHost,
                       public SettingsHost {
  Q_OBJECT
 public:
  using FreeSpace = std::function<std::int64_t()>;
  using PreparerFactory = std::function<std::shared_ptr<RecordingPreparer>(const std::vector<std::filesystem::path>&)>;
  using EditorFactory = std::function<ProjectEditor*(std::shared_ptr<EditSession>, std::filesystem::path package,
                                                     BeforeSave beforeSave, QObject* parent)>;

  AppModel(AppConfig config, LaunchOptions options, std::vector<AppLanguage> languages,
           std::unique_ptr<FileChoosing> fileChooser = nullptr, BeforeSave beforeSave = {}, QObject* parent = nullptr);
  ~AppModel() override;

  // ---- configuration and services ----
  const AppConfig config;
  const LaunchOptions options;
  const std::vector<AppLanguage> languages;
  std::filesystem::path realModelsFolder;
  std::filesystem::path modelsFolder;
  std::shared_ptr<ModelDownloading> modelStore;
  FreeSpace freeSpace;
  FreeSpace preparerFreeSpace;
  std::optional<std::string> macLanguage;
  std::unique_ptr<URLOpening> urlOpener;
  std::unique_ptr<SettingsStoring> settingsStore;
  AppSettings* settings = nullptr;
  std::vector<NetworkEntry> networkEntries;
  std::unique_ptr<FolderChoosing> folderChooser;
  std::unique_ptr<SettingsStoring> updaterStore;
  std::unique_ptr<UpdateControlling> updater;
  std::unique_ptr<ActionRecording> actionLog;
  std::unique_ptr<FileChoosing> fileChooser;
  std::filesystem::path preparingCache;
  std::filesystem::path waveformCache;
  // The export cache folder: each run's export temporaries, in a folder of
  // its own there.
  std::filesystem::path exportCache;
  // A pack host is configured (the scripted store always counts as one).
  bool modelSourceConfigured = true;
  PreparerFactory makePreparer;
  PreparingRecord preparingRecord;
  // Where new projects go while Settings names no folder: the Documents
  // folder (a scratch folder in scripted runs).
  std::filesystem::path projectsFolder;
  RecentProjects* recentProjects = nullptr;
  BeforeSave beforeSave;
  // Makes the editor of a ready project; the editor area installs its own.
  EditorFactory makeEditor;
  // Shows that opening `url` was refused.
  std::function<void(OpenRefusal, const std::filesystem::path& url)> presentRefusal;
  std::function<void(std::string)> windowOpener;
  std::vector<std::string> waitingWindows;
  std::optional<std::filesystem::path> lastExportFolder;
  // The format and loudness last picked in any export sheet of this run.
  std::optional<ExportModel::Choice> lastExportChoice;
  bool started = false;
  bool isTerminating = false;
  bool resumed = false;

  // ---- observed state ----
  const std::set<std::string>& installedModelIDs() const override { return installedModelIDs_; }
  void setInstalledModelIDs(std::set<std::string> ids);
  const std::vector<OpenProject>& openProjects() const override { return openProjects_; }
  void setOpenProjects(std::vector<OpenProject> list);
  const std::map<std::string, Preparation*>& preparations() const override { return preparations_; }
  const std::map<std::string, ReadyProject>& readyProjects() const { return readyProjects_; }
  const std::map<std::string, ProjectEditor*>& editors() const override { return editors_; }
  const std::optional<std::string>& keyProjectID() const override { return keyProjectID_; }
  void setKeyProjectID(std::optional<std::string> id) override;
  const std::map<std::string, ExportModel*>& exports() const override { return exports_; }
  const std::set<std::string>& repreparing() const override { return repreparing_; }
  ProjectEditor* keyEditor() const;

  // Bookkeeping of tasks, by what they work on.
  std::map<std::string, Task<OpenOutcome>> opening;
  std::map<std::string, Task<bool>> closingSaves;
  std::map<std::string, Task<bool>> pendingCloses;
  std::map<std::string, Task<void>> pendingCleanups;

  const std::vector<ExportFormat>& exportFormats();
  std::optional<std::filesystem::path> lameLibraryURL() const;
  void observeTermination();
  LanguageSettingsModel* languageSettingsModel() override;
  void languagePacksChanged();

  // ---- new project documents ----
  static std::string projectPackageName(const std::string& name, const std::string& id);
  static std::vector<std::string> trackPaths(const std::vector<ProjectTrack>& tracks);
  // The sound settings start from the person's defaults (Settings ▸ General).
  static Task<ProjectFile> makeProjectFile(Analysis analysis, std::vector<ProjectTrack> tracks,
                                           std::optional<FakeScript> script, double pauseLimit = 0.75,
                                           double noiseStrength = 0.25);
  // Where a new project's package goes, as Settings shows it: the folder
  // chosen there, else `projectsFolder`.
  std::filesystem::path newProjectsFolder() const;

  // ---- quitting ----
  // Confirms every speaker name typed but not yet confirmed, as Return
  // would; a quit asks first, so that the rename counts as unsaved work.
  void confirmPendingRenames();
  bool hasUnsavedWork() const;
  bool hasPendingWork() const;
  Task<bool> saveAllForQuit();
  Task<void> releaseFinishedPreparations();
  Task<void> releasePreparation(Preparation* preparation);
  void scheduleCleanup(Preparation* preparation, std::function<Task<bool>()> wait);

  // ---- opening ----
  Task<OpenOutcome> openProject(std::filesystem::path url);
  void showProject(const std::string& id);
  Task<void> chooseAndOpenProject();
  Task<void> locateMissingSource(std::string id) override;
  std::optional<std::filesystem::path> projectPackageURL(const std::string& id) const;
  static ProjectRead readProject(const std::filesystem::path& url);

  // ---- preparations ----
  std::string prepareNewProject(const std::vector<ProjectTrack>& tracks) override;
  void startPreparing(const PreparingRecord::Entry& entry);
  std::vector<std::string> resumePreparing() override;
  void prepareAgain(const std::string& id) override;
  void retryPreparing(const std::string& id) override;
  void choosePreparingLanguage(const std::string& language, const std::string& id) override;
  void continueWithoutPack(const std::string& id) override;
  void updatePreparingEntry(const std::string& id, std::optional<std::string> language, bool withoutPack);
  Task<void> stopPreparing(std::string id) override;
  void finishPreparing(const std::string& id);
  void finishPreparingAgain(const std::string& id);
  static Task<std::vector<SourceRef>> makeSourceRefs(std::vector<ProjectTrack> tracks);
  static Task<std::vector<SourceRef>> makeNewSourceRefs(std::vector<ProjectTrack> tracks);

  // ---- editors and exports ----
  ProjectEditor* editor(const std::string& id, std::shared_ptr<platform::UndoManager> undoManager = nullptr) override;
  ExportModel* exportModel(const std::string& id, ProjectEditor* editor, const std::string& name) override;
  std::filesystem::path exportFolder(ProjectEditor* editor) const;
  // This run's folder in the export cache, claimed at the first export;
  // none when it cannot be made.
  std::optional<std::filesystem::path> exportWorkFolder();
  void discardExport(const std::string& id) override;
  bool isExporting() const;
  Task<void> cancelExports();
  void projectWindowClosed(const std::string& id) override;
  void trackClosingSave(Task<bool> task, const std::filesystem::path& package);

  static platform::log::Logger& logger();

  // ---- what the windows see (their host interfaces) ----
  const std::vector<AppLanguage>& offeredLanguages() const override { return languages; }
  void watchInstalledModels(QObject* context, std::function<void()> told) override;
  std::size_t openProjectCount() const override { return openProjects_.size(); }
  void watchOpenProjects(QObject* context, std::function<void()> told) override {
    connect(this, &AppModel::openProjectsChanged, context, std::move(told));
  }
  WelcomeModel* makeWelcomeModel(QObject* parent) override;
  bool hasModelSource() const override { return modelSourceConfigured; }
  FileChoosing* recordingChooser() override { return fileChooser.get(); }
  void watchRepreparing(QObject* context, std::function<void()> told) override;
  bool hasReadyProject(const std::string& id) const override { return readyProjects_.contains(id); }
  void watchProjects(QObject* context, std::function<void()> told) override;
  std::optional<std::filesystem::path> frameLogFile() const override;
  std::optional<std::filesystem::path> scrollLogFile() const override;
  AppSettings& appSettings() override { return *settings; }
  const std::vector<NetworkEntry>& networkRequests() const override { return networkEntries; }
  FolderChoosing& folderChoosing() override { return *folderChooser; }
  UpdateControlling& updateControlling() override { return *updater; }

 Q_SIGNALS:
  void installedModelIDsChanged();
  void openProjectsChanged();
  void preparationsChanged();
  void readyProjectsChanged();
  void editorsChanged();
  void keyProjectIDChanged();
  void exportsChanged();
  // An export began or ended (isExporting may have changed).
  void exportingChanged();
  void repreparingChanged();

 private:
  void setPreparation(const std::string& id, Preparation* preparation);
  Preparation* takePreparation(const std::string& id);
  void setReadyProject(const std::string& id, ReadyProject project);
  void eraseReadyProject(const std::string& id);
  void setRepreparing(std::set<std::string> ids);
  std::optional<std::string> analysisLanguage(const std::string& id) const;
  Preparation::Begin startClosure(std::optional<std::string> language, bool withoutPack) const;
  // A preparer for the tracks; their checkpoints outlive the start's sweep.
  std::shared_ptr<RecordingPreparer> preparerFor(const std::vector<std::filesystem::path>& tracks);
  void sweepPreparingCache();
  // A new folder's path in the temporary folder, removed with the model.
  std::filesystem::path ownScratchFolder(const std::string& prefix);

  // The scratch folders the fakes were given, removed when the model goes.
  struct OwnScratchFolders {
    std::vector<std::filesystem::path> paths;
    ~OwnScratchFolders();
  } ownScratch_;
  std::set<std::string> installedModelIDs_;
  std::vector<OpenProject> openProjects_;
  std::map<std::string, Preparation*> preparations_;
  std::map<std::string, ReadyProject> readyProjects_;
  std::map<std::string, ProjectEditor*> editors_;
  std::optional<std::string> keyProjectID_;
  std::map<std::string, ExportModel*> exports_;
  std::shared_ptr<ExportWorkFolder> exportWork_;
  std::shared_ptr<PreparingInUse> preparingInUse_;
  std::set<std::string> repreparing_;
  std::optional<std::vector<ExportFormat>> exportFormats_;
  LanguageSettingsModel* languageSettingsModel_ = nullptr;
  bool observingTermination_ = false;
};

// The process-wide weak reference the delegate reads.
extern QPointer<AppModel> currentAppModel;

// Makes the engine's preparer for the tracks; the preparing pipeline
// installs it. Without one, normal runs fail with a clear error.
using EnginePreparerFactory = std::function<std::shared_ptr<RecordingPreparer>(
    const std::vector<std::filesystem::path>& tracks, const std::filesystem::path& cache,
    const std::filesystem::path& models, std::function<std::int64_t()> freeSpace)>;
void setEnginePreparerFactory(EnginePreparerFactory factory);

}  // namespace tirlow
