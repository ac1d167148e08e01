/*
 * Tracks whether focus is inside the panel and routes key presses to the subclass's handleKey from
 * three places: the shortcut override, the panel's own key press and a filter on its scroll area.
 * Refresh requests are merged through one pending flag, which the subclass clears.
 */
#include "Tirlow/Shared/KeyedPanel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tirlow {

KeyedPanel::KeyedPanel(QWidget* parent) : QWidget(parent) {
  connect(qApp, &QApplication::focusChanged, this, &KeyedPanel::focusMoved);
}

// The children go after this, and a focused one tells focusChanged as it
// goes: a panel half destroyed must not hear it.
KeyedPanel::~KeyedPanel() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

void KeyedPanel::scheduleRefresh() {
  if (refreshPending_) return;
  refreshPending_ = true;
  // refreshPending_ stays set until refreshStarted() runs, so a refreshNow that does not call it
  // blocks later requests.
  QMetaObject::invokeMethod(this, &KeyedPanel::refreshNow, Qt::QueuedConnection);
}

QScrollArea* KeyedPanel::addScrollArea(const char* objectName) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(objectName);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->installEventFilter(this);
  stack->addWidget(scroll_, 1);
  return scroll_;
}

void KeyedPanel::focusMoved(QWidget* old, QWidget* now) {
  // `widget` is null when focus comes from or goes outside the application.
  const auto inside = [this](QWidget* widget) { return widget && (widget == this || isAncestorOf(widget)); };
  const bool was = inside(old), is = inside(now);
  // Updated before focusCrossed, so overrides see the new isFocused(); a move between two children
  // is not reported.
  focused_ = is;
  if (was != is) focusCrossed(is);
}

bool KeyedPanel::event(QEvent* event) {
  // Asks without performing: accepting makes Qt deliver the press as an ordinary KeyPress, where
  // the action then runs.
  if (event->type() == QEvent::ShortcutOverride && handleKey(*static_cast<QKeyEvent*>(event), false)) {
    // Ours before any window shortcut.
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void KeyedPanel::keyPressEvent(QKeyEvent* event) {
  if (handleKey(*event)) {
    event->accept();
    return;
  }
  event->ignore();
}

void KeyedPanel::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

bool KeyedPanel::eventFilter(QObject* watched, QEvent* event) {
  // Presses that a focused child ignores climb to the scroll area; returning true stops it from
  // scrolling with them.
  if (scroll_ && watched == scroll_ && event->type() == QEvent::KeyPress &&
      handleKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace tirlow

#include "moc_KeyedPanel.cpp"
