/*
 * Builds the editor's one-row toolbar: it draws the buttons, keeps the clock current, lays the row
 * out by hand and moves what does not fit into a menu. Clicks call straight into ProjectEditor,
 * and the editor's signals come back to refresh the clock, the play button and the panel button.
 * arrange() is the centre of the layout: it asks ExportStaysInToolbar::overflow() which items to
 * hide, stores the answer in hidden_ and positions the children. hidden_ runs parallel to items_,
 * and fillMenu() and overflowed() read it by the same index, so the two must stay equal in length
 * and order.
 */
#include "Tirlow/Editor/ProjectToolbar.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "Tirlow/AppServices/AppLanguage.h"
#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/TimeTexts.h"

namespace tirlow {

namespace {

// Fixes the translation context, so the free functions below can look up their texts without
// belonging to a class.
QString tr(const char* text) { return QCoreApplication::translate("ProjectToolbar", text); }

// Tooltip, accessible name and overflow menu entry all take their text from here, so they cannot
// drift apart.
QString backText() {
  //: Tooltip and screen-reader label of the toolbar button that goes back five seconds in the recording.
  return tr("Back 5 seconds");
}
QString playText(bool playing) {
  //: Tooltip and screen-reader label of the play button: while the recording plays, and while it is paused.
  return playing ? tr("Pause") : tr("Play");
}
QString panelText() {
  //: Tooltip and screen-reader label of the toolbar button that shows or hides the side panel.
  return tr("Show or hide the side panel");
}
QString panelValue(bool shown) {
  //: Screen-reader value of the side panel button: the panel is shown, or hidden.
  return shown ? tr("Shown") : tr("Hidden");
}

// A loaded engine's own duration wins. Without an engine the length comes from the session's plan,
// which is why the clock also has to refresh when the document changes.
double playbackLength(ProjectEditor* editor) {
  if (const auto& engine = editor->playback()) return engine->duration();
  return editor->session()->plan().duration();
}

}  // namespace

// Brings both numbers into range before formatting: a length that is not finite or not positive
// counts as 0, and the position is held between 0 and the length, so 130 in a recording of 120
// shows as 120. The length alone decides the hours form, so a position of 75 in a recording of
// 3700 is written in the same form as the length beside it.
std::string positionText(double position, double length) {
  const double l = std::isfinite(length) && length > 0 ? length : 0;
  const double p = std::isfinite(position) ? std::min(l, std::max(0.0, position)) : 0;
  const bool hours = l >= 3600;
  return timeText(p, hours) + " / " + timeText(l, hours);
}

QString subtitleText(const std::string& language, std::int64_t speakers, const QLocale& locale, double duration) {
  // The finite check keeps an infinite duration from selecting the hours form.
  const auto length = QString::fromStdString(timeText(duration, std::isfinite(duration) && duration >= 3600));
  //: Part of the project window's subtitle: the number of speakers in the recording.
  const auto count = QCoreApplication::translate("ProjectToolbar", "%n speaker(s)", nullptr, int(std::clamp<std::int64_t>(speakers, 0, 1 << 30)));
  if (language.empty()) {
    //: Subtitle of the project window when the language is not known: the speakers and the length of the recording, for example '2 speakers · 48:31'.
    return tr("%1 \u00b7 %2").arg(count, length);
  }
  const auto name = languageDisplayName(language, locale.name().toStdString());
  //: Subtitle of the project window: the language, the speakers and the length of the recording, for example 'German · 2 speakers · 48:31'.
  return tr("%1 \u00b7 %2 \u00b7 %3").arg(name, count, length);
}

// Hides items from the lowest priority up until the rest fits beside the menu button. With widths
// 30, 30, 100, 30, 80 and spacing 8 the row needs 270 + 32 = 302. If 300 is available and the
// first item to go is 30 wide, a menu button of 24 takes its place: 264 + 32 = 296, which fits, so
// one item is hidden.
std::vector<bool> ExportStaysInToolbar::overflow(const std::vector<QString>& ids, const std::vector<int>& widths,
                                                 int spacing, int available, int menuButtonWidth) {
  // The result has one flag for each id that also has a width; surplus entries of the longer list
  // are ignored.
  const std::size_t n = std::min(ids.size(), widths.size());
  std::vector<bool> hidden(n, false);
  auto used = [&](bool withMenu) {
    int total = 0, shown = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (!hidden[i]) {
        total += widths[i];
        ++shown;
      }
    if (withMenu) {
      total += menuButtonWidth;
      ++shown;
    }
    // Spacing lies between neighbours, so it is counted once less than the items shown; max()
    // covers a row with none.
    return total + std::max(0, shown - 1) * spacing;
  };
  // Tried without the menu button first, since that button is needed only once something is
  // hidden.
  if (used(false) <= available) return hidden;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices rather than items, so hidden keeps the caller's order. The stable sort makes
  // items of equal priority leave from the front of the list first.
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return priority(ids[a]) < priority(ids[b]); });
  for (auto i : order) {
    // The order is ascending, so everything from here on is also kHigh or above and stays. The row
    // can therefore still be wider than available when the function returns.
    if (priority(ids[i]) >= kHigh) break;
    hidden[i] = true;
    if (used(true) <= available) break;
  }
  return hidden;
}

