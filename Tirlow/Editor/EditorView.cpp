/*
 * Builds the content of a project window from the editor's state and keeps it in step through the
 * editor's signals. The constructor stacks the parts, connects the signals and then runs the
 * refresh functions once by hand, since a signal tells only of later changes. The banner is thrown
 * away and rebuilt on a change, while the side panel is merely shown or hidden. The two status
 * labels skip unchanged text and otherwise post a layout request to their parent. The view refits
 * the status line's height when it is resized or receives such a request itself.
 */
#include "Tirlow/Editor/EditorView.h"

#include <algorithm>
#include <thread>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QThread>
#include <QVBoxLayout>

#include "Tirlow/Editor/FrameMonitor.h"
#include "Tirlow/Editor/ProjectToolbar.h"
#include "Tirlow/Editor/SidePanel.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/StatusBar.h"
#include "Tirlow/Transcript/TranscriptView.h"
#include "Tirlow/Waveform/WaveformStrip.h"

namespace tirlow {

namespace {

// Pixel measures of the banner. Its texts start at 14 + 15 + 12 = 41 from the left edge.
constexpr int kInset = 14;
constexpr int kIcon = 15;
constexpr int kGap = 12;

// A hairline in the separator colour.
class Divider final : public QWidget {
 public:
  explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr) : QWidget(parent) {
    setObjectName("divider");
    if (orientation == Qt::Horizontal) {
      setFixedHeight(1);
      setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
      setFixedWidth(1);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Palette::separator(palette()));
  }
};

// The warning triangle with its mark, in the accent's deep tone.
class IssueIcon final : public QWidget {
 public:
  explicit IssueIcon(QWidget* parent) : QWidget(parent) {
    // One pixel of room around the triangle's width, so that the 1.6 wide outline, which reaches
    // 0.8 past the path, is not cut off.
    setFixedSize(kIcon + 2, kIcon + 2);
    setAccessibleName(QString());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = Palette::resolve(Palette::coral(), palette());
    const QRectF box(1, 1.5, kIcon, kIcon - 1);
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top());
    triangle.lineTo(box.right(), box.bottom());
    triangle.lineTo(box.left(), box.bottom());
    triangle.closeSubpath();
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    p.drawPath(triangle);
    const QColor mark = Palette::isDark(palette()) ? QColor(30, 30, 30) : QColor(Qt::white);
    p.setPen(QPen(mark, 1.7, Qt::SolidLine, Qt::RoundCap));
    // The box runs from 1.5 to 15.5 in height, so the stroke of the mark goes from 6.5 to 11 and
    // its dot sits at 13.5.
    const double x = box.center().x();
    p.drawLine(QPointF(x, box.top() + 5), QPointF(x, box.bottom() - 4.5));
    p.drawPoint(QPointF(x, box.bottom() - 2));
  }
};

// A label coloured with one of the palette's dynamic colours, kept across
// palette changes.
class TintedLabel final : public QLabel {
 public:
  TintedLabel(const QString& text, const Palette::Pair& colour, QWidget* parent)
      : QLabel(text, parent), colour_(colour) {
    apply();
  }

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // setPalette() in apply() sends a PaletteChange back here at once; the flag stops that from
    // recursing.
    if (event->type() == QEvent::PaletteChange && !applying_) apply();
  }

 private:
  void apply() {
    applying_ = true;
    QPalette p = palette();
    // Only the text colour is replaced; it is resolved against the current palette, so a switch
    // between light and dark picks the other tone.
    p.setColor(QPalette::WindowText, Palette::resolve(colour_, p));
    setPalette(p);
    applying_ = false;
  }
  // Held by reference, so the pair must outlive the label.
  const Palette::Pair& colour_;
  bool applying_ = false;
};

}  // namespace

// ---- banner ----

