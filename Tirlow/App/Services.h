// The services of the settings, export and updates areas that the shell
// holds: opening web addresses, the update controller, the export sheet's
// model and the languages window's model. Their windows are built by those
// areas; here they are the parts the app model makes and reads.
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

#include "Tirlow/App/ActionLog.h"
#include "Tirlow/App/AppLanguage.h"
#include "Tirlow/App/AppSettings.h"
#include "Tirlow/App/ModelDownloading.h"
#include "Tirlow/Shared/Task.h"
#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

class ProjectEditor;

class URLOpening {
 public:
  virtual ~URLOpening() = default;
  virtual void open(const std::string& url) = 0;
};

class SystemURLOpener final : public URLOpening {
 public:
  void open(const std::string& url) override;
};

class RecordingURLOpener final : public URLOpening {
 public:
  explicit RecordingURLOpener(std::optional<std::filesystem::path> file = std::nullopt) : file(std::move(file)) {}
  void open(const std::string& url) override;
  std::vector<std::string> opened;
  std::optional<std::filesystem::path> file;
};

class UpdateControlling {
 public:
  virtual ~UpdateControlling() = default;
  virtual bool automaticallyChecks() const = 0;
  virtual void setAutomaticallyChecks(bool on) = 0;
  virtual bool canCheck() const = 0;
};

// The updater of builds that do not update themselves: it keeps the
// automatic-check choice in the settings store and never checks.
class IdleUpdater final : public UpdateControlling {
 public:
  static constexpr const char* kAutomaticChecksKey = "SUEnableAutomaticChecks";
  explicit IdleUpdater(SettingsStoring& store) : store_(store) {}
  bool automaticallyChecks() const override;
  void setAutomaticallyChecks(bool on) override;
  bool canCheck() const override { return false; }

 private:
  SettingsStoring& store_;
};

// One project's export sheet state, as the app model makes it and reads it.
class ExportModel final : public QObject {
  Q_OBJECT
 public:
  enum class Phase { editing, exporting, finished, failed };
  enum class Loudness { podcastStereo, podcastMono, custom };
  enum class Maker { engine, scripted };
  enum class Revealer { fileManager, recording };

  ProjectEditor* editor = nullptr;
  std::vector<ExportFormat> formats;
  ExportFormat format = ExportFormat::m4a;
  Loudness loudness = Loudness::podcastStereo;
  std::string customText;
  bool perSpeaker = false;
  std::string fileName;
  std::filesystem::path folder;
  Phase phase = Phase::editing;
  std::optional<std::int64_t> estimatedBytes;
  std::optional<std::string> unavailable;
  Maker maker = Maker::engine;
  Revealer revealer = Revealer::fileManager;
  std::optional<std::filesystem::path> lamePath;
  std::optional<std::filesystem::path> revealLog;
  std::function<std::int64_t(const std::filesystem::path&)> freeSpace;
  std::function<void(const std::filesystem::path&)> onFolderChange;
  std::optional<Task<void>> task;
};

// A LUFS value with at most one decimal, "." as the mark.
std::string loudnessText(double lufs);

}  // namespace tirlow
