/*
 * Shows the transcript as a scrolling column that keeps a model for each block of the editor's
 * layout but widgets only for paragraphs that reach the viewport. Most changes are gathered into
 * one queued refresh: paragraphs on screen are updated in it, the others are marked stale and
 * caught up in short timer slices or when they scroll into view. relayout computes the tops and
 * the scroll range and then places the widgets. Mouse and key input becomes calls on the editor
 * and its session. Block ids index the models, tops and stale flags, so a changed block count
 * rebuilds them.
 */
#include "Tirlow/Transcript/TranscriptView.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

#include "Tirlow/Shared/AccessibilitySettings.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Transcript/ReviewCardModel.h"
#include "Tirlow/Transcript/SpeakerColumn.h"
#include "Tirlow/Transcript/TranscriptEditing.h"
#include "TirlowCore/Session/EditSession.h"

namespace tirlow {

namespace {

using Property = EditSession::Property;

// Letters: nothing held but Shift (Caps Lock is no modifier here).
bool plainLetter(const QKeyEvent& event) { return (event.modifiers() & ~Qt::ShiftModifier) == Qt::NoModifier; }
// Space and arrows: nothing but the keypad flag, which arrows may carry.
bool plainKey(const QKeyEvent& event) { return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier; }

}  // namespace

TranscriptView::TranscriptView(TranscriptEditing* editor, QWidget* parent) : QAbstractScrollArea(parent), editor_(editor) {
  setObjectName("transcript");
  //: VoiceOver: the text of the recording in the project window.
  setAccessibleName(QCoreApplication::translate("TranscriptView", "Transcript"));
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Window);
  verticalScrollBar()->setSingleStep(24);
  // A zero interval fires once the waiting events are handled, so the catch-up slices let input
  // and painting in between.
  staleTimer_ = new QTimer(this);
  staleTimer_->setSingleShot(true);
  staleTimer_->setInterval(0);
  connect(staleTimer_, &QTimer::timeout, this, &TranscriptView::refreshStale);

  using Change = TranscriptEditing::Change;
  editor->watch(Change::selection, this, [this] {
    scheduleRefresh(true);
    // Keys such as Delete act on the selection, so a new one brings the keyboard focus here.
    if (editor_->selection()) takeFocusFromEditor();
  });
  editor->watchWordMarks(this, [this](qint64 block) {
    if (block >= 0) refreshBlocks({block});
  });
  editor->watch(Change::transcriptFontSize, this, [this] { scheduleRefresh(true); });
  editor->watch(Change::renamingBlock, this, [this] {
    for (auto& [block, view] : built_) view->updateRenaming();
  });
  editor->watch(Change::reveal, this, [this] { scrollToReveal(); });
  sessionSubscription_ = editor->session()->observe(
      {Property::project, Property::suggestions, Property::currentID, Property::plan, Property::turns},
      [this](Property) { scheduleRefresh(true); });
  rebuildModels();
}

TranscriptView::~TranscriptView() = default;

// ---- models and geometry ----

void TranscriptView::rebuildModels() {
  // deleteLater waits for the event loop, so a widget whose handler is still running is not
  // destroyed under it; hiding takes it off the screen at once.
  for (auto& [block, view] : built_) {
    view->hide();
    view->deleteLater();
  }
  built_.clear();
  models_.clear();
  const TranscriptLayout& layout = editor_->layout();
  const double fontSize = editor_->transcriptFontSize();
  models_.reserve(layout.blocks.size());
  for (const auto& block : layout.blocks) {
    models_.push_back(std::make_shared<ParagraphModel>(editor_->paragraphInput(block, fontSize)));
  }
  // The refreshes compare this count to notice that the models no longer match the layout.
  layoutBlocks_ = layout.blocks.size();
  stale_.assign(models_.size(), 0);
  staleCount_ = 0;
  lastSelection_ = editor_->selection();
  // No real width equals -1, so relayout takes no anchor from the tops of the former paragraphs.
  laidOutWidth_ = -1;
  relayout();
}

// Several calls before the event loop runs again lead to one refreshNow. The flag is only added to
// here, so a call with false cannot cancel an earlier request.
void TranscriptView::scheduleRefresh(bool everything) {
  refreshEverything_ = refreshEverything_ || everything;
  if (refreshPending_) return;
  refreshPending_ = true;
  QMetaObject::invokeMethod(this, &TranscriptView::refreshNow, Qt::QueuedConnection);
}

