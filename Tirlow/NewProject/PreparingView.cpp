/*
 * Draws one project's preparing run and passes the person's choices back to the host. A change in
 * the Preparation or in the host's repreparing set leads to PreparingView::refresh, which reads
 * the state afresh and updates the step rows in place. When the run has a failure, refresh turns
 * it into a PreparingIssue and puts a PreparingMessage for it in a reserved slot. That message may
 * hold a PackDownload, which follows the language settings model through its own refresh. Buttons
 * and the language menu only call the host or that model; the face changes when their signals come
 * back.
 */
#include "Tirlow/NewProject/PreparingView.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/NewProject/FlowWidgets.h"
#include "Tirlow/NewProject/PreparingTexts.h"
#include "Tirlow/Settings/LanguageSettingsModel.h"
#include "Tirlow/Shared/ObjectPointer.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {

// ---- step icon ----

StepIcon::StepIcon(QWidget* parent) : QWidget(parent) {
  // Builds the waiting circle through setState, so construction and later changes share one path.
  setFixedSize(16, 16);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  state_.kind = PreparingStepState::Kind::done;  // differs from the first state set
  setState(PreparingStepState::waiting());
}

// The new state is stored and spoken before the early return, so state() gives the latest fraction
// and time even when the drawing stays. Only a change of kind replaces the child widget: a step
// that moves from 0.2 to 0.3 while active keeps the same Spinner, so its animation isn't restarted
// by each progress report.
void StepIcon::setState(const PreparingStepState& state) {
  const bool sameKind = state.kind == state_.kind && current_;
  state_ = state;
  setAccessibleName(spokenLabel(state));
  if (sameKind) return;
  delete current_;
  switch (state.kind) {
    case PreparingStepState::Kind::active: current_ = new Spinner(this); break;
    case PreparingStepState::Kind::waiting:
      current_ = new SymbolView(Symbol::circle, 13, secondaryColour(), this, 0.6);
      break;
    case PreparingStepState::Kind::done:
      current_ = new SymbolView(Symbol::checkmarkCircleFilled, 13, coralColour(), this);
      break;
  }
  // The symbols are drawn at 13 inside a 16 by 16 cell, the same cell as the Spinner, so a change
  // of kind doesn't shift the title beside it.
  current_->setFixedSize(16, 16);
  layout()->addWidget(current_);
}

// ---- language menu ----

LanguageMenu::LanguageMenu(QWidget* parent) : QToolButton(parent) {
  // The menu is created empty here and filled by set(). InstantPopup opens it on a press, so the
  // button has no click action of its own.
  setObjectName("preparing-language");
  setPopupMode(QToolButton::InstantPopup);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
  setAutoRaise(true);
  setFont(uiFont(11));
  keepColour(this, secondaryColour());
  setAccessibleName(tr("Language"));
  setAccessibleDescription(tr("Changes the language of the recording"));
  setMenu(new QMenu(this));
}

// Rebuilds the whole menu for the given language and choices. It can run at every refresh of the
// view, so it starts by clearing the earlier actions. The button's text changes only here, not on
// a pick: it follows the language the caller passes next.
void LanguageMenu::set(const std::string& language, std::vector<std::string> choices, const std::string& locale) {
  language_ = language;
  // No language detected: the button still reads as one, not a bare arrow.
  const auto name = languageDisplayName(language, locale);
  setText(name.isEmpty() ? tr("Choose language") : name);
  menu()->clear();
  // An action group is exclusive by default, so the check mark moves to the picked language and
  // leaves the former one.
  auto* group = new QActionGroup(menu());
  for (const auto& code : choices) {
    auto* action = menu()->addAction(languageDisplayName(code, locale));
    action->setCheckable(true);
    action->setChecked(code == language);
    action->setData(QString::fromStdString(code));
    action->setObjectName("preparing-language-" + QString::fromStdString(code));
    group->addAction(action);
    // triggered comes from a person's pick, not from setChecked above, so filling the menu never
    // calls choose. The code is compared with language_ at the time of the pick; picking the
    // current language again does nothing.
    connect(action, &QAction::triggered, this, [this, code] {
      if (code != language_ && choose) choose(code);
    });
  }
}

