/*
 * Places a privacy line and an optional note by hand, without a Qt layout. needsTwoLines decides
 * whether both fit side by side; heightForWidth and arrange both ask it, so the height and the
 * positions follow the same rule. arrange runs after a resize, a new note or a child's changed
 * size, and paintEvent puts the lock beside wherever the privacy label ended up.
 */
#include "Tirlow/Shared/StatusBar.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>

#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {

namespace {
constexpr double kSpacing = 8;
constexpr double kMinimumGap = 12;
constexpr double kSide = 14;
constexpr double kOneLineHeight = 26;
constexpr double kLineGap = 3;
constexpr double kTwoLinePadding = 6;
constexpr double kLockSize = 9;
}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName("status-bar");
  // Set before the label is made, which inherits it; privacyWidth measures with the same font.
  setFont(uiFont(11));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  privacy_ = new QLabel(privacyText(), this);
  privacy_->setObjectName("status-privacy");
  keepSecondaryText(privacy_);
  arrange();
}

QString StatusBar::privacyText() {
  //: The status bar's privacy line.
  return QCoreApplication::translate("StatusBar", "Works offline. Your audio never leaves this computer.");
}

// Takes ownership of the widgets, none of which may be null. Those also in the old note are kept.
// The others go by deleteLater, so a note can be replaced from a signal of one of its own widgets.
void StatusBar::setNote(std::vector<QWidget*> note) {
  for (auto* widget : note_) {
    if (std::find(note.begin(), note.end(), widget) == note.end()) widget->deleteLater();
  }
  note_ = std::move(note);
  for (auto* widget : note_) {
    widget->setParent(this);
    widget->setFont(font());
    keepSecondaryText(widget);
    // setParent hides a widget that changes parents, so it has to be shown again.
    widget->show();
  }
  updateGeometry();
  // The bar's own size may stay the same, and then no resize event would place the new widgets.
  arrange();
}

void StatusBar::setNoteText(const QString& text) {
  if (text.isEmpty()) return setNote({});
  auto* label = new QLabel(text);
  label->setObjectName("status-note");
  setNote({label});
}

double StatusBar::privacyWidth() const {
  return kLockSize + kSpacing + QFontMetricsF(font()).horizontalAdvance(privacyText());
}

double StatusBar::noteWidth() const {
  double width = 0;
  for (std::size_t i = 0; i < note_.size(); ++i) {
    if (i > 0) width += kSpacing;
    width += note_[i]->sizeHint().width();
  }
  return width;
}

double StatusBar::noteHeight() const {
  double height = 0;
  for (auto* widget : note_) height = std::max<double>(height, widget->sizeHint().height());
  return height;
}

// With a privacy text of 280 the line needs 14 + 9 + 8 + 280 + 14 = 325; a note of 100 adds 8 + 12
// + 8 + 100, making 453. A bar narrower than that uses two lines.
double StatusBar::oneLineWidth() const {
  double width = kSide + privacyWidth() + kSide;
  if (!note_.empty()) width += kSpacing + kMinimumGap + kSpacing + noteWidth();
  return width;
}

bool StatusBar::needsTwoLines(int width) const { return !note_.empty() && oneLineWidth() > width; }

int StatusBar::heightForWidth(int width) const {
  if (!needsTwoLines(width)) return int(kOneLineHeight);
  // With text 14 high and a note of 14 the sum is 6 + 14 + 3 + 14 + 6 = 43.
  const double line = std::max<double>(QFontMetricsF(font()).height(), kLockSize);
  const double height = kTwoLinePadding + line + kLineGap + std::max(noteHeight(), 0.0) + kTwoLinePadding;
  return std::max(int(std::ceil(height)), int(kOneLineHeight));
}

QSize StatusBar::sizeHint() const {
  const int width = int(std::ceil(oneLineWidth()));
  return {width, heightForWidth(width)};
}

// Leaves the note out, so a long note cannot keep the window wide; it moves to the second line and
// gives up width instead.
QSize StatusBar::minimumSizeHint() const { return {int(std::ceil(kSide * 2 + privacyWidth())), int(kOneLineHeight)}; }

void StatusBar::arrange() {
  const double line = std::max<double>(QFontMetricsF(font()).height(), kLockSize);
  const bool two = needsTwoLines(width());
  const double total = height();
  // The first line: centred in the bar on one line, under the padding on two.
  const double contentHeight = two ? line + kLineGap + noteHeight() : line;
  const double top = std::max(0.0, (total - contentHeight) / 2);
  const double privacyCentre = two ? top + line / 2 : total / 2;
  const QSize textSize = privacy_->sizeHint();
  privacy_->setGeometry(int(std::round(kSide + kLockSize + kSpacing)),
                        int(std::round(privacyCentre - textSize.height() / 2.0)), textSize.width(), textSize.height());
  const double noteCentre = two ? top + line + kLineGap + noteHeight() / 2 : total / 2;
  // A note wider than the bar gives up width from its first part on, down
  // to what each part needs at least (a one-line part elides).
  std::vector<int> widths;
  for (auto* widget : note_) widths.push_back(widget->sizeHint().width());
  // In a bar of 300 there is room for 272. Parts of 200 and 100 with their gap take 308, so excess
  // is 36; if the first can shrink to 50 it gives all 36 and becomes 164. The row is then 272 wide
  // and starts at x = 14.
  double excess = noteWidth() - (width() - 2 * kSide);
  for (std::size_t i = 0; i < note_.size() && excess > 0; ++i) {
    // A widget without a minimum hint reports -1, which counts as 0 here.
    const int give = std::min<int>(int(std::ceil(excess)), widths[i] - std::max(0, note_[i]->minimumSizeHint().width()));
    if (give <= 0) continue;
    widths[i] -= give;
    excess -= give;
  }
  double used = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) used += widths[i] + (i > 0 ? kSpacing : 0);
  double x = width() - kSide - used;
  for (std::size_t i = 0; i < note_.size(); ++i) {
    auto* widget = note_[i];
    const QSize size = widget->sizeHint();
    widget->setGeometry(int(std::round(x)), int(std::round(noteCentre - size.height() / 2.0)), widths[i],
                        size.height());
    x += widths[i] + kSpacing;
  }
}

void StatusBar::resizeEvent(QResizeEvent*) { arrange(); }

bool StatusBar::event(QEvent* event) {
  // With no layout installed, a child whose size hint changes, such as a label with new text,
  // posts this event to the bar; unhandled, it would keep its old place and width.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    arrange();
  }
  return QWidget::event(event);
}

void StatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Palette::controlBackground(palette()));
  // The lock beside the privacy text; decoration, not read aloud.
  const QRect text = privacy_->geometry();
  // Takes its height and position from the label, so the lock stays level with the text on one
  // line or two.
  paintGlyph(painter, Glyph::lock, QRectF(kSide, text.top(), kLockSize, text.height()), kLockSize,
             Palette::resolve(Palette::secondaryText(), palette()));
}

}  // namespace tirlow

#include "moc_StatusBar.cpp"
