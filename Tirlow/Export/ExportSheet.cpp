/*
 * Builds the export form, the progress view and the outcome view as three faces of one stack and
 * keeps them in step with an ExportModel. User input is written to the model; its change signals
 * lead back to refresh, which copies the state into the widgets, picks the face for the current
 * phase and then fits the sheet's height. The finished face is built anew from the outcome at the
 * end of an export, so its widgets do not exist before that. The dialog around the sheet fetches
 * the model on its first show, turns Return, Escape and window closing into actions of the sheet,
 * and calls the forget callback at most once.
 */
#include "Tirlow/Export/ExportSheet.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QAbstractButton>
#include <QComboBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QStackedWidget>

#include "Tirlow/Editor/ProjectEditor.h"
#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/TimeTexts.h"

namespace tirlow {

namespace {

constexpr int kSheetWidth = 600;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Sizes are in points, one logical pixel each, as the shared controls'.
QLabel* label(const QString& text, const char* name = nullptr, double points = 13) {
  // Made without a parent: the layout it is added to hands it to the widget that layout serves,
  // which then owns it. Plain text keeps a file or folder name with markup characters in it from
  // being read as rich text.
  auto* made = new QLabel(text);
  made->setFont(uiFont(points));
  made->setTextFormat(Qt::PlainText);
  if (name) made->setObjectName(name);
  return made;
}

QLabel* mutedLabel(const QString& text, const char* name = nullptr, double points = 13) {
  auto* made = label(text, name, points);
  keepSecondaryText(made);
  return made;
}

// Wraps, so its height depends on the width it is given; fitFace asks the layout for a height at a
// known width for that reason.
QLabel* accentLabel(const char* name, double points) {
  auto* made = label({}, name, points);
  made->setWordWrap(true);
  keepAccentText(made);
  return made;
}

StyledButton* button(const QString& text, const char* name) {
  auto* made = new QuietButton(text);
  made->setObjectName(name);
  made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return made;
}

StyledButton* primaryButton(const QString& text, const char* name) {
  auto* made = new PrimaryButton(text);
  made->setObjectName(name);
  made->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return made;
}

// One choice of the format row: joined to its neighbours, the outer corners
// rounded, the chosen one filled with the accent.
class Segment final : public QAbstractButton {
 public:
  // A lone segment is `only`: it matches none of the widening tests in paintEvent and so keeps all
  // four corners rounded.
  enum class Place { first, middle, last, only };
  Segment(const QString& text, Place place) : place_(place) {
    setText(text);
    setCheckable(true);
    setFont(uiFont(13, QFont::Medium));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    // toSize rounds to the nearest pixel and can drop a fraction, so one pixel is added: a text
    // 40.4 wide gives 64.4, then 64, then 65.
    return QSizeF(metrics.horizontalAdvance(text()) + 24, metrics.height() + 8).toSize() + QSize(1, 0);
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(buttonOpacity(isEnabled(), isDown()));
    const bool dark = Palette::isDark(palette());
    const double radius = 6;
    // Wider than the segment on its joined sides, so that only the outer
    // corners show rounded; the joins are hairlines.
    QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (place_ == Place::middle || place_ == Place::last) shape.adjust(-radius, 0, 0, 0);
    if (place_ == Place::middle || place_ == Place::first) shape.adjust(0, 0, radius, 0);
    // Cuts off what the shape was widened by. A middle segment 60 wide has a shape from -5.5 to
    // 65.5, so its rounded corners and side borders fall outside 0 to 60.
    painter.setClipRect(rect());
    painter.setPen(QPen(Palette::separator(palette()), 1));
    painter.setBrush(isChecked() ? Palette::coral().resolve(dark) : Palette::controlBackground(palette()));
    painter.drawRoundedRect(shape, radius, radius);
    // The side borders at a join are clipped away, so the segment to the right of each join draws
    // the hairline at its own left edge. Drawing it on both sides would double the line.
    if (place_ == Place::middle || place_ == Place::last) {
      painter.setPen(QPen(Palette::separator(palette()), 1));
      painter.drawLine(QPointF(0.5, 0), QPointF(0.5, height()));
    }
    if (hasFocus() && keyboardFocus_) {
      QColor ring = Palette::coral().resolve(dark);
      ring.setAlphaF(0.5f);
      painter.setPen(QPen(ring, 2));
      painter.setBrush(Qt::NoBrush);
      painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    painter.setPen(isChecked() ? (dark ? Palette::ink().dark : QColor(Qt::white)) : Palette::label(palette()));
    painter.drawText(rect(), Qt::AlignCenter, text());
  }

  // The ring shows where the keyboard went, as on the shared buttons.
  void focusInEvent(QFocusEvent* event) override {
    // Focus that comes back for another reason, such as the window being activated again, shows no
    // ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
  }

 private:
  Place place_;
  bool keyboardFocus_ = false;
};

// A notice: the symbol in the accent colour, then the text, wrapping.
QWidget* noticeLine(Glyph symbol, QLabel* text) {
  // The caller keeps its pointer to `text` to change the words later, but the row owns the label
  // from here on. Wrapping and the 13 point font are set here, whatever the label was made with.
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* icon = new GlyphView(symbol, GlyphView::Tone::accent, 14);
  icon->setObjectName("notice-symbol");
  // On the text's first line.
  auto* iconColumn = new QVBoxLayout;
  iconColumn->setContentsMargins(0, (QFontMetrics(uiFont(13)).height() - 14) / 2, 0, 0);
  iconColumn->addWidget(icon);
  iconColumn->addStretch();
  layout->addLayout(iconColumn);
  text->setWordWrap(true);
  text->setFont(uiFont(13));
  layout->addWidget(text, 1);
  return row;
}

std::string folderDisplayName(const std::filesystem::path& folder) {
  // The last component is empty for a root such as "/" and for a path ending in a separator; the
  // whole path is shown then, so that the label is never blank for a folder that has a path.
  auto name = folder.filename().string();
  if (name.empty()) name = folder.string();
  return name;
}

}  // namespace

// ---- the sheet ----

ExportSheet::ExportSheet(ExportModel* model, std::function<void()> close, FolderChoosing& folders, QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)), folders_(folders) {
  setObjectName("export-sheet");
  setAccessibleName(tr("Export"));
  setFixedWidth(kSheetWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(0);
  auto* title = label(tr("Export"), "export-title", 20);
  title->setFont(uiFont(20, QFont::DemiBold));
  layout->addWidget(title);
  layout->addSpacing(20);
  faces_ = new QStackedWidget;
  form_ = buildForm();
  progressFace_ = buildProgress();
  outcomeFace_ = new QWidget;
  faces_->addWidget(form_);
  faces_->addWidget(progressFace_);
  faces_->addWidget(outcomeFace_);
  // A stacked widget asks for the size of its largest page, but a page with the Ignored policy
  // adds nothing to that. The form is the current page at first, so the other two are ignored;
  // refresh moves the policies whenever the face changes.
  for (auto* hidden : {progressFace_, outcomeFace_}) hidden->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  layout->addWidget(faces_);

  // These connections are made before the phaseChanged one below, and Qt calls slots in the order
  // they were connected. At the end of an export refresh therefore runs first, on the old outcome
  // face, and rebuildOutcome then replaces that face and refreshes again.
  for (auto signal : {&ExportModel::formatChanged, &ExportModel::loudnessChanged, &ExportModel::customTextChanged,
                      &ExportModel::fileNameChanged, &ExportModel::folderChanged, &ExportModel::estimatedBytesChanged,
                      &ExportModel::unavailableChanged, &ExportModel::phaseChanged})
    connect(model_, signal, this, &ExportSheet::refresh);
  // Kept out of the list above because switching between one file and several also needs a new
  // size estimate, asked for before the widgets are refreshed.
  connect(model_, &ExportModel::perSpeakerChanged, this, [this] {
    model_->reestimate();
    refresh();
  });
  connect(model_, &ExportModel::phaseChanged, this, [this] {
    if (model_->phase().kind == ExportModel::Phase::Kind::finished) rebuildOutcome();
  });
  connect(model_, &ExportModel::notShownFolderChanged, this, [this] {
    // The label belongs to the outcome face and is null until the first export has finished.
    if (!notShown_) return;
    const auto& folder = model_->notShownFolder();
    notShown_->setText(folder ? q(notShownText(*folder)) : QString());
    notShown_->setVisible(folder.has_value());
    fitFace();
  });
  // A sheet opened while the sources were still opening said the export
  // was unavailable; once the editor's playback is there it asks again.
  if (auto* editor = model_->editor())
    connect(editor, &ProjectEditor::playbackChanged, this, [this] {
      // Asks again only while the model still reports a reason for being unavailable and the
      // editor has its graphs. Before the first show nothing is done here, as showEvent starts the
      // first estimate itself.
      if (shown_ && model_->unavailable() && model_->editor() && model_->editor()->graphs())
        estimateTask_ = model_->estimate();
    });
  // The new length and the unreviewed count come from the session, not from the model, so the
  // model's signals do not cover them. The callback holds a QPointer and does nothing once the
  // sheet is gone.
  if (auto* editor = model_->editor())
    sessionSubscription_ = editor->session()->observe(
        {EditSession::Property::plan, EditSession::Property::unreviewedCount, EditSession::Property::project},
        [self = QPointer<ExportSheet>(this)](auto) {
          if (self) self->refresh();
        });
  refresh();
}

ExportSheet::~ExportSheet() {
  // An estimate may still be under way when the sheet goes, so it is told to stop.
  if (estimateTask_) estimateTask_->cancel();
}

QWidget* ExportSheet::buildForm() {
  auto* form = new QWidget;
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(14);
  // Each label on the first line of its control: a control's line is as high
  // as the label's box plus `inset` above and below.
  auto addRow = [&](int row, const QString& text, QLayout* cell, int inset) {
    // The inset is put above the row's name as a margin, since both cells are aligned to the top:
    // the name then lines up with the first line of a cell that has several, such as the two track
    // choices.
    auto* name = label(text);
    name->setContentsMargins(0, inset, 0, 0);
    grid->addWidget(name, row, 0, Qt::AlignRight | Qt::AlignTop);
    grid->addLayout(cell, row, 1, Qt::AlignLeft | Qt::AlignTop);
  };
  const int lineHeight = QFontMetrics(uiFont(13)).height();
  // Half of what the control is higher than a text line: a control 28 high with a line of 18 gives
  // 5. Never negative, for a control lower than the line.
  auto insetFor = [lineHeight](QWidget* control) { return std::max(0, (control->sizeHint().height() - lineHeight) / 2); };

  // Format: a segmented row of the formats this computer writes.
  auto* formatCell = new QHBoxLayout;
  auto* formats = new QWidget;
  formats->setObjectName("export-format");
  formats->setAccessibleName(tr("Format"));
  auto* formatRow = new QHBoxLayout(formats);
  formatRow->setContentsMargins(0, 0, 0, 0);
  formatRow->setSpacing(0);
  formatGroup_ = new QButtonGroup(formats);
  formatGroup_->setExclusive(true);
  const auto& choices = model_->formats();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const auto format = choices[i];
    auto raw = std::string(rawValue(format));
    std::string upper = raw;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char. Only the shown text is in capitals; the object name below uses the raw value.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    using Place = Segment::Place;
    // The single choice is tested first, because its index 0 would otherwise make it `first` and
    // leave its right side square. Three choices give first, middle, last.
    const auto place = choices.size() == 1 ? Place::only
                       : i == 0            ? Place::first
                       : i + 1 == choices.size() ? Place::last
                                                 : Place::middle;
    auto* choice = new Segment(q(upper), place);
    choice->setObjectName(q("export-format-" + raw));
    // The enum value serves as the button's id, so the click handler and refresh can cast between
    // the two without a table.
    formatGroup_->addButton(choice, static_cast<int>(format));
    formatRow->addWidget(choice);
  }
  // idClicked comes from a click, not from setChecked, so refresh can check a segment without
  // writing the format back to the model.
  connect(formatGroup_, &QButtonGroup::idClicked, this,
          [this](int id) { model_->setFormat(static_cast<ExportFormat>(id)); });
  formatCell->addWidget(formats);
  addRow(0, tr("Format"), formatCell, std::max(0, (formats->sizeHint().height() - lineHeight) / 2));

  // Loudness, with the custom level field while custom is chosen.
  auto* loudnessCell = new QVBoxLayout;
  loudnessCell->setSpacing(4);
  auto* loudnessLine = new QHBoxLayout;
  loudnessLine->setSpacing(8);
  loudness_ = new QComboBox;
  loudness_->setObjectName("export-loudness");
  loudness_->setAccessibleName(tr("Loudness"));
  // The order of the items must follow the order of ExportModel::Loudness: the index is cast to
  // that enum here and back again in refresh.
  loudness_->addItem(tr("Podcast stereo (\u221216 LUFS)"));
  loudness_->addItem(tr("Podcast mono (\u221219 LUFS)"));
  loudness_->addItem(tr("Custom"));
  loudness_->setFont(uiFont(13));
  loudness_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated is sent for the user's choice only; currentIndexChanged would also answer the
  // setCurrentIndex call in refresh.
  connect(loudness_, &QComboBox::activated, this,
          [this](int index) { model_->setLoudness(static_cast<ExportModel::Loudness>(index)); });
  loudnessLine->addWidget(loudness_);
  customField_ = new QLineEdit;
  customField_->setObjectName("export-custom-field");
  customField_->setAccessibleName(tr("Custom target"));
  customField_->setFont(uiFont(13));
  customField_->setFixedWidth(64);
  customField_->setAlignment(Qt::AlignRight);
  // textEdited leaves out changes made by setText, so filling the field from the model does not
  // come back as an edit.
  connect(customField_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_->setCustomText(text.toStdString()); });
  loudnessLine->addWidget(customField_);
  lufsLabel_ = mutedLabel(tr("LUFS"), "export-lufs", 12);
  loudnessLine->addWidget(lufsLabel_);
  loudnessLine->addStretch();
  loudnessCell->addLayout(loudnessLine);
  customError_ = accentLabel("export-custom-error", 11);
  loudnessCell->addWidget(customError_);
  addRow(1, tr("Loudness"), loudnessCell, insetFor(loudness_));