void TranscriptView::refreshNow() {
  refreshPending_ = false;
  // scrollToReveal may have run the refresh ahead of its queued call, which then finds the flag
  // cleared and does nothing.
  if (!refreshEverything_ || !editor_) return;
  refreshEverything_ = false;
  ++refreshes_;
  const TranscriptLayout& layout = editor_->layout();
  if (layout.blocks.size() != layoutBlocks_) return rebuildModels();
  // The paragraphs on screen now; the others when they are next needed, or
  // in the slices that follow.
  bool changed = false;
  for (std::size_t i = 0; i < models_.size(); ++i) {
    if (built_.count(std::int64_t(i))) {
      if (stale_[i]) {
        stale_[i] = 0;
        --staleCount_;
      }
      // updateModel stands first because the other order would skip the update once changed is
      // true.
      changed = updateModel(i) || changed;
    } else if (!stale_[i]) {
      stale_[i] = 1;
      ++staleCount_;
    }
  }
  if (changed) relayout();
  if (staleCount_ > 0) staleTimer_->start();
}

// Returns whether the paragraph's input differed. The index must be valid in both the models and
// the layout, so callers compare the block counts first.
bool TranscriptView::updateModel(std::size_t index) {
  const TranscriptLayout& layout = editor_->layout();
  if (!models_[index]->update(editor_->paragraphInput(layout.blocks[index], editor_->transcriptFontSize()))) {
    return false;
  }
  if (auto found = built_.find(std::int64_t(index)); found != built_.end()) found->second->refresh();
  return true;
}

// Catches up stale paragraphs for about 4 milliseconds, then starts the timer again for the rest.
// The clock is read between paragraphs, so one long paragraph can overrun the slice.
void TranscriptView::refreshStale() {
  if (!editor_ || staleCount_ == 0) return;
  if (editor_->layout().blocks.size() != layoutBlocks_) return scheduleRefresh(true);
  QElapsedTimer slice;
  slice.start();
  bool changed = false;
  for (std::size_t i = 0; i < models_.size() && staleCount_ > 0 && slice.elapsed() < 4; ++i) {
    if (!stale_[i]) continue;
    stale_[i] = 0;
    --staleCount_;
    changed = updateModel(i) || changed;
  }
  if (changed) relayout();
  if (staleCount_ > 0) staleTimer_->start();
}

// Updates the named paragraphs at once, without a relayout and without touching their stale flags,
// so it suits changes that leave heights alone.
void TranscriptView::refreshBlocks(const std::vector<std::int64_t>& blocks) {
  if (!editor_) return;
  const TranscriptLayout& layout = editor_->layout();
  if (layout.blocks.size() != layoutBlocks_) return scheduleRefresh(true);
  const double fontSize = editor_->transcriptFontSize();
  for (auto block : blocks) {
    if (block < 0 || std::size_t(block) >= models_.size()) continue;
    if (!models_[block]->update(editor_->paragraphInput(layout.blocks[block], fontSize))) continue;
    if (auto found = built_.find(block); found != built_.end()) found->second->refresh();
  }
}

double TranscriptView::columnWidth() const {
  return std::max(0.0, std::min(kMaxColumn, viewport()->width() - 2 * kSidePadding));
}

double TranscriptView::columnLeft() const { return std::max(kSidePadding, (viewport()->width() - columnWidth()) / 2); }

void TranscriptView::relayout() {
  const double width = columnWidth();
  // The paragraph at the top of the viewport stays where it is on screen.
  std::optional<std::pair<std::size_t, double>> anchor;
  // An anchor needs an earlier layout of the same width. With tops 20, 200, 400 and a scroll value
  // of 250 it is paragraph 1 at -50; if that top moves to 230, the value becomes 280 and the text
  // stays put.
  if (laidOutWidth_ == width && !tops_.empty() && tops_.size() == models_.size()) {
    const double top = verticalScrollBar()->value();
    auto first = std::size_t(std::upper_bound(tops_.begin(), tops_.end(), top) - tops_.begin());
    if (first > 0) --first;
    anchor = std::pair{first, tops_[first] - top};
  }
  tops_.resize(models_.size());
  double y = kTopPadding;
  for (std::size_t i = 0; i < models_.size(); ++i) {
    tops_[i] = y;
    y += models_[i]->height(width) + kParagraphSpacing;
  }
  contentHeight_ = (models_.empty() ? y : y - kParagraphSpacing) + kTopPadding;
  laidOutWidth_ = width;
  QScrollBar* bar = verticalScrollBar();
  bar->setPageStep(viewport()->height());
  // Shrinking the range can move the value and so call placeParagraphs right here; tops_ and
  // laidOutWidth_ must be set by now.
  bar->setRange(0, std::max(0, int(std::ceil(contentHeight_)) - viewport()->height()));
  if (anchor && anchor->first < tops_.size() && verticalScrollBar()->value() > 0) {
    // Signals are held back so that the correction does not place the paragraphs once before the
    // call below does.
    const QSignalBlocker quiet(bar);
    bar->setValue(int(std::round(tops_[anchor->first] - anchor->second)));
  }
  placeParagraphs();
}

