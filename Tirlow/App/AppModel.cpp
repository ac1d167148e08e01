/*
 * Carries projects from recording or package to editor window and back to disk, with maps keyed by
 * project id as the shared state. A recording goes through `startPreparing` and `finishPreparing`
 * into a ready project, while `openProject` reads a package straight into one; `editor` then turns
 * the ready project into an editor. `projectWindowClosed` takes the entries down again, and
 * `saveAllForQuit` waits for the saves and cleanups still running. Slow work runs in coroutines
 * and on background threads, so the maps may change during a wait and entries are looked up again
 * afterwards. The constructor settles the folders first, because nearly everything it builds next
 * copies them.
 */
#include "Tirlow/App/AppModel.h"
#include "Tirlow/AppServices/ErrorReason.h"
#include "Tirlow/NewProject/WelcomeModel.h"

#include <QApplication>
#include <QMessageBox>

#include <mutex>

#include <sys/stat.h>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "Tirlow/App/PackStore.h"
#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/Scripted/FakeAnalysis.h"
#include "Tirlow/Scripted/FakeExportJob.h"
#include "Tirlow/Scripted/FakeModelStore.h"
#include "Tirlow/Scripted/FakePreparer.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "TirlowCore/Project/ProjectError.h"
#include "TirlowCore/Project/ProjectPackage.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Export/ExportWorkFolder.h"
#include "TirlowEngine/Export/FileNames.h"
#include "TirlowEngine/Export/LameLibrary.h"
#include "TirlowEngine/LanguagePacks/ModelStore.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "TirlowEngine/Preparing/Checkpoints.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"
#include "platform/foundation/Crypto/Uuid.h"
#include "platform/foundation/Files/AppFolders.h"
#include "platform/foundation/Net/HttpSession.h"
#include "platform/foundation/Text/Unicode.h"

namespace tirlow {

// A QPointer turns null by itself when the model is destroyed, so readers have to test it before
// use.
QPointer<AppModel> currentAppModel;

namespace {

// The function-local static is built on first use, so a factory can be set from another file's
// static initialiser without depending on the order in which the files are initialised. Until one
// is set, `makePreparer` finds it empty and falls back to the preparer below.
EnginePreparerFactory& enginePreparerFactory() {
  static EnginePreparerFactory factory;
  return factory;
}

// Stands in for the engine's preparer while none is built in: every run
// ends with an error that says so.
class UnavailablePreparer final : public RecordingPreparer {
 public:
  PrepareStream start(std::optional<std::string>, bool) override { return fail(); }
  PrepareStream restartFromAligning(std::optional<std::string>, bool) override { return fail(); }
  void cancel() override {}
  // The future is ready before it is returned: a run here writes nothing, so whoever waits for the
  // discard goes on at once.
  std::future<void> discard() override {
    std::promise<void> done;
    done.set_value();
    return done.get_future();
  }
  std::optional<std::string> language() const override { return std::nullopt; }
  Analysis analysis() const override { throw AnalysisNotReady(); }

 private:
  // The channel is finished with the exception before the stream is handed out, so no progress
  // item ever comes ahead of the error.
  static PrepareStream fail() {
    auto channel = platform::Channel<PrepareProgress>::make();
    channel->finish(std::make_exception_ptr(std::runtime_error("This build of Tirlow cannot prepare recordings yet.")));
    return PrepareStream(channel);
  }
};

// Only makes up a unique path; nothing is created on disk. Whoever needs the folder to exist must
// create it.
std::filesystem::path scratchFolder(const std::string& prefix) {
  return platform::folders::temporary() / (prefix + platform::randomUuidText());
}

// The pointer must not be null, since rethrowing a null exception pointer is undefined. The
// callers here pass `std::current_exception()` from inside a catch block, where it is set.
std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Works on the text alone and does not follow symbolic links: "/a/b/../c/" becomes "/a/c/" and
// then "/a/c". The size check keeps the root "/" from becoming an empty string.
std::string standardPath(const std::filesystem::path& url) {
  auto text = std::filesystem::absolute(url).lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Follows symbolic links in the part of the path that exists and keeps the rest as text, so a file
// reached by two routes gives one string. When the file system cannot answer, the purely textual
// form is used and the call still returns a path.
std::string resolvedPath(const std::filesystem::path& url) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(url), error);
  return error ? standardPath(url) : standardPath(resolved);
}

}  // namespace

// The tracks of every preparation this run made, which the start's sweep of
// the preparing cache keeps; it reads them from its own thread.
struct PreparingInUse {
  // Guards `tracks`, which `preparerFor` appends to while the sweep's thread copies from it.
  std::mutex mutex;
  // Entries are only appended, never removed or reordered. The sweep relies on this: it remembers
  // how many it has read and takes only those behind that index.
  std::vector<std::vector<std::filesystem::path>> tracks;
};

// The factory is looked up each time a preparer is made, so setting it after the model was built
// still affects the next preparation of a run without fakes.
void setEnginePreparerFactory(EnginePreparerFactory factory) { enginePreparerFactory() = std::move(factory); }

QString message(OpenRefusal refusal, const std::filesystem::path& url) {
  // The name as the file manager shows it, also for a folder given with a
  // trailing slash.
  const auto name = QString::fromStdString(url.has_filename() ? url.filename().string() : url.parent_path().filename().string());
  // For "/a/Talk.tirlow/" the file name is empty and the parent's name gives "Talk.tirlow". An
  // empty path leaves `name` empty, which is why the cases that quote it also have a sentence
  // without a name.
  switch (refusal) {
    case OpenRefusal::newerVersion:
      return QObject::tr("This project was saved by a newer version of Tirlow. Update Tirlow to open it.");
    case OpenRefusal::damaged:
      if (!name.isEmpty()) return QObject::tr("\u201c%1\u201d is damaged and can\u2019t be opened.").arg(name);
      return QObject::tr("This project is damaged and can\u2019t be opened.");
    case OpenRefusal::notFound:
      if (!name.isEmpty())
        return QObject::tr("\u201c%1\u201d can\u2019t be found. It may have been moved or deleted.").arg(name);
      return QObject::tr("This project can\u2019t be found. It may have been moved or deleted.");
    case OpenRefusal::analysisUnreadable:
      return QObject::tr(
          "Part of this project can\u2019t be read by this version of Tirlow, so it isn\u2019t opened. The project is "
          "left as it is.");
    case OpenRefusal::notAProject:
      if (!name.isEmpty()) return QObject::tr("\u201c%1\u201d is not a Tirlow project.").arg(name);
      return QObject::tr("This is not a Tirlow project.");
  }
  return {};
}

// With a null parent the caller owns the box. With a parent it may still be deleted early, as
// `presentRefusal` does through its unique_ptr, because a deleted Qt child takes itself off its
// parent's list.
QMessageBox* makeRefusalAlert(OpenRefusal refusal, QWidget* parent, const std::filesystem::path& url) {
  auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("Tirlow"), message(refusal, url), QMessageBox::Ok, parent);
  box->setObjectName("refusalAlert");
  return box;
}

// Two paths name the same package when their keys are equal. `stat` follows symbolic links, so a
// link and its target share device and inode: device 5, inode 1200 gives "file:5:1200" for both. A
// path that cannot be examined is compared by its resolved text, and the prefixes keep the two
// kinds of key from ever matching each other.
std::string fileIdentityKey(const std::filesystem::path& url) {
  struct stat s {};
  if (::stat(url.c_str(), &s) == 0) return "file:" + std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino);
  return "path:" + resolvedPath(url);
}

platform::log::Logger& AppModel::logger() {
  static platform::log::Logger log("com.tirlow.tirlow", "AppModel");
  return log;
}

