/*
 * Builds the General tab and keeps its controls in step with AppSettings. A control's handler
 * writes to the settings, the settings' change signals run refresh(), and refresh() copies the
 * stored values back into the controls, so the tab keeps no values of its own. The privacy
 * sentence and the network list come from the same entries and are built once, in the constructor;
 * they do not follow later changes.
 */
#include "Tirlow/Settings/GeneralSettings.h"

#include <algorithm>

#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include "Tirlow/Settings/SettingsLook.h"

namespace tirlow {

using look::Tone;

namespace {

QLabel* heading(const QString& title, QWidget* parent) {
  auto* label = look::toneLabel(title, Tone::primary, 13, parent, QFont::DemiBold);
  // Bold type says nothing to a screen reader, so the description marks the label as a heading.
  label->setAccessibleDescription(QStringLiteral("heading"));
  return label;
}

QWidget* row(const QString& label, QWidget* parent, QWidget* control) {
  auto* line = new QWidget(parent);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(12, 7, 12, 7);
  layout->setSpacing(12);
  layout->addWidget(look::toneLabel(label, Tone::primary, 13, line));
  layout->addStretch(1);
  // The stretch pushes the control to the right edge but can shrink to nothing; this spacing keeps
  // a gap between label and control even then.
  layout->addSpacing(12);
  control->setParent(line);
  layout->addWidget(control);
  return line;
}

// With a null parent the box stays unowned until row() takes it as its control. The items may be
// created without a parent too, since the box adopts each one.
QWidget* horizontal(QWidget* parent, int spacing, std::initializer_list<QWidget*> items) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (auto* item : items) {
    item->setParent(box);
    layout->addWidget(item);
  }
  return box;
}

// Numbers in the current locale with at most `digits` fraction digits.
QString number(double value, int digits) {
  // Formats with a fixed number of digits first and trims afterwards: with two digits in an
  // English locale, 0.5 goes from "0.50" to "0.5", and 1.0 from "1.00" over "1." to "1".
  QString text = QLocale().toString(value, 'f', digits);
  const QString mark = QLocale().decimalPoint();
  // Zeros may go only behind a decimal mark. Without this check, 10 formatted with no fraction
  // digits would shrink to "1".
  if (text.contains(mark)) {
    while (text.endsWith('0')) text.chop(1);
    if (text.endsWith(mark)) text.chop(mark.size());
  }
  return text;
}

}  // namespace

QString GeneralSettings::pauseText(double seconds) {
  //: A length of time in seconds: the number, then the unit.
  return tr("%1 s").arg(number(seconds, 2));
}

// Clamps before scaling, so 1.2 reads as 100 and a negative fraction as 0. Rounding to the nearest
// whole percent matches the slider position refresh() computes, which keeps the text and the
// handle in agreement.
QString GeneralSettings::percentText(double fraction) {
  return QLocale().toString(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 100))) + QLocale().percent();
}

// Chooses one of four complete texts, so a translation never has to join fragments. A kind added
// to NetworkEntry has to be considered here too: a list holding nothing but that kind would
// otherwise fall through to the last text, which denies every connection.
QString GeneralSettings::privacyPromise(const std::vector<NetworkEntry>& entries) {
  // The promise names only the requests the Network list below shows: the
  // packs come from the model host or from the model hub they are built from.
  const auto makes = [&](std::initializer_list<NetworkEntry::Kind> kinds) {
    // True when at least one entry has one of the given kinds, and false for an empty list.
    return std::any_of(entries.begin(), entries.end(), [&](const NetworkEntry& entry) {
      return std::find(kinds.begin(), kinds.end(), entry.kind) != kinds.end();
    });
  };
  // Both kinds deliver packs and share one wording, so a list with either or both of them gives
  // the same text.
  const bool packs = makes({NetworkEntry::Kind::models, NetworkEntry::Kind::hub});
  const bool updates = makes({NetworkEntry::Kind::updates});
  if (packs && updates)
    return tr("Tirlow works on your computer. Your audio, transcripts and file names never leave it. It connects to the "
              "internet only to download the speech engine and language packs when you ask for them, and to check for "
              "updates; the hosts it reaches are listed under Network. It collects no usage data.");
  if (packs)
    return tr("Tirlow works on your computer. Your audio, transcripts and file names never leave it. It connects to the "
              "internet only to download the speech engine and language packs when you ask for them; the hosts it "
              "reaches are listed under Network. It collects no usage data.");
  if (updates)
    return tr("Tirlow works on your computer. Your audio, transcripts and file names never leave it. It connects to the "
              "internet only to check for updates; the host it reaches is listed under Network. It collects no usage "
              "data.");
  return tr("Tirlow works on your computer. Your audio, transcripts and file names never leave it. This copy never "
            "connects to the internet. It collects no usage data.");
}

