// What the settings window needs of the app: the settings and network
// requests of the General tab, its folder chooser, what the Languages tab
// needs, and the updater of the Updates tab. `AppModel` implements it.
#pragma once

#include <vector>

#include "Tirlow/Settings/LanguageSettingsHost.h"
#include "Tirlow/Settings/NetworkEntry.h"

namespace tirlow {

class AppSettings;
class FolderChoosing;
class UpdateControlling;

class SettingsHost : public LanguageSettingsHost {
 public:
  virtual AppSettings& appSettings() = 0;
  virtual const std::vector<NetworkEntry>& networkRequests() const = 0;
  virtual FolderChoosing& folderChoosing() = 0;
  virtual UpdateControlling& updateControlling() = 0;
};

}  // namespace tirlow
