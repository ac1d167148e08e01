/*
 * Builds the welcome window's widgets once and afterwards rewrites their state from the model. A
 * change of the model, a tick of the one-second timer and a click on a check box each end in
 * refresh(), which reads the whole model again; clicks and keys go the other way, into the model's
 * operations. The first show starts the load, and closing the window or destroying the view
 * cancels a running batch. Separately, the host's watch on installed models leads to
 * handOverIfReady(), which replaces this window with the new project window. With no languages on
 * offer, the box, engine row and notice stay null.
 */
#include "Tirlow/NewProject/WelcomeView.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/NewProject/FlowWidgets.h"
#include "Tirlow/NewProject/PreparingTexts.h"
#include "Tirlow/Settings/LanguagesUnavailableNotice.h"
#include "Tirlow/Shared/Palette.h"
#include "Tirlow/Shared/SharedControls.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"

namespace tirlow {
namespace {

QString bytes(std::int64_t count, const std::string& locale) { return QString::fromStdString(byteCountText(count, locale)); }

// Qt 6.4 cannot ask for tabular figures; the interface font's digits are
// of equal width already.
QFont digitsFont(double size) { return uiFont(size); }

// "42 %" in the current locale's digits, no fraction.
QString percentText(double fraction) {
  // NaN is turned to 0 first, because std::clamp would pass it through. Then 0.426 gives 43, 1.2
  // gives 100, and 0.996 already shows as 100 although the work is not finished.
  const auto whole = clampedInteger(std::round(std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * 100));
  // The no-break space keeps the number and its sign on one line where the text wraps.
  return QLocale().toString(static_cast<qlonglong>(whole)) + QStringLiteral("\u00a0%");
}

// The pack as a sentence names it.
QString packTitle(const std::string& id, const std::string& locale) {
  if (id == PackKinds::recogniserID) return QObject::tr("the speech recognition pack");
  if (id == PackKinds::speakersID) return QObject::tr("the speaker pack");
  // What follows the prefix is taken as a language code and shown by its display name.
  if (id.starts_with(PackKinds::alignerPrefix))
    return QObject::tr("the %1 alignment pack")
        .arg(languageDisplayName(id.substr(PackKinds::alignerPrefix.size()), locale));
  // An id of no known kind is shown as it stands.
  return QString::fromStdString(id);
}

// Each reason is a clause put in after a colon, so it starts in lower case and carries no full
// stop. The switch has no default: a new kind needs its own case here, or the reason stays empty.
QString unavailableText(const std::string& id, PackUnavailable why, const std::string& locale) {
  QString reason;
  switch (why) {
    case PackUnavailable::noHub: reason = QObject::tr("this copy of Tirlow has no model hub set up to fetch it from"); break;
    case PackUnavailable::noConverter:
      reason = QObject::tr("the program that builds it from its maker\u2019s files is not installed with this copy of Tirlow");
      break;
    case PackUnavailable::notShipped: reason = QObject::tr("it is missing from this copy of Tirlow"); break;
    case PackUnavailable::notServed:
      reason = QObject::tr("the model hub does not serve its maker\u2019s files to this computer");
      break;
  }
  // Both texts go in by one call, which replaces the markers in a single pass; a percent sign with
  // a digit inside the title is not taken for a marker.
  return QObject::tr("Real speech needs %1, and it can\u2019t be installed here: %2.").arg(packTitle(id, locale), reason);
}

}  // namespace

// ---- status of a pack group ----

PackStatus::PackStatus(QString id, QString label, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), label_(std::move(label)) {
  // The height is the same for every kind of content, so a row does not change height when its
  // size gives way to a bar.
  setFixedHeight(16);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// Rebuilds the widgets only for a state that differs from the one shown, since refresh() calls
// this at least every second during a download. Before the first call shown_ is empty and equal to
// no state, so that call always builds.
void PackStatus::set(const WelcomeModel::PackState& state, const std::string& locale) {
  if (shown_ == state) return;
  shown_ = state;
  // The cast holds because the constructor installs a QHBoxLayout and nothing here replaces it.
  auto* layout = static_cast<QHBoxLayout*>(this->layout());
  clearLayout(layout);
  switch (state.kind) {
    // An unknown size gives an empty label, not a size of zero.
    case WelcomeModel::PackState::Kind::available: {
      auto* size = textLabel(state.bytes ? bytes(*state.bytes, locale) : QString(), 12, QFont::Normal, this, secondaryColour());
      size->setFont(digitsFont(12));
      size->setObjectName("size-" + id_);
      layout->addWidget(size);
      break;
    }
    case WelcomeModel::PackState::Kind::downloading: {
      layout->setSpacing(8);
      auto* bar = new ProgressLine(this);
      bar->setFixedWidth(110);
      bar->setValue(state.fraction);
      bar->setAccessibleName(label_);
      bar->setObjectName("progress-" + id_);
      layout->addWidget(bar, 0, Qt::AlignVCenter);
      auto* percent = textLabel(percentText(state.fraction), 12, QFont::Normal, this, secondaryColour());
      percent->setFont(digitsFont(12));
      // The fixed width and right alignment keep the bar in place while the number grows from one
      // digit to three.
      percent->setFixedWidth(40);
      percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      layout->addWidget(percent);
      break;
    }
    case WelcomeModel::PackState::Kind::building: {
      // All fetched: the pack is being built from its maker's files. The
      // bar stays where the downloads' bars are.
      layout->setSpacing(8);
      auto* text = textLabel(tr("Building"), 12, QFont::Normal, this, secondaryColour());
      text->setObjectName("building-" + id_);
      layout->addWidget(text, 0, Qt::AlignVCenter);
      auto* bar = new ProgressLine(this);
      bar->setFixedWidth(110);
      bar->setValue(state.fraction);
      bar->setAccessibleName(label_);
      bar->setObjectName("progress-" + id_);
      layout->addWidget(bar, 0, Qt::AlignVCenter);
      auto* percent = textLabel(percentText(state.fraction), 12, QFont::Normal, this, secondaryColour());
      percent->setFont(digitsFont(12));
      percent->setFixedWidth(40);
      percent->setObjectName("percent-" + id_);
      percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      layout->addWidget(percent);
      break;
    }
    case WelcomeModel::PackState::Kind::installed: {
      layout->setSpacing(4);
      layout->addWidget(new SymbolView(Symbol::checkmark, 11, secondaryColour(), this));
      auto* text = textLabel(tr("Installed"), 12, QFont::Normal, this, secondaryColour());
      // Shares its object name with the size label, whose place it takes.
      text->setObjectName("size-" + id_);
      layout->addWidget(text);
      break;
    }
  }
}

// ---- the view ----

WelcomeView::WelcomeView(WelcomeHost& app, WindowActions actions, QWidget* parent)
    : QWidget(parent), app_(app), actions_(std::move(actions)) {
  setObjectName("welcome");
  model_ = app_.makeWelcomeModel(this);
  // The starting value for handOverIfReady(), which acts on a change only: a window opened with
  // the required packs already installed does not hand over at once.
  hadRequired_ = hasRequiredModels(app_.installedModelIDs(), app_.offeredLanguages());
  const auto locale = appDisplayLocale();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(14);
  header->addWidget(new Mark(44, this));
  auto* greeting = new QVBoxLayout;
  greeting->setSpacing(2);
  auto* title = textLabel(tr("Welcome to Tirlow"), 22, QFont::DemiBold, this);
  title->setObjectName("welcome-title");
  greeting->addWidget(title);
  greeting->addWidget(textLabel(tr("Clean up spoken audio by editing the text. Everything runs on this computer."), 13,
                                QFont::Normal, this, secondaryColour(), true));
  header->addLayout(greeting, 1);
  layout->addLayout(header);

  layout->addSpacing(22);
  layout->addWidget(textLabel(tr("Which languages do you record in?"), 13, QFont::DemiBold, this));
  layout->addSpacing(2);
  layout->addWidget(textLabel(tr("Each language downloads once. You can add or remove languages later in Settings."), 12,
                              QFont::Normal, this, secondaryColour(), true));
  layout->addSpacing(10);

  // In this branch box_, rows_, frame_, engine_ and notice_ stay null; fitBox() and refresh() test
  // for that.
  if (app_.offeredLanguages().empty()) {
    layout->addWidget(new LanguagesUnavailableNotice(this));
  } else {
    box_ = new QScrollArea(this);
    box_->setObjectName("language-box");
    // The rows take the viewport's width, so with no horizontal scroll bar a long reason wraps
    // instead of running out sideways.
    box_->setWidgetResizable(true);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box_->setFrameShape(QFrame::NoFrame);
    auto* frame = new RoundedBox(10, [](const QPalette& p) { return Palette::controlBackground(p); },
                                 [](const QPalette& p) { return Palette::separator(p); }, this);
    auto* frameLayout = new QVBoxLayout(frame);
    // One pixel on each side leaves the frame's hairline uncovered; fitBox() adds the same two
    // pixels to the height.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->addWidget(box_);
    box_->viewport()->setAutoFillBackground(false);
    rows_ = new QWidget(box_);
    rows_->setAutoFillBackground(false);
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    for (std::size_t i = 0; i < app_.offeredLanguages().size(); ++i) {
      const auto& language = app_.offeredLanguages()[i];
      const auto code = QString::fromStdString(language.code);
      const auto name = languageDisplayName(language.code, locale);
      auto* row = new QWidget(rows_);
      auto* rowLines = new QVBoxLayout(row);
      rowLines->setContentsMargins(12, 7, 12, 7);
      rowLines->setSpacing(2);
      auto* rowLayout = new QHBoxLayout;
      rowLayout->setSpacing(8);
      rowLines->addLayout(rowLayout);
      auto* check = new QCheckBox(name, row);
      check->setFont(uiFont(13));
      check->setObjectName("language-" + code);
      // clicked comes from the user's action only. The setChecked() in refresh() does not emit it,
      // so showing the model's choice never toggles the language again. The code is copied into
      // the lambda, which therefore does not depend on the list entry.
      connect(check, &QCheckBox::clicked, this, [this, code = language.code] {
        model_->toggle(code);
        refresh();  // the box shows the model's choice, not the click
      });
      rowLayout->addWidget(check);
      // This map, statuses_ and reasons_ are filled together under the same code; refresh() finds
      // a row's widgets through them.
      boxes_[language.code] = check;
      if (language.beta) {
        auto* beta = new BetaTag(row);
        beta->setObjectName("beta-" + code);
        rowLayout->addWidget(beta);
      }
      rowLayout->addStretch(1);
      auto* status = new PackStatus(code, name, row);
      rowLayout->addWidget(status);
      statuses_[language.code] = status;
      // Under the name, once the list of packs shows none for the language.
      auto* reason = textLabel(noAlignmentPackText(language.code, locale), 12, QFont::Normal, row, secondaryColour(), true);
      reason->setObjectName("no-pack-" + code);
      reason->hide();
      rowLines->addWidget(reason);
      reasons_[language.code] = reason;
      rowsLayout->addWidget(row);
      // Lines stand between rows only: three languages get two.
      if (i + 1 < app_.offeredLanguages().size()) {
        auto* divider = separatorLine(rows_);
        divider->setObjectName("row-divider");
        auto* indent = new QHBoxLayout;
        // The same 12 pixels as the row's left margin, so the line starts where the check box
        // does.
        indent->setContentsMargins(12, 0, 0, 0);
        indent->addWidget(divider);
        rowsLayout->addLayout(indent);
      }
    }
    box_->setWidget(rows_);
    // Set again because QScrollArea::setWidget() switches the widget's background filling on,
    // which would cover the frame's own background.
    rows_->setAutoFillBackground(false);
    // eventFilter() watches the rows so that the box's limits follow their height.
    rows_->installEventFilter(this);
    frame_ = frame;
    layout->addWidget(frame, 1);

    auto* engineRow = new QHBoxLayout;
    engineRow->setContentsMargins(12, 10, 12, 0);
    engineRow->addWidget(textLabel(tr("Speech engine (needed once)"), 12, QFont::Normal, this, secondaryColour()));
    engineRow->addStretch(1);
    engine_ = new PackStatus("engine", tr("Speech engine"), this);
    engineRow->addWidget(engine_);
    layout->addLayout(engineRow);

    notice_ = new QWidget(this);
    auto* noticeLayout = new QHBoxLayout(notice_);
    noticeLayout->setContentsMargins(12, 14, 12, 0);
    noticeLayout->setSpacing(10);
    // Both symbols are made now and refresh() shows one of them, according to whether the notice
    // is about being offline.
    noticeOffline_ = new SymbolView(Symbol::wifiSlash, 12, secondaryColour(), notice_);
    noticeWarning_ = new SymbolView(Symbol::warning, 12, secondaryColour(), notice_);
    noticeLayout->addWidget(noticeOffline_, 0, Qt::AlignVCenter);
    noticeLayout->addWidget(noticeWarning_, 0, Qt::AlignVCenter);
    noticeText_ = textLabel({}, 12, QFont::Normal, notice_, secondaryColour(), true);
    noticeLayout->addWidget(noticeText_, 1);
    tryAgain_ = new QuietButton(tr("Try again"), notice_);
    tryAgain_->setObjectName("try-again-button");
    connect(tryAgain_, &QAbstractButton::clicked, this, [this] { model_->load(); });
    noticeLayout->addWidget(tryAgain_);
    layout->addWidget(notice_);
  }

  layout->addSpacing(18);
  // The language box takes the height first, up to all of its rows; only
  // what is left stands empty above the foot.
  layout->addStretch(frame_ ? 0 : 1);
  auto* foot = new QVBoxLayout;
  foot->setSpacing(4);
  auto* line = new QHBoxLayout;
  line->setSpacing(16);
  auto* privacy = new QHBoxLayout;
  privacy->setSpacing(6);
  privacy->addWidget(new SymbolView(Symbol::lockFilled, 11, secondaryColour(), this), 0, Qt::AlignTop);
  privacy->addWidget(textLabel(tr("After this download, Tirlow works offline. Your audio and text never leave this "
                                  "computer."),
                               11, QFont::Normal, this, secondaryColour(), true),
                     1);
  line->addLayout(privacy, 1);
  actionSlot_ = new QWidget(this);
  auto* action = new QHBoxLayout(actionSlot_);
  action->setContentsMargins(0, 0, 0, 0);
  download_ = new PrimaryButton(tr("Download"), actionSlot_);
  download_->setObjectName("download-button");
  cancel_ = new QuietButton(tr("Cancel"), actionSlot_);
  cancel_->setObjectName("cancel-button");
  action->addWidget(download_);
  action->addWidget(cancel_);
  connect(download_, &QAbstractButton::clicked, this, [this] {
    if (!model_->isOffline()) model_->startDownload();
  });
  connect(cancel_, &QAbstractButton::clicked, this, [this] { model_->cancel(); });
  line->addWidget(actionSlot_, 0, Qt::AlignVCenter);
  foot->addLayout(line);
  summary_ = textLabel({}, 11, QFont::Normal, this, secondaryColour(), true);
  summary_->setAlignment(Qt::AlignRight);
  foot->addWidget(summary_);
  layout->addLayout(foot);

  connect(model_, &WelcomeModel::changed, this, &WelcomeView::refresh);
  // The time left moves between the store's reports.
  ticker_ = new QTimer(this);
  // Not started here: refresh() runs the timer only while a batch is downloading.
  ticker_->setInterval(1000);
  connect(ticker_, &QTimer::timeout, this, &WelcomeView::refresh);
  app_.watchInstalledModels(this, [this] { handOverIfReady(); });
  // The application object outlives this view; giving the view as context ends the connection with
  // it.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) model_->reloadIfNeeded();
  });
  // Must come last, because refresh() uses the ticker, the buttons and the summary line without a
  // null test.
  refresh();
}

