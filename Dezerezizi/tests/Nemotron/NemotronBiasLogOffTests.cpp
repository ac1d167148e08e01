// Run with DEZEREZIZI_BIAS_LOG set to a value that keeps it off ("0" in one
// program, "FALSE" in another).
#include <gtest/gtest.h>

#include "Dezerezizi/tests/Nemotron/NemotronBiasLogSupport.h"

namespace dezerezizi {
namespace {

TEST(NemotronBiasLogOff, TheChoicesChangeSilently) {
  const auto run = testing::runBiasLog();
  EXPECT_EQ(run.choices, (std::vector<std::int64_t>{100, 100, 7}));
  EXPECT_EQ(run.written, "");
}

}  // namespace
}  // namespace dezerezizi
