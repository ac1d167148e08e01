// Cases for CheckSkipReport.cmake, which picks them by filter: one skips,
// one passes, one fails.
#include <gtest/gtest.h>

TEST(Probe, Skips) { GTEST_SKIP() << "as asked"; }
TEST(Probe, Passes) { SUCCEED(); }
TEST(Probe, Fails) { ADD_FAILURE() << "as asked"; }
