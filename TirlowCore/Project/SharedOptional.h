// An optional value that copies share until one of them is changed. The
// project holds its analysis this way, so that the copies every edit and
// every undo step take of the project do not copy the analysis, which for an
// hour of speech is megabytes.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace tirlow {

template <class T>
class SharedOptional {
 public:
  SharedOptional() = default;
  SharedOptional(std::nullopt_t) {}
  SharedOptional(T value) : value_(std::make_shared<const T>(std::move(value))) {}
  SharedOptional(std::optional<T> value) {
    if (value) value_ = std::make_shared<const T>(std::move(*value));
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  const T& operator*() const noexcept { return *value_; }
  const T* operator->() const noexcept { return value_.get(); }
  const T* get() const noexcept { return value_.get(); }
  void reset() noexcept { value_.reset(); }

  // A fresh copy of the value to change. A stored value is never changed
  // in place, so one address always means one content (caches rely on it).
  // Requires has_value().
  T& mutate() {
    auto fresh = std::make_shared<T>(*value_);
    T& result = *fresh;
    value_ = std::move(fresh);
    return result;
  }

  // The stored value itself, for callers that keep a weak reference to it.
  const std::shared_ptr<const T>& shared() const noexcept { return value_; }

  // By value; two copies of one stored value are equal without looking
  // (even when it holds a NaN, which a field-by-field comparison never
  // finds equal to itself).
  friend bool operator==(const SharedOptional& a, const SharedOptional& b) {
    if (a.value_ == b.value_) return true;
    if (!a.value_ || !b.value_) return false;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const SharedOptional& a, std::nullopt_t) { return !a.value_; }

 private:
  std::shared_ptr<const T> value_;
};

}  // namespace tirlow
