/*
 * Shows a row of buttons with one highlighted, and passes clicks on to the owner. A click emits
 * `chosen` with the button's index and leaves the highlight where it is; the highlight moves when
 * the owner calls setSelected on the row, which hands the new flag to each button. The accessible
 * classes at the top hold no state of their own: they read the live widgets, so a screen reader
 * hears what is painted.
 */
#include "Tirlow/Shared/SegmentedChoice.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>

#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {
namespace {

// Replaces the alpha of the label colour, so the same call gives a faint dark plate on light and a
// faint light one on dark.
QColor primaryAt(const QPalette& palette, double alpha) {
  QColor colour = Palette::label(palette);
  colour.setAlphaF(float(alpha));
  return colour;
}

// A segment for screen readers: a page tab or a button that can be the
// selected one, pressed as a click.
class SegmentAccessible final : public QAccessibleWidget {
 public:
  explicit SegmentAccessible(SegmentButton* button)
      : QAccessibleWidget(button, role(button), QAccessibleActionInterface::pressAction()) {}
  // Runs once, while the interface is built, and asks the parent, so a segment must already sit in
  // its row by then. addSegment ensures this by passing the row as the parent.
  static QAccessible::Role role(SegmentButton* button) {
    auto* row = qobject_cast<SegmentedChoice*>(button->parentWidget());
    return row && row->readsAsTabs() ? QAccessible::PageTab : QAccessible::Button;
  }
  SegmentButton* button() const { return static_cast<SegmentButton*>(widget()); }
  QString text(QAccessible::Text t) const override {
    // The base class does not know button captions; without this fallback a segment with no
    // explicit name would be read as nameless.
    if (t == QAccessible::Name && button()->accessibleName().isEmpty()) return button()->text();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = button()->isSelected();
    return s;
  }
  void doAction(const QString& name) override {
    // click() takes the same road as the mouse, so the press ends in the row's `chosen`.
    if (name == QAccessibleActionInterface::pressAction() && button()->isEnabled()) button()->click();
  }
};

class ChoiceAccessible final : public QAccessibleWidget {
 public:
  explicit ChoiceAccessible(SegmentedChoice* row)
      : QAccessibleWidget(row, row->readsAsTabs() ? QAccessible::PageTabList : QAccessible::Grouping) {}
};

// Qt passes the name from the meta-object, namespace included. Renaming a class or the namespace
// means changing these strings too, or the widget falls back to a generic interface without any
// error. Null leaves the object to other factories.
QAccessibleInterface* segmentFactory(const QString& className, QObject* object) {
  if (!object || !object->isWidgetType()) return nullptr;
  if (className == QLatin1String("tirlow::SegmentButton"))
    return new SegmentAccessible(static_cast<SegmentButton*>(object));
  if (className == QLatin1String("tirlow::SegmentedChoice"))
    return new ChoiceAccessible(static_cast<SegmentedChoice*>(object));
  return nullptr;
}

void installAccessibility() {
  // The initialiser of a local static runs once per process, so both constructors can call this
  // freely.
  static const bool installed = [] {
    QAccessible::installFactory(segmentFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

SegmentButton::SegmentButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
  installAccessibility();
  setText(text);
  setFont(uiFont(13, QFont::Medium));
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentButton::setSelected(bool selected) {
  // The row calls this on every segment; the early return keeps repaints and announcements to
  // those that really change.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
  if (QAccessible::isActive()) {
    QAccessible::State changed;
    // Marks which state changed, not its new value. A reader then asks state(), so selected_ has
    // to be written before the event is sent.
    changed.selected = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
}

QSize SegmentButton::sizeHint() const {
  // Rounded up before padding, because toSize() rounds to the nearest and could clip the text:
  // 40.3 by 15.2 gives 41 + 28 = 69 by 16 + 8 = 24.
  const QFontMetricsF metrics(font());
  return QSizeF(std::ceil(metrics.horizontalAdvance(text())) + 2 * kPadX, std::ceil(metrics.height()) + 2 * kPadY)
      .toSize();
}

void SegmentButton::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  QAbstractButton::focusInEvent(event);
}

void SegmentButton::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QAbstractButton::focusOutEvent(event);
}

void SegmentButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  if (selected_) {
    p.setPen(Qt::NoPen);
    p.setBrush(primaryAt(palette(), 0.10));
    p.drawRoundedRect(box, kRadius, kRadius);
  }
  // Set after the plate is drawn, so a disabled or pressed segment fades its label and keeps its
  // plate.
  p.setOpacity(buttonOpacity(isEnabled(), isDown()));
  p.setPen(Palette::label(palette()));
  p.setFont(font());
  p.drawText(box, Qt::AlignCenter, text());
  if (hasFocus() && keyboardFocus_) {
    p.setOpacity(1);
    p.setBrush(Qt::NoBrush);
    QColor ring = palette().color(QPalette::Highlight);
    ring.setAlphaF(0.6f);
    p.setPen(QPen(ring, 2));
    // The 2-pixel pen straddles its path; moving the path in by 1 keeps the whole ring inside the
    // widget.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
  }
}

SegmentedChoice::SegmentedChoice(bool tabs, QWidget* parent) : QWidget(parent), tabs_(tabs) {
  installAccessibility();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  row->setSpacing(kSpacing);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SegmentButton* SegmentedChoice::addSegment(const QString& text, const QString& identifier) {
  auto* button = new SegmentButton(text, this);
  button->setObjectName(identifier);
  const int index = int(segments_.size());
  segments_.push_back(button);
  layout()->addWidget(button);
  // Segments are only ever appended, so the index captured here stays right.
  connect(button, &QAbstractButton::clicked, this, [this, index] { Q_EMIT chosen(index); });
  return button;
}

void SegmentedChoice::setSelected(int index) {
  // An index outside the row, such as -1, clears the highlight. No signal is sent, so the owner
  // can call this from its `chosen` handler without a loop.
  selected_ = index;
  for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setSelected(int(i) == index);
}

void SegmentedChoice::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(primaryAt(palette(), 0.07));
  p.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace tirlow

#include "moc_SegmentedChoice.cpp"
