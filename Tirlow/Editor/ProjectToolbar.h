// The project window's toolbar: a row of our own along the top of the
// editor. Leading: back 5 seconds, play/pause and the clock; then the
// window's subtitle as a quiet label; trailing: the side-panel toggle and
// "Export…". When the row gets narrow the subtitle shrinks first, then the
// items move into a "»" menu, leading ones first; "Export…" never does.
#pragma once

#include <string>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QWidget>

#include "platform/foundation/Observation/ObservationRegistrar.h"

class QMenu;
class QToolButton;

namespace tirlow {

class ProjectEditor;

// The clock's text: position over length, both in the hours form from one
// hour of length on.
std::string positionText(double position, double length);
// The window's subtitle, for example "German · 2 speakers · 48:31".
QString subtitleText(const std::string& language, std::int64_t speakers, const QLocale& locale, double duration);

// Which items leave the row first when it narrows: every item has the
// standard priority but "export", which has the high one, so it is the last
// to go (and here never goes: the row keeps room for it).
struct ExportStaysInToolbar {
  static constexpr int kStandard = 0;
  static constexpr int kHigh = 1000;
  static int priority(const QString& id) { return id == "export" ? kHigh : kStandard; }
  // For items in row order with their widths, which ones go into the
  // overflow menu so that the rest and the menu button fit into
  // `available`: the lowest priority first, leading before trailing at the
  // same priority; an item of high priority stays.
  static std::vector<bool> overflow(const std::vector<QString>& ids, const std::vector<int>& widths, int spacing,
                                    int available, int menuButtonWidth);
};

// A toolbar button showing a small symbol drawn in the text colour.
class ToolbarButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Symbol { back5, play, pause, sidebar };
  ToolbarButton(Symbol symbol, QWidget* parent = nullptr);
  void setSymbol(Symbol symbol);
  Symbol symbol() const { return symbol_; }
  QSize sizeHint() const override { return {30, 26}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  Symbol symbol_;
  bool hovered_ = false;
};

class PlayPauseButton final : public ToolbarButton {
  Q_OBJECT
 public:
  explicit PlayPauseButton(ProjectEditor* editor, QWidget* parent = nullptr);
  bool showsPause() const;
  void refresh();

 private:
  ProjectEditor* editor_;
};

// The playhead over the edited length, in quiet 13 pt digits of one width.
class Clock final : public QLabel {
  Q_OBJECT
 public:
  explicit Clock(ProjectEditor* editor, QWidget* parent = nullptr);
  void refresh();
  // Follows the length of the editor's current playback engine.
  void watchEngine();
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  ProjectEditor* editor_;
  platform::ObservationRegistrar::Subscription engineSubscription_;
};

class ProjectToolbar final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 40;
  static constexpr int kSpacing = 6;
  static constexpr int kLeading = 10;

  explicit ProjectToolbar(ProjectEditor* editor, QWidget* parent = nullptr);

  ProjectEditor* editor() const { return editor_; }
  void setSubtitle(const QString& text);
  QString subtitle() const { return subtitle_; }
  // The items in row order, by their identifiers.
  const std::vector<QWidget*>& items() const { return items_; }
  // The identifiers of the items that are in the "»" menu now.
  std::vector<QString> overflowed() const;
  QToolButton* overflowButton() const { return overflowButton_; }
  QMenu* overflowMenu() const { return overflowMenu_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent*) override;

 private:
  void arrange();
  void refreshPanelToggle();
  void refreshEnabled();
  void fillMenu();

  ProjectEditor* editor_;
  QString subtitle_;
  ToolbarButton* back_ = nullptr;
  PlayPauseButton* play_ = nullptr;
  Clock* clock_ = nullptr;
  ToolbarButton* panel_ = nullptr;
  QAbstractButton* export_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  QToolButton* overflowButton_ = nullptr;
  QMenu* overflowMenu_ = nullptr;
  std::vector<QWidget*> items_;
  std::vector<bool> hidden_;
};

}  // namespace tirlow