// ---- buttons ----

ToolbarButton::ToolbarButton(Symbol symbol, QWidget* parent) : QAbstractButton(parent), symbol_(symbol) {
  // Tab reaches the button, but a mouse click does not move the keyboard focus to it.
  setFocusPolicy(Qt::TabFocus);
  setFixedSize(sizeHint());
}

void ToolbarButton::setSymbol(Symbol symbol) {
  if (symbol_ == symbol) return;
  symbol_ = symbol;
  update();
}

void ToolbarButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ToolbarButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ToolbarButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // A disabled button gets no background even while hovered_ is set, and a press is drawn stronger
  // than a hover.
  if (isEnabled() && (isDown() || hovered_)) {
    QColor fill = Palette::label(palette());
    fill.setAlphaF(isDown() ? 0.16 : 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 6, 6);
  }
  if (hasFocus()) {
    QColor ring = Palette::resolve(Palette::coral(), palette());
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    // Inset by one more unit so that the 1.5 wide stroke stays inside the widget and is not cut
    // off at its edge.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
  }
  QColor ink = Palette::label(palette());
  if (!isEnabled()) ink.setAlphaF(0.35);
  const QPointF c = box.center();
  switch (symbol_) {
    case Symbol::play: paintGlyph(p, Glyph::play, QRectF(c - QPointF(7, 7), QSizeF(14, 14)), 13, ink); break;
    case Symbol::pause: paintGlyph(p, Glyph::pause, QRectF(c - QPointF(7, 7), QSizeF(14, 14)), 13, ink); break;
    case Symbol::back5: {
      // A circle open at the top left with an arrow head turning back, a 5 inside.
      const QRectF ring(c.x() - 8, c.y() - 8, 16, 16);
      p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap));
      // The hover fill may still be set as the brush, and drawPath() would fill the open arrow
      // head with it.
      p.setBrush(Qt::NoBrush);
      // Angles are in sixteenths of a degree, counted counterclockwise from three o'clock. The arc
      // starts at 100 degrees and runs 300 clockwise to 160, which leaves the gap at the top left;
      // the arrow tip below sits at its starting end.
      p.drawArc(ring, 100 * 16, -300 * 16);
      QPainterPath head;
      const QPointF tip(c.x() - 1.5, c.y() - 8);
      head.moveTo(tip + QPointF(3.5, -3));
      head.lineTo(tip);
      head.lineTo(tip + QPointF(3.5, 3));
      p.drawPath(head);
      QFont f = uiFont(8.5, QFont::DemiBold);
      p.setFont(f);
      p.setPen(ink);
      p.drawText(ring, Qt::AlignCenter, "5");
      break;
    }
    case Symbol::sidebar: {
      const QRectF frame(c.x() - 9, c.y() - 7, 18, 14);
      p.setPen(QPen(ink, 1.4));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(frame, 3, 3);
      // The divider leaves a strip 6 wide at the right, and the three short lines are drawn inside
      // it.
      p.drawLine(QPointF(frame.right() - 6, frame.top()), QPointF(frame.right() - 6, frame.bottom()));
      p.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
      for (int i = 0; i < 3; ++i) {
        const double y = frame.top() + 3.5 + i * 2.6;
        p.drawLine(QPointF(frame.right() - 4, y), QPointF(frame.right() - 2, y));
      }
      break;
    }
  }
}

