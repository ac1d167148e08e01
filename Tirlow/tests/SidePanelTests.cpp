// The side panel, its clean-up and sound tabs, driven as a person would on a
// real editor and edit session.
#include <QAccessible>
#include <QSignalSpy>

#include "Tirlow/Shared/SegmentedChoice.h"
#include "Tirlow/tests/support/Screenshot.h"
#include "Tirlow/tests/support/SidePanelFixture.h"

namespace tirlow {
namespace {

using SidePanelTest = testing::SidePanelFixture;

bool readsSelected(QWidget* widget) {
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
  return spoken && spoken->state().selected;
}

TEST_F(SidePanelTest, IsThreeHundredWideNamedAndShowsTheChosenTab) {
  openQuiet();
  EXPECT_EQ(side->width(), 300);
  EXPECT_EQ(side->objectName(), "side-panel");
  EXPECT_EQ(side->accessibleName(), "Side panel");
  auto* cleanup = find<SegmentButton>("tab-cleanup");
  auto* sound = find<SegmentButton>("tab-sound");
  ASSERT_TRUE(cleanup && sound);
  EXPECT_EQ(cleanup->text(), "Clean up");
  EXPECT_EQ(sound->text(), "Sound");
  EXPECT_LT(cleanup->x(), sound->x());
  EXPECT_TRUE(readsSelected(cleanup));
  EXPECT_FALSE(readsSelected(sound));
  ASSERT_NE(cleanUp(), nullptr);
  EXPECT_EQ(SidePanelTest::sound(), nullptr);
}

}  // namespace
}  // namespace tirlow
