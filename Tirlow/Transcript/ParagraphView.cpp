/*
 * Keeps a paragraph's tokens, their flow and cached texts in a shared model, while a view paints
 * them, describes them to screen readers and offers the paragraph's menu. A change goes through
 * ParagraphModel::update first and ParagraphView::refresh next, which either repaints the tokens
 * whose marks differ or places everything anew and repaints the whole. Sizes, frames, cached texts
 * and accessible interfaces are matched to tokens by index alone, so they must all keep the token
 * order. Edits are handed to the editor, which may be null.
 */
#include "Tirlow/Transcript/ParagraphView.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>

#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Transcript/ParagraphAccessible.h"
#include "Tirlow/Transcript/SpeakerColumn.h"
#include "Tirlow/Transcript/TokenView.h"
#include "Tirlow/Transcript/TranscriptEditing.h"
#include "TirlowCore/Session/EditSession.h"

namespace tirlow {

namespace {

// A word yields its one index, a filler the indices of all its words and a pause none, so a pause
// never counts as selected or as being at the playhead.
std::vector<std::int64_t> wordIndices(const TranscriptToken& token) {
  if (const auto* word = std::get_if<TranscriptToken::Word>(&token.kind)) return {word->index};
  if (const auto* filler = std::get_if<TranscriptToken::Filler>(&token.kind)) return filler->words;
  return {};
}

// A speaker called "R&D" becomes "R&&D" here, which the menu shows as "R&D".
QString menuTitle(const std::string& name) {
  // A menu title takes "&" as the mnemonic mark.
  return QString::fromStdString(name).replace("&", "&&");
}

}  // namespace

// ---- model ----

ParagraphModel::ParagraphModel(ParagraphInput first)
    : input(std::move(first)), flow(std::make_shared<FlowLayout>(kTokenSpacing, kLineSpacing, std::make_shared<FlowFrames>())) {
  std::vector<QSizeF> sizes;
  sizes.reserve(input.tokens.size());
  for (const auto& token : input.tokens) sizes.push_back(TokenView::size(token, input.fontSize));
  flow->setSizes(std::move(sizes));
}

// Only the marks from just before this update are kept as the previous ones. Refresh therefore has
// to follow each update that returns true, or a token marked one step earlier would not be found
// for repainting. The comparisons need the old input, so they come before the move.
bool ParagraphModel::update(ParagraphInput next) {
  if (next == input) return false;
  // Tokens and font size are what the sizes and cached texts are made from. A new block time or
  // speaker name rules out marksOnly but keeps both.
  const bool sameLook = next.tokens == input.tokens && next.fontSize == input.fontSize;
  marksOnly = sameLook && next.block == input.block && next.name == input.name && next.speaker == input.speaker;
  previousSelection = input.selection;
  previousPlayhead = input.playheadWord;
  input = std::move(next);
  if (!sameLook) {
    // paintEvent notices stale texts by their count alone, so a change that keeps the number of
    // tokens must empty the list here.
    texts.clear();
    // Selection and playhead marks do not change a token's size.
    std::vector<QSizeF> sizes;
    sizes.reserve(input.tokens.size());
    for (const auto& token : input.tokens) sizes.push_back(TokenView::size(token, input.fontSize));
    flow->setSizes(std::move(sizes));
  }
  return true;
}

// The flow gets what is left beside the column: at width 600 that is 600 - 146 = 454, and below
// 146 it is 0, not negative. The taller of flow and column wins, rounded up to whole pixels so
// that nothing is cut off.
double ParagraphModel::height(double width) {
  const double flowHeight = flow->sizeThatFits(std::max(0.0, width - tokenAreaLeft())).height();
  const double column = SpeakerColumn::heightFor(input.block, QString::fromStdString(input.name));
  return std::ceil(std::max(flowHeight, column));
}

std::vector<std::optional<TranscriptToken>> ParagraphModel::tokenKeys() const {
  return {input.tokens.begin(), input.tokens.end()};
}

// The decision a token already has is left out: a removed one offers keep but not remove, a kept
// one the reverse. An undecided one offers both.
std::vector<TokenAction> tokenActions(const TranscriptToken& token) {
  if (token.isWord()) return {};
  switch (token.state) {
    case TranscriptToken::State::plain:
    case TranscriptToken::State::suggested: return {TokenAction::remove, TokenAction::keep, TokenAction::play};
    case TranscriptToken::State::removed: return {TokenAction::keep, TokenAction::play};
    case TranscriptToken::State::kept: return {TokenAction::remove, TokenAction::play};
  }
  return {};
}

// The header repeats the width as a number, with SpeakerColumn only declared there; this keeps the
// two equal.
static_assert(ParagraphModel::kSpeakerColumnWidth == SpeakerColumn::kWidth);
static_assert(SpeakerColumn::kMostFieldWidth < ParagraphModel::tokenAreaLeft(), "the rename field covers no word");

// ---- view ----

ParagraphView::ParagraphView(TranscriptEditing* editor, std::shared_ptr<ParagraphModel> model, QWidget* parent)
    : QWidget(parent), editor_(editor), model_(std::move(model)) {
  installParagraphAccessibility();
  column_ = new SpeakerColumn(editor, this);
  // Needs column_, which refresh fills and places.
  refresh();
}

ParagraphView::~ParagraphView() { dropTokenInterfaces(); }

// Token interfaces have no QObject behind them, so Qt cannot drop them when a widget dies; they
// have to be deleted by id. An id of 0 marks a token whose interface was never asked for.
void ParagraphView::dropTokenInterfaces() {
  for (auto id : tokenInterfaces_) {
    if (id) QAccessible::deleteAccessibleInterface(id);
  }
  tokenInterfaces_.clear();
}

// Returns 0 for an index outside the tokens. The interface stores the index and not the token, so
// it can stay registered while tokens change, as long as their number does not; refresh drops all
// of them when it does.
unsigned ParagraphView::tokenInterface(int index) {
  if (index < 0 || std::size_t(index) >= model_->input.tokens.size()) return 0;
  if (tokenInterfaces_.size() < model_->input.tokens.size()) tokenInterfaces_.resize(model_->input.tokens.size(), 0);
  auto& id = tokenInterfaces_[std::size_t(index)];
  if (!id) id = QAccessible::registerAccessibleInterface(new TokenAccessible(this, index));
  return id;
}

void ParagraphView::activate(const TranscriptToken& token) {
  if (editor_) editor_->activate(token, false);
}

void ParagraphView::refresh() {
  // The count check makes sure there is a frame for each token. A new view on a model that already
  // holds tokens has no frames yet, so it takes the full path even when marksOnly is set.
  if (model_->marksOnly && placed_.size() == model_->input.tokens.size()) {
    // Only the marks moved: repaint the tokens that gained or lost one.
    const auto& input = model_->input;
    // Takes the marks as arguments so that the same test runs on the old and the new ones. When
    // the playhead goes from word 4 to word 5, the tokens of both words differ and are repainted;
    // a filler that holds both words stays marked and is left alone.
    const auto marked = [](const TranscriptToken& token, const std::optional<WordRange>& selection,
                           const std::optional<std::int64_t>& playhead) {
      bool selected = false, here = false;
      for (auto index : wordIndices(token)) {
        selected = selected || (selection && selection->contains(index));
        here = here || (playhead && *playhead == index);
      }
      return std::pair{selected, here};
    };
    for (std::size_t i = 0; i < input.tokens.size(); ++i) {
      if (marked(input.tokens[i], input.selection, input.playheadWord) !=
          marked(input.tokens[i], model_->previousSelection, model_->previousPlayhead)) {
        // Rounds outwards and adds a pixel on each side: a frame from x 151.5 to 180.2 gives the
        // edges 150 and 182.
        const QRect rect = placed_[i].toAlignedRect().adjusted(-1, -1, 1, 1);
        dirty_ += rect;
        update(rect);
      }
    }
    // Asks dirty_ and not this pass, since an earlier refresh may have left a region that is still
    // unpainted.
    needsPaint_ = !dirty_.isEmpty();
    return;
  }
  // Tokens may have come or gone: their interfaces are made again on demand.
  if (tokenInterfaces_.size() != model_->input.tokens.size()) dropTokenInterfaces();
  setObjectName(QString("paragraph-%1").arg(model_->input.block.id));
  setAccessibleName(summary());
  // The column gets its content before place asks for its wanted width.
  column_->show(model_->input.block, model_->input.speaker, QString::fromStdString(model_->input.name));
  place();
  needsPaint_ = true;
  dirty_ = rect();
  update();
}

// The column's wanted width is read again once its renaming state has been updated.
void ParagraphView::updateRenaming() {
  column_->updateRenaming();
  place();
}

QRectF ParagraphView::tokenArea() const {
  return QRectF(ParagraphModel::tokenAreaLeft(), 0, std::max(0.0, width() - ParagraphModel::tokenAreaLeft()), height());
}

void ParagraphView::place() {
  column_->setGeometry(0, 0, column_->wantedWidth(), height());
  column_->raise();
  const QRectF area = tokenArea();
  placed_ = model_->flow->place(QRectF(area.topLeft(), QSizeF(area.width(), area.height())), model_->tokenKeys());
}

void ParagraphView::resizeEvent(QResizeEvent*) { place(); }

// One selected word is enough to mark a filler of several words.
bool ParagraphView::isSelected(const TranscriptToken& token) const {
  const auto& selection = model_->input.selection;
  if (!selection) return false;
  for (auto index : wordIndices(token)) {
    if (selection->contains(index)) return true;
  }
  return false;
}

bool ParagraphView::isPlayhead(const TranscriptToken& token) const {
  const auto& word = model_->input.playheadWord;
  if (!word) return false;
  for (auto index : wordIndices(token)) {
    if (index == *word) return true;
  }
  return false;
}

void ParagraphView::paintEvent(QPaintEvent* event) {
  ++paints_;
  // Cleared before drawing, so the flags tell only of changes that come after this paint began.
  needsPaint_ = false;
  dirty_ = QRegion();
  QPainter painter(this);
  // This is the bounding box of the dirty region, so tokens lying between two changed ones are
  // drawn as well; Qt clips the painter to the region itself.
  const QRect dirty = event->rect();
  const auto& tokens = model_->input.tokens;
  auto& texts = model_->texts;
  // The texts live in the model, so another view of the same model finds them ready.
  if (texts.size() != tokens.size()) {
    texts.assign(tokens.size(), QStaticText());
    const QFont& font = TokenView::fontsFor(model_->input.fontSize).text;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // A pause keeps an empty entry, which holds the later indices in step with the tokens.
      if (tokens[i].isPause()) continue;
      // Without this QStaticText guesses the format, and a token that looks like markup would be
      // laid out as rich text.
      texts[i].setTextFormat(Qt::PlainText);
      texts[i].setPerformanceHint(QStaticText::AggressiveCaching);
      texts[i].setText(QString::fromStdString(tokens[i].text));
      texts[i].prepare(QTransform(), font);
    }
  }
  // The shared model can take new tokens before refresh has placed them, hence the second bound.
  for (std::size_t i = 0; i < tokens.size() && i < placed_.size(); ++i) {
    if (!placed_[i].intersects(QRectF(dirty))) continue;
    TokenView::paint(painter, placed_[i], tokens[i], model_->input.fontSize, isSelected(tokens[i]),
                     isPlayhead(tokens[i]), palette(), &texts[i]);
  }
}

