// Tone scripts through the whole recogniser: the generated packs' tones are
// turned into audio, transcribed, and the exact tokens, times and
// confidences are checked.
#include <gtest/gtest.h>

#include "AsrTestSupport.h"
#include "TestSupport.h"
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/AsrManager.h"

using namespace dezerezizi;
using dezerezizi::testing::scriptedPack;
using dezerezizi::testing::toneScript;
using dezerezizi::testing::ToneRow;

namespace {

struct Pack {
  const char* folder;
  AsrModelVersion version;
};

// Every pack is loaded through `load`, which takes the folder and the model version together so
// that a test cannot pair them by accident in two places.
class ScriptedTranscription : public dezerezizi::testing::LogCapture {
 protected:
  static AsrModels load(const Pack& pack) {
    return AsrModels::loadFromFolder(scriptedPack(pack.folder), pack.version);
  }
  // Collects the token ids in output order. The timings are dereferenced unchecked, so the result
  // must carry them.
  static std::vector<std::int64_t> ids(const ASRResult& result) {
    std::vector<std::int64_t> out;
    for (const auto& t : *result.tokenTimings) out.push_back(t.tokenId);
    return out;
  }
  std::size_t logged(const std::string& prefix) const {
    const auto messages = loggedMessages();
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(prefix); }));
  }
};

// A frame here is 1280 samples at 16 kHz, or 0.08 s. Expected starts lie one frame before the
// scripted row: the tone at frame 2 starts at (2 - 1) * 0.08 = 0.08 s and the one at frame 9 at
// 0.64 s. Each token ends one frame after its start.
TEST_F(ScriptedTranscription, SentenceOnTheV3Pack) {
  // hello (frame 2), wor (5) + ld (6), "." (9), then quiet to 1.2 s.
  const auto audio = toneScript(15, {{2, 1}, {5, 2}, {6, 3}, {9, 8}});
  AsrManager manager(ASRConfig::defaultConfig(), load({"v3", AsrModelVersion::v3}));
  auto state = TdtDecoderState::make(manager.decoderLayerCount());
  const ASRResult result = manager.transcribe(audio, state);
  EXPECT_EQ(result.text, "hello world.");
  EXPECT_EQ(ids(result), (std::vector<std::int64_t>{100, 101, 102, 7883}));
  // Must stop the test on a mismatch, because the loop below indexes the timings by the expected
  // count.
  ASSERT_EQ(result.tokenTimings->size(), 4u);
  const std::vector<TokenTiming> expected = {
      {" hello", 100, 0.08, 0.16, 0.95f}, {" wor", 101, 0.32, 0.40, 0.9f},
      {"ld", 102, 0.40, 0.48, 0.85f},     {".", 7883, 0.64, 0.72, 0.99f}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TokenTiming& t = (*result.tokenTimings)[i];
    EXPECT_EQ(t.token, expected[i].token);
    EXPECT_NEAR(t.startTime, expected[i].startTime, 1e-9) << i;
    EXPECT_NEAR(t.endTime, expected[i].endTime, 1e-9) << i;
    EXPECT_EQ(t.confidence, expected[i].confidence);
  }
  // The overall confidence is the plain mean of the token confidences: 3.69 / 4 = 0.9225.
  EXPECT_FLOAT_EQ(result.confidence, (0.95f + 0.9f + 0.85f + 0.99f) / 4);
  EXPECT_DOUBLE_EQ(result.duration, 15 * 1280 / 16000.0);
  EXPECT_FALSE(state.timeJump);
  // The caller's state is updated by the call and ends on the id of the final full stop.
  EXPECT_EQ(state.lastToken, 7883);
}

}  // namespace
