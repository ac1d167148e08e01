// The two coral controls of the side panels. `CoralSlider` is a horizontal
// slider over a closed range of doubles that tells its owner when a drag
// starts and ends, so the owner can treat the values of a drag as a preview
// and commit once. `CoralSwitch` is a label followed by a small capsule
// switch that only the capsule toggles. Both fade to 40 % when disabled and
// follow AccessibilitySettings (contrast; the switch also reduced motion).
#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace tirlow {

class CoralSlider : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 16;
  static constexpr double kInset = 8;  // half the knob: the knob's centre travels from 8 to W − 8

  explicit CoralSlider(QWidget* parent = nullptr);

  double value() const { return value_; }
  // Sets the value shown; tells nobody (the owner holds the value).
  void setValue(double value);
  double lower() const { return lower_; }
  double upper() const { return upper_; }
  void setRange(double lower, double upper);
  bool isDragging() const { return dragging_; }

  // The position of the value, 0…1 (0 for an empty range).
  double fraction() const;
  // Centre of the knob and width of the fill for the current width.
  double knobX() const;
  // The value as a screen reader reads it: the fraction in percent.
  QString accessibleValueText() const;
  // One tenth of the range up (+1) or down (−1), clamped; as the arrow keys.
  void step(int direction);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  // The person changed the value (drag, click, arrow key or screen reader).
  void valueEdited(double value);
  // true when a drag starts changing the value, false once when it is over.
  void onDragging(bool dragging);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void hideEvent(QHideEvent*) override;
  void changeEvent(QEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool event(QEvent*) override;

 private:
  void dragTo(double x);
  void endDrag();
  void write(double value);

  double value_ = 0;
  double lower_ = 0;
  double upper_ = 1;
  bool dragging_ = false;
  bool gestureActive_ = false;
};

class CoralSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kTrackWidth = 34;
  static constexpr int kTrackHeight = 20;
  static constexpr int kKnob = 16;
  static constexpr int kSpacing = 8;

  explicit CoralSwitch(const QString& label, QWidget* parent = nullptr);
  ~CoralSwitch() override;

  // Where the capsule sits in the widget.
  QRect capsuleRect() const;
  // The knob's travel, 0 at the leading end to 1 at the trailing end; in
  // motion for 0.12 s after a toggle unless motion is reduced.
  double knobPosition() const { return knobPosition_; }
  bool isAnimating() const;

  // The label wraps onto more lines when the row is narrower than its text.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return !text().isEmpty(); }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool hitButton(const QPoint& pos) const override;
  void nextCheckState() override;

 private:
  void moveKnob(bool animated);

  double knobPosition_ = 0;
  bool personToggle_ = false;
  QVariantAnimation* animation_ = nullptr;
};

}  // namespace tirlow