// The initialiser list reads the member `options`, not the parameter moved into it, so `options`
// has to be initialised before `languages`. With `brokenLanguages` the member list is empty while
// the parameter `languageList` stays full; the body uses the parameter where the complete list is
// still wanted, as for the fake store and the first scan.
AppModel::AppModel(AppConfig configuration, LaunchOptions launchOptions, std::vector<AppLanguage> languageList,
                   std::unique_ptr<FileChoosing> chooser, BeforeSave beforeSaveHook, QObject* parent)
    : QObject(parent),
      config(std::move(configuration)),
      options(std::move(launchOptions)),
      languages(options.brokenLanguages ? std::vector<AppLanguage>{} : languageList) {
  const bool fakes = options.useFakes;
  presentRefusal = [](OpenRefusal refusal, const std::filesystem::path& url) {
    std::unique_ptr<QMessageBox> box(makeRefusalAlert(refusal, QApplication::activeWindow(), url));
    box->exec();
  };

  // Folders.
  realModelsFolder = defaultModelsFolder();
  // A real run takes the folder from the options or the default one. A fake run accepts a folder
  // from the options only when it lies outside the real models folder; otherwise it gets a scratch
  // folder, so scripted downloads and deletions cannot touch installed packs.
  if (!fakes) {
    modelsFolder = options.modelsFolder.value_or(realModelsFolder);
  } else if (options.modelsFolder && !isInsideFolder(*options.modelsFolder, realModelsFolder)) {
    modelsFolder = *options.modelsFolder;
  } else {
    if (options.modelsFolder)
      logger().error("The fakes were asked to use the real models folder; they get a folder of their own.");
    modelsFolder = ownScratchFolder("tirlow-fake-models-");
    // `ownScratchFolder` returns a path without creating it, so this one is made here. A failure
    // is ignored at this point and shows up when the folder is used.
    std::error_code ignored;
    std::filesystem::create_directories(modelsFolder, ignored);
  }
  // One cache option places three folders: with "/tmp/c" the waveforms go to "/tmp/c/Waveforms"
  // and the exports to "/tmp/c/Export". Without it each gets a scratch folder of its own, which is
  // deleted with the model; a folder named in the options is left alone.
  if (fakes) {
    preparingCache = options.preparingCache ? *options.preparingCache : ownScratchFolder("tirlow-fake-cache-");
    waveformCache = options.preparingCache ? *options.preparingCache / "Waveforms" : ownScratchFolder("tirlow-fake-waveforms-");
    exportCache = options.preparingCache ? *options.preparingCache / "Export" : ownScratchFolder("tirlow-fake-export-");
    projectsFolder = options.projectsFolder ? *options.projectsFolder : ownScratchFolder("tirlow-fake-projects-");
  } else {
    preparingCache = platform::folders::tirlowCache() / "Preparing";
    waveformCache = platform::folders::tirlowCache() / "Waveforms";
    exportCache = platform::folders::tirlowCache() / "Export";
    // New projects go where Settings says they do: the Documents folder
    // until the person chooses another.
    projectsFolder = documentsFolder();
  }

  // What exports of ended runs left behind (a killed export's render), off
  // the GUI thread; the folders of runs still alive stay.
  platform::detachedThreads::start([folder = exportCache] { ExportWorkFolder::sweep(folder); });

  // Free space.
  const auto fixed = options.freeSpace;
  // Both closures copy the optional number and the folder instead of the model, so they can
  // outlive it. Without a fixed number the volume is asked at each call, which keeps the answer
  // current while downloads and preparations fill the disk.
  freeSpace = [fixed, folder = modelsFolder] { return fixed ? *fixed : volumeFreeSpace(folder); };
  preparerFreeSpace = [fixed, folder = preparingCache] { return fixed ? *fixed : volumeFreeSpace(folder); };

  if (options.macLanguage) {
    macLanguage = options.macLanguage;
  } else {
    // The language of the first of the system's UI languages.
    std::vector<std::string> preferred;
    for (const auto& language : QLocale::system().uiLanguages()) preferred.push_back(language.toStdString());
    macLanguage = WelcomeModel::macLanguage(preferred);
  }

  // The pack store.
  if (fakes) {
    FakeModelStore::Fields fields;
    fields.root = modelsFolder;
    fields.protectedRoot = realModelsFolder;
    // Built from the full parameter list, so the fake store still offers its packs when
    // `brokenLanguages` has emptied the member list.
    fields.items = FakeModelStore::makeItems(languageList);
    fields.offline = options.offline;
    // A rate of 0 or less is raised to 1 byte per second, so the fake store always gets a positive
    // rate. With no rate given it is 1,000,000,000.
    fields.bytesPerSecond = options.downloadRate ? std::max<std::int64_t>(1, *options.downloadRate) : 1'000'000'000;
    fields.freeSpace = freeSpace;
    modelStore = std::make_shared<FakeModelStore>(std::move(fields));
  } else {
    // The sweep's lambda copies `store` before the last line moves it away, so these two steps
    // cannot change places.
    auto store = makeModelStore(config, modelsFolder, freeSpace);
    // What a killed build left staged goes, off the GUI thread.
    platform::detachedThreads::start([store] { store->sweepStaging(); });
    modelStore = std::make_shared<ModelStoreDownloads>(std::move(store));
  }
  installedModelIDs_ = scanInstalledModels(modelsFolder, languageList);
  // The fakes count as a configured source, because they deliver packs without any address in the
  // configuration.
  modelSourceConfigured = fakes || hasDownloadSource(config);

  // Settings.
  if (fakes)
    settingsStore = std::make_unique<MemorySettings>();
  else
    settingsStore = std::make_unique<FileSettings>(FileSettings::defaultFile());
  beforeSave = std::move(beforeSaveHook);
  // Both objects are handed the store made just above, so it has to exist first. The closure reads
  // `projectsFolder` when it is called, not the value it has now.
  settings = new AppSettings(*settingsStore, [this] { return projectsFolder; }, this);
  recentProjects = new RecentProjects(*settingsStore, this);
  // The same choice feeds the list of network requests and the updater itself, so what is listed
  // as an update check agrees with what the updater is built to do.
  const auto updaterChoice = UpdatePolicy::make(config, options);
  // Only the requests this copy makes: none to an unconfigured model host,
  // the model hub the packs are built from, no update checks when it does
  // not update itself.
  networkEntries = NetworkEntry::all({config.modelBaseURL, config.modelHubURL, config.modelHubHosts,
                                      updaterChoice.kind == UpdaterChoice::Kind::feed});
  folderChooser = std::make_unique<SystemFolderChooser>();
  // Scripted runs give the updater a store of its own, empty.
  if (fakes) updaterStore = std::make_unique<MemorySettings>();
  updater = makeUpdater(updaterChoice, fakes ? *updaterStore : *settingsStore);
  // Stays null in a real run; `languageSettingsModel` passes the raw pointer on, null included.
  if (fakes) actionLog = std::make_unique<RecordingActions>(options.actionLogFile);

  // A chooser passed in wins. Next comes the scripted one, used when the fakes run and at least
  // one of the three lists is given, and last the system's dialogs. The system chooser asks for
  // the projects folder at each use, so a change in Settings takes effect without a restart.
  if (chooser)
    fileChooser = std::move(chooser);
  else if (fakes && (options.chooseFilesList || options.openProjectList || options.locateSourceList))
    fileChooser = std::make_unique<ListedFileChooser>(options.chooseFilesList, options.openProjectList,
                                                      options.locateSourceList);
  else
    fileChooser = std::make_unique<SystemFileChooser>([this] { return newProjectsFolder(); });

  // The record and `preparingInUse_` must both be in place before the sweep starts: it reads the
  // entries at once and shares the list with its thread.
  preparingRecord = PreparingRecord{preparingCache / "open-projects.json"};
  preparingInUse_ = std::make_shared<PreparingInUse>();
  sweepPreparingCache();

  if (fakes) {
    // Both versions of `makePreparer` copy the folders when they are built. Assigning
    // `modelsFolder` or `preparingCache` later would not reach preparers made through them.
    makePreparer = [cache = preparingCache, models = modelsFolder, space = preparerFreeSpace,
                    script = options.fakePreparing, log = options.actionLogFile](const std::vector<std::filesystem::path>& tracks) {
      return std::shared_ptr<RecordingPreparer>(std::make_shared<FakePreparer>(tracks, cache, models, space, script, log));
    };
    urlOpener = std::make_unique<RecordingURLOpener>(options.openedURLsFile);
  } else {
    makePreparer = [cache = preparingCache, models = modelsFolder, space = preparerFreeSpace](const std::vector<std::filesystem::path>& tracks) {
      if (auto& factory = enginePreparerFactory()) return factory(tracks, cache, models, space);
      // The conversion to the base pointer is needed because this lambda declares no return type,
      // and its two return statements have to agree on one.
      return std::shared_ptr<RecordingPreparer>(std::make_shared<UnavailablePreparer>());
    };
    urlOpener = std::make_unique<SystemURLOpener>();
  }

  // The speech package fetches from the application's own model host and
  // logs warnings and worse; scripted runs leave both as they are.
  if (!fakes) {
    // The slash is added only when it is absent, so a base address with or without a trailing
    // slash leads to the same override.
    auto base = config.modelBaseURL;
    if (!base.empty() && base.back() != '/') base.push_back('/');
    dezerezizi::ModelRegistry::setBaseURLOverride(base + "hf");
    dezerezizi::AppLogger::modifyMinimumLevel([](dezerezizi::AppLogger::Level& level) {
      // Error and fault keep their level; whatever else is set becomes warning.
      if (level != dezerezizi::AppLogger::Level::error && level != dezerezizi::AppLogger::Level::fault)
        level = dezerezizi::AppLogger::Level::warning;
    });
  }

  makeEditor = [](std::shared_ptr<EditSession> session, std::filesystem::path package, BeforeSave hook, QObject* owner) -> ProjectEditor* {
    // Fetched in a statement of its own because the next one moves `session`. The order in which
    // arguments are evaluated is not fixed, so asking the session inside the call could reach a
    // pointer already moved from.
    auto undoManager = session->undoManager();
    return new ProjectEditor(std::move(session), std::move(package), std::move(undoManager),
                             std::chrono::milliseconds(500), std::chrono::seconds(5), std::move(hook), owner);
  };
}

