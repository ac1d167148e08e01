#include "Tirlow/Editor/CleanUpPanel.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Tirlow/Editor/CoralControls.h"
#include "Tirlow/Shared/PanelText.h"
#include "Tirlow/Shared/SharedControls.h"
#include "Tirlow/Shared/TimeTexts.h"
#include "Tirlow/Transcript/ReviewCard.h"

namespace tirlow {
namespace {

using Property = EditSession::Property;

// Below the sections, before any room added to let a section reach the top.
constexpr int kBottomPadding = 12;

QLabel* wrappingLine(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(uiFont(12));
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  keepSecondaryText(label);
  return label;
}

// The presses whose modifiers leave the panel out: Control, Alt and Meta.
bool hasCommandModifier(const QKeyEvent& event) {
  return event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

// Nothing held but the keypad flag that arrow keys carry.
bool onlyArrowModifiers(const QKeyEvent& event) { return (event.modifiers() & ~Qt::KeypadModifier) == 0; }

}  // namespace

std::vector<double> pauseLimitChoices(double limit) {
  std::vector<double> choices(kPauseLimitChoices.begin(), kPauseLimitChoices.end());
  const bool listed =
      std::any_of(choices.begin(), choices.end(), [&](double choice) { return std::abs(choice - limit) < 1e-9; });
  if (!listed && std::isfinite(limit)) {
    choices.push_back(limit);
    std::sort(choices.begin(), choices.end());
  }
  return choices;
}

std::string timeSavedText(double seconds) {
  double t = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
  const QLocale locale;
  if (t < 9.95) {
    const double tenths = std::round(t * 10) / 10;
    const int digits = std::abs(tenths - std::round(tenths)) < 1e-9 ? 0 : 1;
    //: Under the big button of the Clean up tab: how much shorter the removals decided so far make the recording, in seconds.
    return QCoreApplication::translate("CleanUpPanel", "Saves %1 s").arg(locale.toString(tenths, 'f', digits)).toStdString();
  }
  // Clamped before the conversion: no count of seconds is that large.
  const auto s = static_cast<long long>(std::round(std::min(t, 1e15)));
  if (s <= 59) return QCoreApplication::translate("CleanUpPanel", "Saves %1 s").arg(locale.toString(s)).toStdString();
  if (s < 3600)
    //: Under the big button of the Clean up tab: the time saved in minutes and seconds.
    return QCoreApplication::translate("CleanUpPanel", "Saves %1 min %2 s").arg(locale.toString(s / 60), locale.toString(s % 60)).toStdString();
  //: Under the big button of the Clean up tab: the time saved in hours and minutes.
  return QCoreApplication::translate("CleanUpPanel", "Saves %1 h %2 min").arg(locale.toString(s / 3600), locale.toString((s % 3600) / 60)).toStdString();
}

CleanUpPanel::CleanUpPanel(ProjectEditor* editor, QWidget* parent) : KeyedPanel(parent), editor_(editor) {
  setObjectName("cleanup-panel");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_MacShowFocusRect, false);

  QScrollArea* scroll = addScrollArea("cleanup-scroll");
  scroll_ = scroll;
  // A shorter panel (a banner above it) must not hide the card's Keep and
  // Remove below the fold: the card is scrolled into view when it comes and
  // when the panel's height changes.
  scroll->viewport()->installEventFilter(this);
  auto* stack = static_cast<QVBoxLayout*>(layout());

  auto* padding = new QWidget;
  padding->setAutoFillBackground(false);
  auto* padded = padded_ = new QVBoxLayout(padding);
  padded->setContentsMargins(20, 0, 20, kBottomPadding);
  padded->setSpacing(0);
  column_ = new QWidget(padding);
  column_->setObjectName("cleanup-sections");
  column_->installEventFilter(this);
  padded->addWidget(column_);
  padded->addStretch(1);
  scroll->setWidget(padding);

  auto* sections = new QVBoxLayout(column_);
  sections->setContentsMargins(0, 0, 0, 0);
  sections->setSpacing(18);