  // Tracks.
  auto* tracksCell = new QHBoxLayout;
  // Being children of this one widget makes the two radio buttons exclude each other, and lets
  // refresh disable both at once.
  tracks_ = new QWidget;
  tracks_->setObjectName("export-tracks");
  tracks_->setAccessibleName(tr("Tracks"));
  auto* tracksColumn = new QVBoxLayout(tracks_);
  tracksColumn->setContentsMargins(0, 0, 0, 0);
  tracksColumn->setSpacing(4);
  mixed_ = new QRadioButton(tr("One mixed file"));
  mixed_->setObjectName("export-tracks-mixed");
  mixed_->setFont(uiFont(13));
  perSpeaker_ = new QRadioButton(tr("One file per speaker"));
  perSpeaker_->setObjectName("export-tracks-per-speaker");
  perSpeaker_->setFont(uiFont(13));
  tracksColumn->addWidget(mixed_);
  tracksColumn->addWidget(perSpeaker_);
  // Unlike the signals used for the other controls, toggled is also sent when refresh calls
  // setChecked. A change of choice toggles both buttons; reacting only to the one switched on
  // gives one call to the model instead of two.
  connect(mixed_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) model_->setPerSpeaker(false);
  });
  connect(perSpeaker_, &QRadioButton::toggled, this, [this](bool on) {
    if (on) model_->setPerSpeaker(true);
  });
  tracksCell->addWidget(tracks_);
  addRow(2, tr("Tracks"), tracksCell, insetFor(mixed_));

  // File name.
  auto* nameCell = new QHBoxLayout;
  fileName_ = new QLineEdit;
  fileName_->setObjectName("export-file-name");
  fileName_->setAccessibleName(tr("Save as"));
  fileName_->setFont(uiFont(13));
  fileName_->setFixedWidth(340);
  connect(fileName_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_->setFileName(text.toStdString()); });
  nameCell->addWidget(fileName_);
  addRow(3, tr("Save as"), nameCell, insetFor(fileName_));

  // Folder.
  auto* folderCell = new QHBoxLayout;
  folderCell->setSpacing(8);
  folder_ = label({}, "export-folder");
  folder_->setAccessibleName(tr("Folder"));
  // refresh shortens the folder name to this same width, so the limit is set in this one place.
  folder_->setMaximumWidth(300);
  choose_ = button(tr("Choose\u2026"), "export-folder-choose");
  connect(choose_, &QAbstractButton::clicked, this, &ExportSheet::chooseFolder);
  folderCell->addWidget(folder_, 0, Qt::AlignVCenter);
  folderCell->addWidget(choose_, 0, Qt::AlignVCenter);
  folderCell->addStretch();
  addRow(4, tr("Folder"), folderCell, insetFor(choose_));
  grid->setColumnStretch(1, 1);
  column->addLayout(grid);

  // Summary.
  column->addSpacing(22);
  auto* summary = new QVBoxLayout;
  summary->setContentsMargins(12, 0, 12, 0);
  summary->setSpacing(6);
  auto* lengthRow = new QHBoxLayout;
  auto* lengthLabel = mutedLabel(tr("New length"));
  lengthRow->addWidget(lengthLabel);
  lengthRow->addStretch();
  newLength_ = label({}, "export-new-length");
  QFont digits = newLength_->font();
  // Digits of one width.
  digits.setFamily("monospace");
  digits.setStyleHint(QFont::Monospace);
  newLength_->setFont(digits);
  shorter_ = mutedLabel({}, "export-shorter");
  lengthRow->addWidget(newLength_);
  lengthRow->addWidget(shorter_);
  summary->addLayout(lengthRow);
  auto* sizeRow = new QHBoxLayout;
  auto* sizeLabel = mutedLabel(tr("File size"));
  sizeRow->addWidget(sizeLabel);
  sizeRow->addStretch();
  sizeSpinner_ = new QProgressBar;
  sizeSpinner_->setObjectName("export-size-spinner");
  // An empty range makes the bar a busy indicator without a value.
  sizeSpinner_->setRange(0, 0);
  sizeSpinner_->setTextVisible(false);
  sizeSpinner_->setFixedSize(48, 10);
  size_ = label({}, "export-size");
  sizeRow->addWidget(sizeSpinner_);
  sizeRow->addWidget(size_);
  summary->addLayout(sizeRow);
  spaceWarning_ = accentLabel("export-space-warning", 12);
  summary->addWidget(spaceWarning_);
  column->addLayout(summary);

  // Notices.
  column->addSpacing(18);
  auto* notices = new QVBoxLayout;
  notices->setSpacing(14);
  unavailable_ = label({}, "export-unavailable");
  unavailableRow_ = noticeLine(Glyph::exclamationCircle, unavailable_);
  notices->addWidget(unavailableRow_);

  unreviewedRow_ = new QWidget;
  // A plain QBoxLayout rather than a horizontal one, because placeUnreviewed turns its direction
  // when the row gets too narrow.
  unreviewedLayout_ = new QBoxLayout(QBoxLayout::LeftToRight, unreviewedRow_);
  unreviewedLayout_->setSpacing(10);
  unreviewedLayout_->setContentsMargins(0, 0, 0, 0);
  unreviewed_ = label({}, "export-unreviewed");
  unreviewedNotice_ = noticeLine(Glyph::exclamationCircle, unreviewed_);
  unreviewedShortcuts_ = new QWidget;
  auto* shortcuts = new QHBoxLayout(unreviewedShortcuts_);
  shortcuts->setContentsMargins(0, 0, 0, 0);
  shortcuts->setSpacing(10);
  review_ = button(tr("Review"), "export-review");
  removeAll_ = button(tr("Remove all and export"), "export-remove-all");
  shortcuts->addWidget(review_);
  shortcuts->addWidget(removeAll_);
  unreviewedLayout_->addWidget(unreviewedNotice_, 1);
  unreviewedLayout_->addWidget(unreviewedShortcuts_, 0, Qt::AlignLeft);
  connect(review_, &QAbstractButton::clicked, this, [this] {
    // Moves the editor to the first undecided item before closing, as closing can lead the host to
    // give the model back.
    if (auto* editor = model_->editor()) editor->reviewFirstUndecided();
    close_();
  });
  connect(removeAll_, &QAbstractButton::clicked, this, [this] {
    // Checked before anything is removed, so that the project is not edited for an export that
    // cannot start. The removal then precedes the start of the export.
    if (!model_->canExport()) return;
    if (auto* editor = model_->editor()) editor->removeAll();
    model_->startExport();
  });
  notices->addWidget(unreviewedRow_);

  failure_ = label({}, "export-failure");
  failureRow_ = noticeLine(Glyph::xmarkOctagon, failure_);
  notices->addWidget(failureRow_);
  column->addLayout(notices);

  // Buttons.
  column->addSpacing(20);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch();
  cancel_ = button(tr("Cancel"), "export-cancel");
  primary_ = primaryButton(tr("Export"), "export-primary");
  connect(cancel_, &QAbstractButton::clicked, this, [this] { close_(); });
  connect(primary_, &QAbstractButton::clicked, this, [this] { model_->startExport(); });
  buttons->addWidget(cancel_);
  buttons->addWidget(primary_);
  column->addLayout(buttons);
  return form;
}