AppModel::~AppModel() = default;

// Removes whole folder trees, so only paths made up by `ownScratchFolder` may be put in the list,
// not one a person named. The error code overload keeps a failed removal from throwing out of a
// destructor; a folder that was never created is no error.
AppModel::OwnScratchFolders::~OwnScratchFolders() {
  for (const auto& path : paths) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

std::filesystem::path AppModel::ownScratchFolder(const std::string& prefix) {
  ownScratch_.paths.push_back(scratchFolder(prefix));
  return ownScratch_.paths.back();
}

// ---- observed state ----

void AppModel::setInstalledModelIDs(std::set<std::string> ids) {
  // An unchanged value returns early and emits nothing, so windows do not redraw without cause.
  // Otherwise the value is stored before the signal, and slots that read it back see the new one.
  // The next three setters work the same way.
  if (ids == installedModelIDs_) return;
  installedModelIDs_ = std::move(ids);
  Q_EMIT installedModelIDsChanged();
}

void AppModel::setOpenProjects(std::vector<OpenProject> list) {
  if (list == openProjects_) return;
  openProjects_ = std::move(list);
  Q_EMIT openProjectsChanged();
}

void AppModel::setKeyProjectID(std::optional<std::string> id) {
  if (id == keyProjectID_) return;
  keyProjectID_ = std::move(id);
  Q_EMIT keyProjectIDChanged();
}

// Callers copy the current set, change the copy and pass it in. Changing `repreparing_` directly
// would leave nothing to compare with and no signal would go out.
void AppModel::setRepreparing(std::set<std::string> ids) {
  if (ids == repreparing_) return;
  repreparing_ = std::move(ids);
  Q_EMIT repreparingChanged();
}

// The model becomes the Qt parent. An entry already under this id is overwritten without being
// stopped or deleted, so a caller that replaces one must take it out first, as `prepareAgain`
// does.
void AppModel::setPreparation(const std::string& id, Preparation* preparation) {
  preparation->setParent(this);
  preparations_[id] = preparation;
  Q_EMIT preparationsChanged();
}

// Only the map forgets the preparation: it is not stopped here and remains a child of the model.
// The caller decides what becomes of it. An unknown id gives null and no signal.
Preparation* AppModel::takePreparation(const std::string& id) {
  auto found = preparations_.find(id);
  if (found == preparations_.end()) return nullptr;
  auto* preparation = found->second;
  preparations_.erase(found);
  Q_EMIT preparationsChanged();
  return preparation;
}

void AppModel::setReadyProject(const std::string& id, ReadyProject project) {
  readyProjects_.insert_or_assign(id, std::move(project));
  Q_EMIT readyProjectsChanged();
}

void AppModel::eraseReadyProject(const std::string& id) {
  readyProjects_.erase(id);
  Q_EMIT readyProjectsChanged();
}

// Null also when a window is in front but its project has no editor yet, for instance while its
// recording is still being prepared.
ProjectEditor* AppModel::keyEditor() const {
  if (!keyProjectID_) return nullptr;
  auto found = editors_.find(*keyProjectID_);
  return found == editors_.end() ? nullptr : found->second;
}

std::optional<std::filesystem::path> AppModel::lameLibraryURL() const {
  if (options.useFakes && options.lamePath) return options.lamePath;
  return LameLibrary::defaultPath();
}

// The answer is worked out on the first call and kept, so a LAME library that appears or
// disappears later makes no difference until the next start. MP3 is offered only when the library
// really loads; a library that fails to load just leaves the list at WAV, M4A and FLAC.
const std::vector<ExportFormat>& AppModel::exportFormats() {
  if (!exportFormats_) {
    std::vector<ExportFormat> formats = {ExportFormat::wav, ExportFormat::m4a, ExportFormat::flac};
    if (auto lame = lameLibraryURL()) {
      try {
        LameLibrary::load(*lame);
        formats.push_back(ExportFormat::mp3);
      } catch (const std::exception&) {
      }
    }
    exportFormats_ = std::move(formats);
  }
  return *exportFormats_;
}

// Needs the application object to exist already. The flag keeps repeated calls from connecting
// twice. Once `isTerminating` is set, closing a window keeps its entry in the preparing record, so
// the next start can resume it.
void AppModel::observeTermination() {
  if (observingTermination_) return;
  observingTermination_ = true;
  QPointer<AppModel> self(this);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [self] {
    if (self) self->isTerminating = true;
  });
}

LanguageSettingsModel* AppModel::languageSettingsModel() {
  if (!languageSettingsModel_) {
    QPointer<AppModel> self(this);
    languageSettingsModel_ = new LanguageSettingsModel(languages, modelStore, actionLog.get(), [self] {
      if (self) self->languagePacksChanged();
    }, this);
  }
  return languageSettingsModel_;
}

// ---- what the windows see ----

void AppModel::watchInstalledModels(QObject* context, std::function<void()> told) {
  // `context` sets how long the connection lasts: Qt drops it when that object is destroyed, so a
  // closed window is not called any more.
  connect(this, &AppModel::installedModelIDsChanged, context, std::move(told));
}

WelcomeModel* AppModel::makeWelcomeModel(QObject* parent) {
  QPointer<AppModel> weak(this);
  return new WelcomeModel(languages, modelStore, freeSpace, macLanguage,
                          [weak] {
                            if (weak) weak->languagePacksChanged();
                          },
                          parent);
}

void AppModel::watchRepreparing(QObject* context, std::function<void()> told) {
  connect(this, &AppModel::repreparingChanged, context, std::move(told));
}

// The callback is copied into the first four connections and moved into the last, so a new
// connection belongs above the moving one. One action can call it more than once: `startPreparing`
// changes both the preparations and the open projects. It should therefore read the state afresh
// and not count calls.
void AppModel::watchProjects(QObject* context, std::function<void()> told) {
  connect(this, &AppModel::editorsChanged, context, told);
  connect(this, &AppModel::preparationsChanged, context, told);
  connect(this, &AppModel::readyProjectsChanged, context, told);
  connect(this, &AppModel::repreparingChanged, context, told);
  connect(this, &AppModel::openProjectsChanged, context, std::move(told));
}

std::optional<std::filesystem::path> AppModel::frameLogFile() const {
  if (!options.useFakes) return std::nullopt;
  return options.frameLogFile;
}

std::optional<std::filesystem::path> AppModel::scrollLogFile() const {
  if (!options.useFakes) return std::nullopt;
  return options.scrollLogFile;
}

