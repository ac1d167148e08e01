/*
 * Shows who speaks and when beside a transcript paragraph, and puts a text field in the name's
 * place while the editor's renaming block is this one. A click on the name does no more than set
 * that block in the editor; the swap itself happens in `updateRenaming`, which therefore has to
 * run after the value changes. The field answers through the editor too: it hands over each typed
 * draft, renames through the session on Return, and clears the renaming block to close. Height,
 * placing and painting use the same measures, so a change to one sum must be made in the others.
 */
#include "Tirlow/Transcript/SpeakerColumn.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "Tirlow/Shared/KeyboardAccess.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Transcript/TranscriptEditing.h"
#include "TirlowCore/Session/EditSession.h"

namespace tirlow {

namespace {
constexpr double kTopSpace = 2, kRowSpacing = 2;
constexpr int kNameLines = 2;

QString renameHint() {
  //: VoiceOver hint of a speaker's name in the transcript.
  return QCoreApplication::translate("SpeakerColumn", "Renames this speaker everywhere");
}

// The field stands where the name was, a little taller.
double fieldHeight() { return std::ceil(QFontMetricsF(SpeakerNameButton::nameFont()).lineSpacing()) + 4; }

// The height of kNameLines lines as the text engine lays them out (not
// kNameLines × the line spacing: the last line has no leading after it).
double linesHeight(const QFontMetricsF& metrics) {
  QString lines = "X";
  for (int i = 1; i < kNameLines; ++i) lines += "\nX";
  return metrics.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignRight, lines).height();
}

double nameHeight(const QString& name, double width) {
  const QFontMetricsF metrics(SpeakerNameButton::nameFont());
  // The width wraps the name at word ends while the height is practically unlimited, so this is
  // the full need of the name. A name that needs three lines is then held to the height of two.
  const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignRight, name);
  return std::min(bounds.height(), linesHeight(metrics));
}
}  // namespace

bool fullKeyboardAccess() { return KeyboardAccess::shared().isOn(); }

// ---- name ----

SpeakerNameButton::SpeakerNameButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
  setText(name);
  setFont(nameFont());
  setToolTip(name);
  setAccessibleName(name);
  setAccessibleDescription(renameHint());
  setKeyboardAccess(fullKeyboardAccess());
  // The signal tells of later changes only, hence the direct call before it. With the button as
  // context the connection ends when the button is destroyed.
  connect(&KeyboardAccess::shared(), &KeyboardAccess::isOnChanged, this, &SpeakerNameButton::setKeyboardAccess);
}

QFont SpeakerNameButton::nameFont() { return uiFont(14, QFont::DemiBold); }

void SpeakerNameButton::setKeyboardAccess(bool on) {
  keyboardAccess_ = on;
  // As text, one click renames but the keyboard passes it by.
  setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

int SpeakerNameButton::heightForWidth(int width) const { return int(std::ceil(nameHeight(text(), width))); }

QSize SpeakerNameButton::sizeHint() const {
  return {int(SpeakerColumn::kWidth), heightForWidth(int(SpeakerColumn::kWidth))};
}

QString SpeakerNameButton::shownText() const {
  const QFontMetricsF metrics(font());
  // Two lines at most, the last cut at the tail.
  QString shown = text();
  // Half a pixel of tolerance keeps a name that fills exactly two lines from being cut over a
  // rounding difference.
  const double limit = linesHeight(metrics) + 0.5;
  const QRectF full = metrics.boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWordWrap | Qt::AlignRight, shown);
  if (full.height() > limit) {
    QString cut = shown;
    // Each try is measured with the ellipsis attached, because that one character can push the
    // last word onto a third line.
    while (!cut.isEmpty() &&
           metrics.boundingRect(QRectF(0, 0, width(), 1e6), Qt::TextWordWrap | Qt::AlignRight, cut + "\u2026").height() >
               limit) {
      cut.chop(1);
    }
    shown = cut.trimmed() + "\u2026";
  }
  return shown;
}

void SpeakerNameButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(Palette::label(palette()));
  const QString shown = shownText();
  painter.drawText(QRectF(rect()), Qt::TextWordWrap | Qt::AlignRight | Qt::AlignTop, shown);
  if (hasFocus()) {
    QColor ring = Palette::resolve(Palette::coral(), palette());
    ring.setAlphaF(0.6f);
    painter.setPen(QPen(ring, 2));
    painter.setRenderHint(QPainter::Antialiasing);
    // The ring's pen is 2 wide and centred on its path, so a path 1 inside the edge keeps the
    // whole stroke within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
  }
}

// ---- field ----

SpeakerNameField::SpeakerNameField(TranscriptEditing* editor, std::int64_t block, std::int64_t speaker,
                                   const QString& name, QWidget* parent)
    : QLineEdit(parent), editor_(editor), block_(block), speaker_(speaker) {
  setObjectName("speaker-field");
  //: The placeholder of the field that renames a speaker.
  setPlaceholderText(QCoreApplication::translate("SpeakerColumn", "Speaker name"));
  setAccessibleName(placeholderText());
  setFont(SpeakerNameButton::nameFont());
  // It may be a little wider than the column: the name starts where the column does.
  setAlignment(Qt::AlignLeft);
  setText(name);
  connect(this, &QLineEdit::returnPressed, this, &SpeakerNameField::submit);
  // `textEdited` reports typing but not `setText`, so the name filled in above does not count as a
  // draft.
  connect(this, &QLineEdit::textEdited, this, [this](const QString& typed) {
    if (editor_ && !done_) editor_->setRenameDraft(speaker_, typed.toStdString());
  });
  // The field takes the keyboard a moment after it shows.
  QTimer::singleShot(60, this, [this] {
    setFocus(Qt::OtherFocusReason);
    selectAll();
  });
}

void SpeakerNameField::submit() {
  if (done_ || !editor_) return;
  // Set before the calls below, since closing the field can take its focus away and
  // `focusOutEvent` would otherwise handle the end a second time.
  done_ = true;
  const std::string draft = text().toStdString();
  // The last step uses this local pointer, not a member, so it does not depend on the field after
  // the rename. It is tested again in case the editor has gone by then.
  ObjectPointer<TranscriptEditing> editor = editor_;
  editor->session()->renameSpeaker(speaker_, draft);
  if (editor) editor->setRenamingBlock(std::nullopt);
}

void SpeakerNameField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Marks the rename as ended before the field closes, so the loss of focus that follows does
    // nothing more. The session is not called, so the name stays.
    done_ = true;
    if (editor_) editor_->setRenamingBlock(std::nullopt);
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void SpeakerNameField::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A focus that moves to a menu or the window's own popup keeps the field.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  if (done_ || !editor_) return;
  // Another paragraph may already have taken over the rename. If this field belongs to block 4 and
  // the editor now says 9, clearing the value would close the field of block 9.
  if (editor_->renamingBlock() == block_) {
    done_ = true;
    editor_->setRenamingBlock(std::nullopt);
  }
}

// ---- column ----

SpeakerColumn::SpeakerColumn(TranscriptEditing* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  // `paintEvent` draws with the widget's font while `heightFor` measures with `timeFont`, so the
  // two must stay the same.
  setFont(timeFont());
}

QFont SpeakerColumn::timeFont() { return uiFont(12); }

double SpeakerColumn::heightFor(const TranscriptBlock& block, const QString& name) {
  // A later paragraph of a turn shows only its time, so that a long turn
  // keeps a mark every paragraph.
  if (!block.isFirstOfTurn) return kTopSpace + QFontMetricsF(timeFont()).height();
  // The taller of name and field counts, so opening the field does not move the time or change the
  // paragraph's height. With a name 17 high and a field 21 high this gives max(2 + 17, 21) + 2 =
  // 23 above the time.
  return std::max(kTopSpace + nameHeight(name, kWidth), fieldHeight()) + kRowSpacing +
         QFontMetricsF(timeFont()).height();
}

