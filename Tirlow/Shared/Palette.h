// The application's colours. `coral` is the accent every window is tinted
// with: one value for light appearances and one for dark.
#pragma once

#include <QColor>
#include <QPalette>

namespace tirlow::Palette {

struct Pair {
  QColor light;
  QColor dark;
  QColor resolve(bool isDark) const { return isDark ? dark : light; }
};

const Pair& coral();

// Whether a palette reads as dark (its window colour is darker than its text).
bool isDark(const QPalette& palette);

// The accent resolved against `palette`'s appearance, put into Highlight and
// Link (all colour groups).
QPalette tinted(QPalette palette);

// The fixed palettes of the named appearances (Fusion style), already tinted.
QPalette lightPalette();
QPalette darkPalette();

}  // namespace tirlow::Palette
