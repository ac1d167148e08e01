/*
 * Turns a levelling plan into the rows of the sound panel and paints them. SoundLevels::make
 * decides whether there is anything to compare and, if so, works out names, changes and fractions
 * of the scale once per speaker; LevelBar then just multiplies those fractions by its current
 * width. The painted change and the accessible label go through the same formatting functions, so
 * they show the same rounded number.
 */
#include "Tirlow/Editor/LevelBars.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>

#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "TirlowCore/Session/EditSession.h"

namespace tirlow {
namespace {

// Far beyond any loudness or gain, so that a damaged plan cannot make a
// number of hundreds of digits.
constexpr double kLargestShown = 1e6;

// A value of −0.04 becomes −0.4, rounds to −0 and leaves as 0.0; without the last line it would
// print a minus sign before zero. NaN and infinities are caught first, because clamp can't tame a
// NaN.
double tenths(double value) {
  if (!std::isfinite(value)) return 0;
  value = std::clamp(value, -kLargestShown, kLargestShown);
  const double rounded = std::round(value * 10) / 10;
  return rounded == 0 ? 0.0 : rounded;  // −0 reads +0
}

QString number(double rounded) { return QLocale().toString(rounded, 'f', 1); }

// Speakers count from 0 inside the program, so speaker 0 reads "Speaker 1".
QString unnamed(std::int64_t speaker) {
  return QCoreApplication::translate("LevelBars", "Speaker %1",
                                     "The name shown for a speaker who has not been named. The number is the "
                                     "speaker's place, starting at 1.")
      .arg(qlonglong(speaker + 1));
}

}  // namespace

double SoundLevels::fractionOf(double loudness) {
  const double f = (loudness - kQuietest) / kScale;
  // Written as a negated comparison so that NaN also gives 0. For −23 LUFS the fraction is (−23 +
  // 45) / 30, about 0.73.
  if (!(f > 0)) return 0;
  return f > 1 ? 1 : f;
}

SoundLevels SoundLevels::make(const std::optional<LevelPlan>& levels, const std::vector<std::int64_t>& speakers,
                              bool evened, const EditSession& session) {
  // Without a plan, fewer than two speakers means there is nothing to even out, while two or more
  // means the measurement is still absent.
  if (!levels) return {speakers.size() < 2 ? Kind::oneSpeaker : Kind::notMeasured, {}};
  std::vector<std::int64_t> measured;
  for (auto s : speakers)
    if (levels->speakerLoudness.contains(s)) measured.push_back(s);
  // Counts the speakers that have a loudness, not those in the project: three speakers of whom one
  // was measured still give oneSpeaker. A plan without a common target ends here too, so the
  // target can be read below.
  if (measured.size() < 2 || !levels->targetLoudness) return {Kind::oneSpeaker, {}};
  const float target = *levels->targetLoudness;
  const double targetFraction = fractionOf(double(target));
  SoundLevels result{Kind::bars, {}};
  for (auto s : measured) {
    Bar bar;
    bar.speaker = s;
    bar.loudness = levels->speakerLoudness.at(s);
    const auto name = session.speakerName(s);
    bar.name = name && !name->empty() ? *name : unnamed(s).toStdString();
    // When not evened, the change stays 0 and both target fields stay empty, which is what makes
    // the painted bar leave out its marker. A speaker without a gain in the plan counts as
    // unchanged.
    if (evened) {
      const auto gain = levels->speakerGainsDB.find(s);
      bar.changeDB = gain == levels->speakerGainsDB.end() ? 0.0f : gain->second;
      bar.target = target;
      bar.targetFraction = targetFraction;
    }
    bar.fraction = fractionOf(double(bar.loudness));
    result.bars.push_back(std::move(bar));
  }
  return result;
}

std::string formatLoudness(double value) { return number(tenths(value)).toStdString(); }

std::string formatChange(double value) {
  const double rounded = tenths(value);
  const QString text = number(rounded);
  // The locale writes a minus sign by itself but no plus, so the plus is added here. Zero takes it
  // as well, since tenths has removed a negative zero.
  return (rounded >= 0 ? QLocale().positiveSign() + text : text).toStdString();
}

std::string changeText(double changeDB) {
  return QCoreApplication::translate("LevelBars", "%1 dB",
                                     "The change of a speaker's loudness in the Sound tab, in decibels, with its "
                                     "sign (+7.0 dB).")
      .arg(QString::fromStdString(formatChange(changeDB)))
      .toStdString();
}

std::string levelBarLabel(const std::string& name, double loudness, double changeDB) {
  return QCoreApplication::translate("LevelBars", "%1, loudness %2 LUFS, change %3 dB",
                                     "VoiceOver label of a speaker's level bar in the Sound tab: the speaker's name, "
                                     "the loudness now in LUFS, then the change in decibels with its sign.")
      .arg(QString::fromStdString(name), QString::fromStdString(formatLoudness(loudness)),
           QString::fromStdString(formatChange(changeDB)))
      .toStdString();
}

// ---- LevelBar ----

LevelBar::LevelBar(SoundLevels::Bar bar, bool evened, QWidget* parent)
    : QWidget(parent), bar_(std::move(bar)), evened_(evened) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  describe();
}

