// What the update framework shows: the update it found with its release
// notes (in a browser that loads nothing, remote or local), the download,
// the verified archive with a way to show it in the file manager, "up to
// date" and failures. One window, reused for every check.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include <QTextBrowser>
#include <QWidget>

#include "platform/updates/Updater.h"

class QLabel;
class QPushButton;

namespace tirlow {

// A text browser that resolves no resource: images, style sheets and links
// of the notes stay unloaded.
class ReleaseNotesView final : public QTextBrowser {
  Q_OBJECT
 public:
  explicit ReleaseNotesView(QWidget* parent = nullptr);
  QVariant loadResource(int type, const QUrl& name) override;
  int resourceRequests = 0;
};

class UpdateWindow final : public QWidget, public platform::updates::UserDriver {
  Q_OBJECT
 public:
  explicit UpdateWindow(QWidget* parent = nullptr);

  // Shows the folder of a verified archive; the folder is opened by default.
  std::function<void(const std::filesystem::path&)> reveal;
  // False keeps the window hidden (tests look at it without showing it).
  bool presents = true;

  void showUpdateFound(const platform::updates::UpdateItem& item, const std::optional<std::string>& releaseNotes,
                       std::function<void(Choice)> reply) override;
  void showDownloading(const platform::updates::UpdateItem& item) override;
  void showDownloaded(const platform::updates::UpdateItem& item, const std::filesystem::path& archive) override;
  void showUpToDate() override;
  void showError(const std::string& message) override;

  const std::optional<std::filesystem::path>& archive() const { return archive_; }

 private:
  void present();
  void answer(Choice choice);

  QLabel* title_;
  QLabel* message_;
  ReleaseNotesView* notes_;
  QPushButton* later_;
  QPushButton* download_;
  QPushButton* showArchive_;
  std::function<void(Choice)> reply_;
  std::optional<std::filesystem::path> archive_;
};

}  // namespace tirlow
