#include "Tirlow/Settings/SettingsLook.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include "Tirlow/Shared/Palette.h"

namespace tirlow::look {

bool isDarkWindow(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor muted(const QPalette& palette) {
  return isDarkWindow(palette) ? QColor(161, 161, 166) : QColor(110, 110, 115);
}

QColor accent(const QPalette& palette) { return Palette::coral().resolve(isDarkWindow(palette)); }

QColor separator(const QPalette& palette) {
  return isDarkWindow(palette) ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30);
}

QColor controlBackground(const QPalette& palette) {
  return isDarkWindow(palette) ? QColor(30, 30, 32) : QColor(255, 255, 255);
}

namespace {

QColor toneColour(Tone tone, const QPalette& palette) {
  switch (tone) {
    case Tone::muted: return muted(palette);
    case Tone::accent: return accent(palette);
    case Tone::primary: break;
  }
  return isDarkWindow(palette) ? QColor(232, 232, 232) : QColor(28, 28, 28);
}

}  // namespace

ToneLabel::ToneLabel(const QString& text, Tone tone, int pixelSize, QWidget* parent, int weight)
    : QLabel(text, parent), tone_(tone) {
  QFont font = this->font();
  font.setPixelSize(pixelSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  setFont(font);
  setTextFormat(Qt::PlainText);
  applyTone();
}

void ToneLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyTone();
}

void ToneLabel::applyTone() {
  if (applying_) return;
  const QColor colour = toneColour(tone_, palette());
  if (palette().color(QPalette::WindowText) == colour && palette().color(QPalette::Text) == colour) return;
  applying_ = true;
  QPalette p = palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::WindowText, colour);
    p.setColor(group, QPalette::Text, colour);
  }
  setPalette(p);
  applying_ = false;
}

Glyph::Glyph(Symbol symbol, Tone tone, QWidget* parent) : QWidget(parent), symbol_(symbol), tone_(tone) {
  setFixedSize(14, 14);
  setAccessibleName({});
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Glyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = toneColour(tone_, palette());
  QPen pen(colour, 1.4);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  const QRectF box(1, 1, 12, 12);
  auto exclamation = [&](QPointF top, double length) {
    painter.drawLine(top, top + QPointF(0, length));
    painter.setBrush(colour);
    painter.drawEllipse(top + QPointF(0, length + 2.2), 0.6, 0.6);
    painter.setBrush(Qt::NoBrush);
  };
  switch (symbol_) {
    case Symbol::warningTriangle: {
      QPainterPath path;
      path.moveTo(box.center().x(), box.top());
      path.lineTo(box.right(), box.bottom());
      path.lineTo(box.left(), box.bottom());
      path.closeSubpath();
      painter.drawPath(path);
      exclamation({box.center().x(), box.top() + 4}, 3.5);
      break;
    }
    case Symbol::wifiSlash: {
      const QPointF centre(box.center().x(), box.bottom() - 1);
      for (double radius : {3.5, 7.0, 10.5}) {
        QRectF arc(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
        painter.drawArc(arc, 45 * 16, 90 * 16);
      }
      painter.drawLine(box.topLeft() + QPointF(1, 0), box.bottomRight() - QPointF(1, 0));
      break;
    }
    case Symbol::driveWarning: {
      painter.drawRoundedRect(QRectF(box.left(), box.top() + 6, box.width(), 6), 1.5, 1.5);
      exclamation({box.center().x(), box.top()}, 2.5);
      break;
    }
  }
}

Card::Card(QWidget* parent) : QFrame(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(1, 1, 1, 1);
  layout_->setSpacing(0);
}

void Card::addRow(QWidget* row) {
  if (rows_ > 0) layout_->addWidget(new Divider(this));
  layout_->addWidget(row);
  ++rows_;
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(separator(palette()), 1));
  painter.setBrush(controlBackground(palette()));
  painter.drawRoundedRect(shape, 10, 10);
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setObjectName("divider");
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(QRect(12, 0, width() - 12, 1), separator(palette()));
}

QuietButton::QuietButton(const QString& text, const QString& objectName, QWidget* parent) : QPushButton(text, parent) {
  setObjectName(objectName);
  QFont font = this->font();
  font.setPixelSize(13);
  font.setWeight(QFont::Medium);
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuietButton::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 10};
}

void QuietButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.8 : 1.0));
  const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(separator(palette()), 1));
  painter.setBrush(controlBackground(palette()));
  painter.drawRoundedRect(shape, 7, 7);
  if (hasFocus()) {
    painter.setPen(QPen(accent(palette()), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 6, 6);
  }
  painter.setPen(toneColour(Tone::primary, palette()));
  painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tirlow::look
