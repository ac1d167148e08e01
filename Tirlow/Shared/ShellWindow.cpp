/*
 * Names each window for lookup, turns show and close events into signals, and has the window
 * deleted once a close is accepted.
 */
#include "Tirlow/Shared/ShellWindow.h"

#include <QCloseEvent>
#include <QShowEvent>

namespace tirlow {

ShellWindow::ShellWindow(QString id, std::optional<std::string> projectID)
    : id_(std::move(id)), projectID_(std::move(projectID)) {
  setObjectName(id_ == "project" && projectID_ ? "project-" + QString::fromStdString(*projectID_) : id_);
  // The window has to live on the heap, as Qt deletes it after closing.
  setAttribute(Qt::WA_DeleteOnClose);
}

void ShellWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  Q_EMIT shown();
}

void ShellWindow::closeEvent(QCloseEvent* event) {
  QMainWindow::closeEvent(event);
  // A refused close stays silent.
  if (event->isAccepted()) Q_EMIT closed();
}

}  // namespace tirlow

#include "moc_ShellWindow.cpp"
