// What the preparing window needs of the app: the languages offered, the
// projects being prepared again and their changes, the language packs'
// model, and the answers to a preparation's problems. `AppModel` implements
// it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/Shared/Task.h"

namespace tirlow {

class LanguageSettingsModel;

class PreparingHost {
 public:
  virtual ~PreparingHost() = default;

  virtual const std::vector<AppLanguage>& offeredLanguages() const = 0;
  // The ids of the projects being prepared again.
  virtual const std::set<std::string>& repreparing() const = 0;
  // Calls `told` whenever `repreparing` changes, while `context` lives.
  virtual void watchRepreparing(QObject* context, std::function<void()> told) = 0;
  virtual LanguageSettingsModel* languageSettingsModel() = 0;

  virtual void continueWithoutPack(const std::string& id) = 0;
  virtual void retryPreparing(const std::string& id) = 0;
  virtual void choosePreparingLanguage(const std::string& language, const std::string& id) = 0;
  virtual Task<void> stopPreparing(std::string id) = 0;
};

}  // namespace tirlow