void AppModel::languagePacksChanged() {
  setInstalledModelIDs(scanInstalledModels(modelsFolder, languages));
  // Works on a copy, because starting a preparation may change the map. Each preparation that
  // lacks a pack is matched to its language; if that pack is now installed, the id is looked up
  // again and the run started with the pack.
  auto snapshot = preparations_;
  for (const auto& [id, preparation] : snapshot) {
    auto code = preparation->missingPackLanguage();
    if (!code) continue;
    auto language = std::find_if(languages.begin(), languages.end(), [&](const AppLanguage& l) { return l.code == *code; });
    if (language == languages.end() || !installedModelIDs_.contains(language->pack)) continue;
    auto current = preparations_.find(id);
    if (current == preparations_.end()) continue;
    // The choice goes into the record before the run starts, so a run cut short is resumed with
    // the same language and with the pack.
    updatePreparingEntry(id, *code, false);
    current->second->start(*code, false, startClosure(*code, false));
  }
}

// ---- new project documents ----

std::string AppModel::projectPackageName(const std::string& name, const std::string& id) {
  // Turns a name into a file name. "A/B: talk" with an id that begins "1f2e3d4c" becomes "A B
  // talk 1f2e3d4c.tirlow": slash and colon each turn into a space, and inner spaces are not
  // merged.
  std::string cleaned;
  std::size_t position = 0;
  while (position < name.size()) {
    std::size_t next = position;
    char32_t c = platform::unicode::decodeNext(name, next);
    // Path separators, colons and the control characters of both ranges are replaced, not dropped,
    // so the words around them stay apart. Other characters are copied as their original bytes
    // instead of being encoded again.
    const bool removed = c == '/' || c == ':' || c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
    if (removed)
      cleaned.push_back(' ');
    else
      cleaned.append(name, position, next - position);
    position = next;
  }
  // Matches ASCII blanks only. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so
  // trimming byte by byte cannot cut one in half.
  auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t begin = 0, end = cleaned.size();
  while (begin < end && isBlank(cleaned[begin])) ++begin;
  while (end > begin && isBlank(cleaned[end - 1])) --end;
  cleaned = cleaned.substr(begin, end - begin);
  std::string part = "Project";
  if (!cleaned.empty()) {
    // The limit is 80 characters as a reader counts them, not bytes, so an accent or a joined
    // emoji is never separated from its base. A name of nothing but blanks keeps "Project".
    auto clusters = platform::unicode::graphemeClusters(cleaned);
    part.clear();
    for (std::size_t i = 0; i < clusters.size() && i < 80; ++i) part += clusters[i];
  }
  // The start of the id keeps two projects of the same name from landing on one package.
  return part + " " + id.substr(0, 8) + ".tirlow";
}

// Order counts: the same two recordings given the other way round compare as different. Links are
// resolved, so one file reached by two paths compares as equal.
std::vector<std::string> AppModel::trackPaths(const std::vector<ProjectTrack>& tracks) {
  std::vector<std::string> paths;
  for (const auto& track : tracks) paths.push_back(resolvedPath(track.url));
  return paths;
}

// The parameters are taken by value because a coroutine can outlive its caller's variables. A
// recording that cannot be referenced ends this with the `AudioError` from `makeNewSourceRefs`.
Task<ProjectFile> AppModel::makeProjectFile(Analysis analysis, std::vector<ProjectTrack> tracks,
                                            std::optional<FakeScript> script, double pauseLimit,
                                            double noiseStrength) {
  auto sources = co_await makeNewSourceRefs(tracks);
  std::vector<SpeakerInfo> speakers;
  // A single track gets no speaker list from here. With two or more, a speaker name of only blanks
  // falls back to the file's name, so "anna.wav" gives "anna".
  if (tracks.size() >= 2) {
    for (const auto& track : tracks) {
      auto name = QString::fromStdString(track.speaker).trimmed().toStdString();
      if (name.empty()) name = track.url.stem().string();
      speakers.push_back(SpeakerInfo{name});
    }
  }
  RenderSettings sound;
  sound.noiseReduction = true;
  sound.noiseStrength = noiseStrength;
  sound.evenVoices = true;
  sound.roomTone = true;
  sound.pauseLimit = pauseLimit;
  ProjectFile file(1, std::move(sources), std::move(speakers), std::move(analysis), {}, {}, {}, sound, 0.5);
  // The sample's edits refer to the sample transcript, so they replace the empty ones only when
  // the script produced that transcript. `finishPreparing` passes a script only when the fakes
  // run.
  if (script && script->transcript.kind == FakeTranscript::Kind::sample && script->sampleEdits) {
    auto sample = FakeAnalysis::sample();
    file.decisions = sample.decisions;
    file.deleted = sample.deleted;
    file.speakers.clear();
    for (const auto& name : sample.speakerNames) file.speakers.push_back(SpeakerInfo{name});
  }
  co_return file;
}

std::filesystem::path AppModel::newProjectsFolder() const { return settings->effectiveProjectsFolder(); }

// ---- quitting ----

void AppModel::confirmPendingRenames() {
  // Confirming a name can run slots that close an editor or change the map, so the loop walks a
  // copy of weak pointers.
  std::vector<QPointer<ProjectEditor>> snapshot;
  for (const auto& [id, editor] : editors_) snapshot.emplace_back(editor);
  for (auto& editor : snapshot)
    if (editor) editor->confirmRename();
}

// A closed window's editor has already left `editors_`, so its last save is counted through
// `pendingCloses`.
bool AppModel::hasUnsavedWork() const {
  if (!pendingCloses.empty()) return true;
  for (const auto& [id, editor] : editors_)
    if (editor->saveState() != ProjectEditor::SaveState::saved) return true;
  return false;
}

// True when a cleanup is running or a finished preparation could be released now. The conditions
// mirror those in `releaseFinishedPreparations`; change the two together.
bool AppModel::hasPendingWork() const {
  if (!pendingCleanups.empty()) return true;
  for (const auto& [id, preparation] : preparations_) {
    if (!preparation->isFinished() || repreparing_.contains(id)) continue;
    auto editor = editors_.find(id);
    if (editor != editors_.end() && editor->second->saveState() == ProjectEditor::SaveState::saved) return true;
  }
  return false;
}

// Saves the open editors, waits for the saves of closed windows, then releases preparations and
// waits for cleanups. Saving comes first because a preparation is released only once its project
// is saved. A failed save does not stop the others; it only makes the result false.
Task<bool> AppModel::saveAllForQuit() {
  QPointer<AppModel> self(this);
  isTerminating = true;
  bool failed = false;
  std::vector<QPointer<ProjectEditor>> snapshot;
  for (const auto& [id, editor] : editors_) snapshot.emplace_back(editor);
  for (auto& editor : snapshot) {
    if (!editor) continue;
    // A name typed but not yet confirmed is kept, as Return would keep it.
    editor->confirmRename();
    // Tested again because confirming the name may have led to the editor being deleted.
    if (!editor) continue;
    editor->cancelSaveTask();
    if (editor->saveState() != ProjectEditor::SaveState::saved) {
      bool saved = co_await editor->save();
      if (!saved) failed = true;
    }
  }
  if (!self) co_return !failed;
  // The tasks are copied out first. Each erases its own entry from `pendingCloses` when it ends,
  // so waiting while walking the map itself would leave the loop with an invalid iterator.
  std::vector<Task<bool>> closes;
  for (const auto& [id, task] : pendingCloses) closes.push_back(task);
  for (auto& task : closes)
    if (!co_await task) failed = true;
  if (!self) co_return !failed;
  co_await self->releaseFinishedPreparations();
  if (!self) co_return !failed;
  // Collected after the release step, and copied for the same reason as the closing saves: a
  // cleanup removes itself from the map.
  std::vector<Task<void>> cleanups;
  for (const auto& [id, task] : self->pendingCleanups) cleanups.push_back(task);
  for (auto& task : cleanups) co_await task;
  co_return !failed;
}

// Lets go of finished preparations whose project is saved. An unsaved project keeps its
// checkpoints, so its analysis can still be recovered from them. After each wait the loop tests
// the model and looks the editor up afresh.
Task<void> AppModel::releaseFinishedPreparations() {
  QPointer<AppModel> self(this);
  auto snapshot = preparations_;
  for (const auto& [id, preparation] : snapshot) {
    if (!self) co_return;
    if (!preparation->isFinished() || self->repreparing_.contains(id)) continue;
    auto editor = self->editors_.find(id);
    if (editor == self->editors_.end() || editor->second->saveState() != ProjectEditor::SaveState::saved) continue;
    auto* taken = self->takePreparation(id);
    if (taken) co_await self->releasePreparation(taken);
  }
}