// In content coordinates, which do not change with scrolling. An unknown block gives an empty
// rectangle, which scrollToReveal tests for.
QRectF TranscriptView::paragraphRect(std::int64_t block) const {
  if (block < 0 || std::size_t(block) >= models_.size()) return {};
  return QRectF(columnLeft(), tops_[block], columnWidth(), models_[block]->height(laidOutWidth_));
}

QPointF TranscriptView::contentPoint(QPoint point) const {
  return QPointF(point.x(), point.y() + verticalScrollBar()->value());
}

QPoint TranscriptView::viewportPoint(QPointF point) const {
  return QPoint(int(std::round(point.x())), int(std::round(point.y() - verticalScrollBar()->value())));
}

// Reuses the widgets of paragraphs still in view, creates the missing ones and drops the rest.
// Each reused widget is taken out of built_, so what remains there after the loop has left the
// viewport.
void TranscriptView::placeParagraphs() {
  const double top = verticalScrollBar()->value();
  const double bottom = top + viewport()->height();
  // The first paragraph whose bottom reaches the viewport.
  auto first = std::size_t(std::upper_bound(tops_.begin(), tops_.end(), top) - tops_.begin());
  if (first > 0) --first;
  std::map<std::int64_t, ParagraphView*> keep;
  bool heightChanged = false;
  for (std::size_t i = first; i < models_.size() && tops_[i] <= bottom; ++i) {
    const QRectF rect = paragraphRect(std::int64_t(i));
    if (rect.bottom() < top) continue;
    if (stale_[i]) {
      // Coming on screen: brought up to date first. A new height shows in
      // the next layout pass.
      stale_[i] = 0;
      --staleCount_;
      if (models_[i]->update(editor_->paragraphInput(editor_->layout().blocks[i], editor_->transcriptFontSize())) &&
          models_[i]->height(laidOutWidth_) != rect.height()) {
        heightChanged = true;
      }
    }
    ParagraphView* view = nullptr;
    if (auto found = built_.find(std::int64_t(i)); found != built_.end()) {
      view = found->second;
      built_.erase(found);
    } else {
      view = new ParagraphView(editor_, models_[i], viewport());
    }
    // The height is rounded up so that a fraction of a pixel is not cut from the last line.
    view->setGeometry(int(std::round(rect.left())), int(std::round(rect.top() - top)), int(std::round(rect.width())),
                      int(std::ceil(rect.height())));
    view->show();
    keep.emplace(std::int64_t(i), view);
  }
  for (auto& [block, view] : built_) {
    view->hide();
    view->deleteLater();
  }
  built_ = std::move(keep);
  // Must follow the move into built_, since relayout calls this method again. The recursion ends
  // because each such round has cleared at least one stale flag.
  if (heightChanged) relayout();
}

ParagraphView* TranscriptView::paragraphView(std::int64_t block) const {
  auto found = built_.find(block);
  return found == built_.end() ? nullptr : found->second;
}

std::vector<ParagraphView*> TranscriptView::builtParagraphs() const {
  std::vector<ParagraphView*> views;
  for (auto& [block, view] : built_) views.push_back(view);
  return views;
}

// Ignores the deltas: positions are worked out from the scroll value, and that also builds the
// paragraphs coming into view.
void TranscriptView::scrollContentsBy(int, int) { placeParagraphs(); }

void TranscriptView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

// ---- pointer ----

