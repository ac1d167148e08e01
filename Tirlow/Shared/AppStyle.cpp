#include "Tirlow/Shared/AppStyle.h"

#include <QApplication>
#include <cmath>
#include <optional>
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
  // A disabled box is filled grey: its frame, in the fainter disabled text,
  // is drawn nearly whole to stay apart from that fill.
  if (palette.currentColorGroup() == QPalette::Disabled)
    colour.setAlphaF(0.9f);
  else
    colour.setAlphaF(Palette::isDark(palette) ? 0.55f : 0.5f);
  return colour;
}

namespace {

QColor mixed(const QColor& from, const QColor& to, double share) {
  auto channel = [&](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * share)); };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

}  // namespace

QPalette disabledLook(QPalette palette) {
  const auto group = palette.currentColorGroup();
  const QColor window = palette.color(group, QPalette::Window);
  const QColor active = palette.color(QPalette::Active, QPalette::WindowText);
  QColor text = palette.color(group, QPalette::WindowText);
  // A desktop palette may give its disabled group the active colours: the
  // text then goes half way to the window, as far as ours do.
  if (std::abs(text.lightness() - window.lightness()) > 0.6 * std::abs(active.lightness() - window.lightness()))
    text = mixed(active, window, 0.5);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(group, role, text);
  // The box is filled grey, as a disabled field is, where an enabled one
  // shows the field: in a dark palette a fainter frame alone reads as enabled.
  palette.setColor(group, QPalette::Base, mixed(window, text, 0.12));
  return palette;
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
  if ((element == CE_CheckBoxLabel || element == CE_RadioButtonLabel) && option && !(option->state & State_Enabled)) {
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      QStyleOptionButton dimmed(*button);
      dimmed.palette = disabledLook(button->palette);
      QProxyStyle::drawControl(element, &dimmed, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
  if (!indicator || !option) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  std::optional<QStyleOptionButton> dimmed;
  if (!(option->state & State_Enabled)) {
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      dimmed.emplace(*button);
      dimmed->palette = disabledLook(button->palette);
      option = &*dimmed;
    }
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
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