// Checkpoints belong to a set of recordings, not to one project. If another preparation or a
// record entry names the same files in the same order, this one is only stopped and the folder
// stays; otherwise the run is stopped and its checkpoints are discarded. The caller must have
// removed the preparation's own record entry first, or it would match itself here.
Task<void> AppModel::releasePreparation(Preparation* preparation) {
  QPointer<Preparation> held(preparation);
  const auto paths = trackPaths(preparation->tracks());
  for (const auto& [id, other] : preparations_) {
    if (other != preparation && trackPaths(other->tracks()) == paths) {
      preparation->stop();
      co_return;
    }
  }
  for (const auto& entry : preparingRecord.entries()) {
    if (trackPaths(entry.projectTracks()) == paths) {
      preparation->stop();
      co_return;
    }
  }
  // Bridges the callback to the coroutine: `stopAndWait` finishes the completion, and the wait
  // below ends with it.
  Completion<void> discarded;
  preparation->stopAndWait([discarded] { discarded.finish(); });
  co_await discarded.task();
}

void AppModel::scheduleCleanup(Preparation* preparation, std::function<Task<bool>()> wait) {
  const auto token = platform::randomUuidText();
  QPointer<AppModel> self(this);
  QPointer<Preparation> held(preparation);
  // The lambda captures nothing on purpose. A coroutine's captures live in the lambda object,
  // which is gone when this function returns, while its parameters are kept in the coroutine's own
  // frame. The same holds for the other coroutine lambdas here that take the model as a parameter.
  auto run = [](QPointer<AppModel> self, QPointer<Preparation> held, std::function<Task<bool>()> wait,
                std::string token) -> Task<void> {
    // A false answer, such as a last save that failed, leaves the checkpoints where they are.
    const bool go = co_await wait();
    if (go && self && held) co_await self->releasePreparation(held.data());
    if (self) self->pendingCleanups.erase(token);
  };
  auto task = run(self, held, std::move(wait), token);
  // A cleanup that finished without waiting has already tried to erase its token. Storing it
  // afterwards would leave an entry that nothing removes, and `hasPendingWork` would stay true.
  if (!task.isDone()) pendingCleanups[token] = task;
}

// ---- opening ----

std::optional<std::filesystem::path> AppModel::projectPackageURL(const std::string& id) const {
  // The editor is asked first because the ready entry stays in its map after the editor is made
  // and still holds the path from that time.
  if (auto editor = editors_.find(id); editor != editors_.end()) return editor->second->packageURL();
  if (auto ready = readyProjects_.find(id); ready != readyProjects_.end()) return ready->second.package;
  return std::nullopt;
}

ProjectRead AppModel::readProject(const std::filesystem::path& url) {
  // A folder or file that is neither named nor made as a package is no
  // project at all; a package that lost its document is a damaged one.
  std::error_code missing;
  if (std::filesystem::exists(url, missing) && url.extension() != ".tirlow" &&
      !std::filesystem::exists(url / std::string(ProjectPackage::kDocumentName), missing))
    return OpenRefusal::notAProject;
  // The callback reports parts that could not be read even though `read` may still return a file.
  // Such a partial file is refused instead of being opened without those parts.
  bool problem = false;
  try {
    auto file = ProjectPackage::read(url, [&](const ProjectErrorCause& cause) {
      problem = true;
      logger().error("A project could not be read: {} ({})", platform::log::pub(errorReason(cause)),
                     platform::log::priv(cause.description));
    });
    if (problem) return OpenRefusal::analysisUnreadable;
    return file;
  } catch (const ProjectError& error) {
    // Other kinds of error, and exceptions of other types, fall through to the check below:
    // something that exists is called damaged, something absent not found.
    if (error.kind() == ProjectError::Kind::newerVersion) return OpenRefusal::newerVersion;
    if (error.kind() == ProjectError::Kind::damaged) return OpenRefusal::damaged;
  } catch (...) {
  }
  std::error_code error;
  return std::filesystem::exists(url, error) ? OpenRefusal::damaged : OpenRefusal::notFound;
}

// Keeps one package from being opened twice. It looks first among the open projects, then among
// the opens still running, and only then reads the disk. Paths are compared by file identity, so a
// link to an open package counts as that package.
Task<OpenOutcome> AppModel::openProject(std::filesystem::path url) {
  const auto key = fileIdentityKey(url);
  for (const auto& project : openProjects_) {
    auto package = projectPackageURL(project.id);
    if (package && fileIdentityKey(*package) == key) co_return OpenOutcome::alreadyOpen(project.id);
  }
  // A second request for the same package waits for the first. If that succeeds, this caller is
  // told `alreadyOpen` with the same id, so both show one window; a refusal is passed on
  // unchanged.
  if (auto found = opening.find(key); found != opening.end()) {
    auto outcome = co_await found->second;
    if (outcome.kind == OpenOutcome::Kind::opened) co_return OpenOutcome::alreadyOpen(outcome.id);
    co_return outcome;
  }
  // If the package's window was just closed, its last save may still be writing. The read waits
  // for it and then takes what is on disk, whether or not the save succeeded.
  std::optional<Task<bool>> closing;
  if (auto found = closingSaves.find(key); found != closingSaves.end()) closing = found->second;
  auto open = [](std::optional<Task<bool>> closing, std::filesystem::path url, QPointer<AppModel> self) -> Task<OpenOutcome> {
    if (closing) co_await *closing;
    auto read = [url] { return readProject(url); };
    auto result = co_await onBackground(std::move(read));
    if (!self) co_return OpenOutcome::refused(OpenRefusal::notFound);
    if (auto* refusal = std::get_if<OpenRefusal>(&result)) co_return OpenOutcome::refused(*refusal);
    const auto id = platform::randomUuidText();
    // Stored before the open list changes, so that a slot answering `openProjectsChanged` already
    // finds the project's package and contents.
    self->setReadyProject(id, ReadyProject{std::get<ProjectFile>(std::move(result)), url, false});
    auto list = self->openProjects_;
    list.push_back(OpenProject{id, RecentProjects::displayName(url), {}});
    self->setOpenProjects(std::move(list));
    self->recentProjects->add(url);
    co_return OpenOutcome::opened(id);
  };
  QPointer<AppModel> self(this);
  auto task = open(closing, url, self);
  // Registered before the wait, so that a request arriving meanwhile finds it, and erased once the
  // outcome is known.
  opening[key] = task;
  auto outcome = co_await task;
  if (self) self->opening.erase(key);
  co_return outcome;
}

void AppModel::showProject(const std::string& id) {
  if (windowOpener) {
    // A copy: showing the window may install a new opener meanwhile.
    auto opener = windowOpener;
    opener(id);
  }
  else
    waitingWindows.push_back(id);
}

// A dismissed dialog ends this silently. A package that is already open takes the same path as a
// fresh one, so its window is shown.
Task<void> AppModel::chooseAndOpenProject() {
  QPointer<AppModel> self(this);
  auto url = co_await fileChooser->chooseProject();
  if (!url || !self) co_return;
  auto outcome = co_await self->openProject(*url);
  if (!self) co_return;
  if (outcome.kind == OpenOutcome::Kind::refused)
    self->presentRefusal(outcome.refusal, *url);
  else
    self->showProject(outcome.id);
}

Task<void> AppModel::locateMissingSource(std::string id) {
  auto found = editors_.find(id);
  if (found == editors_.end()) co_return;
  QPointer<ProjectEditor> editor(found->second);
  auto issue = editor->sourceIssue();
  if (!issue || issue->kind != SourceIssue::Kind::missing) co_return;
  editor->setShowsOpenPanel(true);
  auto url = co_await fileChooser->chooseSource(issue->name);
  if (!editor) co_return;
  // The flag is cleared before the check for a dismissed dialog; the other way round, cancelling
  // would leave the editor believing that the panel is open.
  editor->setShowsOpenPanel(false);
  if (!url) co_return;
  co_await editor->locateSource(issue->index, *url);
}

// ---- preparations ----

std::shared_ptr<RecordingPreparer> AppModel::preparerFor(const std::vector<std::filesystem::path>& tracks) {
  {
    // The tracks are noted before the preparer exists, so the sweep learns of them before the run
    // can create a folder. The inner block releases the lock before the preparer is made.
    std::lock_guard lock(preparingInUse_->mutex);
    preparingInUse_->tracks.push_back(tracks);
  }
  return makePreparer(tracks);
}