TranscriptView::Located TranscriptView::locate(QPointF point) const {
  // Chooses the built paragraph nearest vertically; x plays no part. Between paragraphs at 100 to
  // 200 and 212 to 300, y 205 is 5 and 7 away, so the first wins and the returned point has y 105,
  // just below its area. With nothing built there is no paragraph, so callers test for it.
  Located best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (auto& [block, view] : built_) {
    const QRectF rect = paragraphRect(block);
    const QRectF area(rect.left() + ParagraphModel::tokenAreaLeft(), rect.top(),
                      rect.width() - ParagraphModel::tokenAreaLeft(), rect.height());
    double distance = 0;
    if (point.y() < area.top()) distance = area.top() - point.y();
    else if (point.y() > area.bottom()) distance = point.y() - area.bottom();
    if (distance < bestDistance) {
      bestDistance = distance;
      best.paragraph = view;
      best.point = point - area.topLeft();
    }
  }
  return best;
}

bool TranscriptView::viewportEvent(QEvent* event) { return QAbstractScrollArea::viewportEvent(event); }

void TranscriptView::mousePressEvent(QMouseEvent* event) {
  takeFocusFromEditor();
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  // Content coordinates keep the press on the same text if the view scrolls during a drag. The
  // token is activated on release, once it is clear that this is no drag.
  pressAt_ = contentPoint(event->position().toPoint());
  dragging_ = false;
  pressModifiers_ = event->modifiers();
  event->accept();
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || !(event->buttons() & Qt::LeftButton) || !editor_) return;
  const QPointF here = contentPoint(event->position().toPoint());
  // Small movements still count as a click; once the distance is passed, the drag lasts until the
  // release.
  if (!dragging_ && std::hypot(here.x() - pressAt_->x(), here.y() - pressAt_->y()) < kDragDistance) return;
  dragging_ = true;
  const Located start = locate(*pressAt_);
  if (!start.paragraph) return;
  const auto first = start.paragraph->flow()->nearestWord(start.point);
  if (!first) return;
  const Located now = locate(here);
  if (!now.paragraph) return;
  const auto last = now.paragraph->flow()->nearestWord(now.point);
  // The word at the press comes first, so dragging upwards passes a first index above the last.
  if (last) editor_->selectWords(*first, *last);
  event->accept();
}

void TranscriptView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressAt_) return QAbstractScrollArea::mouseReleaseEvent(event);
  const QPointF at = *pressAt_;
  pressAt_.reset();
  if (dragging_) {
    dragging_ = false;
    return;
  }
  const Located located = locate(at);
  if (!located.paragraph || !editor_) return;
  const auto token = located.paragraph->flow()->tokenAt(located.point);
  // Shift counts whether held at the press or at the release.
  const bool extend = (event->modifiers() | pressModifiers_) & Qt::ShiftModifier;
  if (token) editor_->activate(*token, extend);
  event->accept();
}

// ---- keyboard ----

bool TranscriptView::handleKey(const QKeyEvent& event, bool perform) {
  // Tries the keys in the numbered order and returns whether the key is taken. With perform false
  // nothing is carried out, so event can ask first and keyPressEvent act afterwards by the same
  // rules.
  if (!editor_) return false;
  // While a name is being edited no key is taken here, so letters can be typed.
  if (editor_->renamingBlock()) return false;                                     // 0
  // A held letter or Space acts once, but its repeats are still taken. Arrows and the delete keys
  // do act on repeats.
  const bool down = !event.isAutoRepeat();
  const QString letter = event.text().toLower();
  if (plainLetter(event)) {
    if (const auto action = ReviewCardModel::shortcut(letter.toStdString())) {    // 1
      if (perform && down) {
        switch (*action) {
          case ReviewAction::keep: editor_->keepCurrent(); break;
          case ReviewAction::remove: editor_->removeCurrent(); break;
          case ReviewAction::play: editor_->playMoment(); break;
        }
      }
      return true;
    }
    if (letter == "j" || letter == "o") {                                           // 2
      if (perform && down) {
        if (letter == "j") editor_->backFiveSeconds();
        else editor_->toggleListening();
      }
      return true;
    }
  }
  if (event.key() == Qt::Key_Space && plainKey(event)) {                            // 3
    if (perform && down) editor_->togglePlayback();
    return true;
  }
  if ((event.key() == Qt::Key_Left || event.key() == Qt::Key_Right) && plainKey(event)) {  // 4
    if (!perform) return true;
    const auto& words = editor_->words();
    // Also protects the clamp below, whose upper bound would be -1 with no words.
    if (words.empty()) return true;
    const std::int64_t start = editor_->markedWord().value_or(0);
    const std::int64_t step = event.key() == Qt::Key_Left ? -1 : 1;
    // Stops at both ends: with 10 words and word 9 marked, Right stays on 9. Without a mark,
    // counting begins from word 0.
    const std::int64_t target = std::clamp<std::int64_t>(start + step, 0, std::int64_t(words.size()) - 1);
    editor_->selectWord(target, false);
    return true;
  }
  if (!editor_->selection()) return false;                                          // 5
  const bool deleteKey = event.key() == Qt::Key_Backspace || event.key() == Qt::Key_Delete;
  if (deleteKey && plainKey(event)) {                                               // 6
    if (perform) {
      if (const auto range = editor_->selectionTimes()) editor_->session()->crossOut(range->start, range->end);
    }
    return true;
  }
  // Qt reports the Command key as ControlModifier on macOS. The comparison is exact, so adding
  // Shift leaves the key untaken.
  if (event.key() == Qt::Key_R && event.modifiers() == Qt::ControlModifier) {       // 7
    if (perform) {
      if (const auto range = editor_->selectionTimes()) editor_->session()->restore(range->start, range->end);
    }
    return true;
  }
  return false;                                                                     // 8
}