// Counts of zero are left out, and kept tokens are not mentioned: two suggested and one removed
// token end the text with "2 suggested, 1 removed".
QString ParagraphView::summary() const {
  const auto& input = model_->input;
  QStringList parts{QString::fromStdString(input.name),
                    QString::fromStdString(spokenTimeText(input.block.start, QLocale()))};
  std::int64_t suggested = 0, removed = 0;
  for (const auto& token : input.tokens) {
    if (token.state == TranscriptToken::State::suggested) ++suggested;
    if (token.state == TranscriptToken::State::removed) ++removed;
  }
  //: VoiceOver: how many suggestions a paragraph has that are not decided.
  if (suggested > 0) parts << QCoreApplication::translate("ParagraphView", "%1 suggested").arg(suggested);
  //: VoiceOver: how many words, fillers or pauses of a paragraph are removed.
  if (removed > 0) parts << QCoreApplication::translate("ParagraphView", "%1 removed").arg(removed);
  return parts.join(", ");
}

// A plain word without marks is spoken as the word alone; anything else gets the fuller label with
// speaker and time.
QString ParagraphView::tokenLabel(const TranscriptToken& token) const {
  const bool plainWord = token.isWord() && token.state == TranscriptToken::State::plain && !isSelected(token) &&
                         !isPlayhead(token);
  if (plainWord) return TokenView::spokenWord(QString::fromStdString(token.text));
  return TokenView::accessibilityLabel(token, QString::fromStdString(model_->input.name), QLocale(), token.start);
}

