/*
 * Caches one boolean obtained through a supplied function and signals when a fresh reading
 * differs; the shared instance reads again whenever the style hints report a change.
 */
#include "Tirlow/Shared/KeyboardAccess.h"

#include <QGuiApplication>
#include <QStyleHints>

namespace tirlow {

// Calls read_, not the moved-from parameter; read_ is declared before isOn_, so it is ready. An
// empty function counts as off.
KeyboardAccess::KeyboardAccess(std::function<bool()> read, QObject* parent)
    : QObject(parent), read_(std::move(read)), isOn_(read_ ? read_() : false) {}

KeyboardAccess& KeyboardAccess::shared() {
  static KeyboardAccess* const instance = [] {
    auto* made = new KeyboardAccess(
        [] { return QGuiApplication::styleHints()->tabFocusBehavior() == Qt::TabFocusAllControls; });
    // Delivered on the GUI thread; a change from elsewhere is queued there.
    QObject::connect(QGuiApplication::styleHints(), &QStyleHints::tabFocusBehaviorChanged, made,
                     [made](Qt::TabFocusBehavior) { made->refresh(); });
    return made;
  }();
  return *instance;
}

void KeyboardAccess::refresh() {
  const bool now = read_ ? read_() : false;
  if (now == isOn_) return;
  // Stored before the signal, so slots that call isOn() see the new value.
  isOn_ = now;
  Q_EMIT isOnChanged(isOn_);
}

}  // namespace tirlow

#include "moc_KeyboardAccess.cpp"
