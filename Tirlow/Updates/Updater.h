// The two updaters and the choice between them. `FeedUpdater` runs our
// update framework under an `UpdatePolicy`, with `UpdateGuard` as its
// delegate and the update window as what it shows; `IdleUpdater` serves
// builds that do not update themselves: it keeps the automatic-check
// preference under the framework's key and never checks.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "Tirlow/AppServices/SettingsStore.h"
#include "Tirlow/Updates/UpdateControlling.h"
#include "Tirlow/Updates/UpdatePolicy.h"
#include "Tirlow/Updates/UpdateWindow.h"
#include "platform/updates/Updater.h"

namespace tirlow {

class IdleUpdater final : public UpdateControlling {
  Q_OBJECT
 public:
  explicit IdleUpdater(SettingsStoring& store, QObject* parent = nullptr);
  bool automaticallyChecks() const override { return automaticallyChecks_; }
  void setAutomaticallyChecks(bool on) override;
  bool canCheckNow() const override { return false; }
  void checkNow() override {}
  bool updates() const override { return false; }

 private:
  SettingsStoring& store_;
  bool automaticallyChecks_ = true;
};

// The framework's settings in the application's settings store.
class StoreDefaults final : public platform::updates::UpdaterDefaults {
 public:
  explicit StoreDefaults(SettingsStoring& store) : store_(store) {}
  std::optional<nlohmann::json> value(const std::string& key) const override { return store_.value(key); }
  void set(const std::string& key, nlohmann::json value) override { store_.set(std::move(value), key); }

 private:
  SettingsStoring& store_;
};

class FeedUpdater final : public UpdateControlling {
  Q_OBJECT
 public:
  // What the framework needs of this process besides the policy.
  struct Environment {
    std::string currentVersion;
    std::string publicKey;
    std::string userAgent;  // "Tirlow/<version>"
    std::filesystem::path downloadsFolder;
    std::chrono::seconds checkInterval = std::chrono::hours(24);
    SettingsStoring* store = nullptr;
    platform::Executor* mainExecutor = nullptr;
  };
  // The build's version and key from Info.json, the downloads folder in the
  // cache, the GUI thread's executor.
  static Environment standardEnvironment(SettingsStoring& store);

  FeedUpdater(UpdatePolicy policy, bool start, Environment environment, QObject* parent = nullptr);
  ~FeedUpdater() override;

  bool automaticallyChecks() const override { return automaticallyChecks_; }
  void setAutomaticallyChecks(bool on) override;
  bool canCheckNow() const override { return canCheckNow_; }
  void checkNow() override;
  void refresh();

  platform::updates::Updater& frameworkUpdater() { return controller_->updater(); }
  const UpdateGuard& guardian() const { return *guardian_; }
  UpdateWindow* window() const { return window_.get(); }

 private:
  void pushAutomaticChecks();

  bool canCheckNow_ = false;
  bool automaticallyChecks_ = false;
  std::unique_ptr<UpdateGuard> guardian_;
  std::unique_ptr<StoreDefaults> defaults_;
  std::unique_ptr<UpdateWindow> window_;
  std::unique_ptr<platform::updates::StandardUpdaterController> controller_;
  std::vector<int> observations_;
};

// "idle" gives an IdleUpdater over the store, "feed" a started FeedUpdater.
std::unique_ptr<UpdateControlling> makeUpdater(const UpdaterChoice& choice, SettingsStoring& store);

}  // namespace tirlow
