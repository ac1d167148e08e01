// What the Settings, About and Updates windows draw beyond the shared
// controls: labels in a size and tone, and cards with inset dividers. Their
// colours come from the palette and are resolved as they paint, so light
// and dark appearances both hold.
#pragma once

#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "Tirlow/Shared/SharedControls.h"

namespace tirlow::look {

enum class Tone { primary, muted, accent };

// A plain-text label in the interface font at `size` points, in the text
// colour, the secondary grey or the accent of its appearance.
QLabel* toneLabel(const QString& text, Tone tone, int size, QWidget* parent = nullptr, int weight = QFont::Normal);

// The shared quiet button with an object name.
QuietButton* quietButton(const QString& text, const QString& objectName, QWidget* parent = nullptr);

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

}  // namespace tirlow::look