// Reads the entries during construction only and keeps no reference to them, so the caller's
// vector may go away afterwards.
NetworkSection::NetworkSection(const std::vector<NetworkEntry>& entries, QWidget* parent) : QWidget(parent) {
  setObjectName("network-list");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  stack->addWidget(heading(tr("Network"), this));
  // With no entries the section ends after the heading and this one sentence; the early return
  // keeps an empty card from appearing.
  if (entries.empty()) {
    auto* none = look::toneLabel(tr("This copy of Tirlow makes no network requests: it has no download source for "
                                    "speech models set up, and it does not check for updates."),
                                 Tone::muted, 12, this);
    none->setObjectName("network-none");
    none->setWordWrap(true);
    stack->addWidget(none);
    return;
  }
  stack->addWidget(look::toneLabel(tr("These are all the requests Tirlow can make. It reaches no other host."), Tone::muted, 12, this));
  auto* fields = look::toneLabel(tr("Each request also carries the standard fields of its protocol and this computer\u2019s "
                                  "IP address, as every connection does."),
                               Tone::muted, 12, this);
  fields->setObjectName("network-protocol-fields");
  fields->setWordWrap(true);
  stack->addWidget(fields);
  auto* card = new look::Card(this);
  for (const auto& entry : entries) {
    // The host becomes part of four object names below. Two entries with the same host would share
    // those names, and a lookup by name could not tell them apart.
    const auto host = QString::fromStdString(entry.host);
    auto* item = new QWidget(card);
    item->setObjectName("network-entry-" + host);
    auto* lines = new QVBoxLayout(item);
    lines->setContentsMargins(12, 8, 12, 8);
    lines->setSpacing(3);
    auto* name = look::toneLabel(host, Tone::primary, 13, item, QFont::Medium);
    QFont mono = name->font();
    mono.setFamily(QStringLiteral("monospace"));
    // The hint lets Qt pick another fixed-width font on a system that has no family called
    // "monospace".
    mono.setStyleHint(QFont::Monospace);
    name->setFont(mono);
    name->setObjectName("network-host-" + host);
    auto* purpose = look::toneLabel(QString::fromStdString(entry.purpose), Tone::muted, 12, item);
    purpose->setObjectName("network-purpose-" + host);
    purpose->setWordWrap(true);
    auto* sends = look::toneLabel(tr("Sends: %1").arg(QString::fromStdString(entry.sends)), Tone::muted, 12, item);
    sends->setObjectName("network-sends-" + host);
    sends->setWordWrap(true);
    lines->addWidget(name);
    lines->addWidget(purpose);
    lines->addWidget(sends);
    card->addRow(item);
  }
  stack->addWidget(card);
}

