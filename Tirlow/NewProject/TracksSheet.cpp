/*
 * Builds a fixed-width dialog with one row per track of the model, a shortened file name beside an
 * editable speaker name, and writes each edit straight back to the model. The rows are made once,
 * in the constructor, so the track list must keep its order and length while the sheet is open.
 * The buttons, their keys and reject() each run one of the two callbacks before the dialog itself
 * closes.
 */
#include "Tirlow/NewProject/TracksSheet.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "Tirlow/NewProject/FlowWidgets.h"
#include "Tirlow/NewProject/RecordingImport.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {

// Cutting the middle keeps the start of the name and its extension in view. The 200 matches the
// label's maximum width below, so the two must change together.
QString TracksSheet::elidedFileName(const QString& name, const QFont& font) {
  return QFontMetrics(font).elidedText(name, Qt::ElideMiddle, 200);
}

TracksSheet::TracksSheet(NewProjectModel& tracks, std::function<void()> onCancel, std::function<void()> onContinue,
                         QWidget* parent)
    : QDialog(parent), tracks_(tracks), onCancel_(std::move(onCancel)), onContinue_(std::move(onContinue)) {
  setObjectName("tracks-sheet");
  setWindowTitle(tr("One recording, one file per speaker"));
  setFixedWidth(480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(14);
  // The dialog follows its layout's size hint. The explanation's 440 plus the two margins of 20
  // gives the 480 set above.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* title = textLabel(tr("One recording, one file per speaker"), 15, QFont::DemiBold, this);
  title->setObjectName("tracks-title");
  layout->addWidget(title);
  auto* explanation = textLabel(tr("These files play together as one recording: each file holds one speaker, and all "
                                   "of them start at the same time. Name each speaker."),
                                12, QFont::Normal, this, secondaryColour(), true);
  explanation->setFixedWidth(440);
  layout->addWidget(explanation);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 4, 0, 4);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(8);
  grid->addWidget(textLabel(tr("File"), 11, QFont::Medium, this, secondaryColour()), 0, 0, Qt::AlignLeft);
  grid->addWidget(textLabel(tr("Speaker"), 11, QFont::Medium, this, secondaryColour()), 0, 1, Qt::AlignLeft);
  const auto& list = tracks_.tracks();
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto index = QString::number(i);
    const auto name = QString::fromStdString(list[i].url.filename().string());
    // The label starts empty because the name is cut to suit the label's own font, which can be
    // read only once the label exists.
    auto* file = textLabel({}, 12, QFont::Normal, this);
    file->setText(elidedFileName(name, file->font()));
    file->setToolTip(name);
    file->setAccessibleName(name);
    file->setMaximumWidth(200);
    file->setObjectName("track-file-" + index);
    // Row 0 holds the headings, so track 0 goes in row 1.
    grid->addWidget(file, static_cast<int>(i) + 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* field = new QLineEdit(QString::fromStdString(list[i].speaker), this);
    field->setCursorPosition(0);
    field->setPlaceholderText(tr("Speaker name"));
    field->setMinimumWidth(180);
    field->setFont(uiFont(13));
    field->setAccessibleName(tr("Speaker name for %1").arg(name));
    field->setObjectName("speaker-name-" + index);
    // textEdited reports the user's edits, not text set by code.
    connect(field, &QLineEdit::textEdited, this,
            [this, i](const QString& text) { tracks_.setSpeaker(i, text.toStdString()); });
    grid->addWidget(field, static_cast<int>(i) + 1, 1);
  }
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  cancel_ = new QuietButton(tr("Cancel"), this);
  cancel_->setObjectName("tracks-cancel");
  continue_ = new PrimaryButton(tr("Continue"), this);
  continue_->setObjectName("tracks-continue");
  buttons->addWidget(cancel_);
  buttons->addWidget(continue_);
  layout->addLayout(buttons);
  // This calls done() rather than reject(), whose override would run onCancel_ a second time.
  connect(cancel_, &QAbstractButton::clicked, this, [this] {
    if (onCancel_) onCancel_();
    done(QDialog::Rejected);
  });
  connect(continue_, &QAbstractButton::clicked, this, [this] {
    if (onContinue_) onContinue_();
    done(QDialog::Accepted);
  });
}

// Both keys go through click(), so they share the handlers above. Escape is taken here before
// QDialog would turn it into reject().
void TracksSheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    continue_->click();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    cancel_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TracksSheet::reject() {
  // Closing the sheet any other way is Cancel too.
  if (onCancel_) onCancel_();
  QDialog::reject();
}

}  // namespace tirlow

#include "moc_TracksSheet.cpp"
