/*
 * Holds the fixed light and dark colour pairs, derives further colours from a QPalette, and builds
 * two complete palettes. The choice between light and dark rests on isDark, which compares window
 * and text lightness instead of asking the system. lightPalette and darkPalette fill in their
 * roles first and pass through tinted last, since tinted reads those roles to pick the accent.
 */
#include "Tirlow/Shared/Palette.h"

namespace tirlow::Palette {

// Built on the first call and kept for the process, so the returned reference stays valid. The
// other pairs work the same way.
const Pair& coral() {
  static const Pair pair{QColor(194, 64, 42), QColor(255, 138, 112)};
  return pair;
}

const Pair& coralBright() {
  static const Pair pair{QColor(232, 85, 58), QColor(255, 138, 112)};
  return pair;
}

const Pair& ink() {
  static const Pair pair{QColor(29, 29, 31), QColor(29, 29, 31)};
  return pair;
}

const Pair& secondaryText() {
  static const Pair pair{QColor(110, 110, 115), QColor(161, 161, 166)};
  return pair;
}

Appearance appearanceOf(const QPalette& palette) { return isDark(palette) ? Appearance::dark : Appearance::light; }

DynamicColor dynamicColor(std::function<QColor(Appearance)> provider) { return provider; }

QColor separator(const QPalette& palette) {
  // The desktop has no separator role: the text colour, faint, reads as a
  // hairline on either appearance.
  QColor colour = palette.color(QPalette::WindowText);
  // Replaces the text colour's alpha rather than scaling it.
  colour.setAlphaF(isDark(palette) ? 0.22f : 0.16f);
  return colour;
}

QColor controlBackground(const QPalette& palette) { return palette.color(QPalette::Base); }

QColor windowBackground(const QPalette& palette) { return palette.color(QPalette::Window); }

QColor label(const QPalette& palette) { return palette.color(QPalette::WindowText); }

QColor selectedTextBackground(const QPalette& palette) {
  // The accent, light enough that the text on it stays readable.
  QColor colour = palette.color(QPalette::Highlight);
  colour.setAlphaF(isDark(palette) ? 0.38f : 0.24f);
  return colour;
}

// lightPalette compares 236 with 28 and is light; darkPalette compares 41 with 232 and is dark.
// Equal lightness counts as light. Both colours come from the palette's current group.
bool isDark(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QPalette tinted(QPalette palette) {
  // Window and WindowText must already be set: a light palette gets (194, 64, 42), a dark one
  // (255, 138, 112).
  const QColor accent = coral().resolve(isDark(palette));
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Highlight, accent);
    palette.setColor(group, QPalette::Link, accent);
  }
  // Without a group argument setColor covers all groups. Near-black text goes on the paler accent
  // of dark palettes, white on the deeper one of light palettes.
  palette.setColor(QPalette::HighlightedText, isDark(palette) ? QColor(20, 20, 20) : QColor(255, 255, 255));
  return palette;
}

QPalette lightPalette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(236, 236, 236));
  p.setColor(QPalette::WindowText, QColor(28, 28, 28));
  p.setColor(QPalette::Base, QColor(255, 255, 255));
  p.setColor(QPalette::AlternateBase, QColor(245, 245, 245));
  p.setColor(QPalette::Text, QColor(28, 28, 28));
  p.setColor(QPalette::Button, QColor(246, 246, 246));
  p.setColor(QPalette::ButtonText, QColor(28, 28, 28));
  p.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
  p.setColor(QPalette::ToolTipText, QColor(28, 28, 28));
  p.setColor(QPalette::PlaceholderText, QColor(128, 128, 128));
  // Must follow the calls without a group: those write every group and would overwrite these
  // Disabled greys if they came later.
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(150, 150, 150));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(150, 150, 150));
  return tinted(p);
}

QPalette darkPalette() {
  // The bevel roles (light, midlight, mid, dark, shadow) from the dark button
  // and window, not the light defaults: frames of check boxes and other
  // controls stay visible, and disabled text gets no bright etch.
  QPalette p(QColor(58, 58, 60), QColor(40, 40, 42));
  // Equal to the window colour, so an etch drawn in the Light role blends into it.
  p.setColor(QPalette::Disabled, QPalette::Light, QColor(40, 40, 42));
  p.setColor(QPalette::Window, QColor(40, 40, 42));
  p.setColor(QPalette::WindowText, QColor(232, 232, 232));
  p.setColor(QPalette::Base, QColor(30, 30, 32));
  p.setColor(QPalette::AlternateBase, QColor(48, 48, 50));
  p.setColor(QPalette::Text, QColor(232, 232, 232));
  p.setColor(QPalette::Button, QColor(58, 58, 60));
  p.setColor(QPalette::ButtonText, QColor(232, 232, 232));
  p.setColor(QPalette::ToolTipBase, QColor(58, 58, 60));
  p.setColor(QPalette::ToolTipText, QColor(232, 232, 232));
  p.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
  return tinted(p);
}

}  // namespace tirlow::Palette