SourceIssueMessage::SourceIssueMessage(SourceIssue issue, std::optional<std::string> problem,
                                       std::function<void()> onLocate, std::function<void()> onPrepareAgain,
                                       std::function<void()> onNotNow, QWidget* parent)
    : QWidget(parent) {
  setObjectName("source-issue");
  setAccessibleName(titleText(issue));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  icon_ = new IssueIcon(this);

  auto* title = new QLabel(titleText(issue), this);
  title->setObjectName("source-issue-title");
  title->setFont(uiFont(13, QFont::DemiBold));
  auto* detail = new QLabel(detailText(issue), this);
  detail->setObjectName("source-issue-detail");
  detail->setFont(uiFont(12));
  keepSecondaryText(detail);
  // The order here is the order from top to bottom in arrange(); the problem, if there is one,
  // comes last.
  texts_ = {title, detail};
  if (problem) {
    auto* line = new TintedLabel(QString::fromStdString(*problem), Palette::coral(), this);
    line->setObjectName("source-issue-problem");
    line->setFont(uiFont(12));
    texts_.push_back(line);
  }
  for (auto* text : texts_) {
    // Wrapping lets heightForWidth() answer for narrow banners. Plain text keeps a recording's
    // name from being read as markup.
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
  }

  // A changed recording offers two buttons, placed from left to right in the order of buttons_;
  // otherwise there is only the locate button. The callbacks may be empty, so they are tested
  // before the call.
  if (issue.kind == SourceIssue::Kind::changed) {
    auto* notNow = new QuietButton(tr("Not Now"), this);
    notNow->setObjectName("source-issue-not-now");
    connect(notNow, &QAbstractButton::clicked, this, [onNotNow] {
      if (onNotNow) onNotNow();
    });
    auto* prepare = new PrimaryButton(tr("Prepare Again"), this);
    prepare->setObjectName("source-issue-prepare");
    connect(prepare, &QAbstractButton::clicked, this, [onPrepareAgain] {
      if (onPrepareAgain) onPrepareAgain();
    });
    buttons_ = {notNow, prepare};
  } else {
    auto* locate = new PrimaryButton(tr("Locate\u2026"), this);
    locate->setObjectName("source-issue-locate");
    connect(locate, &QAbstractButton::clicked, this, [onLocate] {
      if (onLocate) onLocate();
    });
    buttons_ = {locate};
  }
}

QString SourceIssueMessage::titleText(const SourceIssue& issue) {
  const auto name = QString::fromStdString(issue.name);
  if (issue.kind == SourceIssue::Kind::missing) return tr("\u201c%1\u201d can\u2019t be found").arg(name);
  return tr("\u201c%1\u201d has changed since this project was prepared.").arg(name);
}

QString SourceIssueMessage::detailText(const SourceIssue& issue) {
  if (issue.kind == SourceIssue::Kind::missing)
    return tr("It may have been moved to another disk or deleted. Locate it to play and export the project; your "
              "edits are kept.");
  return tr("Prepare it again to play and export it. Your edits are kept and follow the new transcript.");
}

// Sum of the preferred widths plus 12 between neighbours: buttons of 80 and 110 give 202. The
// constructor puts in at least one button, so the number of gaps cannot become negative.
int SourceIssueMessage::buttonsWidth() const {
  int width = 0;
  for (auto* button : buttons_) width += button->sizeHint().width();
  return width + int(buttons_.size() - 1) * 12;
}

// Width of the longest text when set on a single line, with 2 pixels to spare so that rounding
// does not make the label wrap.
int SourceIssueMessage::idealTextWidth() const {
  int width = 0;
  for (auto* text : texts_) width = std::max(width, QFontMetrics(text->font()).horizontalAdvance(text->text()) + 2);
  return width;
}

bool SourceIssueMessage::fitsWide(int width) const {
  // The fixed parts add up to 87: with texts of 400 and buttons of 202, the wide form needs 689 or
  // more. sizeHint() repeats this sum, and the two must stay equal for the preferred width to
  // yield the wide form.
  return 2 * kInset + kIcon + kGap + idealTextWidth() + kGap + 8 + kGap + buttonsWidth() <= width;
}

