// Linked into the test programs whose skipped cases ctest counts as not
// run: a shard is reported so only on this line, printed where some cases
// were skipped and nothing failed, so that a skipped case never hides a
// failed one run in the same process (ctest's skip pattern outranks the
// exit status). TIRLOW_SKIP_REPORT in cmake/TirlowLibrary.cmake is the same
// line.
#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SkipReport final : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.skipped_test_count() > 0 && unit.Passed()) std::printf("tirlow: some cases were skipped, none failed\n");
    std::fflush(stdout);
  }
};

const bool skipReportAppended = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReport);
  return true;
}();

}  // namespace
