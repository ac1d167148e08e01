// The small symbols the windows draw (a lock, play, pause, stop), our own
// SVG artwork in one colour, rendered once per size and colour.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tirlow {

enum class Glyph { lock, play, pause, stop };

// The glyph as SVG text in `colour`.
QByteArray glyphSvg(Glyph glyph, const QColor& colour);
// The glyph `size` points high (and wide), for a device pixel ratio.
QPixmap glyphPixmap(Glyph glyph, double size, const QColor& colour, qreal devicePixelRatio);
// Draws the glyph centred in `box`, `size` points high.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, double size, const QColor& colour);

}  // namespace tirlow
