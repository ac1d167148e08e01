/*
 * Builds the labels, buttons and cards that the settings pages are made of. Card and Divider look
 * up their palette colours inside paintEvent and store none, so a repaint is enough to follow a
 * changed appearance.
 */
#include "Tirlow/Settings/SettingsLook.h"

#include <QPainter>

#include "Tirlow/Shared/Palette.h"

namespace tirlow::look {

QLabel* toneLabel(const QString& text, Tone tone, int size, QWidget* parent, int weight) {
  auto* label = new QLabel(text, parent);
  label->setFont(uiFont(size, static_cast<QFont::Weight>(weight)));
  label->setTextFormat(Qt::PlainText);
  // A primary label is left with the colour QLabel gives it.
  if (tone == Tone::muted) keepSecondaryText(label);
  if (tone == Tone::accent) keepAccentText(label);
  return label;
}

QuietButton* quietButton(const QString& text, const QString& objectName, QWidget* parent) {
  auto* button = new QuietButton(text, parent);
  button->setObjectName(objectName);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

Card::Card(QWidget* parent) : QFrame(parent), layout_(new QVBoxLayout(this)) {
  // One pixel on each side keeps the rows off the edge that paintEvent draws.
  layout_->setContentsMargins(1, 1, 1, 1);
  layout_->setSpacing(0);
}

void Card::addRow(QWidget* row) {
  // The divider goes before every row but the first, so three rows get two dividers and none
  // trails at the end.
  if (rows_ > 0) layout_->addWidget(new Divider(this));
  layout_->addWidget(row);
  ++rows_;
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen of width 1 is centred on its path; moving the path in by half a pixel fills whole pixels
  // instead of blurring over two.
  QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Palette::separator(palette()), 1));
  painter.setBrush(Palette::controlBackground(palette()));
  painter.drawRoundedRect(shape, 10, 10);
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setObjectName("divider");
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(12, 0, width() - 12, 1), Palette::separator(palette()));
}

}  // namespace tirlow::look

#include "moc_SettingsLook.cpp"
