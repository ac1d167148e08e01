// The system folder chooser: a folder dialog that never blocks the GUI
// thread, answering the folder chosen or none; the dialog that locates a
// moved source.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMetaObject>
#include <QWidget>

#include "Tirlow/Shared/FileChoosing.h"
#include "Tirlow/Shared/FolderChoosing.h"
#include "Tirlow/tests/support/AppTestSupport.h"
#include "Tirlow/tests/support/Screenshot.h"

namespace tirlow {
namespace {

// Looks for a visible dialog, because one that has been answered may remain a child of the window
// for a while. Null means that none is open.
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

  // The dialog has to be up when this call returns, as it is looked for right away without running
  // any events in between.
  auto chosen = chooser.chooseFolder(folder.path(), "Choose", &window, Qt::WindowModal);
  EXPECT_FALSE(chosen.isDone()) << "the dialog is still open";
  auto* dialog = openDialog(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
  // The prompt passed in becomes the text of the accept button.
  EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
  EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), folder.path());
  dialog->selectFile(QString::fromStdString((folder / "Talks").string()));
  // QFileDialog keeps accept() protected, so it is called by name through the meta-object.
  QMetaObject::invokeMethod(dialog, "accept");
  // The answer reaches the task while events run, so it is waited for instead of being read at
  // once.
  ASSERT_TRUE(testing::runUntil([&] { return chosen.isDone(); }));
  EXPECT_EQ(chosen.result(), folder / "Talks");

  auto cancelled = chooser.chooseFolder(folder.path(), "Choose", &window, Qt::ApplicationModal);
  // Lets pending events run before the search, so that the dialog found is the second one and not
  // the one already accepted.
  testing::spin(std::chrono::milliseconds(5));
  dialog = openDialog(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
  dialog->reject();
  ASSERT_TRUE(testing::runUntil([&] { return cancelled.isDone(); }));
  EXPECT_EQ(cancelled.result(), std::nullopt);
}

// The source's name goes in the dialog's text, elided in its middle when
// long, never into the title or the "Look in:" label.
TEST(FileChoosing, TheLocateDialogSaysWhichFileAndKeepsAUsualWidth) {
  QWidget window;
  window.resize(800, 600);
  window.show();
  QApplication::setActiveWindow(&window);
  const std::string longName = "Interview with the mayor about the new bridge, the harbour and the market, "
                               "recorded on the first of May, second take, left microphone.wav";
  struct Case {
    std::string name;
    bool elided;
  };
  for (const auto& c : {Case{"talk.wav", false}, Case{longName, true}}) {
    SCOPED_TRACE(c.name);
    // Set again on each pass, since the dialog of the pass before may have taken the activation
    // with it. chooseSource is given no parent, and the search below looks among this window's
    // children.
    QApplication::setActiveWindow(&window);  // the dialog's parent
    ASSERT_TRUE(testing::runUntil([&] { return QApplication::activeWindow() == &window; }));
    SystemFileChooser chooser;
    auto chosen = chooser.chooseSource(c.name);
    QFileDialog* dialog = nullptr;
    // The dialog may appear later than the call returns, so the search is repeated until a visible
    // one turns up.
    ASSERT_TRUE(testing::runUntil([&] {
      for (auto* open : window.findChildren<QFileDialog*>())
        if (open->isVisible()) dialog = open;
      return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->windowTitle(), "Locate Audio File");
    EXPECT_FALSE(dialog->labelText(QFileDialog::LookIn).contains("Locate"));
    auto* message = dialog->findChild<QLabel*>("locate-message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isVisible());
    // The complete sentence comes from the function under test, so the comparisons below are about
    // shortening. The tooltip must hold all of it in both cases.
    const auto full = SystemFileChooser::locateMessage(c.name);
    EXPECT_EQ(message->toolTip(), full);
    if (c.elided) {
      EXPECT_NE(message->text(), full);
      // The start of the name and its ending have to survive around the ellipsis, U+2026, since
      // the end often tells similar recordings apart.
      EXPECT_TRUE(message->text().contains(QChar(0x2026))) << message->text().toStdString();
      EXPECT_TRUE(message->text().startsWith(QString::fromUtf8("Locate \u201cInterview")));
      EXPECT_TRUE(message->text().endsWith(QString::fromUtf8("microphone.wav\u201d, the audio file of this project.")));
      EXPECT_TRUE(testing::saveScreenshot(dialog, "shell/locate-source-long-name"));
    } else {
      EXPECT_EQ(message->text(), full);
    }
    EXPECT_LT(dialog->sizeHint().width(), 900) << "a long name does not widen the dialog";
    // The label must not ask for the width of the full name, as its wish would widen the dialog.
    EXPECT_LT(message->sizeHint().width(), 800);
    QMetaObject::invokeMethod(dialog, "reject");
    // The task is finished before the pass ends, because the chooser it came from is destroyed
    // there.
    ASSERT_TRUE(testing::runUntil([&] { return chosen.isDone(); }));
    EXPECT_EQ(chosen.result(), std::nullopt);
  }
}

}  // namespace
}  // namespace tirlow
