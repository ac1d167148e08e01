// Change observation for document models. A model owns one registrar and
// numbers its observable properties. Its getters call access(); its setters
// compare the new value with the stored one and, only when they differ,
// store it inside withMutation(), which tells the observers of that property.
//
// Observers either subscribe to properties for as long as they hold the
// subscription (observe), or track what a piece of code reads and hear once
// about the first change to any of it (withObservationTracking).
//
// Used from one thread (the main thread); it takes no locks.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace platform {

class ObservationRegistrar {
 public:
  using Property = std::size_t;
  using Callback = std::function<void(Property)>;

  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    // Ends the subscription assigned over, as dropping it would.
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        cancel();
        alive_ = std::move(other.alive_);
      }
      return *this;
    }
    ~Subscription() { cancel(); }
    void cancel();

   private:
    friend class ObservationRegistrar;
    explicit Subscription(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    std::shared_ptr<bool> alive_;
  };

  ObservationRegistrar() = default;
  ObservationRegistrar(const ObservationRegistrar&) = delete;
  ObservationRegistrar& operator=(const ObservationRegistrar&) = delete;

  // Calls `onChange` after every change of one of `properties`.
  [[nodiscard]] Subscription observe(std::vector<Property> properties, Callback onChange);

  // Notes a read of `property` for the tracking scopes open on this thread.
  void access(Property property) const;

  // The mutation bracket: willSet tells one-shot trackers (before the store),
  // didSet tells subscribers (after it).
  void willSet(Property property);
  void didSet(Property property);

  template <class F>
  void withMutation(Property property, F&& mutate) {
    willSet(property);
    std::forward<F>(mutate)();
    didSet(property);
  }

 private:
  friend class ObservationTracking;
  struct Observer {
    std::vector<Property> properties;
    Callback callback;
    std::shared_ptr<bool> alive;
    bool oneShot = false;
  };
  void addOneShot(std::vector<Property> properties, Callback callback, std::shared_ptr<bool> alive) const;
  void notify(Property property, bool oneShot);

  mutable std::vector<Observer> observers_;
};

// One read noted by trackAccesses.
struct ObservedAccess {
  const ObservationRegistrar* registrar;
  ObservationRegistrar::Property property;
  bool operator==(const ObservedAccess&) const = default;
};

// Runs `apply` and returns every property it read, each once, in first-read order.
std::vector<ObservedAccess> trackAccesses(const std::function<void()>& apply);

// Runs `apply`; `onChange` is called once, at the will-set of the first
// later change to any property `apply` read, and never again. The registrars
// read must outlive the tracking or see no further change.
void withObservationTracking(const std::function<void()>& apply, std::function<void()> onChange);

}  // namespace platform