// Places the parts for `width` (when `apply`) and answers the height.
int SourceIssueMessage::arrange(int width, bool apply) {
  // Measuring and placing share this one path, so the height promised to the layout is the height
  // the parts take up. With `apply` false nothing is moved or stored.
  const bool wide = fitsWide(width);
  const int textLeft = kInset + kIcon + kGap;
  // In the narrow form the texts take what the icon and the insets leave: 200 gives 200 − 41 − 14
  // = 145. The floor of 40 keeps the width positive in a tiny banner.
  int textWidth = wide ? idealTextWidth() : std::max(40, width - textLeft - kInset);
  int y = kInset;
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    auto* text = texts_[i];
    const int h = text->heightForWidth(textWidth);
    if (apply) text->setGeometry(textLeft, y, textWidth, h);
    // A gap of 4 follows each text but the last, so y ends at the bottom edge of the texts.
    y += h + (i + 1 < texts_.size() ? 4 : 0);
  }
  int bottom = y;
  if (wide) {
    // The buttons end at the right inset and start level with the first text. The banner grows if
    // they reach lower than the texts.
    int x = width - kInset - buttonsWidth();
    for (auto* button : buttons_) {
      const auto size = button->sizeHint();
      if (apply) button->setGeometry(x, kInset, size.width(), size.height());
      x += size.width() + 12;
      bottom = std::max(bottom, kInset + size.height());
    }
  } else {
    // Under the texts the buttons line up with the text's left edge, 10 below it and 8 apart.
    int x = textLeft;
    const int top = y + 10;
    for (auto* button : buttons_) {
      const auto size = button->sizeHint();
      if (apply) button->setGeometry(x, top, size.width(), size.height());
      x += size.width() + 8;
      bottom = std::max(bottom, top + size.height());
    }
  }
  if (apply) {
    // The triangle is drawn one pixel inside its widget, so this shift puts its left corner
    // exactly on the inset.
    icon_->move(kInset - 1, kInset);
    // Stored only when the parts are really placed, so isWide() tells the arrangement on screen
    // and not the last width a layout asked about.
    wide_ = wide;
  }
  return bottom + kInset;
}

QSize SourceIssueMessage::sizeHint() const {
  const int width = 2 * kInset + kIcon + kGap + idealTextWidth() + kGap + 8 + kGap + buttonsWidth();
  // The cast is sound because arrange() changes no member and no geometry when `apply` is false.
  return {width, const_cast<SourceIssueMessage*>(this)->arrange(width, false)};
}

QSize SourceIssueMessage::minimumSizeHint() const { return {200, heightForWidth(200)}; }

int SourceIssueMessage::heightForWidth(int width) const {
  return const_cast<SourceIssueMessage*>(this)->arrange(width, false);
}

void SourceIssueMessage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The banner has no layout object for its parts, so they get their geometry here on a resize.
  arrange(width(), true);
}

void SourceIssueMessage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor colour = Palette::resolve(Palette::coral(), palette());
  QColor fill = colour;
  fill.setAlphaF(0.07);
  QColor stroke = colour;
  stroke.setAlphaF(0.35);
  // Half a pixel inwards, so that the one-pixel outline falls on whole pixels and stays inside the
  // widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(stroke, 1));
  p.setBrush(fill);
  p.drawRoundedRect(box, 10, 10);
}

// ---- status line ----

PlaybackNote::PlaybackNote(ProjectEditor* editor, QWidget* parent) : QLabel(parent), editor_(editor) {
  setObjectName("playback-note");
  setTextFormat(Qt::PlainText);
  connect(editor, &ProjectEditor::playbackChanged, this, [this] {
    // The engine may be another one now, or none, so the subscription is renewed before the text
    // is read.
    observeEngine();
    refresh();
  });
  connect(editor, &ProjectEditor::playbackFailureChanged, this, &PlaybackNote::refresh);
  connect(editor, &ProjectEditor::playbackStateChanged, this, &PlaybackNote::refresh);
  observeEngine();
  refresh();
}

QString PlaybackNote::noiseReductionText() {
  return tr("Noise reduction isn\u2019t available, so Cleaned plays without it.",
            "Status line of the project window when the noise reduction model is missing: the Cleaned sound has the "
            "other changes but not noise reduction.");
}

void PlaybackNote::observeEngine() {
  // Cleared first, so that no subscription to a former engine is kept when the editor has no
  // engine.
  engineSubscription_ = {};
  if (const auto& engine = editor_->playback()) {
    engineSubscription_ = engine->observation().observe(
        {PlaybackEngine::errorProperty, PlaybackEngine::noiseReductionUnavailableProperty,
         PlaybackEngine::modeProperty},
        [this](auto) { refresh(); });
  }
}

void PlaybackNote::refresh() {
  const auto& engine = editor_->playback();
  QString text;
  bool warning = false;
  // The first match wins: an engine error hides a playback failure, and both hide the grey note,
  // which also needs the cleaned mode.
  if (engine && engine->error()) {
    text = QString::fromStdString(*engine->error());
    warning = true;
  } else if (editor_->playbackFailure()) {
    text = QString::fromStdString(*editor_->playbackFailure());
    warning = true;
  } else if (engine && engine->mode() == RenderMode::cleaned && engine->noiseReductionUnavailable()) {
    text = noiseReductionText();
  }
  // The warning flag is compared as well, because the same words may have to change colour.
  if (text == this->text() && warning == warning_) return;
  warning_ = warning;
  setText(text);
  setToolTip(text);
  updateGeometry();
  update();
  // updateGeometry() passes over a hidden label, so the parent is told explicitly. The event is
  // posted, so the parent lays out later and not in the middle of this call; the event queue owns
  // it.
  if (parentWidget()) QCoreApplication::postEvent(parentWidget(), new QEvent(QEvent::LayoutRequest));
}

