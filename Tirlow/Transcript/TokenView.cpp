/*
 * Measures and paints one transcript token and builds the texts that describe it to screen
 * readers. `size` and `paint` work from the same cached fonts, paddings and pause text, so a
 * change to what one of them counts must be made in the other, or the text no longer fits its box.
 * Painting goes from back to front: selection, fill and outline of the state, text,
 * strike-through, then the playhead bar. The label functions turn the same token states into
 * words.
 */
#include "Tirlow/Transcript/TokenView.h"

#include <map>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/TimeTexts.h"

namespace tirlow {

QString fractionText(double value, int digits, const QLocale& locale) {
  QString text = locale.toString(value, 'f', digits);
  const QString point = locale.decimalPoint();
  // Zeros are dropped only behind a decimal point: 1.50 becomes "1.5", while 20 with no fraction
  // digits keeps its zero. The point and the zero are the locale's own.
  if (digits > 0 && text.contains(point)) {
    while (text.endsWith(locale.zeroDigit())) text.chop(1);
    // For 2.00 the loop leaves "2.", and this takes the point away as well.
    if (text.endsWith(point)) text.chop(point.size());
  }
  return text;
}

QString label(TokenAction action) {
  switch (action) {
    //: VoiceOver label of the review card's button that removes the suggestion.
    case TokenAction::remove: return QCoreApplication::translate("ReviewCard", "Remove");
    //: VoiceOver label of the review card's button that keeps the suggestion.
    case TokenAction::keep: return QCoreApplication::translate("ReviewCard", "Keep");
    //: Tooltip and VoiceOver label of the toolbar's play button while the recording is paused.
    case TokenAction::play: return QCoreApplication::translate("ProjectToolbar", "Play");
  }
  return {};
}

namespace TokenView {

namespace {

constexpr double kFillerPadX = 6, kPausePadX = 7, kPadY = 1, kPauseGap = 4;

// Keeps the metrics beside the fonts they were made from, so that measuring a token does not build
// them again.
struct Measures {
  Fonts fonts;
  QFontMetricsF text, pause, pauseStrong;
  explicit Measures(Fonts f) : fonts(f), text(f.text), pause(f.pause), pauseStrong(f.pauseStrong) {}
};

const Measures& measuresFor(double fontSize) {
  // Painting and measuring run on the GUI thread only.
  static std::map<double, Measures> cache;
  // The key is the exact size, and entries stay for the life of the program. A map does not move
  // its entries when it grows, so references handed out earlier remain valid. Size 16 gives pause
  // fonts of size 12.
  auto found = cache.find(fontSize);
  if (found == cache.end()) {
    Fonts fonts;
    fonts.text = uiFont(fontSize);
    fonts.pauseSize = 0.75 * fontSize;
    fonts.pause = uiFont(fonts.pauseSize);
    fonts.pauseStrong = uiFont(fonts.pauseSize, QFont::DemiBold);
    found = cache.emplace(fontSize, Measures(fonts)).first;
  }
  return found->second;
}

// Used for both measuring and painting, so the box is as wide as the text drawn in it. A removed
// pause shows its old and its remaining length, which makes it wider than the plain length.
QString pauseText(const TranscriptToken::Pause& pause, TranscriptToken::State state) {
  if (state == TranscriptToken::State::removed) return shortenedPauseText(pause.seconds, pause.limit);
  return QString::fromStdString(secondsText(pause.seconds));
}

}  // namespace

const Fonts& fontsFor(double fontSize) { return measuresFor(fontSize).fonts; }

QSizeF size(const TranscriptToken& token, double fontSize) {
  const Measures& m = measuresFor(fontSize);
  if (const auto* pause = std::get_if<TranscriptToken::Pause>(&token.kind)) {
    const QString text = pauseText(*pause, token.state);
    const bool strong = token.state == TranscriptToken::State::suggested;
    const QFontMetricsF& metrics = strong ? m.pauseStrong : m.pause;
    double width = metrics.horizontalAdvance(text);
    double height = metrics.height();
    // A removed pause has no glyph, here as in `paint`. Otherwise, at pause size 12, a text 30
    // wide takes 8.4 for the glyph, 4 for the gap and 14 for the padding: 56.4, rounded up to 57.
    if (token.state != TranscriptToken::State::removed) {
      const double glyph = 0.7 * m.fonts.pauseSize;
      width += glyph + kPauseGap;
      height = std::max(height, glyph);
    }
    return {std::ceil(width + 2 * kPausePadX), height + 2 * kPadY};
  }
  const double width = m.text.horizontalAdvance(QString::fromStdString(token.text));
  // The padding leaves room for the rounded box around a filler; a plain word has no box and takes
  // just its text.
  if (token.isFiller()) return {std::ceil(width + 2 * kFillerPadX), m.text.height() + 2 * kPadY};
  return {std::ceil(width), m.text.height()};
}

void paint(QPainter& painter, const QRectF& box, const TranscriptToken& token, double fontSize, bool isSelected,
           bool isPlayhead, const QPalette& palette, const QStaticText* prepared) {
  using State = TranscriptToken::State;
  // `fontSize` must be the one the box was measured with. The painter is not saved or restored
  // here, so the caller gets it back with another font, pen, brush and render hint.
  const Measures& m = measuresFor(fontSize);
  const QColor coral = Palette::resolve(Palette::coral(), palette);
  const QColor bright = Palette::resolve(Palette::coralBright(), palette);
  const QColor grey = Palette::resolve(Palette::secondaryText(), palette);
  const QColor primary = Palette::label(palette);
  // The rounded shapes need smoothing. An unselected word has only straight lines and a rectangle
  // besides its text, so it goes without.
  painter.setRenderHint(QPainter::Antialiasing, !token.isWord() || isSelected);
  if (isSelected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::selectedTextBackground(palette));
    painter.drawRoundedRect(box, 4, 4);
  }
  const bool suggested = token.state == State::suggested;
  const bool removed = token.state == State::removed;
  if (const auto* pause = std::get_if<TranscriptToken::Pause>(&token.kind)) {
    // Half the height as radius gives the pause fully round ends.
    const double radius = box.height() / 2;
    if (suggested) {
      QColor fill = bright;
      fill.setAlphaF(0.17f);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(box, radius, radius);
    }
    // The mark of the token under review wins over the outline of a kept one. A suggested pause
    // under review has both fill and outline.
    if (token.isCurrent || token.state == State::kept) {
      QColor line = token.isCurrent ? coral : grey;
      if (!token.isCurrent) line.setAlphaF(0.8f);
      const double width = token.isCurrent ? 1.5 : 1;
      painter.setBrush(Qt::NoBrush);
      painter.setPen(QPen(line, width));
      // The pen is centred on its path, so moving the path in by half its width, 0.75 for a pen of
      // 1.5, keeps the outline inside the box.
      const QRectF inner = box.adjusted(width / 2, width / 2, -width / 2, -width / 2);
      painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    const QColor colour = suggested ? coral : grey;
    const QString text = pauseText(*pause, token.state);
    double x = box.left() + kPausePadX;
    if (!removed) {
      const double glyph = 0.7 * m.fonts.pauseSize;
      paintGlyph(painter, Glyph::pause, QRectF(x, box.top(), glyph, box.height()), glyph, colour);
      x += glyph + kPauseGap;
    }
    painter.setFont(suggested ? m.fonts.pauseStrong : m.fonts.pause);
    painter.setPen(colour);
    // On the baseline of the text centred in the box: no layout pass per token.
    const QFontMetricsF& metrics = suggested ? m.pauseStrong : m.pause;
    // `drawText` with a point expects the baseline. With ascent 12 and descent 4 it lies 4 below
    // the centre, so the text reaches 8 above and 8 below it.
    painter.drawText(QPointF(x, box.center().y() + (metrics.ascent() - metrics.descent()) / 2), text);
  } else {
    const bool filler = token.isFiller();
    QRectF textBox = box;
    if (filler) {
      if (suggested) {
        QColor fill = bright;
        fill.setAlphaF(0.17f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, 7, 7);
      }
      if (token.isCurrent) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(coral, 1.5));
        // The radius shrinks with the inset, 7 − 0.75 = 6.25, so the outline follows the curve of
        // the fill.
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6.25, 6.25);
      } else if (token.state == State::kept) {
        QColor line = grey;
        line.setAlphaF(0.9f);
        QPen pen(line, 1);
        // Dash lengths count in pen widths, so with a pen of 1 they are 2.5 long with gaps of 2.5.
        pen.setDashPattern({2.5, 2.5});
        painter.setBrush(Qt::NoBrush);
        painter.setPen(pen);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6.5, 6.5);
      }
      // Takes off exactly the padding that `size` added, so text and strike-through span the
      // filler's text and not its box.
      textBox = box.adjusted(kFillerPadX, kPadY, -kFillerPadX, -kPadY);
    }
    QColor colour = primary;
    // Removed is tested first, so a removed filler is grey like a removed word. Kept fillers and
    // plain words stay in the primary colour.
    if (removed) colour = grey;
    else if (filler && suggested) colour = coral;
    painter.setFont(m.fonts.text);
    painter.setPen(colour);
    const double baseline = textBox.center().y() + (m.text.ascent() - m.text.descent()) / 2;
    // Static text is placed by its top left corner and drawn text by its baseline, so the ascent
    // is subtracted to put both on the same line. Without prepared text, or with an empty one, the
    // token's own text is drawn.
    if (prepared && !prepared->text().isEmpty()) {
      painter.drawStaticText(QPointF(textBox.left(), baseline - m.text.ascent()), *prepared);
    } else {
      painter.drawText(QPointF(textBox.left(), baseline), QString::fromStdString(token.text));
    }
    if (removed) {
      // Half the x-height above the baseline runs through the middle of the lower-case letters: 4
      // above it for an x-height of 8.
      const double y = baseline - m.text.xHeight() / 2;
      painter.setPen(QPen(grey, std::max(1.0, m.text.lineWidth())));
      painter.drawLine(QPointF(textBox.left(), y), QPointF(textBox.right(), y));
    }
  }
  if (isPlayhead) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(bright);
    // Drawn last, so it lies over the other marks. The limit at 0 keeps a box narrower than 2 from
    // giving a negative width.
    painter.drawRect(QRectF(box.left() + 1, box.bottom() - 2, std::max(0.0, box.width() - 2), 2));
  }
}