PlayPauseButton::PlayPauseButton(ProjectEditor* editor, QWidget* parent)
    : ToolbarButton(Symbol::play, parent), editor_(editor) {
  setObjectName("play-pause");
  refresh();
}

bool PlayPauseButton::showsPause() const { return editor_->playback() && editor_->playback()->isPlaying(); }

// Derives symbol, texts and enabled state afresh from the editor, so it can be called at any time
// and in any order with other updates. Without an engine the button shows play and is disabled.
void PlayPauseButton::refresh() {
  const bool playing = showsPause();
  setSymbol(playing ? Symbol::pause : Symbol::play);
  setToolTip(playText(playing));
  setAccessibleName(playText(playing));
  setEnabled(editor_->playback() != nullptr);
}

Clock::Clock(ProjectEditor* editor, QWidget* parent) : QLabel(parent), editor_(editor) {
  setObjectName("position");
  setFont(uiFont(13));
  keepSecondaryText(this);
  setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
  watchEngine();
  refresh();
}

// Has to run again whenever the editor's engine changes, because the subscription belongs to one
// engine. The old one is dropped first, so that with no engine the clock holds none.
void Clock::watchEngine() {
  engineSubscription_ = {};
  if (const auto& engine = editor_->playback())
    engineSubscription_ = engine->observation().observe({PlaybackEngine::durationProperty}, [this](auto) { refresh(); });
}

// Unchanged text returns early, so playhead steps too small to show cost no repaint.
void Clock::refresh() {
  const auto text = QString::fromStdString(positionText(editor_->playhead(), playbackLength(editor_)));
  if (text == this->text()) return;
  // Despite its name this is true for a shorter text as well. The size hint treats all digits
  // alike, so a new digit in the same place needs no new geometry, while a different number of
  // characters does.
  const bool wider = text.size() != this->text().size();
  setText(text);
  setAccessibleName(text);
  if (wider) updateGeometry();
}

QSize Clock::sizeHint() const {
  // Every digit counted as the widest, so the clock keeps its width.
  QString widest = text();
  const QFontMetrics metrics(font());
  // Starts with '0' and moves on only for a strictly wider digit. The text is then measured with
  // that digit in every digit's place, so in a proportional font 11 takes as much room as 00.
  QChar digit = '0';
  for (QChar c : QStringLiteral("0123456789"))
    if (metrics.horizontalAdvance(c) > metrics.horizontalAdvance(digit)) digit = c;
  for (auto& c : widest)
    if (c.isDigit()) c = digit;
  return {metrics.horizontalAdvance(widest) + 4, metrics.height()};
}

// ---- the row ----

