// The keyboard-access flag and the frame monitor.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>

#include "Tirlow/Editor/FrameMonitor.h"
#include "Tirlow/Shared/KeyboardAccess.h"
#include "Tirlow/tests/support/AppTestSupport.h"

namespace tirlow {
namespace {

// The system value comes in as a function, so the test can change it between refreshes. The first
// refresh finds the same false and tells nothing, the second finds true and tells once, and the
// third finds nothing new, which leaves the count at 1.
TEST(KeyboardAccess, StoresAndTellsOnlyRealChanges) {
  bool system = false;
  KeyboardAccess access([&] { return system; });
  QSignalSpy told(&access, &KeyboardAccess::isOnChanged);
  access.refresh();
  EXPECT_EQ(told.count(), 0);
  system = true;
  access.refresh();
  EXPECT_TRUE(access.isOn());
  access.refresh();
  EXPECT_EQ(told.count(), 1);
}

TEST(KeyboardAccess, TheSharedFlagFollowsTheTabFocusSetting) {
  auto* hints = QGuiApplication::styleHints();
  // Style hints belong to the whole application, so the old behaviour is kept here and put back at
  // the end for the tests that follow.
  const auto before = hints->tabFocusBehavior();
  hints->setTabFocusBehavior(Qt::TabFocusTextControls);
  auto& access = KeyboardAccess::shared();
  access.refresh();
  EXPECT_FALSE(access.isOn());
  hints->setTabFocusBehavior(Qt::TabFocusAllControls);
  // No refresh stands between the new setting and this check: the shared flag has to hear the
  // change from the style hints by itself.
  EXPECT_TRUE(access.isOn());
  hints->setTabFocusBehavior(before);
}

TEST(FrameMonitor, RunsOnlyWithAFileInAShownWindow) {
  testing::ScratchFolder folder;
  QWidget window;
  // Both monitors are children of the window, which deletes them when it goes out of scope.
  auto* quiet = new FrameMonitor(std::nullopt, &window);
  auto* logging = new FrameMonitor(folder / "frames.log", &window);
  EXPECT_FALSE(logging->isRunning());
  window.show();
  EXPECT_FALSE(quiet->isRunning());
  EXPECT_TRUE(logging->isRunning());
  window.hide();
  EXPECT_FALSE(logging->isRunning());
  // Gaps of a whole second would be logged by a monitor with a file; the one without has nowhere
  // to write.
  quiet->tick(1.0);
  quiet->tick(2.0);
  EXPECT_FALSE(std::filesystem::exists(folder / "frames.log"));
}

TEST(FrameMonitor, LogsGapsLongerThanTwentyMillisecondsOnly) {
  testing::ScratchFolder folder;
  const auto file = folder / "frames.log";
  FrameMonitor monitor(file);
  monitor.tick(10.0);  // the first frame only stores its time
  EXPECT_FALSE(std::filesystem::exists(file));
  monitor.tick(10.020);  // exactly 20 ms
  monitor.tick(10.036);
  EXPECT_FALSE(std::filesystem::exists(file));
  monitor.tick(10.0605);  // 24.5 ms: the first hitch makes the file
  monitor.tick(10.1605);  // 100 ms
  const auto lines = testing::readLines(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(" 24.5")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" 100.0")) << lines[1];
  // The field before the space is the wall clock in seconds since 1970, not the tick's own time of
  // about 10.
  const double wall = std::stod(lines[0].substr(0, lines[0].find(' ')));
  EXPECT_GT(wall, 1.7e9);

  FrameMonitor again(file);  // an existing file keeps its lines
  // A new monitor has no earlier frame to measure from, so 1.0 adds no line. The 500 ms gap to 1.5
  // adds one: 2 + 1 = 3.
  again.tick(1.0);
  again.tick(1.5);
  EXPECT_EQ(testing::readLines(file).size(), 3u);

  FrameMonitor nowhere(folder / "missing" / "frames.log");
  nowhere.tick(1.0);
  nowhere.tick(2.0);
  EXPECT_EQ(nowhere.previous(), 2.0);  // measured on, nothing written
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  EXPECT_EQ(FrameMonitor::line(1700000000.25, 33.333), "1700000000.25 33.3\n");
}

}  // namespace
}  // namespace tirlow
