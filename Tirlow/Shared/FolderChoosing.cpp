/*
 * Wraps a directory-only QFileDialog in a coroutine: the dialog is built and shown, the coroutine
 * awaits a completion, and the dialog's finished signal supplies the folder or an empty optional.
 */
#include "Tirlow/Shared/FolderChoosing.h"

#include <QFileDialog>

namespace tirlow {

Task<std::optional<std::filesystem::path>> SystemFolderChooser::chooseFolder(const std::filesystem::path& start,
                                                                             const QString& prompt, QWidget* parent,
                                                                             Qt::WindowModality modality) {
  auto* dialog = new QFileDialog(parent);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setDirectory(QString::fromStdString(start.string()));
  dialog->setLabelText(QFileDialog::Accept, prompt);
  dialog->setWindowModality(modality);
  Completion<std::optional<std::filesystem::path>> chosen;
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen](int result) {
    std::optional<std::filesystem::path> folder;
    // The emptiness test guards front(); a cancelled dialog or an empty selection leaves `folder`
    // unset.
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
      folder = std::filesystem::path(dialog->selectedFiles().front().toStdString());
    chosen.finish(folder);
    // Deferred because this lambda runs inside the dialog's own finished signal; deleting it here
    // would destroy the emitter mid-call.
    dialog->deleteLater();
  });
  // Shown without a nested event loop: the caller awaits the answer. Not
  // open(), which would make every dialog window-modal.
  dialog->show();
  co_return co_await chosen.task();
}

}  // namespace tirlow