QWidget* ExportSheet::buildProgress() {
  auto* face = new QWidget;
  auto* column = new QVBoxLayout(face);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->addWidget(label(tr("Exporting\u2026"), "export-exporting"));
  progress_ = new QProgressBar;
  progress_->setObjectName("export-progress");
  // Thousandths: refresh multiplies the phase's fraction by 1000 to fit this range.
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  column->addWidget(progress_);
  auto* row = new QHBoxLayout;
  progressText_ = mutedLabel(q(exportProgressText(0, std::nullopt)), "export-progress-text", 12);
  row->addWidget(progressText_);
  row->addStretch();
  stop_ = button(tr("Cancel"), "export-stop");
  connect(stop_, &QAbstractButton::clicked, this, [this] {
    // Only asks the task to stop. The face changes later, when the model reports another phase.
    if (model_->task()) model_->task()->cancel();
  });
  row->addWidget(stop_);
  column->addLayout(row);
  column->addStretch();
  return face;
}

void ExportSheet::rebuildOutcome() {
  // The new face is finished completely before it takes the old one's place. The buttons and the
  // notice made below overwrite the member pointers, which until then point into the face of an
  // earlier export, or to nothing.
  auto* face = new QWidget;
  auto* column = new QVBoxLayout(face);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* finished = label(tr("Export finished."), "export-finished");
  finished->setFont(uiFont(13, QFont::DemiBold));
  column->addWidget(finished);
  const auto& outcome = model_->phase().outcome;
  for (std::size_t i = 0; i < outcome.files.size(); ++i) {
    auto* row = new QHBoxLayout;
    const auto number = std::to_string(i);
    auto* name = label({}, nullptr);
    name->setObjectName(q("export-file-" + number));
    const auto full = q(outcome.files[i].url.filename().string());
    // Shortened in the middle to 380 pixels, which keeps the start of the name and its extension
    // in sight; the tooltip has the full name.
    name->setText(name->fontMetrics().elidedText(full, Qt::ElideMiddle, 380));
    name->setToolTip(full);
    auto* reached = mutedLabel(q(reachedLoudnessText(outcome.files[i].loudness)), nullptr);
    reached->setObjectName(q("export-reached-" + number));
    row->addWidget(name);
    row->addStretch();
    row->addWidget(reached);
    column->addLayout(row);
  }
  if (outcome.limited) {
    auto* limited = mutedLabel(
        tr("The loudness target could not be fully reached without distortion, so the file keeps the loudness it "
           "reached."),
        "export-limited", 12);
    limited->setWordWrap(true);
    column->addWidget(limited);
  }
  if (outcome.noiseNotReduced) {
    auto* noise = mutedLabel(q(noiseNotReducedText()), "export-noise-not-reduced", 12);
    noise->setWordWrap(true);
    column->addWidget(noise);
  }
  // Shown when Show in File Manager finds nothing to show the files with.
  notShown_ = mutedLabel({}, "export-not-shown", 12);
  notShown_->setWordWrap(true);
  notShown_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notShown_->setVisible(false);
  column->addWidget(notShown_);
  column->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch();
  show_ = button(tr("Show in File Manager"), "export-show-in-finder");
  done_ = primaryButton(tr("Done"), "export-done");
  connect(show_, &QAbstractButton::clicked, this, [this] { model_->reveal(); });
  connect(done_, &QAbstractButton::clicked, this, [this] { close_(); });
  buttons->addWidget(show_);
  buttons->addWidget(done_);
  column->addLayout(buttons);
  column->addStretch();
  // removeWidget takes the page out of the stack without deleting it, so the old face is disposed
  // of separately. The stack moves to another page meanwhile; the refresh at the end sees that the
  // current page is not the new face, shows it and sets the size policies.
  faces_->removeWidget(outcomeFace_);
  outcomeFace_->deleteLater();
  outcomeFace_ = face;
  faces_->addWidget(outcomeFace_);
  refresh();
}

void ExportSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown more than once; only the first time lays the sheet out here and starts
  // an estimate.
  if (shown_) return;
  shown_ = true;
  // Polished now: the fonts and the style's sizes are the ones drawn, so the
  // first open is laid out as every later change is.
  placeUnreviewed();
  fitFace();
  estimateTask_ = model_->estimate();
}

void ExportSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The placing comes first, because turning the row round changes the height that fitFace
  // measures.
  placeUnreviewed();
  fitFace();
}

// The width the faces get: the sheet's own, less its margins. The form's
// width is no guide before its first layout (a widget not yet shown is 640
// pixels wide).
int ExportSheet::contentWidth() const {
  const auto margins = layout()->contentsMargins();
  // With the fixed width of 600 and margins of 28 on both sides this is 544.
  return width() - margins.left() - margins.right();
}

// The wide layout while the notice and the shortcuts fit side by side.
void ExportSheet::placeUnreviewed() {
  if (!unreviewedLayout_) return;
  const int available = contentWidth();
  // The 22 is the symbol's 14 plus the spacing of 8 in noticeLine. The text is measured on one
  // line, as the label itself would wrap and ask for less.
  const int text = unreviewed_->fontMetrics().horizontalAdvance(unreviewed_->text()) + 22;
  const int needed = text + 8 + 10 + unreviewedShortcuts_->sizeHint().width();
  // For example, a text of 300 and shortcuts of 200 need 322 + 18 + 200 = 540, which fits in 544;
  // a text of 305 needs 545 and puts the shortcuts below.
  const bool wide = needed <= available;
  const auto direction = wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  // This runs at each refresh and resize, so an unchanged direction leaves the layout alone.
  // buildForm starts with the values of the wide layout, which makes the early return right for
  // the first call too.
  if (unreviewedLayout_->direction() == direction) return;
  unreviewedLayout_->setDirection(direction);
  unreviewedLayout_->setSpacing(wide ? 10 : 8);
  // Below the notice the shortcuts are indented by the same 22, so that they start under the text
  // and not under the symbol.
  unreviewedShortcuts_->setContentsMargins(wide ? 0 : 22, 0, 0, 0);
  // The form's layout keeps the row's size for each width it asked about;
  // a row turned round must be asked again.
  unreviewedRow_->updateGeometry();
}