// The settings and the folder chooser are held by reference and must outlive this widget. The
// order inside matters: the controls are created first, then connected, and refresh() comes last
// because it uses nearly all of them without null checks.
GeneralSettings::GeneralSettings(AppSettings& settings, const std::vector<NetworkEntry>& entries,
                                 FolderChoosing& folders, QWidget* parent)
    : QWidget(parent), settings_(settings), folders_(folders) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so wrapped labels reflow and no horizontal
  // scroll bar is needed.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  content->setObjectName("settings-general");
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 4, 12, 4);
  stack->setSpacing(22);

  // Defaults for new projects.
  auto* defaults = new QWidget(content);
  auto* defaultsStack = new QVBoxLayout(defaults);
  defaultsStack->setContentsMargins(0, 0, 0, 0);
  defaultsStack->setSpacing(8);
  defaultsStack->addWidget(heading(tr("Defaults for new projects"), defaults));
  card_ = new look::Card(defaults);

  pauseLimit_ = new QComboBox;
  pauseLimit_->setObjectName("pause-limit");
  pauseLimit_->setAccessibleName(tr("Keep pauses up to"));
  // Each item carries its seconds as data. Handlers and refresh() work with that number, so the
  // localized text is never parsed back.
  for (double seconds : {0.5, 0.75, 1.0, 1.5}) pauseLimit_->addItem(pauseText(seconds), seconds);
  card_->addRow(row(tr("Keep pauses up to"), card_, pauseLimit_));

  loudness_ = new QComboBox;
  loudness_->setObjectName("loudness");
  loudness_->setAccessibleName(tr("Loudness"));
  // The enum value travels as an int in the item data; the handler casts it back and refresh()
  // searches for it, so the order of the items is free to change.
  loudness_->addItem(tr("Podcast stereo (\u221216 LUFS)"), static_cast<int>(AppSettings::Loudness::podcastStereo));
  loudness_->addItem(tr("Podcast mono (\u221219 LUFS)"), static_cast<int>(AppSettings::Loudness::podcastMono));
  loudness_->addItem(tr("Custom"), static_cast<int>(AppSettings::Loudness::custom));
  card_->addRow(row(tr("Loudness"), card_, loudness_));

  customTarget_ = new QLineEdit;
  customTarget_->setObjectName("custom-loudness");
  customTarget_->setAccessibleName(tr("Custom target"));
  customTarget_->setAlignment(Qt::AlignRight);
  customTarget_->setFixedWidth(56);
  auto* unit = look::toneLabel(QStringLiteral("LUFS"), Tone::muted, 12);
  customRow_ = row(tr("Custom target"), card_, horizontal(nullptr, 6, {customTarget_, unit}));
  // The custom row comes with its own divider, right under the loudness row.
  customDivider_ = new look::Divider(card_);
  // Both go into the rows layout directly and are kept as members, so that refresh() can show or
  // hide the row and its divider as a pair.
  card_->rowsLayout()->addWidget(customDivider_);
  card_->rowsLayout()->addWidget(customRow_);

  strength_ = new QSlider(Qt::Horizontal);
  strength_->setObjectName("noise-strength");
  strength_->setAccessibleName(tr("Noise reduction"));
  // The slider counts whole percent while the setting is a fraction: position 35 stands for 0.35.
  strength_->setRange(0, 100);
  strength_->setFixedWidth(130);
  strengthValue_ = look::toneLabel({}, Tone::muted, 12);
  strengthValue_->setObjectName("noise-strength-value");
  // A fixed width keeps the slider from shifting when the text grows from one digit to three.
  strengthValue_->setFixedWidth(40);
  strengthValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* light = look::toneLabel(tr("Light"), Tone::muted, 11);
  auto* strong = look::toneLabel(tr("Strong"), Tone::muted, 11);
  card_->addRow(row(tr("Noise reduction"), card_, horizontal(nullptr, 8, {light, strength_, strong, strengthValue_})));

  folder_ = look::toneLabel({}, Tone::muted, 12);
  folder_->setObjectName("projects-folder");
  folder_->setMaximumWidth(200);
  auto* choose = look::quietButton(tr("Choose\u2026"), "choose-folder-button");
  reset_ = look::quietButton(tr("Use Documents"), "reset-folder-button");
  card_->addRow(row(tr("Save new projects in"), card_, horizontal(nullptr, 8, {folder_, choose, reset_})));
  defaultsStack->addWidget(card_);
  stack->addWidget(defaults);

  // Privacy.
  auto* privacy = new QWidget(content);
  auto* privacyStack = new QVBoxLayout(privacy);
  privacyStack->setContentsMargins(0, 0, 0, 0);
  privacyStack->setSpacing(6);
  privacyStack->addWidget(heading(tr("Privacy"), privacy));
  auto* promise = look::toneLabel(privacyPromise(entries), Tone::muted, 12, privacy);
  promise->setObjectName("privacy-promise");
  promise->setWordWrap(true);
  privacyStack->addWidget(promise);
  stack->addWidget(privacy);

  stack->addWidget(new NetworkSection(entries, content));
  stack->addStretch(1);
  scroll->setWidget(content);

  // activated fires only for a choice made by the person, not for setCurrentIndex(), so refresh()
  // can set either combo box without writing to the settings.
  connect(pauseLimit_, &QComboBox::activated, this,
          [this](int index) { settings_.setPauseLimit(pauseLimit_->itemData(index).toDouble()); });
  connect(loudness_, &QComboBox::activated, this, [this](int index) {
    settings_.setLoudness(static_cast<AppSettings::Loudness>(loudness_->itemData(index).toInt()));
  });
  // editingFinished comes with Return or when the field loses focus, so a half-typed number such
  // as "-1" on the way to "-16" is not stored.
  connect(customTarget_, &QLineEdit::editingFinished, this, &GeneralSettings::commitCustomTarget);
  connect(strength_, &QSlider::valueChanged, this, [this](int value) {
    // valueChanged also fires when refresh() moves the slider. A stored 0.354 puts it at 35; the
    // comparison finds 35 on both sides and leaves 0.354 alone instead of overwriting it with
    // 0.35.
    if (std::lround(settings_.noiseStrength() * 100) != value) settings_.setNoiseStrength(value / 100.0);
  });
  connect(choose, &QAbstractButton::clicked, this, [this] {
    // Modal to the whole application, as the settings' panel runs.
    auto pick = [](QPointer<GeneralSettings> self) -> Task<void> {
      auto folder = co_await self->folders_.chooseFolder(self->settings_.effectiveProjectsFolder(), tr("Choose"),
                                                         self->window(), Qt::ApplicationModal);
      // The tab can be destroyed while the dialog is open; the QPointer then reads null and the
      // choice is dropped. An empty result leaves the setting unchanged.
      if (self && folder) self->settings_.setProjectsFolder(*folder);
    };
    // The guard is passed as an argument because parameters are copied into the coroutine's frame.
    // A capture would live in the lambda object, which is gone once the click handler returns.
    pick(QPointer<GeneralSettings>(this));
  });
  connect(reset_, &QAbstractButton::clicked, this, [this] { settings_.setProjectsFolder(std::nullopt); });
  // The braces deduce a single pointer type, so only signals with the same signature fit in this
  // list. A further setting shown on the tab needs its signal connected as well, or the control
  // goes stale when the value changes elsewhere.
  for (auto signal : {&AppSettings::pauseLimitChanged, &AppSettings::loudnessChanged,
                      &AppSettings::customLoudnessChanged, &AppSettings::noiseStrengthChanged,
                      &AppSettings::projectsFolderChanged})
    connect(&settings_, signal, this, &GeneralSettings::refresh);
  refresh();
}

