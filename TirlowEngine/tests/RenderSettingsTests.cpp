#include <gtest/gtest.h>

#include "TirlowEngine/SoundChain/RenderSettings.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace pj = platform::json;
using namespace tirlow;

TEST(RenderSettings, MissingOrNullKeysTakeTheirDefaults) {
  const struct {
    const char* json;
    RenderSettings expected;
  } cases[] = {
      {"{}", RenderSettings(true, 0.25, true, true, 0.75)},
      {R"({"noiseReduction":false})", RenderSettings(false, 0.25, true, true, 0.75)},
      {R"({"noiseStrength":null,"roomTone":false})", RenderSettings(true, 0.25, true, false, 0.75)},
      {R"({"noiseStrength":1.5})", RenderSettings(true, 1.5, true, true, 0.75)},
      {R"({"noiseStrength":-1,"pauseLimit":1,"evenVoices":false,"other":"x"})",
       RenderSettings(true, -1, false, true, 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(pj::decodeText<RenderSettings>(c.json), c.expected) << c.json;
  EXPECT_EQ(RenderSettings(), RenderSettings(true, 0.25, true, true, 0.75));
}

TEST(RenderSettings, WrongTypeFails) {
  for (const char* json : {R"({"noiseStrength":"0.5"})", R"({"roomTone":1})", R"([])"}) {
    try {
      pj::decodeText<RenderSettings>(json);
      ADD_FAILURE() << "decoded " << json;
    } catch (const pj::DecodingError& error) {
      EXPECT_EQ(error.kind(), pj::DecodingError::Kind::typeMismatch) << json;
    }
  }
}

TEST(RenderSettings, WritesAllFiveKeysAndRoundTrips) {
  const RenderSettings settings(false, 0.6, true, false, 1.5);
  EXPECT_EQ(pj::dump(pj::encode(settings)),
            R"({"noiseReduction":false,"noiseStrength":0.6,"evenVoices":true,"roomTone":false,"pauseLimit":1.5})");
  EXPECT_EQ(pj::decodeText<RenderSettings>(pj::dump(pj::encode(settings))), settings);
  EXPECT_NE(settings, RenderSettings(false, 0.6, true, false, 1.0));
}
