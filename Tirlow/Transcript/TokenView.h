// How one transcript token looks: a word, a filler sound or a pause in its
// state, with the review, selection and playhead marks; measured and painted
// by the paragraph, no widget of its own. Also the texts screen readers and
// menus use for tokens.
#pragma once

#include <QFont>
#include <QLocale>
#include <QPalette>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>
#include <QString>

#include "Tirlow/Transcript/TranscriptLayout.h"

class QPainter;

namespace tirlow {

namespace TokenView {

// The fonts of one transcript size, made once per size.
struct Fonts {
  QFont text;           // words and fillers
  QFont pause;          // 0.75 × size, regular
  QFont pauseStrong;    // 0.75 × size, semibold (a suggested pause)
  double pauseSize = 0; // 0.75 × size
};
const Fonts& fontsFor(double fontSize);

// The token's size, padding included.
QSizeF size(const TranscriptToken& token, double fontSize);
// Paints the token into `box` (its size from `size`).
// `text`: the token's text laid out beforehand in the text font, if at hand.
void paint(QPainter& painter, const QRectF& box, const TranscriptToken& token, double fontSize, bool isSelected,
           bool isPlayhead, const QPalette& palette, const QStaticText* text = nullptr);

QString stateText(TranscriptToken::State state, bool isCurrent);
// A word ending in one full stop is spoken without it.
QString spokenWord(const QString& text);
QString accessibilityLabel(const TranscriptToken& token, const QString& speakerName, const QLocale& locale,
                           double seconds);
QString shortenedPauseText(double seconds, double limit);

}  // namespace TokenView

QString label(TokenAction action);
// `value` with at most `digits` fraction digits, trailing zeros dropped.
QString fractionText(double value, int digits, const QLocale& locale = QLocale());

}  // namespace tirlow
