// The application object: builds the one app model from the build's
// configuration, the launch options and the language list, attaches the
// delegate, the window manager and the key router, and shows the first
// window. Every way of quitting goes through the delegate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "Tirlow/App/AppDelegate.h"
#include "Tirlow/App/AppModel.h"
#include "Tirlow/App/LaunchOptions.h"
#include "Tirlow/App/WindowManager.h"

class QLocalServer;

namespace tirlow {

class KeyRouter;

class TirlowApp final : public QObject {
  Q_OBJECT
 public:
  explicit TirlowApp(LaunchOptions options, std::unique_ptr<FileChoosing> chooser = nullptr,
                     std::vector<AppLanguage> languages = AppLanguage::all(), QObject* parent = nullptr);
  ~TirlowApp() override;

  // Shows the first window, then opens the packages handed over.
  void start(const std::vector<std::string>& handedOver = {});

  AppModel& model() const { return *model_; }
  AppDelegate& delegate() const { return *delegate_; }
  WindowManager& windows() const { return *windows_; }

 private:
  AppDelegate* delegate_ = nullptr;
  AppModel* model_ = nullptr;
  WindowManager* windows_ = nullptr;
  KeyRouter* router_ = nullptr;
};

// One `tirlow` per user and data folder: the first process listens on a
// local socket of that name; a later one hands its files to it and exits.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  explicit SingleInstance(QString name = defaultName(), QObject* parent = nullptr);
  // True when this process is the first; false when another one took
  // `files` (the caller then exits).
  bool claim(const std::vector<std::string>& files);
  static QString defaultName();

 Q_SIGNALS:
  void filesReceived(std::vector<std::string> files);

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
};

}  // namespace tirlow