ProjectToolbar::ProjectToolbar(ProjectEditor* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName("project-toolbar");
  setAutoFillBackground(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  back_ = new ToolbarButton(ToolbarButton::Symbol::back5, this);
  back_->setObjectName("back-5");
  back_->setToolTip(backText());
  back_->setAccessibleName(backText());
  connect(back_, &QAbstractButton::clicked, this, [this] { editor_->backFiveSeconds(); });

  play_ = new PlayPauseButton(editor, this);
  connect(play_, &QAbstractButton::clicked, this, [this] { editor_->togglePlayback(); });

  clock_ = new Clock(editor, this);

  subtitleLabel_ = new QLabel(this);
  subtitleLabel_->setObjectName("subtitle");
  subtitleLabel_->setFont(uiFont(12));
  keepSecondaryText(subtitleLabel_);
  subtitleLabel_->setAlignment(Qt::AlignCenter);

  panel_ = new ToolbarButton(ToolbarButton::Symbol::sidebar, this);
  panel_->setObjectName("panel-toggle");
  panel_->setToolTip(panelText());
  panel_->setAccessibleName(panelText());
  connect(panel_, &QAbstractButton::clicked, this, [this] { editor_->setShowsPanel(!editor_->showsPanel()); });

  export_ = new PrimaryButton(QStringLiteral("Export\u2026"), this);
  export_->setObjectName("export");
  export_->setAccessibleName(export_->text());
  connect(export_, &QAbstractButton::clicked, this, [this] { editor_->setShowsExport(true); });

  overflowButton_ = new QToolButton(this);
  overflowButton_->setObjectName("toolbar-overflow");
  overflowButton_->setText(QStringLiteral("\u00bb"));
  //: Screen-reader label of the toolbar's menu of the items that do not fit.
  overflowButton_->setAccessibleName(tr("More"));
  overflowButton_->setToolTip(overflowButton_->accessibleName());
  overflowButton_->setAutoRaise(true);
  // A plain click opens the menu, as the button has no action of its own.
  overflowButton_->setPopupMode(QToolButton::InstantPopup);
  overflowButton_->setFixedSize(24, 26);
  overflowMenu_ = new QMenu(overflowButton_);
  overflowMenu_->setObjectName("toolbar-overflow-menu");
  overflowButton_->setMenu(overflowMenu_);
  // Filled on each opening, so the entries show the state at that moment and need no updating
  // while the menu is closed.
  connect(overflowMenu_, &QMenu::aboutToShow, this, [this] { fillMenu(); });
  overflowButton_->hide();

  // The order is relied on elsewhere: arrange() takes indices 0 to 2 as the leading group and 3 as
  // the panel button. The object names set above matter too, because they are the ids by which
  // overflow() looks up priorities.
  items_ = {back_, play_, clock_, panel_, export_};
  hidden_.assign(items_.size(), false);

  connect(editor, &ProjectEditor::playheadChanged, clock_, &Clock::refresh);
  connect(editor, &ProjectEditor::documentChanged, clock_, &Clock::refresh);
  // The clock moves to the new engine before it refreshes, and it must refresh because the length
  // may now come from another source. The back and play buttons depend on whether an engine exists
  // at all.
  connect(editor, &ProjectEditor::playbackChanged, this, [this] {
    clock_->watchEngine();
    clock_->refresh();
    refreshEnabled();
  });
  connect(editor, &ProjectEditor::playbackStateChanged, play_, &PlayPauseButton::refresh);
  connect(editor, &ProjectEditor::showsPanelChanged, this, &ProjectToolbar::refreshPanelToggle);
  // The signals report later changes only, so the starting state is read here.
  refreshPanelToggle();
  refreshEnabled();
  setFixedHeight(kHeight);
}

// Keeps the full text in subtitle_, since the label may hold a shortened one; the tooltip shows it
// whole.
void ProjectToolbar::setSubtitle(const QString& text) {
  if (subtitle_ == text) return;
  subtitle_ = text;
  subtitleLabel_->setToolTip(text);
  arrange();
}

std::vector<QString> ProjectToolbar::overflowed() const {
  std::vector<QString> ids;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (hidden_[i]) ids.push_back(items_[i]->objectName());
  return ids;
}

void ProjectToolbar::refreshPanelToggle() {
  // The value goes with the description, which screen readers read after the name.
  panel_->setAccessibleDescription(panelValue(editor_->showsPanel()));
  QAccessibleEvent event(panel_, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

void ProjectToolbar::refreshEnabled() {
  back_->setEnabled(editor_->playback() != nullptr);
  play_->refresh();
}

// Rebuilds the menu from the items arrange() last hid. Each entry repeats its button's action and
// enabled state, and the clock becomes a disabled line of text. The export button has no branch
// here, so it would get no entry.
void ProjectToolbar::fillMenu() {
  overflowMenu_->clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!hidden_[i]) continue;
    auto* item = items_[i];
    QAction* action = nullptr;
    if (item == back_) {
      action = overflowMenu_->addAction(backText(), this, [this] { editor_->backFiveSeconds(); });
      action->setEnabled(back_->isEnabled());
    } else if (item == play_) {
      action = overflowMenu_->addAction(playText(play_->showsPause()), this, [this] { editor_->togglePlayback(); });
      action->setEnabled(play_->isEnabled());
    } else if (item == clock_) {
      action = overflowMenu_->addAction(clock_->text());
      action->setEnabled(false);
    } else if (item == panel_) {
      action = overflowMenu_->addAction(panelText(), this, [this] { editor_->setShowsPanel(!editor_->showsPanel()); });
      action->setCheckable(true);
      action->setChecked(editor_->showsPanel());
    }
    // The button's name with a prefix, for example overflow-back-5.
    if (action) action->setObjectName("overflow-" + item->objectName());
  }
}

// Width at which the whole subtitle fits with no item hidden; the 16 equals the 6 before and 10
// after the export button in arrange().
QSize ProjectToolbar::sizeHint() const {
  int width = kLeading;
  for (auto* item : items_) width += item->sizeHint().width() + kSpacing;
  width += QFontMetrics(subtitleLabel_->font()).horizontalAdvance(subtitle_) + 2 * kSpacing + 16;
  return {width, kHeight};
}

// Counts on the other items having moved into the menu, leaving the menu button and the export
// button.
QSize ProjectToolbar::minimumSizeHint() const {
  return {kLeading + overflowButton_->width() + kSpacing + export_->sizeHint().width() + 16, kHeight};
}

void ProjectToolbar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

// No layout object manages the children, so a changed size hint, such as the clock's, arrives here
// as a LayoutRequest and the row is arranged by hand. A new font changes the measured widths as
// well.
bool ProjectToolbar::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) arrange();
  return handled;
}