StyledButton* ExportSheet::defaultButton() const {
  // Null while exporting, so callers must test the result. A failed export falls under the default
  // case: the form is shown again and its button can start another try.
  switch (model_->phase().kind) {
    case ExportModel::Phase::Kind::finished: return done_;
    case ExportModel::Phase::Kind::exporting: return nullptr;
    default: return primary_;
  }
}

void ExportSheet::cancelAction() {
  // A running export is stopped but the sheet stays open, even if there is no task to cancel.
  if (model_->phase().kind == ExportModel::Phase::Kind::exporting) {
    if (model_->task()) model_->task()->cancel();
    return;
  }
  close_();
}

void ExportSheet::chooseFolder() {
  // One folder dialog at a time: the flag is set before the dialog opens and cleared when it
  // answers.
  if (choosing_) return;
  choosing_ = true;
  // The lambda captures nothing and takes the sheet as a parameter, because a coroutine copies its
  // parameters into its own frame. Captures would live in `pick`, which is gone once this function
  // returns, while the coroutine may still be waiting.
  auto pick = [](QPointer<ExportSheet> self) -> Task<void> {
    auto chosen = co_await self->folders_.chooseFolder(self->model_->folder(), tr("Choose"), self->window(),
                                                        Qt::WindowModal);
    // The sheet may have been destroyed during the wait, so nothing of it is touched before this
    // test. The flag is cleared ahead of the next one, so that a dialog left without a choice can
    // be opened again.
    if (!self) co_return;
    self->choosing_ = false;
    if (!chosen || !self->model_) co_return;
    self->model_->setFolder(*chosen);
    self->model_->reestimate();
  };
  pick(QPointer<ExportSheet>(this));
}

