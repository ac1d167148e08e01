// Small pieces of the side panels: one line of text drawn in a colour of
// the palette (resolved when painted, so light and dark need no new widget;
// cut at the tail when narrow) and a hairline divider.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

namespace tirlow {

class PanelText final : public QWidget {
  Q_OBJECT
 public:
  enum class Colour { primary, secondary, coral };

  PanelText(const QString& text, QFont font, Colour colour, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setColour(Colour colour, double alpha = 1.0);
  Colour colour() const { return colour_; }
  // The colour the text is drawn in now.
  QColor textColour() const;
  // What a screen reader reads as the element's value (none by default).
  const QString& accessibleValue() const { return value_; }
  void setAccessibleValue(const QString& value);
  // Left out for screen readers (a caption the element beside it says).
  bool isHiddenFromScreenReaders() const { return hidden_; }
  void setHiddenFromScreenReaders(bool hidden) { hidden_ = hidden; }
  // Whether the whole text fits the current width.
  bool fits() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString text_;
  QString value_;
  Colour colour_;
  double alpha_ = 1.0;
  bool hidden_ = false;
};

class Divider final : public QWidget {
  Q_OBJECT
 public:
  explicit Divider(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tirlow
