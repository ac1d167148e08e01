// The small symbols the windows draw (a lock, play, pause, stop, the
// notices' marks, the settings tabs' pictures), our own SVG artwork in one
// colour, rendered once per size and colour.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace tirlow {

enum class Glyph {
  lock,
  play,
  pause,
  stop,
  exclamationCircle,
  xmarkOctagon,
  warningTriangle,
  wifiSlash,
  driveWarning,
  gear,
  globe,
  circleArrows,
};

// The glyph as SVG text in `colour`.
QByteArray glyphSvg(Glyph glyph, const QColor& colour);
// The glyph `size` points high (and wide), for a device pixel ratio.
QPixmap glyphPixmap(Glyph glyph, double size, const QColor& colour, qreal devicePixelRatio);
// Draws the glyph centred in `box`, `size` points high.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, double size, const QColor& colour);

// A glyph as a small view, in the text colour, the secondary grey or the
// accent of its own palette when it paints; hidden from accessibility.
class GlyphView final : public QWidget {
 public:
  enum class Tone { label, secondary, accent };
  GlyphView(Glyph glyph, Tone tone, double size = 14, QWidget* parent = nullptr);
  Glyph glyph() const { return glyph_; }
  Tone tone() const { return tone_; }
  QColor colour() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  Tone tone_;
  double size_;
};

}  // namespace tirlow
