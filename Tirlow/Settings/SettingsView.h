// The Settings window's content: the General, Languages and Updates tabs.
#pragma once

#include <functional>

#include <QTabWidget>

#include "Tirlow/AppServices/AppConfig.h"

namespace tirlow {

class SettingsHost;

class SettingsView final : public QTabWidget {
  Q_OBJECT
 public:
  // `switchToWelcome` is what the Languages tab does when the required packs go.
  SettingsView(SettingsHost& app, std::function<void()> switchToWelcome, QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Our own pictures for the tabs, in the appearance's text colour.
  void paintTabIcons();
  InfoDictionary info_;
};

}  // namespace tirlow