void ExportSheet::refresh() {
  // The model is held by a QPointer, which turns null if the model is destroyed before the sheet.
  if (!model_) return;
  const auto& phase = model_->phase();
  using Kind = ExportModel::Phase::Kind;
  // Every phase other than exporting and finished shows the form, including a failed one, whose
  // message appears in a notice there.
  QWidget* face = phase.kind == Kind::exporting ? progressFace_ : phase.kind == Kind::finished ? outcomeFace_ : form_;
  if (faces_->currentWidget() != face) {
    // The sheet takes the height of the face shown, not of the tallest one.
    for (int i = 0; i < faces_->count(); ++i) {
      auto* each = faces_->widget(i);
      const auto policy = each == face ? QSizePolicy::Preferred : QSizePolicy::Ignored;
      each->setSizePolicy(policy, policy);
    }
    faces_->setCurrentWidget(face);
    faces_->updateGeometry();
  }

  if (auto* current = formatGroup_->button(static_cast<int>(model_->format()))) current->setChecked(true);
  const int loudnessIndex = static_cast<int>(model_->loudness());
  if (loudness_->currentIndex() != loudnessIndex) loudness_->setCurrentIndex(loudnessIndex);
  const bool custom = model_->loudness() == ExportModel::Loudness::custom;
  customField_->setVisible(custom);
  lufsLabel_->setVisible(custom);
  // Set only when different: typing reaches the model and comes back here, and setText would move
  // the cursor to the end after each key.
  if (customField_->text() != q(model_->customText())) customField_->setText(q(model_->customText()));
  const auto problem = model_->customLoudnessProblem();
  customError_->setVisible(problem.has_value());
  customError_->setText(problem ? q(*problem) : QString());

  // Without several sources the mixed choice is checked, whatever the model holds for files per
  // speaker.
  const bool several = model_->hasSeveralSources();
  tracks_->setEnabled(several);
  tracks_->setToolTip(several ? QString() : tr("One file per speaker needs a recording made of one file per speaker."));
  (model_->perSpeaker() && several ? perSpeaker_ : mixed_)->setChecked(true);

  if (fileName_->text() != q(model_->fileName())) fileName_->setText(q(model_->fileName()));
  const auto folderName = q(folderDisplayName(model_->folder()));
  // The limit of the label's width is used, not its present width, which follows from the text
  // itself.
  folder_->setText(folder_->fontMetrics().elidedText(folderName, Qt::ElideMiddle, folder_->maximumWidth()));
  folder_->setToolTip(q(model_->folder().string()));

  if (auto* editor = model_->editor()) {
    newLength_->setText(q(clockText(editor->session()->plan().duration())));
    const auto count = editor->session()->unreviewedCount();
    unreviewedRow_->setVisible(count > 0);
    unreviewed_->setText(q(unreviewedText(count)));
  } else {
    newLength_->setText(q(clockText(0)));
    unreviewedRow_->setVisible(false);
  }
  shorter_->setText(q(shorterText(model_->shortenedBy())));
  const auto bytes = model_->estimatedBytes();
  // No estimate comes while the export is unavailable: no spinner either.
  sizeSpinner_->setVisible(!bytes && !model_->unavailable());
  size_->setVisible(bytes.has_value());
  size_->setText(bytes ? q(sizeText(*bytes)) : QString());
  const auto warning = model_->spaceWarning();
  spaceWarning_->setVisible(warning.has_value());
  spaceWarning_->setText(warning ? q(*warning) : QString());

  unavailableRow_->setVisible(model_->unavailable().has_value());
  unavailable_->setText(model_->unavailable() ? q(*model_->unavailable()) : QString());
  failureRow_->setVisible(phase.kind == Kind::failed);
  failure_->setText(q(phase.message));

  const bool can = model_->canExport();
  primary_->setEnabled(can);
  removeAll_->setEnabled(can);
  // Adding 0.5 before the cast rounds to the nearest step: 0.4567 gives 457, not 456.
  progress_->setValue(static_cast<int>(phase.fraction * 1000 + 0.5));
  progressText_->setText(q(exportProgressText(phase.fraction, model_->secondsLeft())));
  progress_->setAccessibleDescription(progressText_->text());
  // Both come last, since the texts and the visible rows set above decide how much room is needed;
  // the row is placed before the height is measured.
  placeUnreviewed();
  fitFace();
}

