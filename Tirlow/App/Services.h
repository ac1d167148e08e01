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
#include "Tirlow/Export/ExportModel.h"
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

// The languages window's model as the app model makes it.
class LanguageSettingsModel final : public QObject {
  Q_OBJECT
 public:
  std::vector<AppLanguage> languages;
  bool isOffline = false;
  std::optional<std::string> failure;
  std::int64_t spaceUsed = 0;
  std::set<std::string> installed;
  std::map<std::string, std::int64_t> usage;
  std::map<std::string, std::int64_t> sizes;
  std::set<std::string> removing;
  std::map<std::string, double> running;
  ModelDownloading* downloads = nullptr;
  ActionRecording* actions = nullptr;
  std::function<void()> onChange;
  int loads = 0;
};

}  // namespace tirlow