  const auto countRow = [this](QVBoxLayout* section, const QString& heading, PanelText*& count, const char* id,
                               const QString& spoken) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new PanelText(heading, uiFont(15, QFont::DemiBold), PanelText::Colour::primary, column_), 1);
    count = new PanelText(QString(), uiFont(15, QFont::DemiBold), PanelText::Colour::coral, column_);
    count->setObjectName(id);
    count->setAccessibleName(spoken);
    count->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(count);
    section->addLayout(row);
  };

  // Filler sounds.
  auto* filler = new QVBoxLayout;
  filler->setSpacing(8);
  PanelText* fillerCount = nullptr;
  //: Heading of the filler section of the Clean up tab.
  countRow(filler, QCoreApplication::translate("CleanUpPanel", "Filler sounds"), fillerCount, "filler-count",
           //: VoiceOver label of the number of filler sounds.
           QCoreApplication::translate("CleanUpPanel", "Filler sounds found"));
  //: One line under the filler sounds heading: how they are found.
  filler->addWidget(wrappingLine(QCoreApplication::translate("CleanUpPanel", "äh, ähm and other hesitations, found by sound and by word"), column_));
  filler->addSpacing(4);
  sensitivity_ = new CoralSlider(column_);
  sensitivity_->setObjectName("sensitivity");
  //: VoiceOver label of the slider that sets how many fillers are suggested.
  sensitivity_->setAccessibleName(QCoreApplication::translate("CleanUpPanel", "Filler sensitivity, Fewer to More"));
  sensitivity_->setRange(0, 1);
  connect(sensitivity_, &CoralSlider::onDragging, this, &CleanUpPanel::sensitivityDragging);
  connect(sensitivity_, &CoralSlider::valueEdited, this, &CleanUpPanel::sensitivityEdited);
  filler->addWidget(sensitivity_);
  auto* ends = new QHBoxLayout;
  //: Left end of the filler sensitivity slider.
  auto* fewer = new PanelText(QCoreApplication::translate("CleanUpPanel", "Fewer"), uiFont(11), PanelText::Colour::secondary, column_);
  //: Right end of the filler sensitivity slider.
  auto* more = new PanelText(QCoreApplication::translate("CleanUpPanel", "More"), uiFont(11), PanelText::Colour::secondary, column_);
  for (auto* end : {fewer, more}) {
    end->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    end->setHiddenFromScreenReaders(true);
  }
  fewer->setObjectName("sensitivity-fewer");
  more->setObjectName("sensitivity-more");
  ends->addWidget(fewer);
  ends->addStretch(1);
  ends->addWidget(more);
  filler->addLayout(ends);
  sections->addLayout(filler);
  sections->addWidget(new Divider(column_));

  // Long pauses.
  auto* pauses = new QVBoxLayout;
  pauses->setSpacing(8);
  PanelText* pauseCount = nullptr;
  //: Heading of the long pauses section of the Clean up tab.
  countRow(pauses, QCoreApplication::translate("CleanUpPanel", "Long pauses"), pauseCount, "pause-count",
           //: VoiceOver label of the number of long pauses.
           QCoreApplication::translate("CleanUpPanel", "Long pauses found"));
  //: One line under the long pauses heading.
  pauses->addWidget(wrappingLine(QCoreApplication::translate("CleanUpPanel", "Pauses longer than the limit are shortened to it"), column_));
  auto* limitRow = new QHBoxLayout;
  limitRow->setSpacing(8);
  //: Label of the menu that sets the longest pause that stays.
  auto* keepUpTo = new PanelText(QCoreApplication::translate("CleanUpPanel", "Keep pauses up to"), uiFont(13), PanelText::Colour::secondary, column_);
  limitRow->addWidget(keepUpTo, 1);
  pauseLimit_ = new QComboBox(column_);
  pauseLimit_->setObjectName("pause-limit");
  //: VoiceOver label of the menu that sets the longest pause that stays.
  pauseLimit_->setAccessibleName(QCoreApplication::translate("CleanUpPanel", "Keep pauses up to"));
  pauseLimit_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  pauseLimit_->setFont(uiFont(13));
  pauseLimit_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(pauseLimit_, &QComboBox::activated, this, [this](int index) {
    if (!editor_ || index < 0 || index >= int(shownChoices_.size())) return;
    editor_->setPauseLimit(shownChoices_[std::size_t(index)]);
  });
  limitRow->addWidget(pauseLimit_, 0, Qt::AlignVCenter);
  pauses->addLayout(limitRow);
  sections->addLayout(pauses);
  sections->addWidget(new Divider(column_));

  // The suggestion under review.
  reviewArea_ = new QWidget(column_);
  auto* review = new QVBoxLayout(reviewArea_);
  review->setContentsMargins(0, 0, 0, 0);
  review->setSpacing(10);
  auto* reviewing = new PanelText(QString(), uiFont(13, QFont::DemiBold), PanelText::Colour::secondary, reviewArea_);
  reviewing->setObjectName("reviewing");
  review->addWidget(reviewing);
  sections->addWidget(reviewArea_);

  fillerCount_ = fillerCount;
  pauseCount_ = pauseCount;
  reviewing_ = reviewing;

  // The actions below the scrolling area, as wide as the sections column.
  auto* frame = new QWidget(this);
  auto* frameRow = new QHBoxLayout(frame);
  frameRow->setContentsMargins(20, 14, 20, 14);
  frameRow->setSpacing(0);
  actions_ = new QWidget(frame);
  actions_->setObjectName("cleanup-actions");
  frameRow->addWidget(actions_, 0, Qt::AlignLeft);
  frameRow->addStretch(1);
  auto* block = new QVBoxLayout(actions_);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(8);
  removeAll_ = new PrimaryButton(QString(), actions_);
  removeAll_->setObjectName("remove-all");
  removeAll_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(removeAll_, &QAbstractButton::clicked, this, [this] {
    if (editor_) editor_->removeAll();
  });
  block->addWidget(removeAll_);
  auto* tally = new QHBoxLayout;
  tally->setSpacing(8);
  removed_ = new PanelText(QString(), uiFont(12), PanelText::Colour::secondary, actions_);
  removed_->setObjectName("removed-count");
  saved_ = new PanelText(QString(), uiFont(12), PanelText::Colour::secondary, actions_);
  saved_->setObjectName("time-saved");
  saved_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  tally->addWidget(removed_, 1);
  tally->addWidget(saved_);
  block->addLayout(tally);
  actions_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  stack->addWidget(frame);

  sessionSubscription_ = editor->session()->observe(
      {Property::project, Property::suggestions, Property::currentID, Property::timeSaved, Property::unreviewedCount,
       Property::removedCount},
      [this](Property) { scheduleRefresh(); });
  refreshNow();
}

