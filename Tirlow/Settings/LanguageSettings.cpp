/*
 * Shows the Languages tab: a row per language, notices about the connection or a failure, and the
 * space used. Buttons call the model, the model's changed signal schedules a rebuild, and the
 * rebuild replaces all changing widgets with new ones made from the model's current state. A timer
 * takes the same path once a second while something is downloading. The outer widget chooses
 * between this list and a notice that no languages are offered, and calls back when the required
 * models are lost.
 */
#include "Tirlow/Settings/LanguageSettings.h"

#include "Tirlow/Shared/TimeTexts.h"

#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Tirlow/AppServices/AppSettings.h"
#include "Tirlow/AppServices/PathHelpers.h"
#include "Tirlow/Settings/LanguagesUnavailableNotice.h"
#include "Tirlow/Settings/SettingsLook.h"
#include "Tirlow/Shared/Glyphs.h"
#include "Tirlow/Shared/SharedControls.h"

namespace tirlow {

using look::Tone;

// Gives Qt's English name for a language code, or the code itself when Qt has no matching
// language.
QString languageName(const std::string& code) {
  const QLocale locale(QString::fromStdString(code));
  // QLocale falls back to another locale for a code it does not know, so its answer counts only if
  // it leads back to the same language. The region is cut off first: "pt-BR" and "pt_BR" are both
  // compared as "pt".
  if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage ||
      QLocale::languageToCode(locale.language()) != QString::fromStdString(code).section('-', 0, 0).section('_', 0, 0))
    return QString::fromStdString(code);
  QString name = QLocale::languageToString(locale.language());
  // Raises the first letter of each word, where only a space starts a new one: "norwegian bokmål"
  // becomes "Norwegian Bokmål", while a letter after a hyphen or bracket stays as it is.
  bool start = true;
  for (auto& c : name) {
    if (start && c.isLetter()) c = c.toUpper();
    start = c.isSpace();
  }
  return name;
}

namespace {

QString bytes(std::int64_t count) {
  return QString::fromStdString(byteCountText(count, QLocale().name().toStdString()));
}

// Rounds down, so that 0.999 shows 99 and 100 appears only when the fraction is complete.
QString percent(double fraction) {
  return QLocale().toString(static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100))) + QLocale().percent();
}

}  // namespace

// The model is held by reference and must outlive the list. hasSource separates two offline cases
// that need different texts: a host that cannot be reached, and no host set up at all.
LanguageList::LanguageList(LanguageSettingsModel& model, QWidget* parent, bool hasSource)
    : QWidget(parent), model_(model), hasSource_(hasSource) {
  setObjectName("settings-languages");
  // Every language may carry a reason of two lines: more rows than the
  // fixed window holds scroll instead of being squeezed over each other.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("languages-scroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  body_ = new QWidget(scroll);
  auto* stack = new QVBoxLayout(body_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  auto* heading = look::toneLabel(tr("Languages on this computer"), Tone::primary, 13, body_, QFont::DemiBold);
  heading->setAccessibleDescription(QStringLiteral("heading"));
  stack->addWidget(heading);
  // The slot for everything rebuild() replaces. The heading above it and the scroll area stay, so
  // a rebuild does not recreate them.
  dynamic_ = new QVBoxLayout;
  dynamic_->setSpacing(10);
  stack->addLayout(dynamic_);
  stack->addStretch(1);
  scroll->setWidget(body_);
  body_->setAutoFillBackground(false);  // the window's own background shows through
  outer->addWidget(scroll);
  connect(&model_, &LanguageSettingsModel::changed, this, &LanguageList::scheduleRebuild);
  // The time left moves between the store's reports.
  ticker_ = new QTimer(this);
  // Only sets the pace; rebuild() starts and stops the timer, depending on whether a row is
  // downloading.
  ticker_->setInterval(1000);
  connect(ticker_, &QTimer::timeout, this, &LanguageList::scheduleRebuild);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // Coming back to the application retries the load, so a restored connection is noticed without
    // a click. A hidden list skips this, as showEvent() loads anyway.
    if (state == Qt::ApplicationActive && isVisible() && model_.isOffline()) model_.load();
  });
  // Called directly, since there are no old rows yet whose handlers could be running; the list has
  // its content before it is first shown.
  rebuild();
}