void AppModel::sweepPreparingCache() {
  // What killed or crashed runs left: the checkpoints of recordings that no
  // entry of the record and no preparation of this run needs (a window
  // open when the run ended took its finished preparation's along). Off the
  // GUI thread; a preparation begun meanwhile is asked about under the
  // folder's lock, so its run never loses a folder it uses.
  std::vector<std::vector<std::filesystem::path>> recorded;
  // The record is read here on the calling thread and copied, so the sweep's thread does not touch
  // the model and may outlive it.
  for (const auto& entry : preparingRecord.entries()) {
    std::vector<std::filesystem::path> paths;
    for (const auto& track : entry.tracks) paths.emplace_back(track.path);
    recorded.push_back(std::move(paths));
  }
  platform::detachedThreads::start([cache = preparingCache, recorded = std::move(recorded), inUse = preparingInUse_] {
    std::set<std::string> needed;
    // A recording that cannot be read now may be back later: its folder
    // cannot be told apart, so everything stays.
    bool unsure = false;
    auto note = [&](const std::vector<std::filesystem::path>& tracks) {
      try {
        needed.insert(Checkpoints::folderName(tracks));
      } catch (...) {
        unsure = true;
      }
    };
    for (const auto& tracks : recorded) note(tracks);
    if (unsure) return;
    // Each question about a folder takes in only the tracks added since the last one. With 2 seen
    // and 3 in the list, the third is copied under the lock and named after the lock is released.
    // If naming fails, `unsure` keeps the remaining folders.
    std::size_t seen = 0;
    const int removed = Checkpoints::removeUnneeded(cache, [&](const std::string& name) {
      std::vector<std::vector<std::filesystem::path>> fresh;
      {
        std::lock_guard lock(inUse->mutex);
        fresh.assign(inUse->tracks.begin() + static_cast<std::ptrdiff_t>(seen), inUse->tracks.end());
        seen = inUse->tracks.size();
      }
      for (const auto& tracks : fresh) note(tracks);
      return unsure || needed.contains(name);
    });
    if (removed > 0) logger().info("Checkpoint folders that nothing needed were removed: {}", removed);
  });
}

Preparation::Begin AppModel::startClosure(std::optional<std::string> language, bool withoutPack) const {
  return [language, withoutPack](RecordingPreparer& preparer) { return preparer.start(language, withoutPack); };
}

std::string AppModel::prepareNewProject(const std::vector<ProjectTrack>& tracks) {
  PreparingRecord::Entry entry;
  entry.id = platform::randomUuidText();
  entry.name = tracks.empty() ? "Project" : tracks.front().url.stem().string();
  for (const auto& track : tracks) entry.tracks.push_back({track.url.string(), track.speaker});
  startPreparing(entry);
  return entry.id;
}

// Serves both new and resumed recordings. The finish callback is set and the record entry saved
// before the start, so a run that ends quickly is not missed and one that is killed can be
// resumed. The preparation is stored before the open list changes, so a window made for it finds
// it.
void AppModel::startPreparing(const PreparingRecord::Entry& entry) {
  auto tracks = entry.projectTracks();
  std::vector<std::filesystem::path> urls;
  for (const auto& track : tracks) urls.push_back(track.url);
  auto* preparation = new Preparation(tracks, preparerFor(urls));
  QPointer<AppModel> self(this);
  const auto id = entry.id;
  // The record entry stays until the ready project is stored, so that a
  // failed finish can be retried, also after a relaunch.
  preparation->onFinish = [self, id] {
    if (self) self->finishPreparing(id);
  };
  setPreparation(id, preparation);
  auto list = openProjects_;
  list.push_back(OpenProject{id, entry.name, tracks});
  setOpenProjects(std::move(list));
  preparingRecord.save(entry);
  preparation->start(entry.language, entry.withoutPack, startClosure(entry.language, entry.withoutPack));
}

// Works once per run; later calls return an empty list. Entries already open, or without tracks,
// are passed over. The ids returned are the projects started here.
std::vector<std::string> AppModel::resumePreparing() {
  if (resumed) return {};
  resumed = true;
  std::vector<std::string> started;
  for (const auto& entry : preparingRecord.entries()) {
    if (std::any_of(openProjects_.begin(), openProjects_.end(), [&](const OpenProject& p) { return p.id == entry.id; }))
      continue;
    if (entry.tracks.empty()) continue;
    startPreparing(entry);
    started.push_back(entry.id);
  }
  return started;
}

// Turns a finished preparation into a ready project; it does nothing if the project was closed
// meanwhile. The package path is only chosen here, and the first save is started later in
// `editor`. The coroutine holds the preparer itself, so the analysis can still be read if the
// preparation is deleted during the wait.
void AppModel::finishPreparing(const std::string& id) {
  auto found = preparations_.find(id);
  if (found == preparations_.end()) return;
  auto project = std::find_if(openProjects_.begin(), openProjects_.end(), [&](const OpenProject& p) { return p.id == id; });
  if (project == openProjects_.end()) return;
  std::optional<FakeScript> script;
  if (options.useFakes) script = options.fakePreparing;
  const auto package = newProjectsFolder() / projectPackageName(project->name, id);
  auto finish = [](QPointer<AppModel> self, QPointer<Preparation> preparation, std::shared_ptr<RecordingPreparer> preparer,
                   std::vector<ProjectTrack> tracks, std::optional<FakeScript> script, std::string id,
                   std::filesystem::path package, double pauseLimit, double noiseStrength) -> Task<void> {
    try {
      auto ask = [preparer] { return preparer->analysis(); };
      auto analysis = co_await onBackground(std::move(ask));
      auto file = co_await makeProjectFile(std::move(analysis), tracks, script, pauseLimit, noiseStrength);
      // The window may have closed, or the preparation been replaced, during the waits. The result
      // is used only if the map still holds this very preparation under the id.
      if (self && preparation && self->preparations_.contains(id) && self->preparations_.at(id) == preparation.data()) {
        self->setReadyProject(id, ReadyProject{std::move(file), package, true});
        self->preparingRecord.remove(id);
      }
    } catch (...) {
      auto error = std::current_exception();
      logger().error("The prepared recording could not become a project: {} ({})", platform::log::pub(errorReason(error)),
                     platform::log::priv(errorText(error)));
      if (preparation) preparation->fail(error);
    }
  };
  auto* preparation = found->second;
  finish(QPointer<AppModel>(this), QPointer<Preparation>(preparation), preparation->preparer(), preparation->tracks(),
         script, id, package, settings->pauseLimit(), settings->noiseStrength());
}

std::optional<std::string> AppModel::analysisLanguage(const std::string& id) const {
  auto editor = editors_.find(id);
  if (editor == editors_.end()) return std::nullopt;
  const auto& analysis = editor->second->session()->project().analysis;
  if (!analysis || analysis->transcript.language.empty()) return std::nullopt;
  return analysis->transcript.language;
}

// Runs the analysis again for a project that is open in an editor, in the language of its present
// analysis. It needs all the source files located and no such run already going. It writes no
// record entry, so `resumePreparing` does not pick the run up after a restart.
void AppModel::prepareAgain(const std::string& id) {
  auto found = editors_.find(id);
  if (found == editors_.end() || repreparing_.contains(id)) return;
  auto urls = found->second->sourceURLs();
  if (urls.empty() || std::any_of(urls.begin(), urls.end(), [](const auto& url) { return !url; })) return;
  std::vector<ProjectTrack> tracks;
  std::vector<std::filesystem::path> paths;
  for (const auto& url : urls) {
    tracks.push_back({*url, url->stem().string()});
    paths.push_back(*url);
  }
  auto* preparation = new Preparation(tracks, preparerFor(paths));
  QPointer<AppModel> self(this);
  preparation->onFinish = [self, id] {
    if (self) self->finishPreparingAgain(id);
  };
  auto language = analysisLanguage(id);
  auto* earlier = takePreparation(id);
  setPreparation(id, preparation);
  auto marks = repreparing_;
  marks.insert(id);
  setRepreparing(std::move(marks));
  // The new run starts once the earlier run's checkpoints are gone, so the
  // discard cannot remove what the new run writes.
  QPointer<Preparation> held(preparation);
  auto begin = [held, language, this, self] {
    if (self && held) held->start(language, false, startClosure(language, false));
  };
  if (earlier) {
    // `begin` copies what it needs, since it may run long after this function has returned. The
    // earlier preparation is deleted with `deleteLater` because this callback is called from its
    // own work.
    earlier->stopAndWait([earlier, begin] {
      begin();
      earlier->deleteLater();
    });
  } else {
    begin();
  }
}

