/*
 * Paints and drives two coral controls, a slider and an on/off switch, and makes the slider
 * readable to screen readers. Mouse, arrow key and screen reader input to the slider ends in
 * write(), which stores the value and then emits valueEdited; an owner calling setValue() hears no
 * signal back. Mouse input is bracketed by onDragging(true) and onDragging(false), and several
 * events besides the release close the bracket. The switch leaves its state to QAbstractButton and
 * only follows the toggled signal with its knob. Both repaint when the increased contrast setting
 * changes.
 */
#include "Tirlow/Editor/CoralControls.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QVariantAnimation>

#include "Tirlow/Shared/AccessibilitySettings.h"
#include "Tirlow/Shared/Palette.h"

namespace tirlow {
namespace {

// Guards the entry points that change a value. Q_ASSERT vanishes when Qt's asserts are off, so
// this is a check for debugging and not a runtime guard.
void checkMainThread() { Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread()); }

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

// A white knob with its soft shadow, `border` drawn inside its edge.
void drawKnob(QPainter& p, const QRectF& circle, const QColor& border, double shadowAlpha) {
  p.setPen(Qt::NoPen);
  // The opacity becomes an alpha from 0 to 255: 0.15 gives 38.25, rounded to 38.
  p.setBrush(QColor(0, 0, 0, int(std::lround(255 * shadowAlpha))));
  p.drawEllipse(circle.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(circle);
  // An invalid colour means no border; the switch passes QColor() for that.
  if (border.isValid()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(border, 1));
    // Half a pixel in, so that the 1 pixel pen stays within the circle instead of straddling its
    // edge.
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

// The slider for screen readers: one element, its value the percentage,
// increase and decrease stepping as the arrow keys.
class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit SliderAccessible(CoralSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
  // The cast holds because coralFactory creates this object only for a CoralSlider.
  CoralSlider* slider() const { return static_cast<CoralSlider*>(widget()); }

  void* interface_cast(QAccessible::InterfaceType t) override {
    // The base class knows nothing of the value interface added here; without this branch a screen
    // reader would not find it.
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return slider()->accessibleValueText();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    if (!slider()->isEnabled()) return {};
    return {increaseAction(), decreaseAction()};
  }
  void doAction(const QString& name) override {
    if (!slider()->isEnabled()) return;
    // A step taken here emits valueEdited just as an arrow key does, so the owner needs no
    // separate path for it.
    if (name == increaseAction()) slider()->step(1);
    else if (name == decreaseAction()) slider()->step(-1);
  }
  QVariant currentValue() const override { return slider()->value(); }
  void setCurrentValue(const QVariant&) override {}  // only the two steps adjust it
  QVariant maximumValue() const override { return slider()->upper(); }
  QVariant minimumValue() const override { return slider()->lower(); }
  // Must agree with CoralSlider::step(), which moves a tenth of the range: 0.1 for a range of 0 to
  // 1.
  QVariant minimumStepSize() const override { return (slider()->upper() - slider()->lower()) / 10; }
};

QAccessibleInterface* coralFactory(const QString& className, QObject* object) {
  // The meta-object's class name includes the namespace, so a rename or move of the class must be
  // repeated here. Returning null for other classes lets Qt go on to its other factories.
  if (className == QLatin1String("tirlow::CoralSlider") && object && object->isWidgetType())
    return new SliderAccessible(static_cast<CoralSlider*>(object));
  return nullptr;
}

void installAccessibility() {
  // A static local is initialised once, so the factory is registered a single time however many
  // sliders are created.
  static const bool installed = [] {
    QAccessible::installFactory(coralFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace

// ---- CoralSlider ----

CoralSlider::CoralSlider(QWidget* parent) : QWidget(parent) {
  installAccessibility();
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, false);
  connect(&AccessibilitySettings::shared(), &AccessibilitySettings::increasedContrastChanged, this,
          qOverload<>(&QWidget::update));
}

QSize CoralSlider::sizeHint() const { return {160, kHeight}; }
QSize CoralSlider::minimumSizeHint() const { return {0, kHeight}; }

void CoralSlider::setValue(double value) {
  // An owner may call this on every refresh, even mid-drag: an equal value costs no repaint and no
  // announcement. NaN is refused. The value is not clamped to the range here; fraction() does that
  // for display.
  if (value == value_ || std::isnan(value)) return;
  value_ = value;
  update();
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
  }
}

void CoralSlider::setRange(double lower, double upper) {
  if (lower == lower_ && upper == upper_) return;
  lower_ = lower;
  upper_ = upper;
  update();
}

double CoralSlider::fraction() const {
  const double span = upper_ - lower_;
  // Written as a negation so that a NaN span is caught along with an empty or reversed range,
  // before the division.
  if (!(span > 0)) return 0;
  const double f = (value_ - lower_) / span;
  return std::isnan(f) ? 0 : std::clamp(f, 0.0, 1.0);
}

// Centre of the knob, kept kInset away from both ends. With a width of 200 and an inset of 10, a
// fraction of 0.25 would give 180 * 0.25 + 10 = 55. The max() covers a widget narrower than its
// two insets.
double CoralSlider::knobX() const { return std::max(double(width()) - 2 * kInset, 0.0) * fraction() + kInset; }

QString CoralSlider::accessibleValueText() const {
  const QLocale locale;
  // The share of the range, not the raw value: a fraction of 0.256 reads as 26 percent.
  return locale.toString(std::lround(fraction() * 100)) + locale.percent();
}

void CoralSlider::write(double value) {
  // A drag that stays in place, or a step at the end of the range, emits nothing.
  if (value == value_) return;
  // Stored before the signal, so a slot that reads value() or sets the same value again finds it
  // already in place.
  setValue(value);
  Q_EMIT valueEdited(value_);
}

void CoralSlider::step(int direction) {
  checkMainThread();
  if (!isEnabled()) return;
  const double span = upper_ - lower_;
  // In a range of 0 to 1, a step up from 0.95 reaches 1.05 and is held at 1. The max() keeps the
  // upper bound from falling below the lower one, which std::clamp does not allow.
  const double next = std::clamp(value_ + span / 10 * direction, lower_, std::max(lower_, upper_));
  write(next);
}

void CoralSlider::dragTo(double x) {
  checkMainThread();
  if (!isEnabled()) return;
  // The start is announced before the first value. CleanUpPanel relies on that order: its
  // sensitivityEdited() sends a value to dragSensitivity() only once the drag is marked as open.
  if (!dragging_) {
    dragging_ = true;
    Q_EMIT onDragging(true);
  }
  const double travel = double(width()) - 2 * kInset;
  double next = lower_;
  // The inverse of knobX(): with a width of 200 and an inset of 10, x = 55 gives 45 / 180 = 0.25.
  // Positions beyond the ends are held at the limits.
  if (travel > 0) next = lower_ + (upper_ - lower_) * std::clamp((x - kInset) / travel, 0.0, 1.0);
  write(next);
}

void CoralSlider::endDrag() {
  // May be called at any time and repeatedly, since several events can end the same drag. The
  // flags are cleared before the signal, so a slot that hides or disables the slider does not
  // cause a second onDragging(false).
  gestureActive_ = false;
  setMouseTracking(false);
  if (!dragging_) return;
  dragging_ = false;
  Q_EMIT onDragging(false);
}

void CoralSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  gestureActive_ = true;
  setMouseTracking(true);  // so that a move without the button shows a lost release
  dragTo(event->position().x());
  event->accept();
}

void CoralSlider::mouseMoveEvent(QMouseEvent* event) {
  if (!gestureActive_) return QWidget::mouseMoveEvent(event);
  // A release that went elsewhere (a grab taken away) ends the drag here.
  if (!(event->buttons() & Qt::LeftButton)) return endDrag();
  dragTo(event->position().x());
}

void CoralSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !gestureActive_) return QWidget::mouseReleaseEvent(event);
  // The last position is written while the drag is still open; CleanUpPanel commits the session's
  // sensitivity when the drag closes.
  dragTo(event->position().x());
  endDrag();
}

void CoralSlider::keyPressEvent(QKeyEvent* event) {
  checkMainThread();
  // Up and Down go to the base class, which leaves them to the parent; CleanUpPanel::handleKey()
  // uses them to move between suggestions.
  const int direction = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
  if (direction == 0 || !isEnabled()) return QWidget::keyPressEvent(event);
  step(direction);
  event->accept();
}

void CoralSlider::hideEvent(QHideEvent* event) {
  endDrag();
  QWidget::hideEvent(event);
}

void CoralSlider::focusOutEvent(QFocusEvent* event) {
  // A popup opening mid-drag takes the mouse; its release never comes here.
  if (event->reason() == Qt::PopupFocusReason) endDrag();
  QWidget::focusOutEvent(event);
}

void CoralSlider::changeEvent(QEvent* event) {
  // A disabled widget hears no release, so its drag ends when it is disabled.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) endDrag();
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) endDrag();
  if (event->type() == QEvent::EnabledChange) update();
  QWidget::changeEvent(event);
}