void LanguageList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every show starts a fresh load, and the handle is kept so that hideEvent() can cancel it.
  loading_ = model_.load();
}

void LanguageList::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (loading_) loading_->cancel();
}

// A change can come from inside a button's own click: the rows are rebuilt
// on the next turn of the event loop, never under the button.
void LanguageList::scheduleRebuild() {
  // Several changes within one turn of the event loop end in a single rebuild.
  if (rebuildPending_) return;
  rebuildPending_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the rebuild, so a change that arrives during it schedules another one instead
    // of being lost.
    rebuildPending_ = false;
    rebuild();
  });
}

// The notice belongs to content_, so rebuild() has to create that first, and the notice goes away
// with the next rebuild. The name is given to the text label, not to the notice around it.
QWidget* LanguageList::makeNotice(int symbol, const QString& text, const char* name, bool withButton) {
  auto* notice = new QWidget(content_);
  auto* row = new QHBoxLayout(notice);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // Aligned to the top, the symbol stays beside the first line when the text wraps.
  row->addWidget(new GlyphView(static_cast<Glyph>(symbol), GlyphView::Tone::secondary, 14, notice), 0, Qt::AlignTop);
  auto* label = look::toneLabel(text, Tone::muted, 12, notice);
  label->setObjectName(name);
  label->setWordWrap(true);
  row->addWidget(label, 1);
  if (withButton) {
    auto* retry = look::quietButton(tr("Try again"), "languages-try-again", notice);
    connect(retry, &QAbstractButton::clicked, this, [this] { model_.load(); });
    row->addWidget(retry);
  }
  return notice;
}

