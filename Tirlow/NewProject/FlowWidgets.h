// The small pieces the new-project, preparing and welcome windows share: our
// own drawn symbols, texts in a size and colour, the problem box, a thin
// progress bar, a spinner and a rounded box behind a group of rows. Colours
// resolve against the widget's palette when it paints.
#pragma once

#include <functional>

#include <QColor>
#include <QLabel>
#include <QWidget>

class QBoxLayout;
class QVBoxLayout;
class QHBoxLayout;

namespace tirlow {

enum class Symbol { waveform, warningFilled, warning, circle, checkmarkCircleFilled, checkmark, wifiSlash, lockFilled };

// A colour for a palette (light or dark appearance).
using PaletteColour = std::function<QColor(const QPalette&)>;
PaletteColour coralDeepColour();
PaletteColour coralColour();
PaletteColour secondaryColour();

class SymbolView final : public QWidget {
  Q_OBJECT
 public:
  SymbolView(Symbol symbol, double size, PaletteColour colour, QWidget* parent = nullptr, double opacity = 1);
  Symbol symbol() const { return symbol_; }
  QSize sizeHint() const override;
  static void paint(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol symbol_;
  double size_;
  PaletteColour colour_;
  double opacity_;
};

// A label in the interface font; `colour` empty: the primary text colour.
// Plain text only: file, speaker and language names are never markup.
QLabel* textLabel(const QString& text, double size, QFont::Weight weight, QWidget* parent,
                  PaletteColour colour = {}, bool wraps = false);
// Keeps a label's text colour at `colour` of its palette, also after the
// palette changes.
void keepColour(QWidget* widget, PaletteColour colour);

// A linear bar of `value` (clamped to 0…1) in the accent.
class ProgressLine final : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressLine(QWidget* parent = nullptr);
  void setValue(double value);
  double value() const { return value_; }
  QSize sizeHint() const override { return {120, 6}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_ = 0;
};

// A small indeterminate spinner.
class Spinner final : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int timer_ = 0;
  int phase_ = 0;
};

// A rounded rectangle behind its children: filled, then stroked inside its
// edge, 1 wide.
class RoundedBox : public QWidget {
  Q_OBJECT
 public:
  RoundedBox(double radius, PaletteColour fill, PaletteColour stroke, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
  PaletteColour fill_, stroke_;
};

// The problem box of one look: a warning symbol, the title and detail, and
// whatever the caller adds to `column()` below them, on coral at 7 % with a
// 35 % edge.
class ProblemBox final : public RoundedBox {
  Q_OBJECT
 public:
  ProblemBox(const QString& id, QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QVBoxLayout* column() const { return column_; }
  QHBoxLayout* row() const { return row_; }

 private:
  QLabel* title_;
  QLabel* detail_;
  QVBoxLayout* column_;
  QHBoxLayout* row_;
};

// A hairline in the separator colour, horizontal.
QWidget* separatorLine(QWidget* parent);

// Removes and deletes every item of a layout.
void clearLayout(QBoxLayout* layout);

}  // namespace tirlow
