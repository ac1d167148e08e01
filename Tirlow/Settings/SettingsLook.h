// The look the Settings, About and Updates windows share: the muted and
// accent text colours, cards with inset dividers, the quiet button and the
// few symbols their notices show. Every colour is resolved against the
// widget's palette when it changes, so light and dark appearances both hold.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace tirlow::look {

bool isDarkWindow(const QPalette& palette);
QColor muted(const QPalette& palette);
QColor accent(const QPalette& palette);
QColor separator(const QPalette& palette);
QColor controlBackground(const QPalette& palette);

enum class Tone { primary, muted, accent };

// A label in a fixed pixel size whose text colour follows the appearance.
class ToneLabel : public QLabel {
  Q_OBJECT
 public:
  ToneLabel(const QString& text, Tone tone, int pixelSize, QWidget* parent = nullptr, int weight = QFont::Normal);
  Tone tone() const { return tone_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void applyTone();
  Tone tone_;
  bool applying_ = false;
};

// One of the drawn symbols of the notices; hidden from accessibility.
class Glyph : public QWidget {
  Q_OBJECT
 public:
  enum class Symbol { warningTriangle, wifiSlash, driveWarning };
  Glyph(Symbol symbol, Tone tone, QWidget* parent = nullptr);
  Symbol symbol() const { return symbol_; }
  QSize sizeHint() const override { return {14, 14}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol symbol_;
  Tone tone_;
};

// A rounded box (radius 10) of control background with a separator edge,
// holding rows with dividers between them, inset 12 from the leading edge.
class Card : public QFrame {
  Q_OBJECT
 public:
  explicit Card(QWidget* parent = nullptr);
  void addRow(QWidget* row);
  int rowCount() const { return rows_; }
  QVBoxLayout* rowsLayout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;
  int rows_ = 0;
};

// The divider between two rows of a card (object name "divider").
class Divider : public QWidget {
  Q_OBJECT
 public:
  explicit Divider(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {24, 1}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The secondary button: 13 px medium text padded 12 by 5 on a rounded
// rectangle (radius 7) with a separator border; faded while pressed or
// disabled.
class QuietButton : public QPushButton {
  Q_OBJECT
 public:
  QuietButton(const QString& text, const QString& objectName, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tirlow::look