// Works inwards from both edges: the leading group from the left, export and panel button from the
// right, and the subtitle in what remains. It reads the current width and can be repeated freely.
void ProjectToolbar::arrange() {
  // The export button keeps 6 points before it and 10 after it.
  const int trailing = 10;
  const int available = width() - kLeading - trailing;
  std::vector<QString> ids;
  std::vector<int> widths;
  for (auto* item : items_) {
    ids.push_back(item->objectName());
    // The gap before the export button is counted as part of its width, because overflow() knows a
    // single spacing for the whole row.
    widths.push_back(item == export_ ? item->sizeHint().width() + 6 : item->sizeHint().width());
  }
  hidden_ = ExportStaysInToolbar::overflow(ids, widths, kSpacing, available, overflowButton_->width());
  const bool any = std::find(hidden_.begin(), hidden_.end(), true) != hidden_.end();
  overflowButton_->setVisible(any);

  int x = kLeading;
  // Centres the widget vertically at x and moves x past it and one spacing, so the calls must come
  // in order from left to right.
  auto place = [&](QWidget* widget, int w) {
    const int h = widget->sizeHint().height();
    widget->setGeometry(x, (kHeight - h) / 2, w, h);
    widget->show();
    x += w + kSpacing;
  };
  // The menu button comes first in the row, ahead of the leading group.
  if (any) place(overflowButton_, overflowButton_->width());
  // Leading group.
  for (std::size_t i = 0; i < 3; ++i) {
    if (hidden_[i]) items_[i]->hide();
    else place(items_[i], items_[i]->sizeHint().width());
  }
  const int leadingEnd = x;
  // Trailing items from the right edge.
  int right = width() - trailing;
  const int exportWidth = export_->sizeHint().width();
  right -= exportWidth;
  // Placed without asking hidden_, so the export button stays at the right edge however narrow the
  // row is.
  export_->setGeometry(right, (kHeight - export_->sizeHint().height()) / 2, exportWidth, export_->sizeHint().height());
  export_->show();
  right -= 6;
  if (hidden_[3]) {
    panel_->hide();
  } else {
    right -= panel_->width();
    panel_->move(right, (kHeight - panel_->height()) / 2);
    panel_->show();
    right -= kSpacing;
  }
  // The subtitle in the space between, centred on the row while it can be.
  const int space = std::max(0, right - leadingEnd);
  const QFontMetrics metrics(subtitleLabel_->font());
  const int wanted = metrics.horizontalAdvance(subtitle_);
  int w = std::min(space, wanted + 8);
  int left = width() / 2 - w / 2;
  // Moves the subtitle off centre only as far as its neighbours require. In a row 800 wide with
  // leadingEnd 320, right 600 and w 200, the centred left is 300 and becomes 320. The inner max()
  // keeps the upper bound from falling below the lower one, for which std::clamp is undefined.
  left = std::clamp(left, leadingEnd, std::max(leadingEnd, right - w));
  subtitleLabel_->setGeometry(left, 0, w, kHeight);
  // With enough room w is wanted + 8, so the limit is above the text's width and nothing is
  // elided.
  subtitleLabel_->setText(metrics.elidedText(subtitle_, Qt::ElideRight, std::max(0, w - 4)));
  // A space of 12 or less is too narrow for readable text, so the label disappears instead of
  // showing a fragment.
  subtitleLabel_->setVisible(w > 12 && !subtitle_.isEmpty());
}

// Paints the background itself, as automatic filling is turned off in the constructor.
void ProjectToolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Palette::windowBackground(palette()));
}

}  // namespace tirlow

#include "moc_ProjectToolbar.cpp"