// ---- the pack's download ----

PackDownload::PackDownload(PreparingHost& model, AppLanguage pack, QWidget* parent)
    : QWidget(parent), model_(model), pack_(std::move(pack)) {
  // The failure label is the layout's only item at first; refresh then inserts the control at
  // index 0, above it. refresh runs once here so that isDownloading() and hasNoSource() already
  // have an answer when the constructor returns, which PreparingMessage needs for its first
  // placing.
  setObjectName("preparing-pack-download");
  // The control, and under it the failure line (too long to stand beside it).
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  failure_ = textLabel({}, 11, QFont::Normal, this, secondaryColour(), true);
  failure_->setObjectName("preparing-download-failure");
  failure_->hide();
  layout->addWidget(failure_);
  connect(model_.languageSettingsModel(), &LanguageSettingsModel::changed, this, &PackDownload::refresh);
  refresh();
}

void PackDownload::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The row's state, the offline flag and the sizes as they are now.
  model_.languageSettingsModel()->load();
}

// Chooses the control from the model's present state and rebuilds it only when its kind changes;
// the fraction and the failure line are updated on every call. A pack without a row in the model
// leaves state empty, which rules out the progress control.
void PackDownload::refresh() {
  auto* settings = model_.languageSettingsModel();
  const auto locale = appDisplayLocale();
  std::optional<LanguageSettingsModel::State> state;
  for (const auto& row : settings->rows())
    if (row.language.code == pack_.code) {
      state = row.state;
      // The order of the tests decides: a running download keeps its bar and Cancel whatever the
      // other two flags say, and a pack that isn't listed gives the reason even when offline. A
      // listed pack while offline gives the disabled "Needs internet", and online gives Download.
      break;
    }
  // No source serves the pack is known once the list is read, offline or not.
  const Control kind = state && state->kind == LanguageSettingsModel::State::Kind::downloading ? Control::progress
                       : !settings->isListed(pack_.code)                                       ? Control::noSource
                       : settings->isOffline()                                                 ? Control::needsInternet
                                                                                                : Control::download;
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // shown_ is empty on the first call, so the first control is built whatever its kind.
  const bool controlChanges = shown_ != kind;
  if (controlChanges) {
    // Deleting the control also deletes the progress line inside it, so progress_ must be cleared
    // too, or the setValue below would reach a destroyed widget.
    delete control_;
    progress_ = nullptr;
    shown_ = kind;
    const auto name = languageDisplayName(pack_.code, locale);
    if (kind == Control::progress) {
      control_ = new QWidget(this);
      auto* row = new QHBoxLayout(control_);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(8);
      progress_ = new ProgressLine(control_);
      progress_->setFixedWidth(120);
      progress_->setObjectName("preparing-download-progress");
      progress_->setAccessibleName(tr("Downloading the %1 language pack").arg(name));
      row->addWidget(progress_);
      auto* cancel = new QuietButton(tr("Cancel download"), control_);
      cancel->setObjectName("preparing-cancel-download");
      connect(cancel, &QAbstractButton::clicked, this, [this] { model_.languageSettingsModel()->cancel(pack_.code); });
      row->addWidget(cancel);
    } else if (kind == Control::noSource) {
      auto* reason = textLabel(noAlignmentPackText(pack_.code, locale), 11, QFont::Normal, this, secondaryColour(), true);
      reason->setObjectName("preparing-no-pack");
      control_ = reason;
    } else if (kind == Control::needsInternet) {
      auto* button = new QuietButton(tr("Needs internet"), this);
      button->setEnabled(false);
      button->setObjectName("preparing-download");
      control_ = button;
    } else {
      auto* button = new PrimaryButton(tr("Download"), this);
      button->setAccessibleName(tr("Download %1").arg(name));
      button->setObjectName("preparing-download");
      connect(button, &QAbstractButton::clicked, this, [this] { model_.languageSettingsModel()->download(pack_.code); });
      control_ = button;
    }
    // The reason takes the whole width to wrap in; the buttons keep their own.
    layout->insertWidget(0, control_, 0, kind == Control::noSource ? Qt::Alignment() : Qt::AlignLeft);
  }
  // progress_ is set only while the progress control stands, so the fraction is ignored for the
  // other kinds.
  if (progress_ && state) progress_->setValue(state->fraction);
  // Kept apart from the control's rebuild, because a failure can appear or go while the kind of
  // control stays the same.
  if (const auto& failure = settings->failure()) {
    if (failure->kind == LanguageSettingsModel::Failure::Kind::notEnoughSpace)
      failure_->setText(tr("The download needs %1, and %2 is free.")
                            .arg(QString::fromStdString(byteCountText(failure->needed, locale)),
                                 QString::fromStdString(byteCountText(failure->free, locale))));
    else
      failure_->setText(tr("The download failed. Try again."));
    failure_->show();
  } else {
    failure_->hide();
  }
  // Sent last, when shown_ and the new control are in place, because the listener reads both to
  // lay out its row. The emission during construction reaches nobody, as nothing is connected yet.
  if (controlChanges) Q_EMIT controlChanged();
}

