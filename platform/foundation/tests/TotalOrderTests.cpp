#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "platform/foundation/Ordering/TotalOrder.h"

namespace {
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(TotalOrder, NanSortsLastAndSortingStaysDefined) {
  std::vector<double> values;
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const int pick = static_cast<int>(random() % 6);
    values.push_back(pick == 0 ? kNan : pick == 1 ? -kNan : pick == 2 ? kInf : static_cast<double>(random() % 100) - 50);
  }
  std::sort(values.begin(), values.end(), platform::NanLastLess{});
  const auto firstNan = std::find_if(values.begin(), values.end(), [](double v) { return std::isnan(v); });
  EXPECT_TRUE(std::is_sorted(values.begin(), firstNan));
  EXPECT_TRUE(std::all_of(firstNan, values.end(), [](double v) { return std::isnan(v); }));
  EXPECT_NE(firstNan, values.end());
}

TEST(TotalOrder, ComparesLexicographically) {
  EXPECT_TRUE(platform::compareNanLastSeq(1, 1, 2, 3) < 0);
  EXPECT_TRUE(platform::compareNanLastSeq(kNan, 1, 0, 0) > 0);
  EXPECT_TRUE(platform::compareNanLastSeq(-0.0, 0.0, kNan, kNan) == 0);
  EXPECT_TRUE(platform::compareNanLastSeq(kInf, kNan) < 0);
  EXPECT_FALSE(platform::lessNanLast(kNan, kNan));
}