// Needed besides hideEvent(): once this body has run, a hide during QWidget's own destruction no
// longer reaches the override. The call is also made when no batch is running.
WelcomeView::~WelcomeView() { model_->cancel(); }

void WelcomeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Stands before the early return so that the box is fitted on every show, with the width the
  // window then has.
  fitBox();
  // A window can be shown many times, for instance after being minimised; the load is started by
  // the first show only.
  if (appeared_) return;
  appeared_ = true;
  model_->load();
}

// A spontaneous hide comes from the window system, as when the window is minimised, and lets the
// batch go on.
void WelcomeView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // The window closed: no batch outlives it.
  if (!event->spontaneous()) model_->cancel();
}

void WelcomeView::keyPressEvent(QKeyEvent* event) {
  // Return and Escape act only on an enabled button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Returning without ignoring the event keeps it accepted, so Return does not travel on to a
    // parent widget even when the button cannot be pressed. The same goes for Escape below.
    if (download_->isVisible() && download_->isEnabled() && !model_->isOffline()) download_->click();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    if (cancel_->isVisible() && cancel_->isEnabled()) cancel_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// A LayoutRequest arrives when a reason appears or goes, a Resize when a new width may wrap the
// reasons differently. The event itself is passed on, not swallowed.
bool WelcomeView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rows_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) fitBox();
  return QWidget::eventFilter(watched, event);
}

