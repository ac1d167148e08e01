/*
 * Shows the course of an update in one window whose widgets are built once and then relabelled,
 * shown or hidden for each state. An offer leaves its callback in `reply_`; a click on Later or
 * Download goes through `answer`, which empties the field before passing on the choice. A finished
 * download leaves its path in `archive_` for the button that reveals it.
 */
#include "Tirlow/Updates/UpdateWindow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace tirlow {

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QTextBrowser(parent) {
  // With both settings off, a clicked link neither replaces the notes nor opens the desktop's
  // browser.
  setOpenLinks(false);
  setOpenExternalLinks(false);
}

// Answers with an empty value without looking at the address, and counts the request so that a
// caller can tell how often the notes asked for something.
QVariant ReleaseNotesView::loadResource(int, const QUrl&) {
  ++resourceRequests;
  return {};
}

UpdateWindow::UpdateWindow(QWidget* parent) : QWidget(parent) {
  setObjectName("update-window");
  setWindowTitle(tr("Software Update"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(12);
  title_ = new QLabel(this);
  title_->setObjectName("update-title");
  // QLabel guesses the format by default. Plain text makes a version or an error message
  // containing "<b>" appear literally.
  title_->setTextFormat(Qt::PlainText);
  QFont font = title_->font();
  font.setPixelSize(15);
  font.setWeight(QFont::DemiBold);
  title_->setFont(font);
  message_ = new QLabel(this);
  message_->setObjectName("update-message");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  notes_ = new ReleaseNotesView(this);
  notes_->setObjectName("release-notes");
  notes_->setMinimumSize(420, 220);
  auto* buttons = new QHBoxLayout;
  later_ = new QPushButton(tr("Later"), this);
  later_->setObjectName("update-later");
  download_ = new QPushButton(tr("Download"), this);
  download_->setObjectName("update-download");
  download_->setDefault(true);
  showArchive_ = new QPushButton(tr("Show in File Manager"), this);
  showArchive_->setObjectName("update-show-archive");
  buttons->addStretch(1);
  buttons->addWidget(later_);
  buttons->addWidget(download_);
  buttons->addWidget(showArchive_);
  layout->addWidget(title_);
  layout->addWidget(message_);
  layout->addWidget(notes_, 1);
  layout->addLayout(buttons);
  connect(later_, &QPushButton::clicked, this, [this] { answer(Choice::later); });
  connect(download_, &QPushButton::clicked, this, [this] { answer(Choice::download); });
  // Reads `reveal` at the time of the click, so a function set after construction takes effect. It
  // receives the archive's folder, not the archive.
  connect(showArchive_, &QPushButton::clicked, this, [this] {
    if (archive_ && reveal) reveal(archive_->parent_path());
  });
  reveal = [](const std::filesystem::path& folder) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
  };
  notes_->setVisible(false);
  later_->setVisible(false);
  download_->setVisible(false);
  showArchive_->setVisible(false);
}

// With `presents` false the labels and buttons still change state. Raising and activating matter
// when the window is already open behind others.
void UpdateWindow::present() {
  if (!presents) return;
  show();
  raise();
  activateWindow();
}

void UpdateWindow::answer(Choice choice) {
  // Emptied before the call because the reply may come straight back into this window, for
  // instance with a new offer; clearing afterwards would wipe out that offer's callback. The
  // buttons are hidden first for the same reason.
  auto reply = std::move(reply_);
  reply_ = nullptr;
  download_->setVisible(false);
  later_->setVisible(false);
  if (choice == Choice::later) hide();
  if (reply) reply(choice);
}

void UpdateWindow::showUpdateFound(const platform::updates::UpdateItem& item,
                                   const std::optional<std::string>& releaseNotes, std::function<void(Choice)> reply) {
  // An offer still waiting is answered with "later", so its caller gets a reply before the new one
  // takes its place.
  if (reply_) reply_(Choice::later);
  reply_ = std::move(reply);
  archive_.reset();
  title_->setText(tr("Tirlow %1 is available").arg(QString::fromStdString(item.displayVersion())));
  message_->setText(tr("Download it, then install it with your package manager."));
  notes_->setVisible(true);
  if (releaseNotes)
    notes_->setHtml(QString::fromStdString(*releaseNotes));
  else
    notes_->setPlainText(tr("No release notes."));
  later_->setVisible(true);
  download_->setVisible(true);
  showArchive_->setVisible(false);
  present();
}

// Leaves the notes and buttons as `answer` left them, and does not bring the window forward.
void UpdateWindow::showDownloading(const platform::updates::UpdateItem& item) {
  title_->setText(tr("Downloading Tirlow %1…").arg(QString::fromStdString(item.displayVersion())));
  message_->setText(tr("The download is checked against Tirlow's signature before it is kept."));
}

void UpdateWindow::showDownloaded(const platform::updates::UpdateItem& item, const std::filesystem::path& archive) {
  archive_ = archive;
  title_->setText(tr("Tirlow %1 is downloaded").arg(QString::fromStdString(item.displayVersion())));
  message_->setText(tr("Its signature is checked. Install it with your package manager."));
  showArchive_->setVisible(true);
  present();
}

void UpdateWindow::showUpToDate() {
  // Dropped without being called: this state ends the offer instead of answering it.
  reply_ = nullptr;
  title_->setText(tr("Tirlow is up to date"));
  message_->setText({});
  notes_->setVisible(false);
  later_->setVisible(false);
  download_->setVisible(false);
  showArchive_->setVisible(false);
  present();
}

void UpdateWindow::showError(const std::string& message) {
  reply_ = nullptr;
  title_->setText(tr("Tirlow could not update"));
  message_->setText(QString::fromStdString(message));
  notes_->setVisible(false);
  later_->setVisible(false);
  download_->setVisible(false);
  showArchive_->setVisible(false);
  present();
}

}  // namespace tirlow

#include "moc_UpdateWindow.cpp"
