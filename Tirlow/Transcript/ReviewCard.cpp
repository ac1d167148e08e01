/*
 * Builds and paints the card of the suggestion under review, from two elided text lines, a rich
 * text sentence, a play button and a pair of buttons that stack when narrow. Content enters
 * through ReviewCard::setCard, which fills the labels and the accessible name together. Clicks go
 * out to the editor, held in pointers that are tested before use because it may be null. The play
 * button stores no playing state: it asks the editor and redraws when the editor reports a change
 * of moment or playback.
 */
#include "Tirlow/Transcript/ReviewCard.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Transcript/ParagraphAccessible.h"
#include "Tirlow/Transcript/TranscriptEditing.h"

namespace tirlow {

namespace {

// One line of text cut at the tail, in a colour of the palette. A kept tail
// is never cut: the text before it is shortened instead.
class LineLabel final : public QWidget {
 public:
  enum class Colour { coral, secondary };
  LineLabel(QFont font, Colour colour, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFont(font);
    // The text's width is ignored, so a long title or name is shortened and does not widen the
    // card.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  void setText(QString text, QString keptTail = {}) {
    text_ = std::move(text);
    tail_ = std::move(keptTail);
    // The size hint is measured from the text, so the layout has to be told as well as the
    // painting.
    updateGeometry();
    update();
  }
  // The whole line as it reads uncut.
  QString text() const { return text_ + tail_; }
  // The line as it is drawn at the present width.
  QString shownText() const {
    const QFontMetricsF metrics(font());
    if (tail_.isEmpty()) return metrics.elidedText(text_, Qt::ElideRight, width());
    // The tail takes its width first: in 200 pixels a tail of 90 leaves 110 for the text. A tail
    // wider than the label leaves 0, never a negative width.
    const double room = std::max(0.0, width() - metrics.horizontalAdvance(tail_));
    return metrics.elidedText(text_, Qt::ElideRight, room) + tail_;
  }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(font());
    // toSize rounds to the nearest pixel, so the added 1 keeps a width of 100.4 from becoming 100;
    // it gives 101.
    return QSizeF(metrics.horizontalAdvance(text_ + tail_) + 1, metrics.height()).toSize();
  }
  // A width of 0 lets the line shrink as far as the layout needs, while the height stays that of
  // the font.
  QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    // Resolved at each paint against the present palette, so no colour has to be refreshed when
    // the palette changes.
    painter.setPen(colour_ == Colour::coral ? Palette::resolve(Palette::coral(), palette())
                                            : Palette::resolve(Palette::secondaryText(), palette()));
    painter.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter, shownText());
  }

 private:
  QString text_;
  QString tail_;
  Colour colour_;
};

constexpr int kButtonSpacingRow = 10, kButtonSpacingColumn = 8;

}  // namespace

// ---- play ----

PlayMomentButton::PlayMomentButton(TranscriptEditing* editor, QWidget* parent) : QAbstractButton(parent), editor_(editor) {
  installParagraphAccessibility();
  setObjectName("review-play");
  setFixedSize(26, 26);
  //: Tooltip of the review card's play button.
  setToolTip(QCoreApplication::translate("ReviewCard", "Play this moment with the cut applied (P)"));
  //: VoiceOver hint of the review card's play button: its key.
  setAccessibleDescription(QCoreApplication::translate("ReviewCard", "Shortcut P"));
  // The click only tells the editor. Name and glyph change in follow, which the watches below
  // call, so they also keep up when the moment starts or ends by other means.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!editor_) return;
    if (isPlaying()) editor_->stopMoment();
    else editor_->playMoment();
  });
  if (editor) {
    editor->watch(TranscriptEditing::Change::moment, this, [this] { follow(); });
    editor->watch(TranscriptEditing::Change::playback, this, [this] { follow(); });
  }
  // Sets the starting state. With a null editor this leaves the button disabled and named as the
  // play button.
  follow();
}

// Having a moment in the editor is what counts as playing; nothing is stored here that could fall
// out of step.
bool PlayMomentButton::isPlaying() const { return editor_ && editor_->moment() != nullptr; }

QString PlayMomentButton::accessibleValue() const {
  //: VoiceOver value of the review card's play button while the moment plays.
  return isPlaying() ? QCoreApplication::translate("ReviewCard", "Playing") : QString();
}