QString ParagraphView::tokenValue(const TranscriptToken& token) const {
  //: VoiceOver: the word the playhead is at.
  if (isPlayhead(token)) return QCoreApplication::translate("ParagraphView", "current");
  if (const auto* pause = std::get_if<TranscriptToken::Pause>(&token.kind)) {
    if (token.state == TranscriptToken::State::removed) return TokenView::shortenedPauseText(pause->seconds, pause->limit);
  }
  return {};
}

void ParagraphView::performAction(const TranscriptToken& token, TokenAction action) {
  const auto id = token.suggestionID();
  if (!id || !editor_) return;  // a word has no named actions
  editor_->apply(action, *id);
}

// Without an editor the menu comes back empty. The caller decides its lifetime, through the parent
// or by deleting it.
QMenu* ParagraphView::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("paragraph-menu");
  if (!editor_) return menu;
  const auto block = model_->input.block;
  const std::int64_t speaker = model_->input.speaker;
  std::vector<std::int64_t> others;
  for (auto index : editor_->listedSpeakers()) {
    if (index != speaker) others.push_back(index);
  }
  // The actions hold copies of this pointer, the turn and the speaker instead of the view, so they
  // act on what the paragraph was when the menu was made. The pointer is tested again at the
  // click, as the menu can stay open for a while.
  ObjectPointer<TranscriptEditing> editor = editor_;
  //: The paragraph menu's submenu that gives the paragraph's turn to another speaker.
  QMenu* move = menu->addMenu(QCoreApplication::translate("ParagraphView", "Move paragraph to"));
  move->setObjectName("paragraph-move");
  //: The paragraph menu's submenu that merges the paragraph's speaker into another. The part is the speaker's name.
  QMenu* merge = menu->addMenu(QCoreApplication::translate("ParagraphView", "Merge %1 into")
                                   .arg(menuTitle(editor_->speakerName(speaker))));
  merge->setObjectName("paragraph-merge");
  for (auto other : others) {
    const QString title = menuTitle(editor_->speakerName(other));
    // Moving passes this paragraph's turn, while merging below passes the speaker and so is not
    // limited to the turn.
    move->addAction(title, [editor, turn = block.turn, other] {
      if (editor) editor->assignSpeaker(turn, other);
    });
    merge->addAction(title, [editor, speaker, other] {
      if (editor) editor->session()->mergeSpeaker(speaker, other);
    });
  }
  move->setEnabled(!others.empty());
  merge->setEnabled(!others.empty());
  return menu;
}

void ParagraphView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = makeMenu(this);
  // popup returns at once, so the menu cannot be freed here. Without this attribute each closed
  // menu would stay a child of the paragraph until the paragraph is destroyed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
  event->accept();
}

}  // namespace tirlow

#include "moc_ParagraphView.cpp"
