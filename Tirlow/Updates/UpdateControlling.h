// How the application sees updating: whether automatic checks are on,
// whether a check can start now, and starting one. Both updaters notify
// only real changes.
#pragma once

#include <QObject>

namespace tirlow {

class UpdateControlling : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool automaticallyChecks() const = 0;
  virtual void setAutomaticallyChecks(bool on) = 0;
  virtual bool canCheckNow() const = 0;
  virtual void checkNow() = 0;
  // Whether this build has an update source at all.
  virtual bool updates() const { return true; }

 Q_SIGNALS:
  void automaticallyChecksChanged();
  void canCheckNowChanged();
};

}  // namespace tirlow
