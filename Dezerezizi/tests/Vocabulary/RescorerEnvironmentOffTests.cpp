// HARK_SPOTTER_RESCUE=Off, HARK_CBW_TAPER_PIVOT=+4, HARK_CBW_TAPER_EXP=1e0,
// HARK_SPOTTER_MIN_SIM=0x1p-2, HARK_SPOTTER_MIN_SIM_MULTI=nan.
#include "Dezerezizi/tests/Vocabulary/RescorerEnvironmentTests.h"

using namespace dezerezizi;
using namespace dezerezizi::testing;

// Signed, exponent, hexadecimal and nan spellings are all read as numbers, and the presets hold on
// to them when the environment changes later.
TEST(RescorerEnvironment, AcceptedValuesAreTakenAsTheyAre) {
  checkTunables({4, 1.0f, 0.25f, NAN, false});
  EXPECT_EQ(readEnvironmentBool("HARK_SPOTTER_RESCUE"), false);
  EXPECT_FALSE(readEnvironmentInt("HARK_NOT_SET_ANYWHERE"));
}

TEST(RescorerEnvironment, PresetsAreMadeOnce) {
  checkTunables({4, 1.0f, 0.25f, NAN, false});
  checkPresetsAreMadeOnce();
}