void LevelBar::setBar(SoundLevels::Bar bar, bool evened) {
  // An unchanged bar costs neither a repaint nor a new accessible name.
  if (bar == bar_ && evened == evened_) return;
  bar_ = std::move(bar);
  evened_ = evened;
  describe();
  update();
}

// Must run after each change of bar_, as the object name and the spoken label are copies of its
// values.
void LevelBar::describe() {
  setObjectName(QStringLiteral("level-%1").arg(qlonglong(bar_.speaker)));
  setAccessibleName(QString::fromStdString(levelBarLabel(bar_.name, bar_.loudness, bar_.changeDB)));
}

// Even a fraction of 0 keeps a stub of kStub pixels, so a very quiet speaker still shows a bar.
// The painter caps the result at the track's width for very narrow widgets.
double LevelBar::fillWidth(double w, double fraction) { return std::max(w * fraction, kStub); }

// Centres the 2 pixel marker on the target and keeps it inside the track: with w = 240, a fraction
// of 0.5 gives 119, 0 gives 0 and 1 gives 238.
double LevelBar::markerLeft(double w, double targetFraction) {
  return std::min(w - 2, std::max(0.0, w * targetFraction - 1));
}

QColor LevelBar::changeColour() const {
  return Palette::resolve(evened_ ? Palette::coral() : Palette::secondaryText(), palette());
}

int LevelBar::rowHeight() const { return QFontMetrics(uiFont(13, QFont::DemiBold)).height(); }

QRectF LevelBar::barRect() const {
  // The marker is taller than the bar, so the bar starts (16 − 10) / 2 = 3 pixels lower than the
  // marker's space. The size hints reserve the full marker height.
  const double top = rowHeight() + 5 + (kMarkerHeight - kBarHeight) / 2.0;
  return {0, top, double(width()), double(kBarHeight)};
}

QSize LevelBar::sizeHint() const { return {240, rowHeight() + 5 + kMarkerHeight}; }
QSize LevelBar::minimumSizeHint() const { return {80, rowHeight() + 5 + kMarkerHeight}; }

void LevelBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = uiFont(13, QFont::DemiBold);
  p.setFont(font);
  const int row = rowHeight();
  const QString change = QString::fromStdString(changeText(bar_.changeDB));
  // The change is measured first because it is shown whole; the name gets what remains less a gap
  // of 8 pixels, and is elided to fit.
  const int changeWidth = QFontMetrics(font).horizontalAdvance(change);
  p.setPen(changeColour());
  p.drawText(QRect(width() - changeWidth, 0, changeWidth, row), Qt::AlignRight | Qt::AlignVCenter, change);
  p.setPen(Palette::label(palette()));
  const QString name = QFontMetrics(font).elidedText(QString::fromStdString(bar_.name), Qt::ElideRight,
                                                     std::max(0, width() - changeWidth - 8));
  p.drawText(QRect(0, 0, width() - changeWidth - 8, row), Qt::AlignLeft | Qt::AlignVCenter, name);

  const QRectF track = barRect();
  const double w = track.width();
  const double radius = kBarHeight / 2.0;
  QColor primary = Palette::label(palette());
  primary.setAlphaF(0.07f);
  p.setPen(Qt::NoPen);
  p.setBrush(primary);
  p.drawRoundedRect(track, radius, radius);
  QColor fill = Palette::resolve(Palette::secondaryText(), palette());
  fill.setAlphaF(0.75f);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(track.left(), track.top(), std::min(w, fillWidth(w, bar_.fraction)), kBarHeight), radius,
                    radius);
  // Drawn last, so that it stays visible on top of the fill.
  if (bar_.targetFraction) {
    p.setBrush(Palette::resolve(Palette::coralBright(), palette()));
    p.drawRect(QRectF(markerLeft(w, *bar_.targetFraction), track.center().y() - kMarkerHeight / 2.0, 2, kMarkerHeight));
  }
}

}  // namespace tirlow

#include "moc_LevelBars.cpp"
