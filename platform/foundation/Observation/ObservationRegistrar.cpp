#include "platform/foundation/Observation/ObservationRegistrar.h"

#include <algorithm>

namespace platform {

namespace {
thread_local std::vector<std::vector<ObservedAccess>*> trackingScopes;
}  // namespace

void ObservationRegistrar::Subscription::cancel() {
  if (alive_) *alive_ = false;
  alive_.reset();
}

ObservationRegistrar::Subscription ObservationRegistrar::observe(std::vector<Property> properties,
                                                                 Callback onChange) {
  auto alive = std::make_shared<bool>(true);
  observers_.push_back(Observer{std::move(properties), std::move(onChange), alive, false});
  return Subscription(alive);
}

void ObservationRegistrar::addOneShot(std::vector<Property> properties, Callback callback,
                                      std::shared_ptr<bool> alive) const {
  observers_.push_back(Observer{std::move(properties), std::move(callback), std::move(alive), true});
}

void ObservationRegistrar::access(Property property) const {
  for (auto* scope : trackingScopes) {
    const ObservedAccess access{this, property};
    if (std::find(scope->begin(), scope->end(), access) == scope->end()) scope->push_back(access);
  }
}

void ObservationRegistrar::willSet(Property property) { notify(property, true); }

void ObservationRegistrar::didSet(Property property) { notify(property, false); }

void ObservationRegistrar::notify(Property property, bool oneShot) {
  std::erase_if(observers_, [](const Observer& observer) { return !*observer.alive; });
  // Callbacks may subscribe or cancel; work on a copy.
  std::vector<Observer> due;
  for (const auto& observer : observers_) {
    if (observer.oneShot != oneShot) continue;
    if (std::find(observer.properties.begin(), observer.properties.end(), property) != observer.properties.end()) {
      due.push_back(observer);
    }
  }
  for (auto& observer : due) {
    if (!*observer.alive) continue;
    if (observer.oneShot) *observer.alive = false;
    observer.callback(property);
  }
}

std::vector<ObservedAccess> trackAccesses(const std::function<void()>& apply) {
  std::vector<ObservedAccess> accesses;
  trackingScopes.push_back(&accesses);
  struct Pop {
    ~Pop() { trackingScopes.pop_back(); }
  } pop;
  apply();
  return accesses;
}

class ObservationTracking {
 public:
  static void install(const std::vector<ObservedAccess>& accesses, std::function<void()> onChange) {
    if (accesses.empty()) return;
    // One flag for every registrar read: the first change anywhere ends it.
    auto alive = std::make_shared<bool>(true);
    auto callback = [onChange = std::move(onChange)](ObservationRegistrar::Property) { onChange(); };
    std::vector<const ObservationRegistrar*> registrars;
    for (const auto& access : accesses) {
      if (std::find(registrars.begin(), registrars.end(), access.registrar) == registrars.end()) {
        registrars.push_back(access.registrar);
      }
    }
    for (const auto* registrar : registrars) {
      std::vector<ObservationRegistrar::Property> properties;
      for (const auto& access : accesses) {
        if (access.registrar == registrar) properties.push_back(access.property);
      }
      registrar->addOneShot(std::move(properties), callback, alive);
    }
  }
};

void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange) {
  ObservationTracking::install(trackAccesses(apply), std::move(onChange));
}

}  // namespace platform
