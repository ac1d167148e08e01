/*
 * Draws text that is cut with an ellipsis when too wide, plus a one-pixel divider. Changes to text
 * or font ask for a new layout, while colour changes only repaint. For screen readers, a factory
 * installed by the first PanelText supplies an interface that reads name, value and visibility
 * from the widget at each query; the setters for text and value announce changes while
 * accessibility is active.
 */
#include "Tirlow/Shared/PanelText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPainter>

#include "Tirlow/Shared/Palette.h"

namespace tirlow {
namespace {

class TextAccessible final : public QAccessibleWidget {
 public:
  explicit TextAccessible(PanelText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}
  // The cast holds because the constructor takes only a PanelText.
  PanelText* label() const { return static_cast<PanelText*>(widget()); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return label()->accessibleName().isEmpty() ? label()->text() : label()->accessibleName();
    if (t == QAccessible::Value) return label()->accessibleValue();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (label()->isHiddenFromScreenReaders()) s.invisible = true;
    return s;
  }
};

QAccessibleInterface* textFactory(const QString& className, QObject* object) {
  // Qt asks with class names along the object's meta-object chain; null lets it go on looking.
  if (className == QLatin1String("tirlow::PanelText") && object && object->isWidgetType())
    return new TextAccessible(static_cast<PanelText*>(object));
  return nullptr;
}

void installAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(textFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

PanelText::PanelText(const QString& text, QFont font, Colour colour, QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour) {
  installAccessibility();
  setFont(font);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PanelText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  updateGeometry();
  update();
  // An explicit accessible name takes the place of the text in TextAccessible, so the name has not
  // changed in that case.
  if (QAccessible::isActive() && accessibleName().isEmpty()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

void PanelText::setColour(Colour colour, double alpha) {
  if (colour == colour_ && alpha == alpha_) return;
  colour_ = colour;
  alpha_ = alpha;
  update();
}

void PanelText::setAccessibleValue(const QString& value) {
  if (value == value_) return;
  value_ = value;
  // value_ is stored either way, so a reader that starts later still gets it.
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
  }
}

QColor PanelText::textColour() const {
  QColor colour;
  switch (colour_) {
    case Colour::primary: colour = Palette::label(palette()); break;
    case Colour::secondary: colour = Palette::resolve(Palette::secondaryText(), palette()); break;
    case Colour::coral: colour = Palette::resolve(Palette::coral(), palette()); break;
  }
  // Multiplied into the colour's own alpha: 1.0 with an alpha_ of 0.5 gives 0.5.
  colour.setAlphaF(float(colour.alphaF() * alpha_));
  return colour;
}

// Half a pixel of slack: an advance of 100.4 fits a width of 100, 100.6 does not.
bool PanelText::fits() const { return QFontMetricsF(font()).horizontalAdvance(text_) <= width() + 0.5; }

QSize PanelText::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Rounded up, since 40.2 rounded to 40 would leave too little width and cut the text.
  return QSizeF(std::ceil(metrics.horizontalAdvance(text_)), std::ceil(metrics.height())).toSize();
}

// Zero width lets a layout squeeze the label; paintEvent then elides.
QSize PanelText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PanelText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) updateGeometry();
  QWidget::changeEvent(event);
}

void PanelText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(textColour());
  const QString shown = QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, width());
  painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

Divider::Divider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(1);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The separator is translucent, so the line takes on the background behind it.
  painter.fillRect(rect(), Palette::separator(palette()));
}

}  // namespace tirlow

#include "moc_PanelText.cpp"
