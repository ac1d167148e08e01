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
#include "Tirlow/Updates/Updater.h"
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


}  // namespace tirlow
