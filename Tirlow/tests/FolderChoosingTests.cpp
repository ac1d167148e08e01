// The system folder chooser: a folder dialog that never blocks the GUI
// thread, answering the folder chosen or none.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QMetaObject>
#include <QWidget>

#include "Tirlow/Shared/FolderChoosing.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

QFileDialog* openDialog(QWidget& window) {
  for (auto* dialog : window.findChildren<QFileDialog*>())
    if (dialog->isVisible()) return dialog;
  return nullptr;
}

TEST(FolderChoosing, TheSystemChooserAsksWithoutBlockingAndAnswersTheChosenFolderOrNone) {
  testing::ScratchFolder folder;
  std::filesystem::create_directories(folder / "Talks");
  QWidget window;
  window.show();
  SystemFolderChooser chooser;

  auto chosen = chooser.chooseFolder(folder.path(), "Choose", &window, Qt::WindowModal);
  EXPECT_FALSE(chosen.isDone()) << "the dialog is still open";
  auto* dialog = openDialog(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), folder.path());
  dialog->selectFile(QString::fromStdString((folder / "Talks").string()));
  QMetaObject::invokeMethod(dialog, "accept");
  ASSERT_TRUE(testing::runUntil([&] { return chosen.isDone(); }));
  EXPECT_EQ(chosen.result(), folder / "Talks");

  auto cancelled = chooser.chooseFolder(folder.path(), "Choose", &window, Qt::ApplicationModal);
  testing::spin(std::chrono::milliseconds(5));
  dialog = openDialog(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  dialog->reject();
  ASSERT_TRUE(testing::runUntil([&] { return cancelled.isDone(); }));
  EXPECT_EQ(cancelled.result(), std::nullopt);
}

}  // namespace
}  // namespace tirlow