// As high as the face shown needs at the sheet's width: wrapping lines would
// otherwise ask for the height of a narrower guess.
void ExportSheet::fitFace() {
  auto* layout = faces_->currentWidget() ? faces_->currentWidget()->layout() : nullptr;
  // The outcome face is a bare widget without a layout until rebuildOutcome replaces it; the
  // height is left as it was then.
  if (!layout) return;
  // Brings the layout up to date with rows just shown or hidden before it is asked for its height.
  layout->activate();
  const int width = contentWidth();
  const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
  // Setting the height can resize the sheet, and resizeEvent calls back into this function; an
  // unchanged height is not set again, so that chain ends.
  if (faces_->minimumHeight() != height || faces_->maximumHeight() != height) faces_->setFixedHeight(height);
}

// ---- the host ----

ExportSheetHost::ExportSheetHost(Fetch fetch, Forget forget, FolderChoosing& folders, QWidget* parent)
    : QDialog(parent), fetch_(std::move(fetch)), forget_(std::move(forget)), folders_(folders) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("Export"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The dialog keeps to the size its layout asks for, so it grows and shrinks with the height the
  // sheet gives its face. Until the first show the placeholder supplies that size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  placeholder_ = new QWidget;
  placeholder_->setFixedSize(560, 420);
  layout->addWidget(placeholder_);
}