// Puts the new analysis into the open editor and then clears the mark. If something fails, the
// mark stays, which is how `retryPreparing` later knows to take the language from the project and
// not from the record.
void AppModel::finishPreparingAgain(const std::string& id) {
  auto preparation = preparations_.find(id);
  auto editor = editors_.find(id);
  if (preparation == preparations_.end() || editor == editors_.end()) return;
  auto finish = [](QPointer<AppModel> self, QPointer<Preparation> preparation, QPointer<ProjectEditor> editor,
                   std::shared_ptr<RecordingPreparer> preparer, std::vector<ProjectTrack> tracks, std::string id) -> Task<void> {
    try {
      auto ask = [preparer] { return preparer->analysis(); };
      auto analysis = co_await onBackground(std::move(ask));
      auto sources = co_await makeSourceRefs(tracks);
      // Both objects must still be the ones the run began with: a closed window or a replaced
      // preparation means the result is dropped.
      if (self && preparation && editor && self->preparations_.contains(id) &&
          self->preparations_.at(id) == preparation.data() && self->editors_.contains(id) &&
          self->editors_.at(id) == editor.data()) {
        editor->session()->replaceAnalysis(std::move(sources), std::move(analysis));
        auto marks = self->repreparing_;
        marks.erase(id);
        self->setRepreparing(std::move(marks));
        co_await editor->reopenSources();
      }
    } catch (...) {
      auto error = std::current_exception();
      logger().error("The recording prepared again could not be used: {} ({})", platform::log::pub(errorReason(error)),
                     platform::log::priv(errorText(error)));
      if (preparation) preparation->fail(error);
    }
  };
  finish(QPointer<AppModel>(this), QPointer<Preparation>(preparation->second), QPointer<ProjectEditor>(editor->second),
         preparation->second->preparer(), preparation->second->tracks(), id);
}

Task<std::vector<SourceRef>> AppModel::makeSourceRefs(std::vector<ProjectTrack> tracks) {
  auto work = [tracks] {
    std::vector<SourceRef> refs;
    for (const auto& track : tracks) refs.push_back(SourceRef::make(track.url));
    return refs;
  };
  auto refs = co_await onBackground(std::move(work));
  co_return refs;
}

Task<std::vector<SourceRef>> AppModel::makeNewSourceRefs(std::vector<ProjectTrack> tracks) {
  auto work = [tracks] {
    std::vector<SourceRef> refs;
    for (const auto& track : tracks) {
      // Whatever goes wrong becomes an error that names the file: damaged if it still exists,
      // missing if not. `makeSourceRefs` does no such translation and passes the original error
      // on.
      try {
        refs.push_back(SourceRef::make(track.url));
      } catch (...) {
        std::error_code error;
        const auto name = track.url.filename().string();
        if (std::filesystem::exists(track.url, error)) throw AudioError::damaged(name);
        throw AudioError::missing(name);
      }
    }
    return refs;
  };
  auto refs = co_await onBackground(std::move(work));
  co_return refs;
}

// A repeated preparation takes its language from the analysis in the editor and runs with the
// pack. A first one takes language and pack choice from its record entry; without an entry it
// starts with no language set.
void AppModel::retryPreparing(const std::string& id) {
  auto found = preparations_.find(id);
  if (repreparing_.contains(id)) {
    auto language = analysisLanguage(id);
    if (found != preparations_.end()) found->second->start(language, false, startClosure(language, false));
    return;
  }
  std::optional<std::string> language;
  bool withoutPack = false;
  for (const auto& entry : preparingRecord.entries()) {
    if (entry.id == id) {
      language = entry.language;
      withoutPack = entry.withoutPack;
      break;
    }
  }
  if (found == preparations_.end()) return;
  updatePreparingEntry(id, language, withoutPack);
  found->second->start(language, withoutPack, startClosure(language, withoutPack));
}

// Choosing the language already in use does nothing, unless the run failed; then it counts as a
// retry. Unlike the other starts this one calls `restartFromAligning`, and it drops an earlier
// choice to go on without the pack.
void AppModel::choosePreparingLanguage(const std::string& language, const std::string& id) {
  auto found = preparations_.find(id);
  if (found == preparations_.end()) return;
  auto* preparation = found->second;
  if (preparation->language() == language && !preparation->failure()) return;
  updatePreparingEntry(id, language, false);
  preparation->start(language, false, [language](RecordingPreparer& preparer) {
    return preparer.restartFromAligning(language, false);
  });
}

// Does nothing until the preparation knows its language. The choice is recorded first, so a
// resumed run also goes on without the pack.
void AppModel::continueWithoutPack(const std::string& id) {
  auto found = preparations_.find(id);
  if (found == preparations_.end()) return;
  auto language = found->second->language();
  if (!language) return;
  updatePreparingEntry(id, language, true);
  found->second->start(language, true, startClosure(language, true));
}

// Changes an existing entry and creates none, so a repeated preparation, which has no entry,
// passes through unchanged. An empty `language` keeps the stored one, while `withoutPack` is
// always overwritten.
void AppModel::updatePreparingEntry(const std::string& id, std::optional<std::string> language, bool withoutPack) {
  for (auto entry : preparingRecord.entries()) {
    if (entry.id != id) continue;
    if (language) entry.language = language;
    entry.withoutPack = withoutPack;
    preparingRecord.save(entry);
    return;
  }
}

// Stopping a repeated preparation leaves the project open and only removes its mark and run.
// Stopping a first one closes the project too, and removes the record entry before the release;
// otherwise `releasePreparation` would find that entry and keep the checkpoints.
Task<void> AppModel::stopPreparing(std::string id) {
  Preparation* preparation = nullptr;
  if (repreparing_.contains(id)) {
    auto marks = repreparing_;
    marks.erase(id);
    setRepreparing(std::move(marks));
    preparation = takePreparation(id);
  } else {
    preparation = takePreparation(id);
    auto list = openProjects_;
    std::erase_if(list, [&](const OpenProject& p) { return p.id == id; });
    setOpenProjects(std::move(list));
    preparingRecord.remove(id);
  }
  if (preparation) {
    co_await releasePreparation(preparation);
    preparation->deleteLater();
  }
}

// ---- editors and exports ----

ProjectEditor* AppModel::editor(const std::string& id, std::shared_ptr<platform::UndoManager> undoManager) {
  // An existing editor is returned as it is, and the undo manager passed in is then ignored.
  // Without a ready project the answer is null.
  if (auto found = editors_.find(id); found != editors_.end()) return found->second;
  auto ready = readyProjects_.find(id);
  if (ready == readyProjects_.end()) return nullptr;
  auto session = EditSession::make(ready->second.file, std::move(undoManager), QtMainExecutor::shared());
  auto* made = makeEditor(session, ready->second.package, beforeSave, this);
  editors_[id] = made;
  Q_EMIT editorsChanged();
  // A project fresh from preparation has no package yet, so it is saved at once. One read from
  // disk was added to the recent projects in `openProject`.
  if (ready->second.isNew) {
    made->startSave();
    recentProjects->add(ready->second.package);
  }
  LevelMeasure measure;
  if (options.useFakes)
    measure = [](const auto&, const Analysis& analysis) { return fakeLevelPlan(analysis); };
  made->openSources(noiseModelArchive(modelsFolder),
                    options.useFakes ? PlaybackEngine::Output::virtualClock() : PlaybackEngine::Output::device(),
                    measure, WaveformCache{waveformCache});
  return made;
}

std::optional<std::filesystem::path> AppModel::exportWorkFolder() {
  // Claimed on the first export and kept for later ones. After a failure nothing is stored, so the
  // next call tries again.
  if (!exportWork_) {
    try {
      exportWork_ = std::make_shared<ExportWorkFolder>(ExportWorkFolder::claim(exportCache));
    } catch (const std::exception& error) {
      // Exports then write their temporaries beside their files, as before.
      logger().error("The export cache folder cannot be used: {} ({})",
                     platform::log::pub(errorReason(std::current_exception())),
                     platform::log::priv(std::string(error.what())));
      return std::nullopt;
    }
  }
  return exportWork_->path();
}