// Enabled state depends on playback being there, name and glyph on the moment, so it can run after
// either change and in any order. The glyph is chosen in paintEvent, hence the update.
void PlayMomentButton::follow() {
  setEnabled(editor_ && editor_->playback() != nullptr);
  //: VoiceOver label of the review card's play button while the moment plays.
  setAccessibleName(isPlaying() ? QCoreApplication::translate("ReviewCard", "Stop")
                                //: VoiceOver label of the review card's play button.
                                : QCoreApplication::translate("ReviewCard", "Play with the cut applied"));
  update();
}

void PlayMomentButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(buttonOpacity(isEnabled(), isDown()));
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::resolve(Palette::coral(), palette()));
  painter.drawEllipse(QRectF(rect()));
  paintGlyph(painter, isPlaying() ? Glyph::stop : Glyph::play, QRectF(rect()), 11,
             Palette::windowBackground(palette()));
}

// ---- buttons ----

ReviewButtons::ReviewButtons(QuietButton* keep, PrimaryButton* remove, QWidget* parent)
    : QWidget(parent), keep_(keep), remove_(remove) {
  // The buttons arrive without a parent; from here on this widget owns them.
  keep_->setParent(this);
  remove_->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The buttons are placed by hand in resizeEvent and not by a layout, so the widget itself has to
  // announce that its height depends on its width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Compares the wanted widths plus the gap: buttons of 70 and 90 need 170, so 170 gives a row and
// 169 a column.
bool ReviewButtons::isRow(int width) const {
  return keep_->sizeHint().width() + kButtonSpacingRow + remove_->sizeHint().width() <= width;
}

// Uses the same isRow test as resizeEvent, so the height reserved fits the arrangement chosen.
// With two buttons 30 high it is 30 in a row and 30 + 8 + 30 = 68 in a column.
int ReviewButtons::heightForWidth(int width) const {
  const int h = std::max(keep_->sizeHint().height(), remove_->sizeHint().height());
  return isRow(width) ? h : keep_->sizeHint().height() + kButtonSpacingColumn + remove_->sizeHint().height();
}

QSize ReviewButtons::sizeHint() const {
  // Exactly the width at which isRow holds, so the preferred size is that of a row.
  const int width = keep_->sizeHint().width() + kButtonSpacingRow + remove_->sizeHint().width();
  return {width, heightForWidth(width)};
}

QSize ReviewButtons::minimumSizeHint() const {
  // Width 0 can never hold a row, as the gap alone is 10, so this height is that of the stacked
  // buttons.
  return {std::max(keep_->sizeHint().width(), remove_->sizeHint().width()), heightForWidth(0)};
}

void ReviewButtons::resizeEvent(QResizeEvent*) {
  if (isRow()) {
    const int h = std::max(keep_->sizeHint().height(), remove_->sizeHint().height());
    // Both get the same width, and an odd pixel goes to the gap: at width 201 each is 95 wide, the
    // second starts at 106 and the gap is 11.
    const int half = (width() - kButtonSpacingRow) / 2;
    keep_->setGeometry(0, 0, half, h);
    remove_->setGeometry(width() - half, 0, half, h);
  } else {
    keep_->setGeometry(0, 0, width(), keep_->sizeHint().height());
    remove_->setGeometry(0, keep_->sizeHint().height() + kButtonSpacingColumn, width(), remove_->sizeHint().height());
  }
}

// ---- card ----

ReviewCard::ReviewCard(TranscriptEditing* editor, ReviewCardModel card, QWidget* parent)
    : QWidget(parent), editor_(editor) {
  setObjectName("review-card");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  auto* title = new LineLabel(uiFont(17, QFont::DemiBold), LineLabel::Colour::coral, this);
  title->setObjectName("review-title");
  auto* meta = new LineLabel(uiFont(12), LineLabel::Colour::secondary, this);
  meta->setObjectName("review-meta");
  // Kept as plain QWidget pointers because LineLabel is local to this source file. The casts in
  // shownMeta and setCard are valid only while both point to a LineLabel.
  title_ = title;
  meta_ = meta;
  titles->addWidget(title);
  titles->addWidget(meta);
  // The titles ask for no width of their own, so the stretch is what gives them the room beside
  // the button.
  header->addLayout(titles, 1);
  header->addSpacing(4);
  header->addWidget(new PlayMomentButton(editor, this), 0, Qt::AlignTop);
  column->addLayout(header);

  sentence_ = new QLabel(this);
  sentence_->setObjectName("review-sentence");
  // Set outright, since styledSentence always returns HTML; guessing the format could show its
  // entities as typed.
  sentence_->setTextFormat(Qt::RichText);
  sentence_->setWordWrap(true);
  sentence_->setFont(uiFont(13));
  keepSecondaryText(sentence_);
  column->addWidget(sentence_);

  //: The review card's button that keeps the suggestion.
  auto* keep = new QuietButton(QCoreApplication::translate("ReviewCard", "Keep"));
  keep->setObjectName("review-keep");
  // The letter has to agree with ReviewCardModel::shortcut and with the spoken hint below, as does
  // the R of the other button.
  keep->setKeyCap(QString("K"));
  //: VoiceOver hint of the review card's Keep button: its key.
  keep->setAccessibleDescription(QCoreApplication::translate("ReviewCard", "Shortcut K"));
  //: The review card's button that removes the suggestion.
  auto* remove = new PrimaryButton(QCoreApplication::translate("ReviewCard", "Remove"));
  remove->setObjectName("review-remove");
  remove->setKeyCap(QString("R"));
  //: VoiceOver hint of the review card's Remove button: its key.
  remove->setAccessibleDescription(QCoreApplication::translate("ReviewCard", "Shortcut R"));
  // Nothing of card_ is passed, so the editor decides which suggestion is meant.
  connect(keep, &QAbstractButton::clicked, this, [this] {
    if (editor_) editor_->keepCurrent();
  });
  connect(remove, &QAbstractButton::clicked, this, [this] {
    if (editor_) editor_->removeCurrent();
  });
  buttons_ = new ReviewButtons(keep, remove, this);
  column->addWidget(buttons_);
  // Comes last because it writes to the title, meta and sentence labels made above.
  setCard(std::move(card));
}

// The speaker has to come first, since setCard cuts the name off the front to get the part that is
// never shortened.
QString ReviewCard::metaLine(const ReviewCardModel& card) {
  return QString::fromStdString(card.speaker) + " \u00B7 " + QString::fromStdString(card.time) + " \u00B7 " +
         QString::fromStdString(card.length);
}

QString ReviewCard::shownMeta() const { return static_cast<const LineLabel*>(meta_)->shownText(); }

// Each part is escaped on its own so that only the bold tags added here act as markup: a word
// "<x>" shows as typed. The order of parts matches ReviewContext::sentence, the spoken form.
QString ReviewCard::styledSentence(const ReviewContext& context) {
  const auto escaped = [](const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); };
  QString html;
  if (context.continuesBefore) html += "\u2026 ";
  if (!context.before.empty()) html += escaped(context.before) + " ";
  html += "<b>" + escaped(context.marked) + "</b>";
  if (!context.after.empty()) html += " " + escaped(context.after);
  if (context.continuesAfter) html += " \u2026";
  return html;
}

void ReviewCard::setCard(ReviewCardModel card) {
  card_ = std::move(card);
  static_cast<LineLabel*>(title_)->setText(QString::fromStdString(card_.title));
  // A long speaker name is shortened; the time and the length always show,
  // and the whole name is the line's tooltip.
  const QString speaker = QString::fromStdString(card_.speaker);
  // For the speaker "Ann" this drops the first 3 characters of the line, leaving a tail that
  // starts with the separator.
  static_cast<LineLabel*>(meta_)->setText(speaker, metaLine(card_).mid(speaker.size()));
  meta_->setToolTip(speaker);
  sentence_->setText(styledSentence(card_.context));
  setAccessibleName(QString::fromStdString(card_.accessibilityLabel()));
}

void ReviewCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::windowBackground(palette()));
  const QRectF box = QRectF(rect());
  painter.drawRoundedRect(box, 10, 10);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(Palette::resolve(Palette::coralBright(), palette()), 1.5));
  // A pen of 1.5 is centred on its path, so an inset of 0.75 keeps the whole line inside the
  // widget. The radius shrinks by the same amount, 10 to 9.25, to follow the filled corner.
  painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 9.25, 9.25);
}

}  // namespace tirlow

#include "moc_ReviewCard.cpp"
