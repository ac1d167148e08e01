// A side-panel tab that answers keys while focus is inside it: its keys come
// before any window shortcut (and before its scrolling area's own), a click
// on its background focuses it, and refreshes asked for during one turn of
// the event loop happen once, on the next.
#pragma once

#include <QWidget>

class QKeyEvent;
class QScrollArea;

namespace tirlow {

class KeyedPanel : public QWidget {
  Q_OBJECT
 public:
  // Focus is on the panel or on a control inside it.
  bool isFocused() const { return focused_; }
  // Whether the panel takes the press; with `perform` it also acts on it.
  virtual bool handleKey(const QKeyEvent& event, bool perform = true) = 0;
  // Shows the editor's state now rather than on the next turn of the loop.
  virtual void refreshNow() = 0;

 protected:
  explicit KeyedPanel(QWidget* parent);
  ~KeyedPanel() override;
  void scheduleRefresh();
  // A refresh runs: one asked for from now on is a new one.
  void refreshStarted() { refreshPending_ = false; }
  // The panel's vertical scrolling area, filling its own stack: frameless,
  // transparent, never focused (a click on empty space focuses the panel);
  // the presses it receives go to handleKey first, as it would take the
  // arrows and Space for itself.
  QScrollArea* addScrollArea(const char* objectName);
  // Focus entered (inside) or left the panel.
  virtual void focusCrossed(bool inside) { (void)inside; }

  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void focusMoved(QWidget* old, QWidget* now);

  bool focused_ = false;
  bool refreshPending_ = false;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace tirlow
