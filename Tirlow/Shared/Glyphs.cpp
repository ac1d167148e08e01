/*
 * Turns a glyph and a colour into pixels in three stages: shape markup with placeholders, a
 * complete SVG document, then a pixmap rendered at device resolution and cached. paintGlyph takes
 * the ratio from the painter's device, fetches the pixmap and centres it in a box; GlyphView
 * paints the same way, with a colour taken from its palette at that moment. The cache is shared by
 * all callers, so its key must cover whatever changes the pixels.
 */
#include "Tirlow/Shared/Glyphs.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

#include "Tirlow/Shared/Palette.h"

namespace tirlow {

namespace {

// Each on a 16 by 16 canvas, filled with the glyph's colour; "@" stands for
// it where a line is stroked.
const char* shapeOf(Glyph glyph) {
  switch (glyph) {
    case Glyph::lock:
      return R"(<path d="M4.5 7V5.2a3.5 3.5 0 0 1 7 0V7h-1.6V5.2a1.9 1.9 0 0 0-3.8 0V7z"/>)"
             R"(<rect x="2.8" y="7" width="10.4" height="7.6" rx="1.6"/>)";
    case Glyph::play: return R"(<path d="M4.2 2.4v11.2a.8.8 0 0 0 1.2.7l9-5.6a.8.8 0 0 0 0-1.4l-9-5.6a.8.8 0 0 0-1.2.7z"/>)";
    case Glyph::pause:
      return R"(<rect x="3.2" y="2.2" width="3.6" height="11.6" rx="1"/><rect x="9.2" y="2.2" width="3.6" height="11.6" rx="1"/>)";
    case Glyph::stop: return R"(<rect x="2.6" y="2.6" width="10.8" height="10.8" rx="1.8"/>)";
    case Glyph::exclamationCircle:
      return R"(<circle cx="8" cy="8" r="6.6" fill="none" stroke="@" stroke-width="1.4"/>)"
             R"(<rect x="7.25" y="4.1" width="1.5" height="5.1" rx=".75"/><circle cx="8" cy="11.5" r=".95"/>)";
    case Glyph::xmarkOctagon:
      return R"(<path d="M5.3 1.5h5.4l3.8 3.8v5.4l-3.8 3.8H5.3l-3.8-3.8V5.3z" fill="none" stroke="@")"
             R"( stroke-width="1.4" stroke-linejoin="round"/>)"
             R"(<path d="M5.7 5.7l4.6 4.6M10.3 5.7l-4.6 4.6" stroke="@" stroke-width="1.5" stroke-linecap="round"/>)";
    case Glyph::warningTriangle:
      return R"(<path d="M8 1.9l6.6 11.7H1.4z" fill="none" stroke="@" stroke-width="1.4" stroke-linejoin="round"/>)"
             R"(<rect x="7.3" y="5.7" width="1.4" height="4.3" rx=".7"/><circle cx="8" cy="11.8" r=".85"/>)";
    case Glyph::wifiSlash:
      // The arcs need a fill of none: otherwise they would inherit the group's fill and show as
      // solid segments.
      return R"(<path d="M1.8 6.3a9 9 0 0 1 12.4 0M4.1 8.8a5.6 5.6 0 0 1 7.8 0M6.4 11.2a2.4 2.4 0 0 1 3.2 0")"
             R"( fill="none" stroke="@" stroke-width="1.4" stroke-linecap="round"/><circle cx="8" cy="13.3" r="1"/>)"
             R"(<path d="M2.6 2.2l10.8 11.6" stroke="@" stroke-width="1.4" stroke-linecap="round"/>)";
    case Glyph::driveWarning:
      return R"(<rect x="1.5" y="8.6" width="13" height="5.6" rx="1.6" fill="none" stroke="@" stroke-width="1.4"/>)"
             R"(<circle cx="11.7" cy="11.4" r=".85"/><rect x="7.3" y="1.4" width="1.4" height="4.2" rx=".7"/>)"
             R"(<circle cx="8" cy="7" r=".85"/>)";
    case Glyph::gear:
      // Four pairs of opposite teeth, turned by 0, 45, 90 and 135 degrees about the centre (8, 8),
      // make eight. The rotated pieces use the svg delimiter because their text holds a
      // parenthesis followed by a quote, which would end a plain raw string.
      return R"(<circle cx="8" cy="8" r="4.3" fill="none" stroke="@" stroke-width="2.1"/>)"
             R"(<g><rect x="6.9" y=".9" width="2.2" height="3" rx=".6"/>)"
             R"(<rect x="6.9" y="12.1" width="2.2" height="3" rx=".6"/></g>)"
             R"svg(<g transform="rotate(45 8 8)"><rect x="6.9" y=".9" width="2.2" height="3" rx=".6"/>)svg"
             R"(<rect x="6.9" y="12.1" width="2.2" height="3" rx=".6"/></g>)"
             R"svg(<g transform="rotate(90 8 8)"><rect x="6.9" y=".9" width="2.2" height="3" rx=".6"/>)svg"
             R"(<rect x="6.9" y="12.1" width="2.2" height="3" rx=".6"/></g>)"
             R"svg(<g transform="rotate(135 8 8)"><rect x="6.9" y=".9" width="2.2" height="3" rx=".6"/>)svg"
             R"(<rect x="6.9" y="12.1" width="2.2" height="3" rx=".6"/></g>)";
    case Glyph::globe:
      return R"(<circle cx="8" cy="8" r="6.5" fill="none" stroke="@" stroke-width="1.3"/>)"
             R"(<ellipse cx="8" cy="8" rx="2.9" ry="6.5" fill="none" stroke="@" stroke-width="1.2"/>)"
             R"(<path d="M1.6 8h12.8M2.7 4.7h10.6M2.7 11.3h10.6" stroke="@" stroke-width="1.1"/>)";
    case Glyph::circleArrows:
      return R"(<path d="M13.1 6.6A5.3 5.3 0 0 0 3.6 4.9M2.9 9.4a5.3 5.3 0 0 0 9.5 1.7" fill="none" stroke="@")"
             R"( stroke-width="1.4" stroke-linecap="round"/>)"
             R"(<path d="M1.9 2.4l.9 4.1 3.9-1.6z"/><path d="M14.1 13.6l-.9-4.1-3.9 1.6z"/>)";
  }
  // Reached only by a value outside the cases; glyphSvg then yields an empty group and the pixmap
  // stays transparent.
  return "";
}

}  // namespace

QByteArray glyphSvg(Glyph glyph, const QColor& colour) {
  QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><g fill=")";
  svg += colour.name(QColor::HexRgb).toLatin1();
  svg += R"(" fill-opacity=")";
  // The HexRgb name carries no alpha, so it goes into the opacity attributes: alpha 128 of 255 is
  // written as 0.502.
  svg += QByteArray::number(colour.alphaF(), 'f', 3);
  svg += R"(" stroke-opacity=")";
  svg += QByteArray::number(colour.alphaF(), 'f', 3);
  svg += R"(">)";
  // The placeholder takes the same hex name as the group's fill, because the group sets no stroke
  // colour to inherit.
  svg += QByteArray(shapeOf(glyph)).replace("@", colour.name(QColor::HexRgb).toLatin1());
  svg += "</g></svg>";
  return svg;
}