// ---- the problem box ----

PreparingMessage::PreparingMessage(PreparingHost& model, PreparingIssue issue, std::string projectID, QWidget* parent)
    : QWidget(parent), issue_(std::move(issue)) {
  // Builds the box once for one issue; there is no update method, and PreparingView replaces the
  // widget when the issue differs. The remedies give three shapes: text alone, "Continue without"
  // with or without the pack's download, or "Try again".
  setObjectName("preparing-message");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new ProblemBox("preparing-message-box", this);
  box->column()->setSpacing(6);
  const auto locale = appDisplayLocale();
  box->title()->setText(issue_.title(locale));
  box->title()->setObjectName("preparing-message-title");
  box->detail()->setText(issue_.detail(locale));
  box->detail()->setObjectName("preparing-message-detail");
  // The click handlers hold this pointer and test it, rather than the reference, because a click
  // can come long after construction.
  ObjectPointer<PreparingHost> app(&model);
  if (issue_.remedies() != PreparingIssue::Remedies::none) {
    box->column()->addSpacing(4);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    if (issue_.remedies() == PreparingIssue::Remedies::packChoice) {
      auto* without = new QuietButton(tr("Continue without"), box);
      without->setObjectName("preparing-continue-without");
      connect(without, &QAbstractButton::clicked, this, [app, projectID] {
        if (app) app->continueWithoutPack(projectID);
      });
      if (issue_.pack) {
        auto* download = new PackDownload(model, *issue_.pack, box);
        buttons->addWidget(download, 0, Qt::AlignTop);
        // The progress bar and its Cancel, or the reason there is nothing to
        // download, leave no room beside them: then "Continue without" moves
        // to a line of its own.
        auto* below = new QHBoxLayout;
        // Puts "Continue without" in one of the two lines and shares out the width. It is taken
        // from both layouts first, as its present place isn't tracked; removing it from a layout
        // that doesn't hold it has no effect.
        auto place = [buttons, below, without, download] {
          buttons->removeWidget(without);
          below->removeWidget(without);
          if (download->isDownloading() || download->hasNoSource())
            below->insertWidget(0, without, 0, Qt::AlignLeft);
          else
            buttons->insertWidget(1, without, 0, Qt::AlignTop);
          // The reason takes the row's whole width; the buttons keep theirs.
          buttons->setStretchFactor(download, download->hasNoSource() ? 1 : 0);
          // The row's last item is the stretch added below. With Download showing, the row is
          // download, button, stretch: index 2 gets factor 1 and the download 0. While downloading
          // it is download, stretch: index 1 gets 1. With no source the factors swap, so the
          // reason gets the free width.
          buttons->setStretch(buttons->count() - 1, download->hasNoSource() ? 0 : 1);
        };
        connect(download, &PackDownload::controlChanged, this, place);
        box->column()->addLayout(buttons);
        box->column()->addLayout(below);
        // These must be added before the first call of place, which takes the last item of the row
        // to be the stretch.
        buttons->addStretch(1);
        below->addStretch(1);
        // Placed by `place` alone: a second item of the same button in the
        // row squeezed it to its text.
        place();
        // This branch finishes on its own: the common ending below would add a second stretch and
        // the row a second time.
        outer->addWidget(box);
        return;
      }
      buttons->addWidget(without, 0, Qt::AlignTop);
    } else {
      auto* retry = new QuietButton(tr("Try again"), box);
      retry->setObjectName("preparing-try-again");
      connect(retry, &QAbstractButton::clicked, this, [app, projectID] {
        if (app) app->retryPreparing(projectID);
      });
      buttons->addWidget(retry);
    }
    buttons->addStretch(1);
    box->column()->addLayout(buttons);
  }
  outer->addWidget(box);
}

