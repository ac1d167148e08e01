#include "Tirlow/Shared/Glyphs.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtGlobal>

namespace tirlow {

namespace {

// Each on a 16 by 16 canvas, filled with the placeholder colour.
const char* shapeOf(Glyph glyph) {
  switch (glyph) {
    case Glyph::lock:
      return R"(<path d="M4.5 7V5.2a3.5 3.5 0 0 1 7 0V7h-1.6V5.2a1.9 1.9 0 0 0-3.8 0V7z"/>)"
             R"(<rect x="2.8" y="7" width="10.4" height="7.6" rx="1.6"/>)";
    case Glyph::play: return R"(<path d="M4.2 2.4v11.2a.8.8 0 0 0 1.2.7l9-5.6a.8.8 0 0 0 0-1.4l-9-5.6a.8.8 0 0 0-1.2.7z"/>)";
    case Glyph::pause:
      return R"(<rect x="3.2" y="2.2" width="3.6" height="11.6" rx="1"/><rect x="9.2" y="2.2" width="3.6" height="11.6" rx="1"/>)";
    case Glyph::stop: return R"(<rect x="2.6" y="2.6" width="10.8" height="10.8" rx="1.8"/>)";
  }
  return "";
}

}  // namespace

QByteArray glyphSvg(Glyph glyph, const QColor& colour) {
  QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><g fill=")";
  svg += colour.name(QColor::HexRgb).toLatin1();
  svg += R"(" fill-opacity=")";
  svg += QByteArray::number(colour.alphaF(), 'f', 3);
  svg += R"(">)";
  svg += shapeOf(glyph);
  svg += "</g></svg>";
  return svg;
}

QPixmap glyphPixmap(Glyph glyph, double size, const QColor& colour, qreal devicePixelRatio) {
  // Painting runs on the GUI thread only; the cache is that thread's.
  static QHash<QString, QPixmap> cache;
  const QString key = QString::number(int(glyph)) + '/' + QString::number(size) + '/' +
                      QString::number(colour.rgba()) + '/' + QString::number(devicePixelRatio);
  if (auto found = cache.find(key); found != cache.end()) return *found;
  const int pixels = qMax(1, qRound(size * devicePixelRatio));
  QPixmap pixmap(pixels, pixels);
  pixmap.fill(Qt::transparent);
  {
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(glyphSvg(glyph, colour));
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
  }
  pixmap.setDevicePixelRatio(devicePixelRatio);
  cache.insert(key, pixmap);
  return pixmap;
}

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& box, double size, const QColor& colour) {
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QPixmap pixmap = glyphPixmap(glyph, size, colour, ratio);
  const QPointF origin(box.center().x() - size / 2, box.center().y() - size / 2);
  painter.drawPixmap(QRectF(origin, QSizeF(size, size)), pixmap, QRectF(pixmap.rect()));
}

}  // namespace tirlow