void GeneralSettings::commitCustomTarget() {
  bool ok = false;
  // Turns the typographic minus that refresh() writes back into a hyphen before parsing by locale:
  // in German, "−16,5" becomes "-16,5" and reads as -16.5.
  const double value = QLocale().toDouble(customTarget_->text().trimmed().replace(QChar(0x2212), '-'), &ok);
  if (ok) settings_.setCustomLoudness(value);
  // Runs even when parsing failed: the setting was not touched then, so no change signal would
  // bring the stored value back into a field that has lost focus.
  refresh();
}

void GeneralSettings::refresh() {
  const int pause = pauseLimit_->findData(settings_.pauseLimit());
  // findData() gives -1 for a stored limit that is not among the choices, such as 2.0. Passing
  // that on would blank the combo box, so its current item stays.
  if (pause >= 0) pauseLimit_->setCurrentIndex(pause);
  loudness_->setCurrentIndex(loudness_->findData(static_cast<int>(settings_.loudness())));
  const bool custom = settings_.loudness() == AppSettings::Loudness::custom;
  customRow_->setVisible(custom);
  customDivider_->setVisible(custom);
  // Text being edited is left alone: a change signal from any other setting runs this method too
  // and would otherwise wipe out what the person is typing.
  if (!customTarget_->hasFocus() || !customTarget_->isModified()) {
    // The minus sign people read; the field takes it back as typed.
    customTarget_->setText(number(settings_.customLoudness(), 1).replace('-', QChar(0x2212)));
    customTarget_->setModified(false);
  }
  const int percent = static_cast<int>(std::lround(settings_.noiseStrength() * 100));
  if (strength_->value() != percent) strength_->setValue(percent);
  strengthValue_->setText(percentText(settings_.noiseStrength()));
  strength_->setAccessibleDescription(strengthValue_->text());
  const auto folder = settings_.effectiveProjectsFolder();
  auto name = QString::fromStdString(folder.filename().string());
  // A path with a trailing slash has an empty file name: "/srv/Podcasts/" gives "", and its parent
  // path "/srv/Podcasts" gives "Podcasts". For the root folder both are empty, and so is the
  // label.
  if (name.isEmpty()) name = QString::fromStdString(folder.parent_path().filename().string());
  folder_->setToolTip(name);
  // Shortens against the maximum width, not the current one, because the first refresh() runs
  // before the layout has given the label a size. The tooltip keeps the unshortened name.
  folder_->setText(QFontMetrics(folder_->font()).elidedText(name, Qt::ElideMiddle, folder_->maximumWidth()));
  // Resetting makes sense only while a folder is set explicitly, so the button is hidden
  // otherwise.
  reset_->setVisible(settings_.projectsFolder().has_value());
}

}  // namespace tirlow

#include "moc_GeneralSettings.cpp"
