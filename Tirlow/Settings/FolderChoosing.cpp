/*
 * Shows a modal dialog limited to folders and turns its outcome into an optional path, empty both
 * for a dialog that was not accepted and for a selection without entries.
 */
#include "Tirlow/Settings/FolderChoosing.h"

#include <QFileDialog>

namespace tirlow {

std::optional<std::filesystem::path> SystemFolderChooser::chooseFolder(const std::filesystem::path& start,
                                                                       const QString& prompt, QWidget* parent) {
  QFileDialog dialog(parent);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setDirectory(QString::fromStdString(start.string()));
  dialog.setLabelText(QFileDialog::Accept, prompt);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const auto chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // Directory mode selects one folder, so the first entry is the whole choice.
  return std::filesystem::path(chosen.front().toStdString());
}

}  // namespace tirlow
