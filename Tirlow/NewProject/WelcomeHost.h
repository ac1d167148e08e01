// What the welcome window needs of the app: the languages offered, the
// installed packs and their changes, and its own model over the app's model
// store. `AppModel` implements it.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/AppServices/AppLanguage.h"

namespace tirlow {

class WelcomeModel;

class WelcomeHost {
 public:
  virtual ~WelcomeHost() = default;

  virtual const std::vector<AppLanguage>& offeredLanguages() const = 0;
  virtual const std::set<std::string>& installedModelIDs() const = 0;
  // Calls `told` whenever the installed packs change, while `context` lives.
  virtual void watchInstalledModels(QObject* context, std::function<void()> told) = 0;
  // The window's model over the app's model store, free space and system
  // language; it tells the app when it installed or removed packs.
  virtual WelcomeModel* makeWelcomeModel(QObject* parent) = 0;
  // Whether this copy knows where to download packs from.
  virtual bool hasModelSource() const { return true; }
};

}  // namespace tirlow