// Builds a row for the state the language is in now; nothing in it is updated later, as the next
// rebuild makes a new one. The outer layout stacks the main line and, where needed, a reason below
// it.
QWidget* LanguageList::makeRow(const LanguageSettingsModel::Row& row, QWidget* parent) {
  const auto code = QString::fromStdString(row.language.code);
  const auto name = languageName(row.language.code);
  auto* line = new QWidget(parent);
  line->setObjectName("language-" + code);
  auto* lines = new QVBoxLayout(line);
  lines->setContentsMargins(12, 5, 12, 5);
  lines->setSpacing(2);
  auto* layout = new QHBoxLayout;
  layout->setSpacing(8);
  lines->addLayout(layout);
  layout->addWidget(look::toneLabel(name, Tone::primary, 13, line));
  if (row.language.beta) {
    // The same mark as the welcome window's.
    auto* beta = new BetaTag(line);
    beta->setObjectName("beta-" + code);
    layout->addWidget(beta, 0, Qt::AlignVCenter);
  }
  layout->addStretch(1);
  layout->addSpacing(8);
  // Appends to the main line at the moment of the call, so it has to run before the button that
  // should stand to its right.
  auto size = [&](std::int64_t count) {
    auto* label = look::toneLabel(bytes(count), Tone::muted, 12, line);
    label->setObjectName("size-" + code);
    layout->addWidget(label);
  };
  // The click handlers run long after this call, when the row reference may no longer be valid, so
  // they capture their own copy of the code.
  const std::string languageCode = row.language.code;
  using Kind = LanguageSettingsModel::State::Kind;
  switch (row.state.kind) {
    case Kind::installed: {
      // An installed language always shows a size, zero if none is known; an available one leaves
      // the size out instead.
      size(row.state.bytes.value_or(0));
      auto* remove = look::quietButton(tr("Remove"), "remove-" + code, line);
      remove->setAccessibleName(tr("Remove %1").arg(name));
      connect(remove, &QAbstractButton::clicked, this, [this, languageCode] { model_.remove(languageCode); });
      layout->addWidget(remove);
      break;
    }
    case Kind::available: {
      if (row.state.bytes) size(*row.state.bytes);
      // Being offline is tested before the listing, so every available row gets a disabled button
      // then. It says "Needs internet" only where a source exists, because without one a
      // connection would not help.
      if (model_.isOffline()) {
        auto* needs = look::quietButton(hasSource_ ? tr("Needs internet") : tr("Download"), "download-" + code, line);
        needs->setEnabled(false);
        layout->addWidget(needs);
      } else if (!model_.isListed(languageCode)) {
        // No source serves this pack: no Download, and the reason under the name.
        auto* reason = look::toneLabel(noAlignmentPackText(languageCode, appDisplayLocale()), Tone::muted, 12, line);
        reason->setObjectName("no-pack-" + code);
        reason->setWordWrap(true);
        lines->addWidget(reason);
      } else {
        auto* download = look::quietButton(tr("Download"), "download-" + code, line);
        download->setAccessibleName(tr("Download %1").arg(name));
        connect(download, &QAbstractButton::clicked, this, [this, languageCode] { model_.download(languageCode); });
        layout->addWidget(download);
      }
      break;
    }
    case Kind::downloading: {
      // Building, then the time left, before the bar: the bars of all rows
      // stay in line.
      QString note;
      const auto activity = model_.activity(languageCode);
      if (row.state.building) note = tr("Building");
      // Joins up to three parts with commas, in the order building, activity, time left. Whichever
      // comes first keeps its capital and the later ones are put in lower case.
      if (activity)
        note = note.isEmpty() ? downloadActivityText(*activity)
                              : tr("%1, %2").arg(note, downloadActivityText(*activity).toLower());
      // May yield nothing even during a download; the note then ends with the parts before it, or
      // is left out if there are none.
      if (const auto left = shownTimeLeft(row.state.secondsLeft, activity))
        note = note.isEmpty() ? timeLeftText(*left) : tr("%1, %2").arg(note, timeLeftText(*left).toLower());
      if (!note.isEmpty()) {
        auto* label = look::toneLabel(note, Tone::muted, 12, line);
        label->setObjectName("note-" + code);
        layout->addWidget(label);
        layout->addSpacing(8);
      }
      auto* bar = new QProgressBar(line);
      bar->setObjectName("progress-" + code);
      bar->setAccessibleName(name);
      // A thousand steps move the bar more finely than whole percent would: a fraction of 0.4567
      // sets it to 457 while the text beside it reads 45.
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(std::lround(row.state.fraction * 1000)));
      bar->setTextVisible(false);
      bar->setFixedSize(110, 6);
      layout->addWidget(bar);
      auto* text = look::toneLabel(percent(row.state.fraction), Tone::muted, 12, line);
      text->setObjectName("percent-" + code);
      // The fixed width keeps the bars of all rows in line, whatever number of digits each shows.
      text->setFixedWidth(40);
      text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      layout->addWidget(text);
      auto* cancel = look::quietButton(tr("Cancel"), "cancel-" + code, line);
      cancel->setAccessibleName(tr("Cancel download of %1").arg(name));
      connect(cancel, &QAbstractButton::clicked, this, [this, languageCode] { model_.cancel(languageCode); });
      layout->addWidget(cancel);
      break;
    }
    // Offers no button, so nothing further can be started from the row during removal.
    case Kind::removing: {
      auto* removing = look::toneLabel(tr("Removing\u2026"), Tone::muted, 12, line);
      removing->setObjectName("removing-" + code);
      layout->addWidget(removing);
      break;
    }
  }
  // As tall as its lines at the width it gets: a reason under the name
  // wraps, which a height fixed from the size hint did not leave room for.
  line->setMinimumHeight(34);
  return line;
}

