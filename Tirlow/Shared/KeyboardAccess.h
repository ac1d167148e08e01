// Whether the person moves focus to every control with Tab (full keyboard
// access). On Linux that is the style hints' tab-focus behaviour: all
// controls means on. One flag for the process, kept current through the
// hints' change signal; it tells only real changes.
#pragma once

#include <functional>

#include <QObject>

namespace tirlow {

class KeyboardAccess final : public QObject {
  Q_OBJECT
 public:
  // `read` asks the system; the shared instance asks the style hints.
  explicit KeyboardAccess(std::function<bool()> read, QObject* parent = nullptr);

  // Made on first use (after the application object exists), never released.
  static KeyboardAccess& shared();

  bool isOn() const { return isOn_; }
  // Reads the system again and stores the answer when it differs.
  void refresh();

 Q_SIGNALS:
  void isOnChanged(bool on);

 private:
  std::function<bool()> read_;
  bool isOn_ = false;
};

}  // namespace tirlow