CleanUpPanel::~CleanUpPanel() {
  // Focus leaving with the panel clears the editor's panel focus.
  if (isFocused() && editor_ && editor_->keyFocus() == KeyFocus::panel) editor_->setKeyFocus(std::nullopt);
}

void CleanUpPanel::refreshNow() {
  refreshStarted();
  if (!editor_) return;
  ++refreshes_;
  const EditSession& session = *editor_->session();
  const QLocale locale;

  std::int64_t fillers = 0;
  const auto& suggestions = session.suggestions();
  for (const auto& suggestion : suggestions)
    if (suggestion.kind == SuggestionKind::filler) ++fillers;
  const std::int64_t pauses = std::int64_t(suggestions.size()) - fillers;
  fillerCount_->setText(locale.toString(qlonglong(fillers)));
  fillerCount_->setAccessibleValue(fillerCount_->text());
  pauseCount_->setText(locale.toString(qlonglong(pauses)));
  pauseCount_->setAccessibleValue(pauseCount_->text());

  // Read from the session each time (during a drag it follows the pointer).
  sensitivity_->setValue(session.project().sensitivity);
  fillPauseMenu(session.project().settings.pauseLimit);

  const auto card = editor_->reviewCard();
  if (card) {
    //: Heading of the review card in the Clean up tab: the place of the suggestion under review, then how many suggestions there are.
    reviewing_->setText(QCoreApplication::translate("CleanUpPanel", "Reviewing %1 of %2").arg(locale.toString(qlonglong(card->position)),
                                                          locale.toString(qlonglong(card->total))));
    reviewing_->setFont(uiFont(13, QFont::DemiBold));
    if (!card_) {
      card_ = new ReviewCard(editor_, *card, reviewArea_);
      reviewArea_->layout()->addWidget(card_);
      card_->show();
      scheduleShowCard();
    } else if (!(card_->card() == *card)) {
      card_->setCard(*card);
    }
  } else {
    reviewing_->setText(suggestions.empty()
                                //: Where the review card goes when there is no filler or pause to review.
                                ? QCoreApplication::translate("CleanUpPanel", "Nothing to review.")
                                //: Where the review card goes when every suggestion has a decision.
                                : QCoreApplication::translate("CleanUpPanel", "Every suggestion is decided."));
    reviewing_->setFont(uiFont(13));
    if (card_) {
      // The card's own button may be what called us: gone on the next turn.
      card_->hide();
      card_->deleteLater();
      card_ = nullptr;
    }
  }

  const std::int64_t left = session.unreviewedCount();
  //: The big button of the Clean up tab: removes every suggestion that is not decided yet. The number is how many are left.
  removeAll_->setText(QCoreApplication::translate("CleanUpPanel", "Remove all %1 left").arg(locale.toString(qlonglong(left))));
  // With nothing left the button goes: a greyed "Remove all 0 left" offers nothing.
  removeAll_->setVisible(left > 0);
  //: Under the big button of the Clean up tab: how many suggestions are removed.
  removed_->setText(QCoreApplication::translate("CleanUpPanel", "Removed so far: %1").arg(locale.toString(qlonglong(session.removedCount()))));
  saved_->setText(QString::fromStdString(timeSavedText(session.timeSaved())));
}

