/*
 * Draws the small widgets of the flow windows and keeps their colours in step with the light or
 * dark palette. A colour travels as a PaletteColour function that is called with the widget's
 * palette while painting, so these widgets have no stored colour to refresh. Labels paint
 * themselves, so for them a ColourKeeper writes the colour into their palette and does so again
 * after each palette change. ProblemBox puts the other pieces together: a RoundedBox holding a
 * SymbolView and two labels made by textLabel.
 */
#include "Tirlow/NewProject/FlowWidgets.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {

// The returned function holds no colour itself; it looks the shade up at each call, so the same
// object serves light and dark palettes.
PaletteColour coralDeepColour() {
  return [](const QPalette& palette) { return Palette::resolve(Palette::coral(), palette); };
}
// Resolves coralBright; Palette's plain coral is what coralDeepColour gives.
PaletteColour coralColour() {
  return [](const QPalette& palette) { return Palette::resolve(Palette::coralBright(), palette); };
}
PaletteColour secondaryColour() {
  return [](const QPalette& palette) { return Palette::resolve(Palette::secondaryText(), palette); };
}

// ---- symbols ----

SymbolView::SymbolView(Symbol symbol, double size, PaletteColour colour, QWidget* parent, double opacity)
    : QWidget(parent), symbol_(symbol), size_(size), colour_(std::move(colour)), opacity_(opacity) {
  // Reads sizeHint, which needs size_, already set by the initialiser list.
  setFixedSize(sizeHint());
  // Clicks and hovering go to the widget underneath, so a symbol never blocks what it decorates.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Symbols are decoration: the screen reader skips them.
  setAccessibleName(QString());
}

QSize SymbolView::sizeHint() const {
  // A fifth more than the symbol's size, rounded up, leaves room around the strokes: 34 gives
  // 40.8, so 41.
  const int side = static_cast<int>(std::ceil(size_ * 1.2));
  return {side, side};
}

// Lays each shape out in fractions of the shorter side `s` around the centre `c`, so a symbol
// scales with its box. The filled warning and the filled circle erase their mark with
// CompositionMode_Clear, which also wipes whatever lay beneath on the same device. A caller has to
// paint them into a transparent image first, as paintEvent does.
void SymbolView::paint(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = std::min(box.width(), box.height());
  const QPointF c = box.center();
  // The stroke is 9 % of the side but never thinner than 1: a side of 10 would give 0.9 and gets
  // 1, a side of 34 gets 3.06.
  const double line = std::max(1.0, s * 0.09);
  QPen pen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  auto triangle = [&] {
    QPainterPath path;
    path.moveTo(c.x(), c.y() - s * 0.42);
    path.lineTo(c.x() + s * 0.46, c.y() + s * 0.38);
    path.lineTo(c.x() - s * 0.46, c.y() + s * 0.38);
    path.closeSubpath();
    return path;
  };
  switch (symbol) {
    case Symbol::waveform: {
      // Nine bars, tallest in the middle.
      const double heights[] = {0.25, 0.45, 0.7, 0.5, 0.9, 0.55, 0.75, 0.4, 0.22};
      // Bars are thinner than their spacing, which leaves the gaps: at a side of 34 they are 1.87
      // wide and 3.57 apart.
      pen.setWidthF(s * 0.055);
      painter.setPen(pen);
      for (int i = 0; i < 9; ++i) {
        // i - 4 puts the fifth bar on the centre. `h` is half a bar's height, as the line runs the
        // same way up and down.
        const double x = c.x() + (i - 4) * s * 0.105;
        const double h = heights[i] * s * 0.5;
        painter.drawLine(QPointF(x, c.y() - h), QPointF(x, c.y() + h));
      }
      break;
    }
    case Symbol::warningFilled:
    case Symbol::warning: {
      auto path = triangle();
      if (symbol == Symbol::warningFilled) {
        painter.setPen(QPen(colour, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(colour);
        painter.drawPath(path);
        // The mark punched out of the fill.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
      } else {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
      }
      // In the filled case Clear mode is still on, so this pen erases and its colour has no
      // effect; in the outlined case it draws the mark in the colour.
      QPen mark(colour, line * 1.1, Qt::SolidLine, Qt::RoundCap);
      painter.setPen(mark);
      painter.drawLine(QPointF(c.x(), c.y() - s * 0.14), QPointF(c.x(), c.y() + s * 0.12));
      // A point drawn with a round cap is a dot as wide as the pen.
      painter.drawPoint(QPointF(c.x(), c.y() + s * 0.25));
      break;
    }
    case Symbol::circle:
      painter.setPen(pen);
      painter.drawEllipse(c, s * 0.42, s * 0.42);
      break;
    case Symbol::checkmarkCircleFilled: {
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawEllipse(c, s * 0.47, s * 0.47);
      painter.setCompositionMode(QPainter::CompositionMode_Clear);
      painter.setPen(QPen(colour, line * 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      QPainterPath tick;
      tick.moveTo(c.x() - s * 0.2, c.y());
      tick.lineTo(c.x() - s * 0.05, c.y() + s * 0.15);
      tick.lineTo(c.x() + s * 0.22, c.y() - s * 0.15);
      // Without this the tick would be filled as well: drawPath closes an open path for filling,
      // and a whole triangle would be cleared.
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(tick);
      break;
    }
    case Symbol::checkmark: {
      painter.setPen(pen);
      QPainterPath tick;
      tick.moveTo(c.x() - s * 0.35, c.y());
      tick.lineTo(c.x() - s * 0.1, c.y() + s * 0.27);
      tick.lineTo(c.x() + s * 0.37, c.y() - s * 0.3);
      painter.drawPath(tick);
      break;
    }
    case Symbol::wifiSlash: {
      painter.setPen(pen);
      const QPointF base(c.x(), c.y() + s * 0.3);
      for (double r : {0.22, 0.42, 0.62}) {
        QRectF arc(base.x() - r * s, base.y() - r * s, 2 * r * s, 2 * r * s);
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock, so this
        // arc runs from 45° to 135°, the upper quarter of the circle around `base`.
        painter.drawArc(arc, 45 * 16, 90 * 16);
      }
      painter.setBrush(colour);
      painter.drawEllipse(base, line * 0.8, line * 0.8);
      painter.drawLine(QPointF(c.x() - s * 0.4, c.y() - s * 0.4), QPointF(c.x() + s * 0.4, c.y() + s * 0.4));
      break;
    }
    case Symbol::lockFilled: {
      painter.setPen(pen);
      painter.setBrush(Qt::NoBrush);
      QRectF shackle(c.x() - s * 0.2, c.y() - s * 0.42, s * 0.4, s * 0.5);
      painter.drawArc(shackle, 0, 180 * 16);
      // The half circle ends at the middle of its rectangle, 0.17 s above the centre. These lines
      // carry the shackle on to the centre, where the body, drawn last, covers their ends.
      painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), c.y()));
      painter.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), c.y()));
      painter.setPen(Qt::NoPen);
      painter.setBrush(colour);
      painter.drawRoundedRect(QRectF(c.x() - s * 0.32, c.y() - s * 0.05, s * 0.64, s * 0.48), s * 0.08, s * 0.08);
      break;
    }
  }
  // Also takes back Clear mode, which would otherwise erase with whatever the caller paints next.
  painter.restore();
}