// ---- the view ----

PreparingView::PreparingView(PreparingHost& model, WindowActions actions, OpenProject project, Preparation* preparation,
                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      actions_(std::move(actions)),
      project_(std::move(project)),
      preparation_(preparation),
      dismiss_(std::move(dismiss)) {
  // Builds every widget once, then connects and refreshes. Rows keep plain pointers, because their
  // widgets belong to the Qt parent tree and live as long as the view does.
  setObjectName("preparing");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(18);
  auto* title = textLabel(tr("Preparing \u201c%1\u201d").arg(QString::fromStdString(project_.name)), 17, QFont::DemiBold, this);
  title->setObjectName("preparing-title");
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title, 0, Qt::AlignHCenter);

  auto* steps = new RoundedBox(12, [](const QPalette& p) { return Palette::controlBackground(p); },
                               [](const QPalette& p) { return Palette::separator(p); }, this);
  steps->setObjectName("preparing-steps");
  steps->setAccessibleName(tr("Steps"));
  steps->setFixedWidth(416);
  auto* stepLayout = new QVBoxLayout(steps);
  stepLayout->setContentsMargins(18, 18, 18, 18);
  stepLayout->setSpacing(10);
  for (auto step : kAllPrepareSteps) {
    const auto raw = QString::fromStdString(std::string(rawValue(step)));
    auto* rowWidget = new QWidget(steps);
    rowWidget->setObjectName("step-row-" + raw);
    auto* rowLayout = new QVBoxLayout(rowWidget);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    Row row{step, new StepIcon(rowWidget), textLabel(stepTitle(step), 13, QFont::Normal, rowWidget), nullptr, nullptr, nullptr};
    row.icon->setObjectName("step-" + raw);
    row.title->setObjectName("step-title-" + raw);
    line->addWidget(row.icon);
    line->addWidget(row.title);
    line->addStretch(1);
    line->addSpacing(8);
    row.detail = textLabel({}, 11, QFont::Normal, rowWidget, secondaryColour());
    row.detail->setObjectName("step-detail-" + raw);
    line->addWidget(row.detail);
    // Only this row gets a menu; in the others the pointer stays null, which refresh relies on
    // when it tests row.menu.
    if (step == PrepareStep::transcribing) {
      row.menu = new LanguageMenu(rowWidget);
      ObjectPointer<PreparingHost> app(&model_);
      const auto id = project_.id;
      row.menu->choose = [app, id](const std::string& code) {
        if (app) app->choosePreparingLanguage(code, id);
      };
      line->addWidget(row.menu);
    }
    rowLayout->addLayout(line);
    row.bar = new ProgressLine(rowWidget);
    row.bar->setObjectName("step-progress");
    row.bar->setAccessibleName(stepTitle(step));
    auto* barLine = new QHBoxLayout;
    // 26 is the icon's width of 16 plus the line's spacing of 10, so the bar starts under the
    // title. A change to either number needs this one changed too.
    barLine->setContentsMargins(26, 0, 0, 0);
    barLine->addWidget(row.bar);
    rowLayout->addLayout(barLine);
    stepLayout->addWidget(rowWidget);
    rows_.push_back(row);
  }
  layout->addWidget(steps, 0, Qt::AlignHCenter);

  // A fixed place between the steps and the note: messages come and go inside it, so they needn't
  // be inserted at an index of the outer layout.
  messageSlot_ = new QWidget(this);
  messageSlot_->setFixedWidth(416);
  auto* slotLayout = new QVBoxLayout(messageSlot_);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(messageSlot_, 0, Qt::AlignHCenter);

  note_ = textLabel(tr("Cuts may be less precise in this language."), 11, QFont::Normal, this, secondaryColour());
  note_->setObjectName("preparing-note");
  layout->addWidget(note_, 0, Qt::AlignHCenter);
  cancel_ = new QuietButton(tr("Cancel"), this);
  cancel_->setObjectName("preparing-cancel");
  cancel_->setAccessibleDescription(tr("Stops preparing and keeps nothing"));
  connect(cancel_, &QAbstractButton::clicked, this, &PreparingView::cancel);
  layout->addWidget(cancel_, 0, Qt::AlignHCenter);
  hint_ = textLabel(tr("You can quit Tirlow. It continues where it stopped next time you open the project."), 11,
                    QFont::Normal, this, secondaryColour(), true);
  hint_->setAlignment(Qt::AlignCenter);
  hint_->setObjectName("preparing-hint");
  hint_->setFixedWidth(416);
  layout->addWidget(hint_, 0, Qt::AlignHCenter);

  // Connecting and refreshing come after the widgets are built, because refresh uses messageSlot_,
  // note_, cancel_ and hint_, which hold no value before that. The second watch is needed because
  // the hint depends on the host's repreparing set, not on the Preparation alone.
  if (preparation_) connect(preparation_, &Preparation::changed, this, &PreparingView::refresh);
  model_.watchRepreparing(this, [this] { refresh(); });
  refresh();
}