bool CoralSlider::event(QEvent* event) {
  // Can follow an ActivationChange for the same loss of focus; the second endDrag() then does
  // nothing.
  if (event->type() == QEvent::WindowDeactivate) endDrag();
  return QWidget::event(event);
}

void CoralSlider::paintEvent(QPaintEvent*) {
  const bool contrast = AccessibilitySettings::shared().increasedContrast();
  const QColor primary = Palette::label(palette());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.4);
  const double w = width();
  const double trackTop = (kHeight - 4) / 2.0;
  const QRectF track(0, trackTop, w, 4);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(primary, contrast ? 0.4 : 0.1));
  p.drawRoundedRect(track, 2, 2);
  if (contrast) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(primary, 0.8), 1));
    p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
    // The outline's pen must go, or the coral fill below would be outlined too.
    p.setPen(Qt::NoPen);
  }
  const double x = knobX();
  p.setBrush(Palette::resolve(Palette::coralBright(), palette()));
  // Filled up to the knob's centre, so the knob, drawn last, covers the fill's rounded end.
  p.drawRoundedRect(QRectF(0, trackTop, x, 4), 2, 2);
  drawKnob(p, QRectF(x - kInset, 0, kHeight, kHeight),
           contrast ? withAlpha(primary, 0.8) : Palette::separator(palette()), 0.15);
}