// Limits the frame to the height of its rows, so that it neither shows empty space below them nor
// shrinks to nothing. Rows of 300 pixels give a minimum of 122 and a maximum of 302; rows of 80
// give 82 for both, a fixed height.
void WelcomeView::fitBox() {
  if (!box_ || !rows_) return;
  // A reason under a language wraps: the rows' height at the width they get.
  auto* rows = rows_->layout();
  // The plain size hint does not know the width in use, so it serves only when no row's height
  // depends on the width.
  const int rowsHeight =
      rows->hasHeightForWidth() ? rows->totalHeightForWidth(box_->viewport()->width()) : rows_->sizeHint().height();
  // The frame adds its hairline on each side.
  frame_->setMinimumHeight(std::min(rowsHeight, 120) + 2);
  frame_->setMaximumHeight(rowsHeight + 2);
  // Bounces (scrolls) only when the rows do not fit.
  box_->setVerticalScrollBarPolicy(box_->height() < rowsHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// Acts once for each change from incomplete to complete. If a required pack is removed,
// hadRequired_ falls back to false and a later completion hands over again.
void WelcomeView::handOverIfReady() {
  const bool required = hasRequiredModels(app_.installedModelIDs(), app_.offeredLanguages());
  const bool changedToTrue = required && !hadRequired_;
  // Stored before the actions run, so another notice arriving during them finds no change and does
  // not open a second window.
  hadRequired_ = required;
  if (!changedToTrue) return;
  // Either action may be absent. The dismissal comes last: hiding this view also cancels its
  // model's batch, and no member is used afterwards.
  if (actions_.open) actions_.open("new-project", std::nullopt);
  if (actions_.dismiss) actions_.dismiss("welcome");
}

void WelcomeView::refresh() {
  const auto locale = appDisplayLocale();
  const auto& model = *model_;
  // The list must hold the languages the rows were built from: operator[] with an unknown code
  // would add a null pointer, which the next lines would follow.
  for (const auto& language : app_.offeredLanguages()) {
    auto* box = boxes_[language.code];
    box->setChecked(model.isChecked(language.code));
    box->setEnabled(model.canToggle(language.code));
    statuses_[language.code]->set(model.state({language.pack}), locale);
    reasons_[language.code]->setVisible(model.servesNoPack(language.code));
  }
  if (engine_) engine_->set(model.state(WelcomeModel::enginePacks()), locale);

  if (notice_) {
    QString text;
    bool offline = false, retry = false;
    const auto missing = model.neededUnavailable();
    // The first matching case wins. Being offline hides every other message, and a needed pack
    // that cannot be had comes before a failure, but is not mentioned while a batch runs.
    if (model.isOffline()) {
      text = tr("Connect to the internet once to download the speech models. After that, Tirlow works offline.");
      offline = retry = true;
      noticeText_->setObjectName("offline-line");
    } else if (missing && model.phase() != WelcomeModel::Phase::downloading) {
      text = unavailableText(missing->first, missing->second, locale);
      noticeText_->setObjectName("pack-unavailable-line");
    } else if (model.failed() && model.sizes().empty() && !app_.hasModelSource()) {
      // Nothing to retry: no connection would help.
      text = tr("This copy of Tirlow has no download source for speech models set up, so they can\u2019t be "
                "downloaded.");
      noticeText_->setObjectName("no-source-line");
    } else if (model.failed() && model.sizes().empty()) {
      // With no sizes the list itself is missing, so the retry is the button that calls load()
      // again.
      text = tr("Tirlow could not read the list of speech models. Check your connection and try again.");
      retry = true;
      noticeText_->setObjectName("failed-line");
    } else if (model.failed()) {
      // Here the list is known and Download itself is the retry, so the Try again button stays
      // hidden.
      text = tr("Something went wrong with the download. Press Download to try again.");
      noticeText_->setObjectName("failed-line");
    }
    noticeText_->setText(text);
    // Hiding the whole widget also removes its top margin, so no gap is left where there is
    // nothing to say.
    notice_->setVisible(!text.isEmpty());
    noticeOffline_->setVisible(offline);
    noticeWarning_->setVisible(!offline);
    tryAgain_->setVisible(retry);
  }

  const bool downloading = model.phase() == WelcomeModel::Phase::downloading;
  // Starting a running QTimer begins its interval anew, so frequent reports would keep pushing the
  // tick away; start and stop are called only when the state changes.
  if (downloading != ticker_->isActive()) downloading ? ticker_->start() : ticker_->stop();
  cancel_->setVisible(downloading);
  download_->setVisible(!downloading);
  if (model.isOffline()) {
    download_->setText(tr("Needs internet"));
    download_->setEnabled(false);
  } else {
    // The amount appears only once the sizes are known, a language is chosen and bytes remain.
    // Whether the button can be pressed is decided separately, by canStart().
    const auto left = model.bytesStillToDownload();
    if (!model.sizes().empty() && model.hasChoice() && left > 0)
      download_->setText(tr("Download %1").arg(bytes(left, locale)));
    else
      download_->setText(tr("Download"));
    download_->setEnabled(model.canStart());
  }
  // The button keeps its ideal size whatever its label.
  download_->setMinimumWidth(download_->sizeHint().width());
  download_->updateGeometry();

  QString summary;
  PaletteColour colour = secondaryColour();
  // A value here means there is a batch to report on. Without one the line shows the disk space,
  // and during loading it stays empty and hidden.
  if (auto done = model.downloadedBytes()) {
    const auto activity = model.activity();
    // While a pack is being built, its name takes the place of the byte counts.
    if (auto built = model.building())
      summary = tr("Building %1 on this computer").arg(packTitle(built->first, locale));
    else
      summary = tr("%1 of %2").arg(bytes(done->first, locale), bytes(done->second, locale));
    // The parts are ordered as activity, amount, time left; the first and last appear only when
    // there is something to tell.
    if (activity) summary = downloadActivityText(*activity) + QStringLiteral(" \u00b7 ") + summary;
    if (auto seconds = shownTimeLeft(model.secondsLeft(), activity))
      summary += QStringLiteral(" \u00b7 ") + timeLeftText(*seconds);
    summary_->setObjectName("download-summary");
    summary_->setFont(digitsFont(11));
  } else if (model.phase() != WelcomeModel::Phase::loading) {
    const auto needed = WelcomeModel::neededOnDisk(model.bytesStillToDownload());
    summary_->setFont(uiFont(11));
    // The test is strict: with 1100 bytes needed and 1100 free, the line reports free space and no
    // shortage.
    if (model.freeBytes() < needed) {
      summary = tr("Not enough space: %1 needed, %2 free.").arg(bytes(needed, locale), bytes(model.freeBytes(), locale));
      colour = coralDeepColour();
      summary_->setObjectName("space-needed");
    } else {
      summary = tr("%1 free on this computer").arg(bytes(model.freeBytes(), locale));
      summary_->setObjectName("free-space");
    }
  }
  summary_->setText(summary);
  summary_->setVisible(!summary.isEmpty());
  // Applied on every refresh because one label serves all these texts; otherwise the warning
  // colour would stay after the shortage is over.
  keepColour(summary_, colour);
}

}  // namespace tirlow

#include "moc_WelcomeView.cpp"
