// A weak pointer to an interface that a QObject implements: it reads null
// once that object is destroyed, as QPointer does for the object itself.
// Windows and views hold the narrow interfaces of their models this way
// (the app model, the project editor) and test them before every use.
#pragma once

#include <QObject>
#include <QPointer>

namespace tirlow {

template <class Interface>
class ObjectPointer {
 public:
  ObjectPointer() = default;
  // `value` must be implemented by a QObject (or be null).
  ObjectPointer(Interface* value) : object_(dynamic_cast<QObject*>(value)), value_(value) {}  // NOLINT: like QPointer

  Interface* get() const { return object_ ? value_ : nullptr; }
  Interface* operator->() const { return get(); }
  Interface& operator*() const { return *get(); }
  operator Interface*() const { return get(); }  // NOLINT: like QPointer
  explicit operator bool() const { return get() != nullptr; }
  // The object that implements the interface, for connections and contexts.
  QObject* object() const { return object_; }

 private:
  QPointer<QObject> object_;
  Interface* value_ = nullptr;
};

}  // namespace tirlow