QString stateText(TranscriptToken::State state, bool isCurrent) {
  switch (state) {
    // Empty for a plain token, which lets `accessibilityLabel` leave the state out for ordinary
    // words.
    case TranscriptToken::State::plain: return {};
    case TranscriptToken::State::suggested:
      //: VoiceOver: a suggestion that is the one under review now.
      if (isCurrent) return QCoreApplication::translate("TokenView", "suggested, under review");
      //: VoiceOver: a filler or pause the app suggests removing, not decided yet.
      return QCoreApplication::translate("TokenView", "suggested");
    //: VoiceOver: a word, filler or pause that is removed.
    case TranscriptToken::State::removed: return QCoreApplication::translate("TokenView", "removed");
    //: VoiceOver: a suggestion the user decided to keep.
    case TranscriptToken::State::kept: return QCoreApplication::translate("TokenView", "kept");
  }
  return {};
}

QString spokenWord(const QString& text) {
  // "end." becomes "end", while "wait..." keeps its dots and a lone "." stays, so the result is
  // not empty.
  if (text.size() >= 2 && text.endsWith('.') && !text.endsWith("..")) return text.chopped(1);
  return text;
}

QString accessibilityLabel(const TranscriptToken& token, const QString& speakerName, const QLocale& locale,
                           double seconds) {
  const QString state = stateText(token.state, token.isCurrent);
  const QString time = QString::fromStdString(spokenTimeText(seconds, locale));
  // Words give just their text and state; speaker and time are spoken for pauses and fillers.
  if (token.isWord()) {
    QString text = spokenWord(QString::fromStdString(token.text));
    if (!state.isEmpty()) text += ", " + state;
    return text;
  }
  // All parts go into a single `arg` call, so a "%1" inside a speaker's name is not taken for a
  // placeholder. The length has at most one fraction digit: 2.44 is spoken as 2.4.
  if (const auto* pause = std::get_if<TranscriptToken::Pause>(&token.kind)) {
    //: VoiceOver: a long pause in the transcript. The parts are its length in seconds, its state, the speaker and the time.
    return QCoreApplication::translate("TokenView", "Pause, %1 seconds, %2, %3, %4")
        .arg(fractionText(pause->seconds, 1, locale), state, speakerName, time);
  }
  //: VoiceOver: a filler sound in the transcript. The parts are the filler's text, its state, the speaker and the time.
  return QCoreApplication::translate("TokenView", "Filler, %1, %2, %3, %4")
      .arg(QString::fromStdString(token.text), state, speakerName, time);
}

QString shortenedPauseText(double seconds, double limit) {
  //: A long pause that is removed and shortened: how long it was, then how long it is left, in seconds, for example '2.4 → 0.75 s'.
  return QCoreApplication::translate("TokenView", "%1 \u2192 %2 s").arg(fractionText(seconds, 2), fractionText(limit, 2));
}

}  // namespace TokenView
}  // namespace tirlow
