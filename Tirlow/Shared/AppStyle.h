// The style every window is drawn with: the base style (Fusion where the
// appearance is fixed) with the check box and radio button frames drawn from
// the text colour, and disabled ones greyed in every palette.
// Fusion darkens the window colour for that frame, which vanishes against the
// dark palette's fields.
#pragma once

#include <QProxyStyle>

namespace tirlow {

class AppStyle final : public QProxyStyle {
 public:
  // Takes `base`; without one, the application's default style.
  explicit AppStyle(QStyle* base = nullptr);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
};

// `palette` (in its current colour group) as a disabled check box or radio
// button is drawn: text well fainter than enabled text, whatever the
// palette's own disabled colours, and a grey box.
QPalette disabledLook(QPalette palette);

// The outline of a check box drawn in `palette` (its current colour group).
QColor checkBoxFrame(const QPalette& palette);

// Makes the app style over Fusion the style of every widget. The application
// owns it (and deletes the one it replaces); it is never set on single
// widgets, which do not own a style set on them.
void installAppStyle();

}  // namespace tirlow
