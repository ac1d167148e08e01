/*
 * Shows the waveform strip: lane names on the left, and beside them the area that paints ruler,
 * bars and playhead and takes mouse, wheel, pinch and keys. The strip builds its model and area
 * when it is first shown. Drags and zooms go to the model, steps and playback straight to the
 * editor; the model's signals then repaint the area and refresh the labels. A playhead change
 * reaches the area from the editor, which lets the model scroll before painting. Screen readers
 * get the area as a slider.
 */
#include "Tirlow/Waveform/WaveformStrip.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "Tirlow/Shared/AccessibilitySettings.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Waveform/WaveformCanvas.h"
#include "Tirlow/Waveform/WaveformEditing.h"
#include "TirlowCore/Session/EditSession.h"

namespace tirlow {
namespace {

constexpr double kRuler = WaveformModel::kRulerHeight;
constexpr double kLane = WaveformModel::kLaneHeight;

// Multiplies the alpha the colour already has: 0.8 faded by 0.5 becomes 0.4.
QColor faded(QColor colour, double alpha) {
  colour.setAlphaF(float(colour.alphaF() * alpha));
  return colour;
}

QString laneValue(std::int64_t suggested, std::int64_t removed) {
  return QCoreApplication::translate("WaveformStrip", "%1 suggested, %2 removed",
                                     "VoiceOver value of a speaker's lane in the waveform strip: how many suggestions "
                                     "not decided yet and how many cut-out stretches are in view.")
      .arg(qlonglong(suggested))
      .arg(qlonglong(removed));
}

// The area for screen readers: a slider over the edited length whose value
// is the playhead, stepping five seconds either way.
class AreaAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit AreaAccessible(WaveformArea* area) : QAccessibleWidget(area, QAccessible::Slider) {}
  WaveformArea* area() const { return static_cast<WaveformArea*>(widget()); }
  // The value interface is a second base at its own address, so it has to be cast before it passes
  // through `void*`. Without this branch a screen reader would find a slider with no value to read
  // or set.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name)
      return QCoreApplication::translate("WaveformStrip", "Waveform",
                                         "VoiceOver: the waveform strip at the bottom of the project window. "
                                         "Adjusting it moves the playhead.");
    if (t == QAccessible::Value) return QString::fromStdString(spokenTimeText(area()->editor()->playhead()));
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
  void doAction(const QString& name) override {
    if (name == increaseAction()) area()->stepPlayhead(WaveformArea::kKeyStep);
    else if (name == decreaseAction()) area()->stepPlayhead(-WaveformArea::kKeyStep);
  }
  QVariant currentValue() const override { return area()->editor()->playhead(); }
  void setCurrentValue(const QVariant& value) override { area()->editor()->seek(value.toDouble()); }
  // An empty plan has length 0; the small minimum keeps the slider's range from collapsing to a
  // point.
  QVariant maximumValue() const override { return std::max(area()->editor()->session()->plan().duration(), 0.001); }
  QVariant minimumValue() const override { return 0.0; }
  QVariant minimumStepSize() const override { return WaveformArea::kKeyStep; }
};

// Qt calls this with class names from the object's meta-object, and the cast relies on that match.
// The string must therefore carry the namespace and follow a rename of the class, or the area
// falls back to a plain widget interface. Null leaves the object to other factories.
QAccessibleInterface* areaFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tirlow::WaveformArea") && object && object->isWidgetType())
    return new AreaAccessible(static_cast<WaveformArea*>(object));
  return nullptr;
}

}  // namespace

// ---- WaveformArea ----

WaveformArea::WaveformArea(WaveformEditing* editor, WaveformModel* model, QWidget* parent)
    : QWidget(parent), editor_(editor), model_(model) {
  // The factory serves the whole process, so only the first area installs it.
  static const bool installed = [] {
    QAccessible::installFactory(areaFactory);
    return true;
  }();
  (void)installed;
  setObjectName("waveform");
  setFocusPolicy(Qt::StrongFocus);
  auto repaint = [this] { update(); };
  connect(model_, &WaveformModel::startChanged, this, repaint);
  connect(model_, &WaveformModel::scrubTimeChanged, this, repaint);
  connect(model_, &WaveformModel::chosenSpanChanged, this, repaint);
  connect(model_, &WaveformModel::contentChanged, this, repaint);
  // `follow` comes first so that the paint uses the scrolled start. The explicit `update` is
  // needed because `startChanged` stays silent while the playhead moves within the view.
  editor_->watch(WaveformEditing::Change::playhead, this, [this] {
    model_->follow();
    update();
    if (QAccessible::isActive()) {
      QAccessibleValueChangeEvent changed(this, editor_->playhead());
      QAccessible::updateAccessibility(&changed);
    }
  });
  connect(&AccessibilitySettings::shared(), &AccessibilitySettings::increasedContrastChanged, this, repaint);
}