void LanguageList::rebuild() {
  // Rebuilds run on their own turn of the event loop, so no handler of the old rows is running.
  delete content_;
  // Has to exist before the notices are made, since makeNotice() uses it as their parent.
  content_ = new QWidget(body_);
  auto* stack = new QVBoxLayout(content_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  auto* card = new look::Card(content_);
  card->setObjectName("language-rows");
  bool downloading = false;
  for (const auto& row : model_.rows()) {
    card->addRow(makeRow(row, card));
    downloading = downloading || row.state.kind == LanguageSettingsModel::State::Kind::downloading;
  }
  // Touches the timer only when the need for it changes. start() on a running QTimer begins its
  // interval anew, so calling it at every rebuild would keep pushing the next tick back while
  // progress reports come in.
  if (downloading != ticker_->isActive()) downloading ? ticker_->start() : ticker_->stop();
  stack->addWidget(card);
  using Symbol = Glyph;
  if (model_.isOffline() && hasSource_)
    stack->addWidget(makeNotice(static_cast<int>(Symbol::wifiSlash),
                                tr("Tirlow cannot reach the model host. Installed languages keep working."),
                                "languages-offline", true));
  else if (model_.isOffline())
    // Nothing to try again: no connection would help.
    stack->addWidget(makeNotice(static_cast<int>(Symbol::warningTriangle),
                                tr("This copy of Tirlow has no download source for speech models set up, so "
                                   "languages can\u2019t be downloaded. Installed languages keep working."),
                                "languages-no-source", false));
  // Independent of the offline notice above, so both can show at once.
  if (const auto& failure = model_.failure()) {
    using Kind = LanguageSettingsModel::Failure::Kind;
    QString text;
    Symbol symbol = Symbol::warningTriangle;
    switch (failure->kind) {
      case Kind::notEnoughSpace:
        // The two byte counts are read for this kind of failure only.
        text = tr("Not enough space: %1 needed, %2 free.").arg(bytes(failure->needed), bytes(failure->free));
        symbol = Symbol::driveWarning;
        break;
      case Kind::failed: text = tr("Something went wrong with the download. Press Download to try again."); break;
      case Kind::removeFailed: text = tr("Tirlow could not remove the language. Try again."); break;
    }
    stack->addWidget(makeNotice(static_cast<int>(symbol), text, "languages-failure", false));
  }
  auto* note = look::toneLabel(tr("Beta languages work, but their filler detection is not measured yet. Other languages "
                                "the speech engine knows can be transcribed too; fillers are then found by sound only."),
                             Tone::muted, 12, content_);
  note->setObjectName("languages-note");
  note->setWordWrap(true);
  stack->addWidget(note);
  auto* space = look::toneLabel(tr("Space used: %1").arg(bytes(model_.spaceUsed())), Tone::muted, 12, content_);
  space->setObjectName("space-used");
  stack->addWidget(space);
  // Qt drops a deleted widget from its layout, so the new content is the only item here.
  dynamic_->addWidget(content_);
}

// The host is held by reference and must outlive this widget. The callback may be empty; a loss is
// then recorded without further effect.
LanguageSettings::LanguageSettings(LanguageSettingsHost& app, std::function<void()> switchToWelcome, QWidget* parent)
    : QWidget(parent), app_(app), switchToWelcome_(std::move(switchToWelcome)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // With no languages offered, the tab ends here: the host's model is not asked for, installed
  // models are not watched and the callback is never called.
  if (app_.offeredLanguages().empty()) {
    layout->addWidget(new LanguagesUnavailableNotice(this));
    layout->addStretch(1);
    return;
  }
  // The model is dereferenced unchecked, so a host that offers languages must also provide one.
  layout->addWidget(new LanguageList(*app_.languageSettingsModel(), this, app_.hasModelSource()));
  // Taken before watching starts, so the first report is compared with the state in which the tab
  // was opened.
  hadRequired_ = hasRequiredModels(app_.installedModelIDs(), app_.offeredLanguages());
  app_.watchInstalledModels(this, [this] {
    const bool has = hasRequiredModels(app_.installedModelIDs(), app_.offeredLanguages());
    // Only the step from complete to incomplete counts. A tab opened without the required models
    // stays quiet until they have been installed and are lost again.
    const bool lost = hadRequired_ && !has;
    // Stored before the callback runs, so a report arriving during it is not taken for a second
    // loss.
    hadRequired_ = has;
    if (lost && switchToWelcome_) switchToWelcome_();
  });
}

}  // namespace tirlow

#include "moc_LanguageSettings.cpp"