QSize PlaybackNote::sizeHint() const {
  // An empty note asks for no width but keeps the height of a line.
  if (text().isEmpty()) return {0, fontMetrics().height()};
  return {fontMetrics().horizontalAdvance(text()) + 2, fontMetrics().height()};
}

// The note may shrink to nothing: paintEvent() shortens the text with an ellipsis, and the tooltip
// set in refresh() holds it in full.
QSize PlaybackNote::minimumSizeHint() const { return {0, fontMetrics().height()}; }

void PlaybackNote::paintEvent(QPaintEvent*) {
  if (text().isEmpty()) return;
  QPainter p(this);
  const QColor colour = warning_ ? Palette::resolve(Palette::coral(), palette())
                                 : Palette::resolve(Palette::secondaryText(), palette());
  p.setPen(colour);
  p.setFont(font());
  p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, width()));
}

SaveStateLabel::SaveStateLabel(QWidget* parent) : QLabel(parent) {
  setObjectName("save-state");
  setState(ProjectEditor::SaveState::saved);
}

QString SaveStateLabel::text(ProjectEditor::SaveState state) {
  switch (state) {
    case ProjectEditor::SaveState::saved: return tr("Saved. Your original audio files are never changed.");
    case ProjectEditor::SaveState::saving: return tr("Saving\u2026");
    case ProjectEditor::SaveState::failed: return tr("Couldn\u2019t save the project. Tirlow will try again.");
  }
  return {};
}

void SaveStateLabel::setState(ProjectEditor::SaveState state) {
  const auto shown = text(state);
  // The static text(state) hides the inherited text(), so the base class has to be named to read
  // what is shown.
  if (shown == QLabel::text()) return;
  setText(shown);
  setAccessibleName(shown);
  updateGeometry();
  if (parentWidget()) QCoreApplication::postEvent(parentWidget(), new QEvent(QEvent::LayoutRequest));
}

// ---- the bigger-text key ----

BiggerTextKey::BiggerTextKey(ProjectEditor* editor, QWidget* owner) : QAction(owner), editor_(editor) {
  setObjectName("bigger-text-key");
  setShortcut(sequence());
  setShortcutContext(Qt::WindowShortcut);
  // Being its parent is not enough: the shortcut works only once the action is added to a widget,
  // whose window then listens for it.
  owner->addAction(this);
  connect(this, &QAction::triggered, this, &BiggerTextKey::run);
}

void BiggerTextKey::settle(QWidget* window) {
  bool taken = false;
  if (window)
    for (auto* action : window->findChildren<QAction*>())
      if (action != this && action->shortcuts().contains(sequence())) taken = true;
  setEnabled(!taken);
}

void BiggerTextKey::run() {
  Q_ASSERT(QThread::currentThread() == qApp->thread());
  const auto state = editor_->commandState();
  // Read at the moment of the key press, so the action needs no updating when a sheet opens or the
  // text reaches its largest size.
  if (state.showsSheet || !state.canEnlarge) return;
  editor_->changeTextSize(2);
}

// ---- the content ----