std::optional<double> WaveformArea::playheadX() const {
  const double x = model_->xForTime(model_->playheadTime(), width());
  // One point of slack keeps the playhead visible when it sits right at an edge.
  if (x < -1 || x > width() + 1) return std::nullopt;
  return x;
}

QString WaveformArea::placeholderText() const {
  switch (editor_->waveform().kind) {
    case WaveformState::Kind::building:
      return QCoreApplication::translate("WaveformStrip", "Drawing the waveform…",
                                         "In the waveform strip while the waveform of the recording is being made.");
    case WaveformState::Kind::failed:
      return QCoreApplication::translate("WaveformStrip", "The waveform isn’t available.",
                                         "In the waveform strip when the waveform could not be made; editing works "
                                         "without it.");
    case WaveformState::Kind::ready: break;
  }
  return {};
}

// Playhead and `seek` count edited seconds, so a step passes over removed stretches without
// counting them.
void WaveformArea::stepPlayhead(double seconds) { editor_->seek(editor_->playhead() + seconds); }

void WaveformArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  dragging_ = true;
  // A drag only sets the scrub time; the editor is told on release. Meanwhile the playhead is
  // drawn at the pointer and `follow` is suspended, so the strip doesn't scroll away under the
  // mouse. The clamp keeps a pointer dragged beyond the area within the recording.
  model_->setScrubTime(std::clamp(model_->timeAtX(event->position().x(), width()), 0.0, model_->duration()));
}

void WaveformArea::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  model_->setScrubTime(std::clamp(model_->timeAtX(event->position().x(), width()), 0.0, model_->duration()));
}

void WaveformArea::mouseReleaseEvent(QMouseEvent* event) {
  // After a pinch has cancelled the drag, `dragging_` is false and letting go of the button seeks
  // nowhere.
  if (event->button() != Qt::LeftButton || !dragging_) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  model_->seek(event->position().x(), width());
}

void WaveformArea::cancelGestures() {
  dragging_ = false;
  model_->setScrubTime(std::nullopt);
  model_->clearZoomStart();
}

void WaveformArea::hideEvent(QHideEvent* event) {
  // The release or the end of the pinch may not arrive once the area is hidden. A scrub time or
  // zoom start left behind would keep `follow` from scrolling from then on.
  cancelGestures();
  QWidget::hideEvent(event);
}

void WaveformArea::keyPressEvent(QKeyEvent* event) {
  // macOS sets the keypad modifier on plain arrow keys, so it must not count as a modifier here.
  const auto modifiers = event->modifiers() & ~(Qt::KeypadModifier);
  if (modifiers != Qt::NoModifier) return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Left: stepPlayhead(-kKeyStep); break;
    case Qt::Key_Right: stepPlayhead(kKeyStep); break;
    case Qt::Key_Space:
      // A held space bar would otherwise switch playback on and off with each repeat; the repeats
      // are still accepted below.
      if (!event->isAutoRepeat()) editor_->togglePlayback();
      break;
    default: return QWidget::keyPressEvent(event);
  }
  event->accept();
}

void WaveformArea::wheelEvent(QWheelEvent* event) {
  // Mice have no pinch: Ctrl+wheel zooms the same way, one pinch per notch.
  if (!(event->modifiers() & Qt::ControlModifier) || event->angleDelta().y() == 0) return QWidget::wheelEvent(event);
  // Each wheel event is a complete pinch: it starts from the current view and is closed at once,
  // so `follow` isn't left suspended. Qt reports 120 per notch, so a delta of 60 applies the
  // square root of `kWheelStep` and two of them equal one notch.
  model_->beginZoom();
  model_->zoom(std::pow(kWheelStep, event->angleDelta().y() / 120.0), event->position().x(), width());
  model_->clearZoomStart();
  event->accept();
}

