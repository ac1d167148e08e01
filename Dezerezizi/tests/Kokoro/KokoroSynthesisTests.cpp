// Kokoro synthesis from an empty models folder on the local hub serving the
// generated repository, whose "main" stage models are the scripted ones:
// each variant initialises and speaks, pause interiors are silent and each
// frame sounds at its token's scripted pitch, Mandarin pauses at the
// punctuation its front end rewrote, and a text past the frame cap comes
// back halved and joined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Dezerezizi/Kokoro/KokoroAneManager.h"
#include "Dezerezizi/Kokoro/models/KokoroStageModels.h"
#include "Dezerezizi/tests/HubFixture.h"

namespace dezerezizi::testing {
namespace {

namespace fs = std::filesystem;
namespace km = kokoro_models;
using namespace std::chrono_literals;

class KokoroSynthesis : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    publishFolder("Zoviva/kokoro-82m-coreml", "main", fs::path(KOKORO_MODELS_DIR) / "hub" / "main");
  }

  std::unique_ptr<KokoroAneManager> manager(KokoroAneVariant variant) {
    return std::make_unique<KokoroAneManager>(variant, std::nullopt, root_, KokoroAneComputeUnits::cpuOnly());
  }
};

// Sign changes of the samples of one frame, counting a change at the
// frame's first sample against the last sample before it.
int crossings(const std::vector<float>& samples, std::size_t frame) {
  int count = 0;
  const std::size_t start = frame * km::scriptedSamplesPerFrame;
  for (std::size_t i = std::max<std::size_t>(start, 1); i < start + km::scriptedSamplesPerFrame; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++count;
  }
  return count;
}

TEST_F(KokoroSynthesis, everyVariantInitialisesAndSpeaksASentence) {
  const std::vector<std::pair<KokoroAneVariant, std::string>> sentences = {
      {KokoroAneVariant::english, "Hello there."},  {KokoroAneVariant::mandarin, "ni hao"},
      {KokoroAneVariant::mandarin, "你好，世界。"}, {KokoroAneVariant::japanese, "konnichiwa sekai"},
      {KokoroAneVariant::japanese, "猫です。"},     {KokoroAneVariant::spanish, "hola amigo"},
      {KokoroAneVariant::french, "le chat"},
  };
  for (const auto& [variant, sentence] : sentences) {
    auto speaker = manager(variant);
    speaker->initialize();
    ASSERT_TRUE(speaker->isAvailable()) << rawValue(variant);
    const auto result = speaker->synthesizeDetailed(sentence);
    EXPECT_GT(result.acousticFrames, 0) << rawValue(variant);
    EXPECT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames)) << rawValue(variant);
    EXPECT_FALSE(result.phonemes.empty());
    int frames = 0;
    for (std::size_t i = 0; i < result.inputIds.size(); ++i) {
      frames += result.predictedDurations[i];
      EXPECT_EQ(result.predictedDurations[i], static_cast<int>(km::scriptedFrames(result.inputIds[i])));
    }
    EXPECT_EQ(frames, result.acousticFrames);
  }
}

TEST_F(KokoroSynthesis, pauseInteriorsAreSilentAndEachFrameSoundsAtItsTokensPitch) {
  auto english = manager(KokoroAneVariant::english);
  english->initialize();
  english->setPunctuationPauses({{",", 200ms}, {".", 300ms}});
  const auto result = english->synthesizeDetailed("Good morning, dear friend. See you soon.");
  ASSERT_EQ(result.samples.size(), 600u * static_cast<std::size_t>(result.acousticFrames));
  std::size_t frame = 0;
  int pauseFrames = 0;
  for (std::size_t token = 0; token < result.inputIds.size(); ++token) {
    const float pitch = km::scriptedPitch(result.inputIds[token]);
    for (int k = 0; k < result.predictedDurations[token]; ++k, ++frame) {
      if (pitch == 0) {
        for (std::size_t i = frame * 600; i < (frame + 1) * 600; ++i) ASSERT_LT(std::abs(result.samples[i]), 1e-4f);
        ++pauseFrames;
      } else {
        // A sine at f Hz changes sign 2 f / 40 times in 25 ms, give or take one.
        EXPECT_NEAR(crossings(result.samples, frame), pitch / 20.0f, 1.0f) << token << " " << frame;
      }
    }
  }
  // The two pauses came out at their asked lengths at least.
  EXPECT_GE(pauseFrames, 8 + 12);
}

TEST_F(KokoroSynthesis, mandarinSpeaksEveryPhonemeOfItsFrontEndAndPausesAtTheSourcePunctuation) {
  auto mandarin = manager(KokoroAneVariant::mandarin);
  mandarin->initialize();
  // Asked for the full-width comma the text holds; the front end writes ",".
  mandarin->setPunctuationPauses({{"，", 200ms}});
  const auto result = mandarin->synthesizeDetailed("你好，世界。");
  // Read with the downloaded tables and g2pW model.
  ASSERT_EQ(result.phonemes, "ㄋㄧ2ㄏㄠ3, ㄕ十4ㄐㄝ4.");
  ASSERT_EQ(result.inputIds.size(), 15u + 2u);
  EXPECT_EQ(std::count(result.inputIds.begin(), result.inputIds.end(), 0), 2);
  // ", " are tokens 7 and 8: 8 frames of 25 ms, silent inside.
  EXPECT_EQ(result.predictedDurations[7] + result.predictedDurations[8], 8);
  const auto start = static_cast<std::size_t>(
      std::accumulate(result.predictedDurations.begin(), result.predictedDurations.begin() + 7, 0));
  for (std::size_t i = (start + 1) * 600; i < (start + 7) * 600; ++i) ASSERT_LT(std::abs(result.samples[i]), 1e-4f);
  // The full stop keeps its scripted length.
  EXPECT_EQ(result.predictedDurations[15], 2);
}

TEST_F(KokoroSynthesis, aTextPastTheFrameCapIsHalvedAndJoined) {
  auto japanese = manager(KokoroAneVariant::japanese);
  japanese->initialize();
  japanese->setPunctuationPauses({{",", 50ms}});
  std::string text;
  for (int i = 0; i < 24; ++i) text += "abcdefghijklmnopqrs, ";
  text.pop_back();
  const float slow = 0.5f;
  const auto joined = japanese->synthesizeDetailed(text, std::nullopt, slow);
  EXPECT_GT(joined.acousticFrames, 2000);
  EXPECT_EQ(joined.phonemes, text);

  const auto vocab = japanese->store().vocabulary();
  const auto spans = KokoroAnePauses::spans(text, *vocab, nullptr, japanese->punctuationPauses());
  const auto halves = KokoroAnePauses::splitInHalf(text, spans, nullptr);
  ASSERT_TRUE(halves);
  std::vector<float> expected;
  int frames = 0;
  for (const auto& half : *halves) {
    const auto piece = japanese->synthesizeDetailedPhonemes(half.text, std::nullopt, slow);
    EXPECT_LE(piece.acousticFrames, 2000);
    frames += piece.acousticFrames;
    expected.insert(expected.end(), piece.samples.begin(), piece.samples.end());
  }
  EXPECT_EQ(joined.acousticFrames, frames);
  EXPECT_EQ(joined.samples, expected);
}

}  // namespace
}  // namespace dezerezizi::testing