// Worked out from the failure on each call and not stored, so it can't lag behind the Preparation.
// It is empty when there is no failure or the Preparation is gone.
std::optional<PreparingIssue> PreparingView::issue() const {
  if (!preparation_ || !preparation_->failure()) return std::nullopt;
  return PreparingIssue::from(preparation_->failure(), model_.offeredLanguages());
}

// Brings the whole face in line with the Preparation. If that object is null or destroyed, the
// QPointer is null and the view keeps what it last showed.
void PreparingView::refresh() {
  if (!preparation_) return;
  const auto locale = appDisplayLocale();
  for (auto& row : rows_) {
    const auto state = preparation_->stepState(row.step);
    row.icon->setState(state);
    const bool active = state.kind == PreparingStepState::Kind::active;
    row.title->setFont(uiFont(13, active ? QFont::Medium : QFont::Normal));
    keepColour(row.title, state.kind == PreparingStepState::Kind::waiting
                              ? secondaryColour()
                              : PaletteColour([](const QPalette& p) { return Palette::label(p); }));
    row.bar->setVisible(active);
    row.bar->setValue(state.fraction);
    QString detail;
    bool showsMenu = false;
    // An active step shows only its time left, if known. The branches after it serve waiting and
    // done steps alike, so the last step can say how it will tell speakers apart before it runs:
    // one track gives "By voice", two give "By track".
    if (active) {
      if (state.secondsLeft) detail = timeLeftText(*state.secondsLeft);
    } else if (row.step == PrepareStep::reading) {
      if (const auto& duration = preparation_->duration())
        detail = readingSummaryText(*duration, static_cast<std::int64_t>(preparation_->tracks().size()));
    } else if (row.step == PrepareStep::transcribing) {
      // The menu appears once the language has a value. An empty string counts as a value, so the
      // person can still choose when nothing was detected.
      if (const auto& language = preparation_->language()) {
        showsMenu = true;
        row.menu->set(*language, languageChoices(*language, model_.offeredLanguages()), locale);
      }
    } else if (row.step == PrepareStep::labellingSpeakers) {
      detail = preparation_->tracks().size() < 2 ? tr("By voice") : tr("By track");
    }
    row.detail->setText(detail);
    row.detail->setVisible(!detail.isEmpty());
    if (row.menu) row.menu->setVisible(showsMenu);
  }
  const auto current = issue();
  // An equal issue keeps its widget, so a download in the box isn't torn down at each change
  // signal; a different issue gets a new one.
  if (!current) {
    delete message_;
    message_ = nullptr;
  } else if (!message_ || !(message_->issue() == *current)) {
    delete message_;
    message_ = new PreparingMessage(model_, *current, project_.id, messageSlot_);
    messageSlot_->layout()->addWidget(message_);
  }
  messageSlot_->setVisible(message_ != nullptr);
  const bool failed = preparation_->failure() != nullptr;
  note_->setVisible(preparation_->withoutPack() && !failed);
  // The hint is hidden after a failure and for a project being prepared again, where quitting
  // isn't described by this text.
  hint_->setVisible(!failed && !model_.repreparing().contains(project_.id));
  // Keeps Cancel disabled when a refresh arrives while the stop is still being awaited.
  cancel_->setEnabled(!isCancelling_);
}

