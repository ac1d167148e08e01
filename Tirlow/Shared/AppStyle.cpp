#include "Tirlow/Shared/AppStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

#include "Tirlow/Shared/Palette.h"

namespace tirlow {

AppStyle::AppStyle(QStyle* base) : QProxyStyle(base) {}

void installAppStyle() { QApplication::setStyle(new AppStyle(QStyleFactory::create("Fusion"))); }

QColor checkBoxFrame(const QPalette& palette) {
  // The text colour, part see-through: plain in either appearance, and
  // fainter when disabled because the disabled text is.
  QColor colour = palette.color(QPalette::WindowText);
  colour.setAlphaF(Palette::isDark(palette) ? 0.55f : 0.5f);
  return colour;
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  if ((element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton) || !option) return;
  // Keyboard focus keeps the base style's highlighted outline.
  if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->translate(0.5, 0.5);
  painter->setBrush(Qt::NoBrush);
  painter->setPen(QPen(checkBoxFrame(option->palette), 1));
  const QRectF box(option->rect.adjusted(0, 0, -1, -1));
  if (element == PE_IndicatorRadioButton)
    painter->drawEllipse(box);
  else
    painter->drawRect(box);
  painter->restore();
}

}  // namespace tirlow