EditorView::EditorView(ProjectEditor* editor, std::optional<std::filesystem::path> frameLog,
                       std::function<void()> onLocate, std::function<void()> onPrepareAgain, QWidget* parent)
    : QWidget(parent), editor_(editor), onLocate_(std::move(onLocate)), onPrepareAgain_(std::move(onPrepareAgain)) {
  setObjectName("editor-view");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  toolbar_ = new ProjectToolbar(editor, this);
  column->addWidget(toolbar_);
  column->addWidget(new Divider(Qt::Horizontal, this));

  // The row supplies the margins around the banner and stays in place while banners come and go;
  // it is hidden when there is none.
  bannerRow_ = new QWidget(this);
  bannerRow_->setObjectName("source-issue-row");
  auto* bannerLayout = new QVBoxLayout(bannerRow_);
  bannerLayout->setContentsMargins(16, 10, 16, 10);
  column->addWidget(bannerRow_);
  bannerDivider_ = new Divider(Qt::Horizontal, this);
  column->addWidget(bannerDivider_);

  auto* main = new QWidget(this);
  main->setObjectName("main-row");
  auto* row = new QHBoxLayout(main);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  transcript_ = new TranscriptView(editor, main);
  // The transcript gets the spare width of this row, and the row gets the spare height of the
  // column.
  row->addWidget(transcript_, 1);
  if (frameLog) {
    // Behind the transcript, no size of its own: only its timer matters.
    frameMonitor_ = new FrameMonitor(frameLog, main);
    frameMonitor_->setGeometry(0, 0, 0, 0);
    frameMonitor_->lower();
  }
  sideDivider_ = new Divider(Qt::Vertical, main);
  row->addWidget(sideDivider_);
  sideSlot_ = new SidePanel(editor, main);
  row->addWidget(sideSlot_);
  column->addWidget(main, 1);

  column->addWidget(new Divider(Qt::Horizontal, this));
  waveform_ = new WaveformStrip(editor, this);
  column->addWidget(waveform_);
  column->addWidget(new Divider(Qt::Horizontal, this));
  status_ = new StatusBar(this);
  saveState_ = new SaveStateLabel;
  status_->setNote({new PlaybackNote(editor), saveState_});
  column->addWidget(status_);

  biggerText_ = new BiggerTextKey(editor, this);
  // The keyboard starts in the transcript, not on the first toolbar button.
  setFocusProxy(transcript_);

  connect(editor, &ProjectEditor::sourceIssueChanged, this, &EditorView::refreshBanner);
  connect(editor, &ProjectEditor::sourceIssueDismissedChanged, this, &EditorView::refreshBanner);
  connect(editor, &ProjectEditor::locateProblemChanged, this, &EditorView::refreshBanner);
  connect(editor, &ProjectEditor::showsPanelChanged, this, &EditorView::refreshPanel);
  connect(editor, &ProjectEditor::saveStateChanged, this, [this] { saveState_->setState(editor_->saveState()); });
  // From here on the current state is applied once.
  saveState_->setState(editor->saveState());
  refreshBanner();
  refreshPanel();
}

EditorView::~EditorView() = default;

void EditorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Done on showing, when the view stands in its final window and window() reaches that window's
  // actions; a later show checks again.
  biggerText_->settle(window());
  // Takes the focus only if no widget in the window has it, so showing the view again does not
  // pull the keyboard out of a field.
  if (!window()->focusWidget() || window()->focusWidget() == window()) transcript_->setFocus();
}

void EditorView::resizeEvent(QResizeEvent* event) {
  fitStatusBar();
  QWidget::resizeEvent(event);
}

bool EditorView::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) fitStatusBar();
  return QWidget::event(event);
}

// The status line takes two lines when one does not fit: its height follows
// the width it is given.
void EditorView::fitStatusBar() {
  // The pointer is null until the constructor has made the status line.
  if (!status_) return;
  const int height = status_->heightForWidth(width());
  // Setting the height asks for a new layout, which can come back here; the comparison then finds
  // nothing to do.
  if (status_->height() != height || status_->minimumHeight() != height) status_->setFixedHeight(height);
}

void EditorView::refreshBanner() {
  const auto issue = editor_->sourceIssue();
  const bool shows = issue && !editor_->sourceIssueDismissed();
  if (banner_) {
    // The old banner lives on until the event loop deletes it; without its name, a search by name
    // finds only the new one.
    banner_->setObjectName(QString());
    banner_->hide();
    // Dismissing from the banner's own button can lead here while that button is still sending its
    // click, so deleting at once would destroy it in use.
    banner_->deleteLater();
    banner_ = nullptr;
  }
  if (shows) {
    // A guarded pointer, so a click that arrives after the editor is gone does nothing.
    QPointer<ProjectEditor> editor(editor_);
    banner_ = new SourceIssueMessage(*issue, editor_->locateProblem(), onLocate_, onPrepareAgain_, [editor] {
      if (editor) editor->dismissSourceIssue();
    });
    bannerRow_->layout()->addWidget(banner_);
  }
  // Row and divider go together; otherwise an empty margin or a second line would remain under the
  // toolbar.
  bannerRow_->setVisible(shows);
  bannerDivider_->setVisible(shows);
}

void EditorView::refreshPanel() {
  // The divider belongs to the panel: left visible alone, it would draw a line at the transcript's
  // edge.
  sideDivider_->setVisible(editor_->showsPanel());
  sideSlot_->setVisible(editor_->showsPanel());
}

}  // namespace tirlow

#include "moc_EditorView.cpp"
