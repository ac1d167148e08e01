// What the Languages tab needs of the app: the languages offered, the
// installed packs and their changes, and the language packs' model.
// `AppModel` implements it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/AppLanguage.h"

namespace tirlow {

class LanguageSettingsModel;

class LanguageSettingsHost {
 public:
  virtual ~LanguageSettingsHost() = default;

  virtual const std::vector<AppLanguage>& offeredLanguages() const = 0;
  virtual const std::set<std::string>& installedModelIDs() const = 0;
  // Calls `told` whenever the installed packs change, while `context` lives.
  virtual void watchInstalledModels(QObject* context, std::function<void()> told) = 0;
  virtual LanguageSettingsModel* languageSettingsModel() = 0;
  // Whether this copy has a download source for packs set up at all.
  virtual bool hasModelSource() const { return true; }
};

}  // namespace tirlow
