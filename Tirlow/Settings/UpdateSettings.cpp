/*
 * Lays out the Updates tab and ties its controls to the updater. The check box writes its changes
 * to the updater, while the button follows the updater's canCheckNow through a signal. The updater
 * is held by reference and used from these handlers, so it must outlive the widget.
 */
#include "Tirlow/Settings/UpdateSettings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Tirlow/Settings/SettingsLook.h"

namespace tirlow {

UpdateSettings::UpdateSettings(UpdateControlling& updater, const InfoDictionary* info, QWidget* parent)
    : QWidget(parent), updater_(updater) {
  setObjectName("settings-updates");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(14);
  automatic_ = new QCheckBox(tr("Check for updates automatically"), this);
  automatic_->setObjectName("check-automatically");
  // Seeded once: the box keeps its own state and only the person's changes reach the updater.
  automatic_->setChecked(updater_.updates() && updater_.automaticallyChecks());
  // Connected after the box is seeded, so seeding it does not write back. Without an update source
  // the box shows unchecked even when the stored preference is on, and that must not overwrite the
  // preference.
  connect(automatic_, &QCheckBox::toggled, this, [this](bool on) { updater_.setAutomaticallyChecks(on); });
  // A build without an update source never checks: the box says so, and
  // the stored preference stays for a build that has one.
  QLabel* noUpdates = nullptr;
  if (!updater_.updates()) {
    automatic_->setEnabled(false);
    noUpdates = look::toneLabel(tr("This copy of Tirlow has no update source set up, so it doesn\u2019t check for "
                                   "updates. Update it the way it was installed."),
                                look::Tone::muted, 12, this);
    noUpdates->setObjectName("no-update-source");
    noUpdates->setWordWrap(true);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  checkNow_ = look::quietButton(tr("Check now"), "check-now-button", this);
  // The signal only reports later changes, so the state at opening is read here.
  checkNow_->setEnabled(updater_.canCheckNow());
  // With the button as context object, the connection ends when the button is destroyed.
  connect(&updater_, &UpdateControlling::canCheckNowChanged, checkNow_,
          [this] { checkNow_->setEnabled(updater_.canCheckNow()); });
  connect(checkNow_, &QAbstractButton::clicked, this, [this] { updater_.checkNow(); });
  buttons->addWidget(checkNow_);
  buttons->addStretch(1);
  // The version text is made once, while the tab is built.
  auto* version =
      look::toneLabel(tr("Version %1").arg(QString::fromStdString(versionLine(info))), look::Tone::muted, 12, this);
  version->setObjectName("app-version");
  stack->addWidget(automatic_);
  // The notice goes right under the box it explains, and takes no space when there is a source.
  if (noUpdates) stack->addWidget(noUpdates);
  stack->addLayout(buttons);
  stack->addWidget(version);
  stack->addStretch(1);
}

}  // namespace tirlow

#include "moc_UpdateSettings.cpp"
