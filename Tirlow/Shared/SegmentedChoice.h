// A row of two or more plain buttons of which one is the chosen one: the
// side panel's tabs and the sound panel's "Listen to" choice. The row stands
// on a faint rounded plate; the chosen button on a slightly stronger one.
// A click tells `chosen` with the button's place, also for the chosen
// button: the owner writes its state only when it changes.
#pragma once

#include <vector>

#include <QAbstractButton>
#include <QWidget>

namespace tirlow {

class SegmentButton final : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kPadX = 14, kPadY = 4;
  static constexpr double kRadius = 6;

  SegmentButton(const QString& text, QWidget* parent = nullptr);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool selected_ = false;
  bool keyboardFocus_ = false;
};

class SegmentedChoice final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSpacing = 2, kPadding = 2;
  static constexpr double kRadius = 8;

  // `tabs`: the buttons read as page tabs (else as radio-like buttons).
  explicit SegmentedChoice(bool tabs, QWidget* parent = nullptr);
  // Adds a button with a screen reader identifier (its object name).
  SegmentButton* addSegment(const QString& text, const QString& identifier);
  const std::vector<SegmentButton*>& segments() const { return segments_; }
  bool readsAsTabs() const { return tabs_; }
  // The chosen place; -1 for none.
  int selected() const { return selected_; }
  void setSelected(int index);

 Q_SIGNALS:
  void chosen(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool tabs_;
  std::vector<SegmentButton*> segments_;
  int selected_ = -1;
};

}  // namespace tirlow