bool WaveformArea::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    switch (gesture->gestureType()) {
      case Qt::BeginNativeGesture:
        pinchTotal_ = 1;
        pinchAnchor_ = gesture->position().x();
        return true;
      case Qt::ZoomNativeGesture:
        // The first `zoom` call sets the zoom start, so the anchor is taken at the first step only
        // and stays fixed while the fingers drift.
        if (!model_->zoomStart()) pinchAnchor_ = gesture->position().x();
        // A cancelled drag: the pinch wins.
        if (dragging_) {
          dragging_ = false;
          model_->setScrubTime(std::nullopt);
        }
        // Qt reports each step as a change, while `zoom` wants the total since the beginning: two
        // steps of 0.1 give 1.1 and then 1.21.
        pinchTotal_ *= 1 + gesture->value();
        model_->zoom(pinchTotal_, pinchAnchor_, width());
        return true;
      case Qt::EndNativeGesture:
        pinchTotal_ = 1;
        model_->clearZoomStart();
        return true;
      default: break;
    }
  }
  // Accepting the override makes Qt deliver the key to `keyPressEvent` instead of triggering a
  // window shortcut on it. The keys and the modifier mask have to match those handled there.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right || key->key() == Qt::Key_Space)) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void WaveformArea::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The first layout also comes through here, which brings the playhead into view before it has
  // moved for the first time.
  model_->follow();
}

void WaveformArea::drawCanvas(QPainter& p) {
  const double w = width();
  const double start = model_->start(), span = model_->span();
  const bool contrast = AccessibilitySettings::shared().increasedContrast();
  const auto lanes = model_->lanes();
  const auto marks = model_->marks(start, start + span);
  const WaveformState& waveform = editor_->waveform();
  // Decided by the whole recording and not by the view, so labels keep one format while scrolling.
  const bool hours = model_->duration() >= 3600;
  const QColor secondary = Palette::resolve(Palette::secondaryText(), palette());
  const QColor bright = Palette::resolve(Palette::coralBright(), palette());

  // Ruler.
  p.setFont(uiFont(10));
  for (double t : WaveformCanvas::ticks(start, span, w)) {
    const double x = w * (t - start) / span;
    p.fillRect(QRectF(x, 15, 1, 4), Palette::separator(palette()));
    p.setPen(secondary);
    p.drawText(QPointF(x + 2, 1 + p.fontMetrics().ascent()), QString::fromStdString(timeText(t, hours)));
  }
  // Removed stretches behind every lane.
  const double lanesHeight = kLane * double(lanes.size());
  for (const auto& mark : marks) {
    if (mark.style != WaveformMark::Style::removed) continue;
    // Marks arrive uncut and are limited to the area here. With start 10, span 60 and 600 points,
    // a mark from 5 to 13 s runs from 0 to 30; one that only touches an edge has no width and is
    // skipped.
    const double x0 = std::max(0.0, w * (mark.range.start - start) / span);
    const double x1 = std::min(w, w * (mark.range.end - start) / span);
    if (x0 < x1) p.fillRect(QRectF(x0, kRuler, std::max(1.0, x1 - x0), lanesHeight), faded(bright, contrast ? 0.22 : 0.12));
  }
  // Lanes.
  const std::vector<WaveformPeaks> noPeaks;
  // Until the peaks are ready, `own` is null for each lane and no bars are drawn, but the ruler
  // and the removed stretches still appear.
  const auto& peaks = waveform.kind == WaveformState::Kind::ready ? waveform.peaks : noPeaks;
  // The ruler left a text pen set, which would outline each bar.
  p.setPen(Qt::NoPen);
  for (const auto& lane : lanes) {
    const WaveformPeaks* own =
        lane.track >= 0 && lane.track < std::int64_t(peaks.size()) ? &peaks[std::size_t(lane.track)] : nullptr;
    // Taken over the whole track and not the view, so bars keep their height while scrolling, and
    // a quiet track still fills its lane.
    const double gain = WaveformCanvas::gain(own);
    // Lane 0 is centred at 20 + 15 = 35, lane 1 at 65, in line with the labels set by
    // `WaveformStrip::place`.
    const double centre = kRuler + kLane * (double(lane.id) + 0.5);
    for (const auto& bar : WaveformCanvas::bars(own, lane.speaker, lane.turns, marks, start, span, w)) {
      QColor colour = secondary;
      switch (bar.style) {
        case WaveformBar::Style::plain: break;
        case WaveformBar::Style::suggested: colour = bright; break;
        case WaveformBar::Style::removed: colour = faded(secondary, contrast ? 0.5 : 0.35); break;
        case WaveformBar::Style::outside: colour = faded(secondary, contrast ? 0.6 : 0.4); break;
      }
      // With gain 4, a high of 0.2 and a low of -0.1 reach 9.6 above and 4.8 below the centre,
      // 14.4 in all. Since y grows downwards, the bar starts at `centre - top`.
      const double top = WaveformCanvas::kBarReach * std::min(1.0, gain * bar.high);
      const double bottom = WaveformCanvas::kBarReach * std::max(-1.0, gain * bar.low);
      const double height = top - bottom;
      p.setBrush(colour);
      // Silence and moments outside the turns would vanish at this height; a dot keeps the lane's
      // line visible.
      if (height < 1.5) p.drawRect(QRectF(bar.x, centre - 0.5, 1, 1));
      else p.drawRoundedRect(QRectF(bar.x, centre - top, 1.6, height), 0.8, 0.8);
    }
  }
}