void CleanUpPanel::fillPauseMenu(double limit) {
  const auto choices = pauseLimitChoices(limit);
  if (choices != shownChoices_) {
    const QSignalBlocker quiet(pauseLimit_);
    pauseLimit_->clear();
    for (double choice : choices) pauseLimit_->addItem(QString::fromStdString(secondsText(choice)), choice);
    shownChoices_ = choices;
  }
  for (std::size_t i = 0; i < shownChoices_.size(); ++i) {
    if (std::abs(shownChoices_[i] - limit) < 1e-9) {
      const QSignalBlocker quiet(pauseLimit_);
      pauseLimit_->setCurrentIndex(int(i));
    }
  }
}

// ---- slider ----

void CleanUpPanel::sensitivityDragging(bool dragging) {
  if (!editor_) return;
  auto& session = *editor_->session();
  if (dragging) {
    // A strength drag of the sound panel left open is committed first.
    if (editor_->draggingNoiseStrength()) {
      editor_->setDraggingNoiseStrength(false);
      session.setNoiseStrength(session.project().settings.noiseStrength);
    }
    editor_->setDraggingSensitivity(true);
    return;
  }
  // Closed elsewhere already (another operation ended the drag).
  if (!editor_->draggingSensitivity()) return;
  editor_->setDraggingSensitivity(false);
  session.setSensitivity(session.project().sensitivity);
}

void CleanUpPanel::sensitivityEdited(double value) {
  if (!editor_) return;
  if (editor_->draggingSensitivity())
    editor_->session()->dragSensitivity(value);
  else
    editor_->session()->setSensitivity(value);
}

// ---- focus and keys ----

