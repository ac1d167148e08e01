// HARK_SPOTTER_RESCUE="off ", HARK_CBW_TAPER_PIVOT=4.0, HARK_CBW_TAPER_EXP=2,5,
// HARK_SPOTTER_MIN_SIM=" 0.4", HARK_SPOTTER_MIN_SIM_MULTI=1.5.
#include "Dezerezizi/tests/Vocabulary/RescorerEnvironmentTests.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

TEST(RescorerEnvironment, UnreadableValuesGiveTheDefaults) {
  // A floor above 1 is taken: no range check.
  checkTunables({1, 2.0f, 0.3f, 1.5f, true});
  EXPECT_FALSE(readEnvironmentBool("HARK_SPOTTER_RESCUE"));
  EXPECT_FALSE(readEnvironmentInt("HARK_CBW_TAPER_PIVOT"));
  EXPECT_FALSE(readEnvironmentFloat("HARK_CBW_TAPER_EXP"));
  EXPECT_FALSE(readEnvironmentFloat("HARK_SPOTTER_MIN_SIM"));
}