void SpeakerColumn::show(const TranscriptBlock& block, std::int64_t speaker, const QString& name) {
  // Compared before the members are overwritten below. An open field is not given the new name, so
  // what is being typed stays.
  const bool same = block_ == block && speaker_ == speaker && name_ == name && (button_ || field_ || !block.isFirstOfTurn);
  block_ = block;
  speaker_ = speaker;
  name_ = name;
  visibleColumn_ = block.isFirstOfTurn;
  if (!same && button_) {
    button_->setText(name);
    button_->setToolTip(name);
    button_->setAccessibleName(name);
  }
  // Needs the new block, speaker and name in place, as it compares the block's id and may build a
  // button or field from them.
  updateRenaming();
  update();
}

void SpeakerColumn::updateRenaming() {
  const bool renaming = visibleColumn_ && editor_ && editor_->renamingBlock() == block_.id;
  if (renaming && !field_) {
    if (button_) button_->hide();
    field_ = new SpeakerNameField(editor_, block_.id, speaker_, name_, this);
    field_->show();
  } else if (!renaming && field_) {
    // The field may be in its own handler now.
    field_->hide();
    field_->deleteLater();
    // Cleared at once, although deletion comes later, so that a new rename can open a fresh field
    // straight away.
    field_ = nullptr;
  }
  if (!renaming && visibleColumn_) {
    if (!button_) {
      button_ = new SpeakerNameButton(name_, this);
      connect(button_, &QAbstractButton::clicked, this, [this] {
        // The id is read at the time of the click, so one button serves whichever block the column
        // shows by then.
        if (editor_) editor_->setRenamingBlock(block_.id);
      });
    }
    button_->setObjectName(QString("speaker-%1").arg(block_.id));
    button_->show();
  } else if (button_) {
    button_->hide();
  }
  arrange();
}

int SpeakerColumn::wantedWidth() const {
  if (!field_) return int(kWidth);
  const QFontMetrics metrics(SpeakerNameButton::nameFont());
  const int text = std::max(metrics.horizontalAdvance(field_->text()), metrics.horizontalAdvance(field_->placeholderText()));
  // Text 60 wide asks for 108 and gets the column's 128; 85 gives 133; 200 asks for 248 and is
  // held to 140.
  return std::clamp(text + 48, int(kWidth), int(kMostFieldWidth));
}

void SpeakerColumn::arrange() {
  const double nameH = nameHeight(name_, kWidth);
  if (button_) button_->setGeometry(0, int(kTopSpace), int(kWidth), int(std::ceil(nameH)));
  if (field_) {
    // The field fills the widget's actual width, so it grows only once the column has been resized
    // to `wantedWidth`; `resizeEvent` then comes back here.
    field_->setGeometry(0, 0, width(), int(fieldHeight()));
  }
}

void SpeakerColumn::resizeEvent(QResizeEvent*) { arrange(); }

QString SpeakerColumn::timeMark() const { return QString::fromStdString(clockText(block_.start)); }

void SpeakerColumn::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The same sum as in `heightFor`, without the time's own height. The time is aligned within
  // `kWidth`, not the current width, so it stays put while the field widens the column.
  const double top =
      visibleColumn_ ? std::max(kTopSpace + nameHeight(name_, kWidth), fieldHeight()) + kRowSpacing : kTopSpace;
  painter.setFont(font());
  painter.setPen(Palette::resolve(Palette::secondaryText(), palette()));
  painter.drawText(QRectF(0, top, kWidth, QFontMetricsF(font()).height()), Qt::AlignRight | Qt::AlignTop, timeMark());
}

}  // namespace tirlow

#include "moc_SpeakerColumn.cpp"