void CleanUpPanel::focusCrossed(bool inside) {
  if (!editor_) return;
  if (inside) {
    if (editor_->keyFocus() != KeyFocus::panel) editor_->setKeyFocus(KeyFocus::panel);
  } else if (editor_->keyFocus() == KeyFocus::panel) {
    // A focus another view took in the meantime stays.
    editor_->setKeyFocus(std::nullopt);
  }
}

bool CleanUpPanel::handleKey(const QKeyEvent& event, bool perform) {
  if (!editor_) return false;
  if (hasCommandModifier(event)) return false;                                      // 1
  const bool down = !event.isAutoRepeat();
  const bool renaming = editor_->renamingBlock().has_value();
  if (event.key() == Qt::Key_Space && onlyArrowModifiers(event) && !renaming) {     // 2
    if (perform && down) editor_->togglePlayback();
    return true;
  }
  if ((event.key() == Qt::Key_Up || event.key() == Qt::Key_Down) && onlyArrowModifiers(event)) {  // 3, 4
    if (perform) {
      editor_->session()->moveCurrent(event.key() == Qt::Key_Up ? -1 : 1);
      editor_->revealCurrent();
    }
    return true;
  }
  const auto action = ReviewCardModel::shortcut(event.text().toLower().toStdString());  // 5
  if (!action || renaming) return false;
  if (perform && down) {
    switch (*action) {
      case ReviewAction::keep: editor_->keepCurrent(); break;
      case ReviewAction::remove: editor_->removeCurrent(); break;
      case ReviewAction::play: editor_->playMoment(); break;
    }
  }
  return true;
}

void CleanUpPanel::scheduleShowCard() {
  if (cardPending_) return;
  cardPending_ = true;
  QTimer::singleShot(0, this, [this] {
    cardPending_ = false;
    showCard();
  });
}

void CleanUpPanel::showCard() {
  if (!card_ || !scroll_ || !scroll_->widget()) return;
  auto* content = scroll_->widget();
  auto* bar = scroll_->verticalScrollBar();
  const int view = scroll_->viewport()->height();
  constexpr int margin = 12;
  // How far the sections alone scroll, from their own geometry: the scroll
  // bar's range catches up with a change of the room below them only a turn
  // later, and room worked out from a stale range never settles.
  const int reach = std::max(0, column_->geometry().bottom() + 1 + kBottomPadding - view);
  const int cardTop = card_->mapTo(content, QPoint(0, 0)).y();
  const int cardBottom = cardTop + card_->height();
  int value = bar->value();
  if (cardBottom + margin - value > view) value = cardBottom + margin - view;
  if (cardTop - margin < value) value = cardTop - margin;
  value = std::clamp(value, 0, reach);
  // Scrolled, the view starts at a section, just at the line above it, not
  // in the middle of the section before: the next such place that still
  // shows the card's top.
  // Room below the sections lets the view scroll that far.
  int extra = 0;
  if (value > 0) {
    std::vector<int> places;
    for (auto* divider : column_->findChildren<Divider*>())
      if (divider->isVisibleTo(content)) places.push_back(divider->mapTo(content, QPoint(0, 0)).y());
    std::sort(places.begin(), places.end());
    for (const int place : places) {
      if (place >= value && place <= cardTop - 4) {
        extra = std::max(0, place - reach);
        value = place;
        break;
      }
    }
  }
  if (extra != extraBottom_) {
    extraBottom_ = extra;
    padded_->setContentsMargins(20, 0, 20, kBottomPadding + extra);
    // The scroll range follows the new size on the next turn.
    scheduleShowCard();
    return;
  }
  bar->setValue(value);
}

bool CleanUpPanel::eventFilter(QObject* watched, QEvent* event) {
  if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) {
    auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->size().height() != resize->oldSize().height()) scheduleShowCard();
  }
  if (watched == column_ && event->type() == QEvent::Resize) {
    const int width = column_->width();
    if (sectionsWidth_ != width) {
      sectionsWidth_ = width;
      actions_->setFixedWidth(width);
    }
  }
  return KeyedPanel::eventFilter(watched, event);
}

}  // namespace tirlow

#include "moc_CleanUpPanel.cpp"