bool TranscriptView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    // The keys the commands take are ours before any window shortcut.
    if (handleKey(*static_cast<QKeyEvent*>(event), false)) {
      // Accepting makes Qt send the key as a normal press, and keyPressEvent then does the work;
      // performing it here too would run it twice.
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TranscriptView::keyPressEvent(QKeyEvent* event) {
  if (handleKey(*event)) {
    event->accept();
    return;
  }
  event->ignore();
}

// ---- focus and reveal ----

void TranscriptView::takeFocusFromEditor() {
  // Once the focus arrives, focusInEvent tells the editor.
  if (!hasFocus()) setFocus(Qt::OtherFocusReason);
}

void TranscriptView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  if (editor_ && editor_->keyFocus() != KeyFocus::transcript) editor_->setKeyFocus(KeyFocus::transcript);
}

void TranscriptView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // A menu popping up or the window losing activation leaves the view the
  // window's focus widget: its keys still come here once the menu closes,
  // so the menus must go on judging them as the transcript's.
  const auto reason = event->reason();
  if (reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason || reason == Qt::ActiveWindowFocusReason)
    return;
  // The panel's key focus stays the panel's.
  if (editor_ && editor_->keyFocus() == KeyFocus::transcript) editor_->setKeyFocus(std::nullopt);
}

void TranscriptView::scrollToReveal() {
  if (!editor_) return;
  const auto& reveal = editor_->reveal();
  if (!reveal) return;
  // The paragraph's place is only right after pending changes are laid out.
  if (refreshPending_) refreshNow();
  const QRectF rect = paragraphRect(reveal->block);
  if (rect.isNull()) return;
  QScrollBar* bar = verticalScrollBar();
  // Centres the paragraph within the scroll limits: with a viewport of 600, a paragraph from 1000
  // to 1200 gives 800, and one near the top gives the minimum.
  const int target = std::clamp(int(std::round(rect.center().y() - viewport()->height() / 2.0)), bar->minimum(),
                                bar->maximum());
  // A running animation would go on overwriting the value set below.
  if (animation_) animation_->stop();
  // The person's wish (the launch options or the desktop) or this view's own.
  const bool instant = reducesMotion_ || AccessibilitySettings::shared().reduceMotion();
  if (instant) {
    bar->setValue(target);
  } else {
    // Made on first use, owned by this view and reused. Each step changes the bar's value, so
    // paragraphs are built as they pass.
    if (!animation_) {
      animation_ = new QPropertyAnimation(bar, "value", this);
      animation_->setDuration(300);
      animation_->setEasingCurve(QEasingCurve::InOutQuad);
    }
    animation_->setStartValue(bar->value());
    animation_->setEndValue(target);
    animation_->start();
  }
  // Appends one line for each reveal that got this far, and only when a path is set.
  if (scrollLog_) {
    std::ofstream log(*scrollLog_, std::ios::app | std::ios::binary);
    log << (instant ? "instant" : "animated") << '\n';
  }
}

}  // namespace tirlow

#include "moc_TranscriptView.cpp"