void SymbolView::paintEvent(QPaintEvent*) {
  // Drawn into an image first, so the punched-out marks clear only the symbol.
  const qreal ratio = devicePixelRatioF();
  // Sized in device pixels; with the ratio set on the image, painting still uses widget
  // coordinates. A widget of 18 at ratio 2 gets an image of 36.
  QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  // A new QImage has undefined pixels, so it must be filled before anything is drawn.
  image.fill(Qt::transparent);
  {
    // The block ends this painter before the image is drawn below.
    QPainter p(&image);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double side = std::min<double>(size_, std::min(box.width(), box.height()));
    paint(p, symbol_, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
          colour_ ? colour_(palette()) : palette().color(QPalette::WindowText));
  }
  QPainter painter(this);
  // Opacity applies to the finished image, so overlapping strokes don't show through one another.
  painter.setOpacity(opacity_);
  painter.drawImage(QPointF(0, 0), image);
}

// ---- texts ----

namespace {

// An event filter that holds one widget's text colour. It is a child of that widget, so it lives
// as long, and its object name is how keepColour finds it again.
class ColourKeeper final : public QObject {
 public:
  ColourKeeper(QWidget* widget, PaletteColour colour) : QObject(widget), colour_(std::move(colour)) {
    setObjectName("colour-keeper");
    widget->installEventFilter(this);
    apply(widget);
  }
  void setColour(QWidget* widget, PaletteColour colour) {
    colour_ = std::move(colour);
    apply(widget);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // setPalette in `apply` raises a PaletteChange itself; without the flag the filter would
    // answer its own change and recurse.
    if (event->type() == QEvent::PaletteChange && !applying_) apply(static_cast<QWidget*>(watched));
    // The event is only observed, so the widget still handles it.
    return false;
  }

 private:
  void apply(QWidget* widget) {
    applying_ = true;
    QPalette p = widget->palette();
    const QColor colour = colour_(p);
    // All three groups are set, so the text keeps this colour in inactive windows and when
    // disabled too.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(group, QPalette::WindowText, colour);
      p.setColor(group, QPalette::Text, colour);
      p.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(p);
    applying_ = false;
  }
  PaletteColour colour_;
  bool applying_ = false;
};

}  // namespace

// Gives a widget at most one keeper: a second call changes the colour of the first, as two filters
// would overwrite each other. `colour` must not be empty, since it is called at once; textLabel
// checks that beforehand.
void keepColour(QWidget* widget, PaletteColour colour) {
  if (auto* keeper = dynamic_cast<ColourKeeper*>(
          widget->findChild<QObject*>("colour-keeper", Qt::FindDirectChildrenOnly))) {
    keeper->setColour(widget, std::move(colour));
    return;
  }
  new ColourKeeper(widget, std::move(colour));
}

