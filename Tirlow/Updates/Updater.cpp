/*
 * Supplies the updater the application talks to, either one that just stores the preference or one
 * that drives the framework. `FeedUpdater` mirrors two framework properties: observers post to the
 * main thread, where `refresh` compares and signals, while `setAutomaticallyChecks` pushes the
 * preference the other way. Comparing before each write keeps the two directions from echoing each
 * other.
 */
#include "Tirlow/Updates/Updater.h"

#include <QPointer>

#include "Tirlow/AppServices/Bundle.h"
#include "Tirlow/Shared/MainExecutor.h"
#include "TirlowEngine/LanguagePacks/NetworkPolicy.h"
#include "platform/foundation/Files/AppFolders.h"

namespace tirlow {

IdleUpdater::IdleUpdater(SettingsStoring& store, QObject* parent) : UpdateControlling(parent), store_(store) {
  auto value = store_.value(platform::updates::kAutomaticallyChecksKey);
  // A missing or non-boolean value counts as on: nothing stored gives true, the string "no" gives
  // true, and a stored false gives false.
  automaticallyChecks_ = !(value && value->is_boolean()) || value->get<bool>();
}

void IdleUpdater::setAutomaticallyChecks(bool on) {
  const bool changed = on != automaticallyChecks_;
  automaticallyChecks_ = on;
  if (changed) Q_EMIT automaticallyChecksChanged();
  // Written even when nothing changed, so setting the default value leaves an explicit entry in
  // the store.
  store_.set(on, platform::updates::kAutomaticallyChecksKey);
}

FeedUpdater::Environment FeedUpdater::standardEnvironment(SettingsStoring& store) {
  Environment environment;
  const auto info = Bundle::info();
  // Without a string under this key the current version stays empty.
  if (auto build = info.find("CFBundleVersion"); build != info.end() && build->is_string())
    environment.currentVersion = build->get<std::string>();
  environment.publicKey = AppConfig::current().updateKey.value_or(std::string());
  environment.userAgent = NetworkPolicy::userAgent(AppConfig::current().appVersion);
  environment.downloadsFolder = platform::folders::tirlowCache() / "Updates";
  environment.store = &store;
  environment.mainExecutor = &QtMainExecutor::shared();
  return environment;
}

FeedUpdater::FeedUpdater(UpdatePolicy policy, bool start, Environment environment, QObject* parent)
    : UpdateControlling(parent) {
  // The guard, defaults and window come before the controller, which is given plain pointers to
  // them and must not outlive them.
  guardian_ = std::make_unique<UpdateGuard>(std::move(policy));
  defaults_ = std::make_unique<StoreDefaults>(*environment.store);
  window_ = std::make_unique<UpdateWindow>();
  platform::updates::UpdaterHost host;
  host.currentVersion = environment.currentVersion;
  host.publicKey = environment.publicKey;
  host.downloadsFolder = environment.downloadsFolder;
  host.mainExecutor = environment.mainExecutor;
  // The deleter does nothing because `defaults_` stays the owner; a normal shared pointer would
  // delete the object a second time.
  host.defaults = std::shared_ptr<platform::updates::UpdaterDefaults>(defaults_.get(), [](auto*) {});
  host.checkInterval = environment.checkInterval;
  host.logSubsystem = "com.tirlow.tirlow";
  host.userAgent = environment.userAgent;
  controller_ = std::make_unique<platform::updates::StandardUpdaterController>(false, guardian_.get(), window_.get(),
                                                                              std::move(host));
  auto& updater = controller_->updater();
  static const platform::net::HttpHeaders headers{{"Accept-Language", std::string(NetworkPolicy::acceptLanguage)}};
  updater.setHttpHeaders(headers);
  // Copied without a signal, so the starting value is not announced as a change.
  automaticallyChecks_ = updater.automaticallyChecks();
  if (start) updater.start();
  // Becomes null when this object is destroyed, so a refresh posted earlier and run afterwards
  // does nothing.
  QPointer<FeedUpdater> self(this);
  auto schedule = [self] {
    postToMain([self] {
      if (self) self->refresh();
    });
  };
  observations_.push_back(updater.observe(platform::updates::Updater::Property::canCheckForUpdates, schedule));
  observations_.push_back(updater.observe(platform::updates::Updater::Property::automaticallyChecks, schedule));
  // Picks up what changed before the observers were registered, such as through the start above.
  refresh();
}

FeedUpdater::~FeedUpdater() {
  // The observers must go while the updater still exists, hence before the controller is reset.
  for (int token : observations_) controller_->updater().removeObserver(token);
  controller_.reset();
}

void FeedUpdater::refresh() {
  auto& updater = controller_->updater();
  if (const bool can = updater.canCheckForUpdates(); can != canCheckNow_) {
    canCheckNow_ = can;
    Q_EMIT canCheckNowChanged();
  }
  // If the framework turns from true to false, this sets the field to false and signals once; the
  // push that follows finds both sides equal and writes nothing.
  if (const bool automatic = updater.automaticallyChecks(); automatic != automaticallyChecks_) setAutomaticallyChecks(automatic);
}

void FeedUpdater::setAutomaticallyChecks(bool on) {
  const bool changed = on != automaticallyChecks_;
  automaticallyChecks_ = on;
  if (changed) Q_EMIT automaticallyChecksChanged();
  pushAutomaticChecks();
}

void FeedUpdater::pushAutomaticChecks() {
  auto& updater = controller_->updater();
  if (updater.automaticallyChecks() != automaticallyChecks_) updater.setAutomaticallyChecks(automaticallyChecks_);
}

void FeedUpdater::checkNow() { controller_->checkForUpdates(); }

// A feed choice without a policy also ends up idle. Both updaters refer to the store, which must
// outlive them.
std::unique_ptr<UpdateControlling> makeUpdater(const UpdaterChoice& choice, SettingsStoring& store) {
  if (choice.kind == UpdaterChoice::Kind::feed && choice.policy)
    return std::make_unique<FeedUpdater>(*choice.policy, true, FeedUpdater::standardEnvironment(store));
  return std::make_unique<IdleUpdater>(store);
}

}  // namespace tirlow

#include "moc_Updater.cpp"