// The first match wins: the scripted folder, the one last chosen in this run, the folder of the
// recording, then Documents. `editor` may be null.
std::filesystem::path AppModel::exportFolder(ProjectEditor* editor) const {
  if (options.useFakes && options.exportFolder) return *options.exportFolder;
  if (lastExportFolder) return *lastExportFolder;
  if (editor)
    if (auto folder = editor->sourceFolder()) return *folder;
  return documentsFolder();
}

ExportModel* AppModel::exportModel(const std::string& id, ProjectEditor* editor, const std::string& name) {
  // One model per project: while it exists, a later call gets the same one and its `editor` and
  // `name` are not used.
  if (auto found = exports_.find(id); found != exports_.end()) return found->second;
  std::shared_ptr<ExportJobMaking> maker;
  std::shared_ptr<FileRevealing> revealer;
  if (options.useFakes && options.fakeExport)
    maker = std::make_shared<FakeExportMaker>(*options.fakeExport);
  else
    maker = std::make_shared<EngineExportMaker>(lameLibraryURL(), exportWorkFolder());
  if (options.useFakes)
    revealer = std::make_shared<RecordingRevealer>(options.actionLogFile);
  else
    revealer = std::make_shared<FileManagerRevealer>();
  ExportModel::Setup setup;
  setup.formats = exportFormats();
  // The sheet starts where the last one was left; a target the person
  // never picked comes from Settings, following the recording.
  if (lastExportChoice) setup.format = lastExportChoice->format;
  // Format and loudness are remembered separately. Someone who picked FLAC but never touched the
  // loudness gets FLAC again, with the loudness from Settings.
  if (lastExportChoice && lastExportChoice->loudness) {
    setup.loudness = *lastExportChoice->loudness;
    setup.customText = lastExportChoice->customText;
  } else {
    switch (settings->loudness()) {
      case AppSettings::Loudness::podcastStereo: setup.loudness = ExportModel::Loudness::podcastStereo; break;
      case AppSettings::Loudness::podcastMono: setup.loudness = ExportModel::Loudness::podcastMono; break;
      case AppSettings::Loudness::custom: setup.loudness = ExportModel::Loudness::custom; break;
    }
    setup.customText = loudnessText(settings->customLoudness());
    // The stereo default is no target for a mono recording.
    setup.loudnessFollowsChannels = setup.loudness == ExportModel::Loudness::podcastStereo;
  }
  setup.projectName = name;
  setup.folder = exportFolder(editor);
  const auto fixed = options.freeSpace;
  setup.freeSpace = [fixed](const std::filesystem::path& url) { return fixed ? *fixed : volumeFreeSpace(url); };
  QPointer<AppModel> self(this);
  setup.onFolderChange = [self](const std::filesystem::path& folder) {
    if (self) self->lastExportFolder = folder;
  };
  setup.onChoiceChange = [self](const ExportModel::Choice& choice) {
    if (self) self->lastExportChoice = choice;
  };
  auto* model = new ExportModel(editor, std::move(maker), std::move(revealer), std::move(setup), this);
  exports_[id] = model;
  connect(model, &ExportModel::phaseChanged, this, &AppModel::exportingChanged);
  Q_EMIT exportsChanged();
  return model;
}

void AppModel::discardExport(const std::string& id) {
  auto found = exports_.find(id);
  if (found == exports_.end()) return;
  auto* model = found->second;
  // Taken out of the map before the signals, so `isExporting` no longer counts this export when
  // slots ask. That is also why `exportingChanged` is emitted by hand for one that was running.
  exports_.erase(found);
  Q_EMIT exportsChanged();
  if (model->phase().kind == ExportModel::Phase::Kind::exporting) Q_EMIT exportingChanged();
  if (model->task()) model->task()->cancel();
  model->deleteLater();
}

bool AppModel::isExporting() const {
  return std::any_of(exports_.begin(), exports_.end(),
                     [](const auto& entry) { return entry.second->phase().kind == ExportModel::Phase::Kind::exporting; });
}

// Asks all running exports to stop first and waits afterwards, so they wind down side by side and
// not one after another.
Task<void> AppModel::cancelExports() {
  std::vector<QPointer<ExportModel>> running;
  for (const auto& [id, model] : exports_)
    if (model->phase().kind == ExportModel::Phase::Kind::exporting) running.emplace_back(model);
  for (auto& model : running)
    if (model && model->task()) model->task()->cancel();
  for (auto& model : running) {
    if (!model || !model->task()) continue;
    // The task is copied because the model that holds it may be deleted during the wait. The
    // exception a cancelled or failed export can end with is swallowed: here only its end matters.
    auto task = *model->task();
    try {
      co_await task;
    } catch (...) {
    }
  }
}

// Takes a project down: export, editor, ready entry, preparation, then the open list. The last
// save and the checkpoint cleanup may outlast this call and are tracked in `pendingCloses` and
// `pendingCleanups`, where a quit waits for them.
void AppModel::projectWindowClosed(const std::string& id) {
  if (keyProjectID_ == id) setKeyProjectID(std::nullopt);
  discardExport(id);
  std::optional<Task<bool>> finalSave;
  bool savedFlag = false;
  bool hadEditor = false;
  if (auto found = editors_.find(id); found != editors_.end()) {
    hadEditor = true;
    auto* editor = found->second;
    // A name still being typed is confirmed before the state and the package path are read, so
    // both take the rename into account.
    editor->confirmRename();
    editors_.erase(found);
    Q_EMIT editorsChanged();
    savedFlag = editor->saveState() == ProjectEditor::SaveState::saved;
    const auto package = editor->packageURL();
    finalSave = editor->close();
    if (finalSave) {
      trackClosingSave(*finalSave, package);
      // Held weakly: the model (the editor's parent) may be gone by then.
      finalSave->whenDone([held = QPointer<ProjectEditor>(editor)] {
        if (held) held->deleteLater();
      });
    } else {
      editor->deleteLater();
    }
  }
  if (readyProjects_.contains(id)) eraseReadyProject(id);
  auto* preparation = takePreparation(id);
  const bool wasRepreparing = repreparing_.contains(id);
  if (wasRepreparing) {
    auto marks = repreparing_;
    marks.erase(id);
    setRepreparing(std::move(marks));
  }
  // There are three endings. A repeated run is released without waiting. A finished first run is
  // released only if the project's last save succeeded. An unfinished run, or one ended by a quit,
  // is merely stopped and keeps its checkpoints.
  if (preparation) {
    if (wasRepreparing) {
      scheduleCleanup(preparation, []() -> Task<bool> { co_return true; });
    } else if (hadEditor && preparation->isFinished() && !isTerminating) {
      scheduleCleanup(preparation, [finalSave, savedFlag]() -> Task<bool> {
        if (finalSave) {
          const bool saved = co_await *finalSave;
          co_return saved;
        }
        co_return savedFlag;
      });
    } else {
      preparation->stop();
    }
  }
  auto list = openProjects_;
  std::erase_if(list, [&](const OpenProject& p) { return p.id == id; });
  setOpenProjects(std::move(list));
  // During a quit the entry stays, so the next start resumes the recording. A window closed by
  // hand means the person gave it up.
  if (!isTerminating) preparingRecord.remove(id);
}

void AppModel::trackClosingSave(Task<bool> task, const std::filesystem::path& package) {
  const auto token = platform::randomUuidText();
  const auto key = fileIdentityKey(package);
  // Two maps serve two questions: the unique token keeps each closing save until it ends, for the
  // quit, while the file key holds the latest save of a package, for `openProject`. Both are
  // filled before `whenDone`, so the callback finds its entries.
  pendingCloses[token] = task;
  closingSaves[key] = task;
  QPointer<AppModel> self(this);
  task.whenDone([self, token, key, task] {
    if (!self) return;
    self->pendingCloses.erase(token);
    // If the package was opened and closed again meanwhile, the key already belongs to the newer
    // save. Comparing the tasks keeps the older one from erasing it.
    if (auto found = self->closingSaves.find(key); found != self->closingSaves.end() && found->second == task)
      self->closingSaves.erase(found);
  });
}

}  // namespace tirlow

#include "moc_AppModel.cpp"
