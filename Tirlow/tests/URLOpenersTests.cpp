// The system opener hands addresses to the desktop; the recording opener
// keeps them and appends them to its file.
#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

#include "Tirlow/App/Services.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

// Qt finds the handler method by its name at run time, so this type needs Q_OBJECT, a real slot
// and the moc include at the end.
class UrlReceiver : public QObject {
  Q_OBJECT
 public:
  std::vector<QUrl> received;
 public Q_SLOTS:
  void receive(const QUrl& url) { received.push_back(url); }
};

TEST(URLOpeners, TheSystemOpenerHandsWebAndFileAddressesToTheDesktop) {
  UrlReceiver receiver;
  QDesktopServices::setUrlHandler("https", &receiver, "receive");
  SystemURLOpener opener;
  opener.open("https://tirlow.app/help/en/");
  // The handler registration is process-wide and points at the local receiver. It is removed
  // before the assertions because a failed ASSERT returns at once and would leave the entry
  // behind.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(receiver.received.size(), 1u);
  EXPECT_EQ(receiver.received[0].toString(), "https://tirlow.app/help/en/");
}

TEST(URLOpeners, TheRecordingOpenerAppendsOneLinePerAddressInOrder) {
  testing::ScratchFolder folder;
  const auto file = folder / "opened.txt";
  RecordingURLOpener opener(file);
  opener.open("https://tirlow.app/a");
  EXPECT_EQ(testing::readText(file), "https://tirlow.app/a\n") << "created with one line";
  RecordingURLOpener second(file);  // another writer keeps the earlier lines
  second.open("file:///usr/share/tirlow/GPL-2");
  opener.open("https://tirlow.app/b");
  EXPECT_EQ(testing::readLines(file),
            (std::vector<std::string>{"https://tirlow.app/a", "file:///usr/share/tirlow/GPL-2", "https://tirlow.app/b"}));
  // The list in memory belongs to one opener, so the address sent through the second one is
  // missing here although the shared file holds all three lines.
  EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://tirlow.app/a", "https://tirlow.app/b"}));

  RecordingURLOpener memoryOnly;
  memoryOnly.open("https://tirlow.app/c");
  EXPECT_EQ(memoryOnly.opened, std::vector<std::string>{"https://tirlow.app/c"});

  // Nothing can create a folder under /proc, not even root, so the write fails on any account. The
  // address must still reach the list in memory.
  RecordingURLOpener unwritable(std::filesystem::path("/proc/tirlow-cannot-write/opened.txt"));
  EXPECT_NO_THROW(unwritable.open("https://tirlow.app/d"));
  EXPECT_EQ(unwritable.opened, std::vector<std::string>{"https://tirlow.app/d"});
}

}  // namespace
}  // namespace tirlow

#include "URLOpenersTests.moc"