QPixmap glyphPixmap(Glyph glyph, double size, const QColor& colour, qreal devicePixelRatio) {
  // Painting runs on the GUI thread only; the cache is that thread's.
  static QHash<QString, QPixmap> cache;
  // Opaque black play at size 14 and ratio 2 gives 1/14/4278190080/2. rgba() includes alpha, so a
  // translucent colour gets its own entry.
  const QString key = QString::number(int(glyph)) + '/' + QString::number(size) + '/' +
                      QString::number(colour.rgba()) + '/' + QString::number(devicePixelRatio);
  if (auto found = cache.find(key); found != cache.end()) return *found;
  // 14 points at ratio 1.5 make 21 pixels; the minimum of 1 avoids a null pixmap, which QPainter
  // cannot paint on.
  const int pixels = qMax(1, qRound(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(glyphSvg(glyph, colour));
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  // Set after rendering: earlier, the painter would work in logical units and a target of `pixels`
  // by `pixels` would overshoot the pixmap.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  cache.insert(key, pixmap);
  return pixmap;
}

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, double size, const QColor& colour) {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap pixmap = glyphPixmap(glyph, size, colour, ratio);
  // A 14-point glyph in a 20 by 20 box at the origin starts at (3, 3).
  const QPointF origin(box.center().x() - size / 2, box.center().y() - size / 2);
  // The target is in logical units, the source in device pixels: 14 by 14 from 28 by 28 at ratio
  // 2.
  painter.drawPixmap(QRectF(origin, QSizeF(size, size)), pixmap, QRectF(pixmap.rect()));
}

GlyphView::GlyphView(Glyph glyph, Tone tone, double size, QWidget* parent)
    : QWidget(parent), glyph_(glyph), tone_(tone), size_(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QString());
}

QColor GlyphView::colour() const {
  switch (tone_) {
    case Tone::secondary: return Palette::resolve(Palette::secondaryText(), palette());
    case Tone::accent: return Palette::resolve(Palette::coral(), palette());
    case Tone::label: break;
  }
  return Palette::label(palette());
}

// Rounds to whole units; with the Fixed policy this is the size a layout gives the view.
QSize GlyphView::sizeHint() const { return QSizeF(size_, size_).toSize(); }

void GlyphView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGlyph(painter, glyph_, QRectF(rect()), size_, colour());
}

}  // namespace tirlow