// Asks the host to stop, then either stays or leaves. A project that was being prepared again
// keeps this view with Cancel enabled once more; any other project goes to the "new-project"
// window and this view is dismissed. A second call while the first is running does nothing.
void PreparingView::cancel() {
  if (isCancelling_) return;
  isCancelling_ = true;
  cancel_->setEnabled(false);
  // Read before the stop, so that what the stop does to the set can't change which way this ends.
  const bool again = model_.repreparing().contains(project_.id);
  // The lambda captures nothing and takes its values as parameters, because a coroutine keeps
  // copies of its parameters but not of the lambda's captures, which would be gone after the first
  // suspension. The view may be destroyed during the wait, hence the QPointer test; actions and
  // dismiss are copies and don't depend on it.
  auto run = [](QPointer<PreparingView> self, ObjectPointer<PreparingHost> model, std::string id, bool again,
                WindowActions actions, std::function<void()> dismiss) -> Task<void> {
    if (!model) co_return;
    co_await model->stopPreparing(id);
    if (again) {
      if (self) {
        self->isCancelling_ = false;
        self->refresh();
      }
      co_return;
    }
    if (actions.open) actions.open("new-project", std::nullopt);
    if (dismiss) dismiss();
  };
  run(QPointer<PreparingView>(this), ObjectPointer<PreparingHost>(&model_), project_.id, again, actions_, dismiss_);
}

// ---- scroll ----

namespace {

// Keeps the content at least as tall as the viewport, so short content is centred.
class FillingContainer final : public QWidget {
 public:
  // Stretches on all four sides centre the content; the area is kept only to read its viewport's
  // height.
  FillingContainer(QWidget* content, QScrollArea* area) : area_(area) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    // Not aligned, so wrapped texts get the height they need.
    auto* middle = new QHBoxLayout;
    middle->addStretch(1);
    middle->addWidget(content);
    middle->addStretch(1);
    layout->addLayout(middle);
    layout->addStretch(1);
  }
  // A resizable scroll area doesn't make its widget smaller than this hint. With a viewport 500
  // high, content that needs 300 gives 500 and the stretches share the rest; content that needs
  // 700 gives 700 and scrolls.
  QSize minimumSizeHint() const override {
    auto hint = QWidget::minimumSizeHint();
    return {hint.width(), std::max(hint.height(), area_->viewport()->height())};
  }

 private:
  QScrollArea* area_;
};

}  // namespace

PreparingScroll::PreparingScroll(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  setObjectName("preparing-scroll");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidget(new FillingContainer(content, this));
  // Must follow setWidget, which turns the widget's background filling on. With it off, the
  // viewport's window colour shows through.
  widget()->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(true);
  viewport()->setBackgroundRole(QPalette::Window);
}

}  // namespace tirlow

#include "moc_PreparingView.cpp"
