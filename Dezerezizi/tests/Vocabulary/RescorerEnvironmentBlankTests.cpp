// HARK_CBW_TAPER_PIVOT=" 4", HARK_CBW_TAPER_EXP="", HARK_SPOTTER_RESCUE=YES,
// HARK_SPOTTER_MIN_SIM=inf, HARK_SPOTTER_MIN_SIM_MULTI=0.6x.
#include "Dezerezizi/tests/Vocabulary/RescorerEnvironmentTests.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

// An empty or blank-led number and one with trailing letters fall back to the defaults, while inf
// is taken as infinity and YES as true.
TEST(RescorerEnvironment, BlanksAndEmptyTextGiveTheDefaults) {
  checkTunables({1, 2.0f, INFINITY, 0.5f, true});
  EXPECT_EQ(readEnvironmentBool("HARK_SPOTTER_RESCUE"), true);
  EXPECT_FALSE(readEnvironmentFloat("HARK_CBW_TAPER_EXP"));
}
