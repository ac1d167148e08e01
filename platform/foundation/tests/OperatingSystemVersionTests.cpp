/*
 * Checks the reported system version, 26.0.0 unless a test has set another, and the at-least
 * comparison that follows it.
 */
#include "platform/foundation/System/OperatingSystemVersion.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OperatingSystemVersion, ReportsTwentySixUntilATestSetsAnother) {
  // The setting outlasts a test, so it is cleared here and again at the end.
  setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(currentOperatingSystemVersion(), (OperatingSystemVersion{26, 0, 0}));
  EXPECT_TRUE(operatingSystemAtLeast(15));
  EXPECT_TRUE(operatingSystemAtLeast(26, 0, 0));
  EXPECT_FALSE(operatingSystemAtLeast(26, 0, 1));

  setOperatingSystemVersionForTesting(OperatingSystemVersion{14, 7, 2});
  EXPECT_EQ(currentOperatingSystemVersion(), (OperatingSystemVersion{14, 7, 2}));
  EXPECT_FALSE(operatingSystemAtLeast(15));
  // Parts left out count as zero, so 14.7.2 meets 14.7 but falls short of 14.8.
  EXPECT_TRUE(operatingSystemAtLeast(14, 7));
  EXPECT_TRUE(operatingSystemAtLeast(14, 7, 2));
  EXPECT_FALSE(operatingSystemAtLeast(14, 7, 3));
  EXPECT_FALSE(operatingSystemAtLeast(14, 8));

  setOperatingSystemVersionForTesting(std::nullopt);
  EXPECT_EQ(currentOperatingSystemVersion(), (OperatingSystemVersion{26, 0, 0}));
}

}  // namespace
}  // namespace platform
