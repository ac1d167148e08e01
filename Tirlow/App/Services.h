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

#include "Tirlow/AppServices/ActionLog.h"
#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/AppServices/ModelDownloading.h"
#include "Tirlow/AppServices/URLOpening.h"
#include "Tirlow/Export/ExportModel.h"
#include "Tirlow/Shared/Task.h"
#include "Tirlow/Updates/Updater.h"
#include "TirlowEngine/Export/ExportFormat.h"

namespace tirlow {

class ProjectEditor;

class SystemURLOpener final : public URLOpening {
 public:
  bool open(const std::string& url) override;
};

class RecordingURLOpener final : public URLOpening {
 public:
  explicit RecordingURLOpener(std::optional<std::filesystem::path> file = std::nullopt) : file(std::move(file)) {}
  bool open(const std::string& url) override;
  std::vector<std::string> opened;
  std::optional<std::filesystem::path> file;
};


}  // namespace tirlow