ExportSheetHost::~ExportSheetHost() {
  // Covers a host destroyed without having gone through done. If it was never shown there is no
  // sheet, nothing was fetched, and nothing is given back.
  if (!forgotten_ && sheet_) {
    forgotten_ = true;
    forget_();
  }
}

void ExportSheetHost::showEvent(QShowEvent* event) {
  // The model is fetched on the first show only; later shows keep the same sheet. The sheet's
  // close callback is accept, which ends in done below.
  if (!sheet_) {
    auto* model = fetch_();
    sheet_ = new ExportSheet(model, [this] { accept(); }, folders_, this);
    layout()->removeWidget(placeholder_);
    placeholder_->deleteLater();
    placeholder_ = nullptr;
    layout()->addWidget(sheet_);
  }
  QDialog::showEvent(event);
}

// Return presses the face's default button, whichever control has the
// focus; the buttons themselves take only Space.
void ExportSheetHost::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && sheet_) {
    // The button can be null while an export runs, and disabled while the model does not allow
    // one; Return then does nothing.
    if (auto* target = sheet_->defaultButton(); target && target->isEnabled() && target->isVisible())
      target->click();
    // The key counts as handled even if no button was pressed, so QDialog does not look for a
    // default button of its own.
    return;
  }
  QDialog::keyPressEvent(event);
}

void ExportSheetHost::reject() {
  // QDialog calls this for Escape. With a sheet the decision is left to cancelAction: it stops a
  // running export and keeps the dialog open, or closes through accept, so the dialog's result is
  // then Accepted.
  if (sheet_) {
    sheet_->cancelAction();
    return;
  }
  QDialog::reject();
}

void ExportSheetHost::closeEvent(QCloseEvent* event) {
  // No closing by the window's own means while an export runs.
  if (sheet_ && sheet_->model() &&
      sheet_->model()->phase().kind == ExportModel::Phase::Kind::exporting) {
    event->ignore();
    return;
  }
  // For a visible dialog QDialog's handler calls reject, so closing the window takes the same way
  // as Escape.
  QDialog::closeEvent(event);
}

void ExportSheetHost::done(int result) {
  // accept and reject both end here. The base class hides the dialog first and the model is given
  // back afterwards; the flag keeps the destructor from doing it a second time.
  QDialog::done(result);
  if (!forgotten_ && sheet_) {
    forgotten_ = true;
    forget_();
  }
}

}  // namespace tirlow

#include "moc_ExportSheet.cpp"