// ---- CoralSwitch ----

CoralSwitch::CoralSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setCheckable(true);
  setFocusPolicy(Qt::StrongFocus);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The label wraps, so layouts have to ask heightForWidth() for the height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  animation_ = new QVariantAnimation(this);
  animation_->setDuration(120);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knobPosition_ = v.toDouble();
    update();
  });
  connect(&AccessibilitySettings::shared(), &AccessibilitySettings::increasedContrastChanged, this,
          qOverload<>(&QWidget::update));
  // A change made by the person moves the knob in an animation; one made by
  // the owner (or with reduced motion) puts it in place at once.
  connect(this, &QAbstractButton::toggled, this,
          [this] { moveKnob(personToggle_ && !AccessibilitySettings::shared().reduceMotion()); });
}

CoralSwitch::~CoralSwitch() = default;

QSize CoralSwitch::sizeHint() const {
  const QFontMetrics metrics(font());
  const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + kSpacing;
  return {textWidth + kTrackWidth, std::max(kTrackHeight, metrics.height())};
}

QSize CoralSwitch::minimumSizeHint() const {
  if (text().isEmpty()) return sizeHint();
  return {kTrackWidth + kSpacing + QFontMetrics(font()).averageCharWidth() * 4, heightForWidth(0)};
}

int CoralSwitch::heightForWidth(int width) const {
  const int room = std::max(1, width - kTrackWidth - kSpacing);
  // The very tall rectangle leaves the height practically unbounded, so the result is what the
  // wrapped label needs.
  const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap, this->text());
  return std::max({kTrackHeight, QFontMetrics(font()).height(), text.height()});
}

QRect CoralSwitch::capsuleRect() const {
  // At the trailing edge: right after the label at its natural width, the
  // label cut short when narrower.
  const int left = std::max(0, width() - kTrackWidth);
  return {left, (height() - kTrackHeight) / 2, kTrackWidth, kTrackHeight};
}

// Clicks on the label do nothing; only the track takes the mouse.
bool CoralSwitch::hitButton(const QPoint& pos) const { return capsuleRect().contains(pos); }

bool CoralSwitch::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

void CoralSwitch::nextCheckState() {
  checkMainThread();
  // The base call emits toggled before it returns, so the flag is up exactly while the
  // constructor's slot reads it. A setChecked() by the owner finds it down, and the knob jumps.
  personToggle_ = true;
  QAbstractButton::nextCheckState();
  personToggle_ = false;
}

void CoralSwitch::moveKnob(bool animated) {
  const double target = isChecked() ? 1.0 : 0.0;
  // Stopped first, or a running animation would overwrite the position set below.
  animation_->stop();
  if (!animated) {
    knobPosition_ = target;
    update();
    return;
  }
  // Starts from where the knob is now: switched off at 0.6 on its way up, it runs from 0.6 back to
  // 0 without a jump.
  animation_->setStartValue(knobPosition_);
  animation_->setEndValue(target);
  animation_->start();
}

void CoralSwitch::paintEvent(QPaintEvent*) {
  const bool contrast = AccessibilitySettings::shared().increasedContrast();
  const QColor primary = Palette::label(palette());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.4);
  const QRect capsule = capsuleRect();
  if (!text().isEmpty()) {
    p.setPen(primary);
    p.setFont(font());
    const QRect room(0, 0, std::max(0, width() - kTrackWidth - kSpacing), height());
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
  }
  const QRectF track(capsule);
  p.setPen(Qt::NoPen);
  // The colour follows the checked state at once, while the knob may still be travelling.
  p.setBrush(isChecked() ? Palette::resolve(Palette::coralBright(), palette()) : withAlpha(primary, contrast ? 0.4 : 0.15));
  p.drawRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
  if (contrast) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(primary, 0.8), 1));
    p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), kTrackHeight / 2.0 - 0.5, kTrackHeight / 2.0 - 0.5);
  }
  // The 4 is a 2 pixel gap at each end of the track, so positions 0 and 1 leave the knob equally
  // far from its edge.
  const double travel = kTrackWidth - kKnob - 4;
  const QRectF knob(track.left() + 2 + travel * knobPosition_, track.top() + 2, kKnob, kKnob);
  drawKnob(p, knob, QColor(), 0.2);
  if (hasFocus()) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(palette().color(QPalette::Highlight), 0.6), 2));
    p.drawRoundedRect(track.adjusted(-2, -2, 2, 2), kTrackHeight / 2.0 + 2, kTrackHeight / 2.0 + 2);
  }
}

}  // namespace tirlow

#include "moc_CoralControls.cpp"
