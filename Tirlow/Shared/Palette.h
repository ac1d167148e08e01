// The application's colours. `coral` is the accent every window is tinted
// with: one value for light appearances and one for dark.
#pragma once

#include <functional>

#include <QColor>
#include <QPalette>

namespace tirlow::Palette {

struct Pair {
  QColor light;
  QColor dark;
  QColor resolve(bool isDark) const { return isDark ? dark : light; }
};

// The accent: window tint and the filled button.
const Pair& coral();
// A brighter accent for fills and highlights.
const Pair& coralBright();
// Near-black text on accent surfaces in the dark appearance.
const Pair& ink();
// The quiet grey of secondary text.
const Pair& secondaryText();

enum class Appearance { light, dark };
Appearance appearanceOf(const QPalette& palette);

// A colour that resolves against the appearance of whoever draws it. The
// function is asked each time the colour is resolved.
using DynamicColor = std::function<QColor(Appearance)>;
DynamicColor dynamicColor(std::function<QColor(Appearance)> provider);
inline QColor resolve(const Pair& pair, const QPalette& palette) {
  return pair.resolve(appearanceOf(palette) == Appearance::dark);
}

// The colours the desktop's palette supplies: thin borders, the fill of
// controls and fields, window backgrounds.
QColor separator(const QPalette& palette);
QColor controlBackground(const QPalette& palette);
QColor windowBackground(const QPalette& palette);
// The primary text colour.
QColor label(const QPalette& palette);
// The background of selected text.
QColor selectedTextBackground(const QPalette& palette);

// Whether a palette reads as dark (its window colour is darker than its text).
bool isDark(const QPalette& palette);

// The accent resolved against `palette`'s appearance, put into Highlight and
// Link (all colour groups).
QPalette tinted(QPalette palette);

// The fixed palettes of the named appearances (Fusion style), already tinted.
QPalette lightPalette();
QPalette darkPalette();

}  // namespace tirlow::Palette