void WaveformArea::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  drawCanvas(p);
  const QString placeholder = placeholderText();
  if (!placeholder.isEmpty()) {
    p.setFont(uiFont(11));
    p.setPen(Palette::resolve(Palette::secondaryText(), palette()));
    p.drawText(QRectF(0, kRuler, width(), height() - kRuler), Qt::AlignCenter, placeholder);
  }
  // Painted last, so the playhead lies over bars and placeholder. Its handle points down to y =
  // 20, the lower edge of the ruler.
  if (const auto x = playheadX()) {
    const QColor primary = Palette::label(palette());
    p.setPen(Qt::NoPen);
    p.setBrush(primary);
    p.drawRect(QRectF(*x - 0.75, 14, 1.5, height() - 14));
    QPainterPath handle;
    handle.moveTo(*x - 5, 13);
    handle.lineTo(*x + 5, 13);
    handle.lineTo(*x, 20);
    handle.closeSubpath();
    p.drawPath(handle);
  }
}

// ---- WaveformStrip ----

WaveformStrip::WaveformStrip(WaveformEditing* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName("waveform-strip");
  setFixedHeight(kPlaceholderHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

WaveformStrip::~WaveformStrip() = default;

void WaveformStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows keep the first model, and with it the scroll position and zoom.
  if (model_) return;
  model_ = std::make_unique<WaveformModel>(editor_);
  area_ = new WaveformArea(editor_, model_.get(), this);
  connect(model_.get(), &WaveformModel::contentChanged, this, &WaveformStrip::refresh);
  connect(model_.get(), &WaveformModel::startChanged, this, &WaveformStrip::refresh);
  connect(model_.get(), &WaveformModel::chosenSpanChanged, this, &WaveformStrip::refresh);
  // A child created while its parent is already being shown stays hidden until it is shown itself;
  // the labels in `refresh` need the same.
  area_->show();
  refresh();
}

// Runs on scrolling and zooming as well as on new content, because the spoken counts cover only
// the marks in view. Labels are reused, and only the difference to the number of lanes is created
// or deleted.
void WaveformStrip::refresh() {
  const auto lanes = model_->lanes();
  const double start = model_->start();
  const auto marks = model_->marks(start, start + model_->span());
  while (labels_.size() > lanes.size()) {
    delete labels_.back();
    labels_.pop_back();
  }
  while (labels_.size() < lanes.size()) {
    auto* label = new QLabel(this);
    label->setFont(uiFont(11));
    keepSecondaryText(label);
    label->show();
    labels_.push_back(label);
  }
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const auto& lane = lanes[i];
    std::int64_t suggested = 0, removed = 0;
    for (const auto& mark : marks) {
      // A removed stretch affects all lanes and counts in each; a suggestion counts in its
      // speaker's lane, or in each lane if it has no speaker.
      if (mark.style == WaveformMark::Style::removed) ++removed;
      else if (!mark.speaker || *mark.speaker == lane.speaker) ++suggested;
    }
    QLabel* label = labels_[i];
    label->setObjectName(QStringLiteral("waveform-lane-%1").arg(qlonglong(lane.id)));
    const QString name = QString::fromStdString(lane.name);
    label->setText(label->fontMetrics().elidedText(name, Qt::ElideRight, kLabelWidth - kPadding));
    // The shown text may be shortened, so screen readers get the full name.
    label->setAccessibleName(name);
    label->setAccessibleDescription(laneValue(suggested, removed));
  }
  // The height is set first because `place` reads it. `place` is still called directly, since an
  // unchanged height brings no resize event and new labels would stay unplaced.
  setFixedHeight(WaveformModel::stripHeight(std::int64_t(lanes.size())));
  place();
  update();
}

void WaveformStrip::place() {
  // A resize can arrive before the first show, when there is no area yet.
  if (!area_) return;
  for (std::size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->setGeometry(kPadding, WaveformModel::kRulerHeight + WaveformModel::kLaneHeight * int(i),
                            kLabelWidth - kPadding, WaveformModel::kLaneHeight);
  area_->setGeometry(kLabelWidth, 0, std::max(0, width() - kLabelWidth - kPadding), height());
}

void WaveformStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void WaveformStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The area paints no background of its own, so this one shows behind the bars too.
  p.fillRect(rect(), Palette::windowBackground(palette()));
}

}  // namespace tirlow

#include "moc_WaveformStrip.cpp"