QLabel* textLabel(const QString& text, double size, QFont::Weight weight, QWidget* parent, PaletteColour colour,
                  bool wraps) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setFont(uiFont(size, weight));
  label->setWordWrap(wraps);
  if (colour) keepColour(label, std::move(colour));
  return label;
}

// ---- progress and spinner ----

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent) {
  setFixedHeight(6);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ProgressLine::setValue(double value) {
  // NaN needs its own test: clamp would return it, and as it equals nothing, it would pass the
  // comparison below each time.
  value = std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0);
  if (value == value_) return;
  value_ = value;
  update();
}

void ProgressLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(0, 0.5, 0, -0.5);
  const double radius = track.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::separator(palette()));
  painter.drawRoundedRect(track, radius, radius);
  if (value_ > 0) {
    painter.setBrush(Palette::resolve(Palette::coralBright(), palette()));
    QRectF done = track;
    // At least as wide as high, so the round ends keep their shape: 1 % of a 120 wide track is
    // 1.2, but the bar is drawn 5 wide.
    done.setWidth(std::max(track.height(), track.width() * value_));
    painter.drawRoundedRect(done, radius, radius);
  }
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

void Spinner::showEvent(QShowEvent*) {
  // The timer runs only while the spinner is shown, and 0 means there is none. Eight steps of 80
  // ms make a turn of 0.64 s.
  if (!timer_) timer_ = startTimer(80);
}
void Spinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}
void Spinner::timerEvent(QTimerEvent*) {
  phase_ = (phase_ + 1) % 8;
  update();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(rect()).center();
  const QColor base = Palette::label(palette());
  for (int i = 0; i < 8; ++i) {
    QColor colour = base;
    // The spoke just behind phase_ is the brightest and the one at phase_ the faintest: at phase
    // 3, spoke 2 gives 7 and alpha 1, spoke 3 gives 0 and alpha 0.15. Adding 8 keeps the remainder
    // from going negative.
    colour.setAlphaF(0.15 + 0.85 * ((i + 8 - phase_) % 8) / 7.0);
    painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
    const double angle = i * M_PI / 4;
    painter.drawLine(c + QPointF(std::cos(angle), std::sin(angle)) * 3.5, c + QPointF(std::cos(angle), std::sin(angle)) * 6.5);
  }
}

// ---- boxes ----

RoundedBox::RoundedBox(double radius, PaletteColour fill, PaletteColour stroke, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(std::move(fill)), stroke_(std::move(stroke)) {}

// Calls both colour functions without a test, so neither may be empty.
void RoundedBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a unit of inset on each side keeps the 1 wide edge inside the widget, where it isn't
  // clipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_(palette()));
  painter.drawRoundedRect(box, radius_, radius_);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(stroke_(palette()), 1));
  painter.drawRoundedRect(box, radius_, radius_);
}

ProblemBox::ProblemBox(const QString& id, QWidget* parent)
    : RoundedBox(
          10,
          [](const QPalette& p) {
            QColor c = Palette::resolve(Palette::coral(), p);
            c.setAlphaF(0.07);
            return c;
          },
          [](const QPalette& p) {
            QColor c = Palette::resolve(Palette::coral(), p);
            c.setAlphaF(0.35);
            return c;
          },
          parent) {
  setObjectName(id);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(14, 14, 14, 14);
  row_->setSpacing(12);
  row_->addWidget(new SymbolView(Symbol::warningFilled, 15, coralDeepColour(), this), 0, Qt::AlignTop);
  column_ = new QVBoxLayout;
  column_->setSpacing(4);
  title_ = textLabel({}, 13, QFont::DemiBold, this, {}, true);
  detail_ = textLabel({}, 12, QFont::Normal, this, secondaryColour(), true);
  column_->addWidget(title_);
  column_->addWidget(detail_);
  // The stretch gives the texts the spare width, so what a caller adds to row() afterwards, such
  // as a button, sits at the right end.
  row_->addLayout(column_, 1);
}

QWidget* separatorLine(QWidget* parent) {
  // At a height of 1 the inset leaves the box no height, so the stroke is what makes the line.
  auto* line = new RoundedBox(0, [](const QPalette& p) { return Palette::separator(p); },
                              [](const QPalette& p) { return Palette::separator(p); }, parent);
  line->setFixedHeight(1);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return line;
}

void clearLayout(QBoxLayout* layout) {
  while (auto* item = layout->takeAt(0)) {
    // The widget goes at once, not through deleteLater, so this mustn't be called from a signal of
    // a widget in the layout.
    if (auto* widget = item->widget()) delete widget;
    if (auto* child = item->layout()) {
      if (auto* box = qobject_cast<QBoxLayout*>(child)) clearLayout(box);
      delete child;
    }
    delete item;
  }
}

}  // namespace tirlow

#include "moc_FlowWidgets.cpp"
