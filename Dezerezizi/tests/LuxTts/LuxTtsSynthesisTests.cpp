// LuxTts end to end on the scripted models, downloaded from the local hub
// into an empty models root, for both variants: the text, phoneme and id
// entries, a long text in joined spans, repeatable seeds and a planted
// spurious pause drawn away.
#include <gtest/gtest.h>

#include <cmath>

#include "Dezerezizi/LuxTts/LuxTtsContinuation.h"
#include "Dezerezizi/LuxTts/LuxTtsManager.h"
#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
namespace lm = luxtts_models;

// The first words the prompt recordings say. The whole sentence would give
// so few frames per token that the uniform durations leave the generated
// frames to the pad slot, which the scripted vocoder keeps silent.
std::string transcript() { return "The quick brown fox jumps over the lazy dog."; }

// Every sample is a voiced level 0.01 × id of the vocabulary, scaled back
// by the prompt's own level, or silence.
void expectScriptedLevels(const LuxTtsSynthesisResult& result) {
  ASSERT_FALSE(result.samples.empty());
  EXPECT_EQ(result.sampleRate, 48000);
  EXPECT_EQ(result.featuresLength, result.promptFrames + result.generatedFrames);
  float peak = 0;
  for (const float s : result.samples) peak = std::max(peak, std::abs(s));
  EXPECT_GT(peak, 0.0f);
  EXPECT_LE(peak, lm::samplePerLevel * static_cast<float>(lm::vocabulary().size()));
}

class LuxTtsSynthesis : public testing::HubFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The shipped pronunciation bundle of the build tree.
    PackageResources::setFolder(fs::path(DEZEREZIZI_LUXTTS_BUNDLE).parent_path());
    publishPack(Repo::luxtts, scriptedTree());
    manager_ = std::make_unique<LuxTtsManager>(root_, GetParam());
    manager_->initialize();
  }
  void TearDown() override {
    manager_.reset();
    PackageResources::setFolder({});
    HubFixture::TearDown();
  }
  bool planned() const {
    for (const auto& m : loggedMessages()) {
      if (m.rfind("LuxTTS continuation synthesis: ", 0) == 0) return true;
    }
    return false;
  }
  std::unique_ptr<LuxTtsManager> manager_;
};

TEST_P(LuxTtsSynthesis, EveryEntrySpeaksFromADownloadedTree) {
  EXPECT_FALSE(fileRequests().empty());
  EXPECT_TRUE(fs::exists(root_ / "luxtts" / GetParam() / "TextEncoder.mlmodelc"));
  EXPECT_TRUE(logged(std::string("Loaded ") + GetParam() + "/FmDecoder.mlmodelc"));

  const auto text = manager_->synthesize("Hello there, how are you today?", prompt("prompt-4s.wav"), transcript(), 7, 0);
  expectScriptedLevels(text);
  EXPECT_FALSE(planned());
  const auto ipa = manager_->synthesizeIpa(kTargetIpa, prompt("prompt-4s.wav"), kPromptIpa, 7, 0, 1);
  expectScriptedLevels(ipa);
  const auto& tokenizer = scriptedTokenizer();
  const auto ids = manager_->synthesizeTokenIds(tokenizer.encode(kTargetIpa), prompt("prompt-4s.wav"),
                                                tokenizer.encode(kPromptIpa), 7, 0, 1);
  EXPECT_EQ(ids, ipa);
  // The same seed gives the same samples.
  EXPECT_EQ(manager_->synthesize("Hello there, how are you today?", prompt("prompt-4s.wav"), transcript(), 7, 0), text);
  // A quiet prompt is brought back to its own level.
  const auto quiet = manager_->synthesizeIpa(kTargetIpa, prompt("prompt-quiet.wav"), kPromptIpa, 7, 0, 1);
  expectScriptedLevels(quiet);
  float loudPeak = 0, quietPeak = 0;
  for (const float s : ipa.samples) loudPeak = std::max(loudPeak, std::abs(s));
  for (const float s : quiet.samples) quietPeak = std::max(quietPeak, std::abs(s));
  EXPECT_LT(quietPeak, loudPeak);
}

TEST_P(LuxTtsSynthesis, ALongTextRunsInJoinedSpans) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += "The calm reader speaks this sentence slowly and clearly for everyone here. ";
  const auto result = manager_->synthesize(text, prompt("prompt-4s.wav"), transcript(), 11, 0);
  EXPECT_TRUE(planned());
  expectScriptedLevels(result);
  std::size_t passes = 0;
  int generated = 0;
  for (const auto& entry : sink_->entries()) {
    if (entry.message.rfind("LuxTTS synth: prompt ", 0) != 0) continue;
    ++passes;
    const auto at = entry.message.find("generated ") + 10;
    generated += std::stoi(entry.message.substr(at));
  }
  EXPECT_GE(passes, 2u);
  EXPECT_EQ(result.generatedFrames, generated);
}

TEST_P(LuxTtsSynthesis, APlantedPauseIsDrawnAway) {
  // The decoder plants a silent gap when the first noise value is high.
  std::uint64_t seed = 1;
  while (!(LuxTtsSynthesizer::noise(seed, 1)[0] > lm::gapNoiseThreshold + 0.2f &&
           LuxTtsSynthesizer::noise(seed + 1, 1)[0] < lm::gapNoiseThreshold - 0.2f)) {
    ++seed;
  }
  const auto kept = manager_->synthesizeIpa(kTargetIpa, prompt("prompt-4s.wav"), kPromptIpa, seed, 0, 0);
  EXPECT_EQ(kept.residualPauses, 1);
  EXPECT_EQ(kept.redraws, 0);
  const auto clean = manager_->synthesizeIpa(kTargetIpa, prompt("prompt-4s.wav"), kPromptIpa, seed + 1, 0, 0);
  EXPECT_EQ(clean.residualPauses, 0);
  const auto redrawn = manager_->synthesizeIpa(kTargetIpa, prompt("prompt-4s.wav"), kPromptIpa, seed, 3, 0);
  EXPECT_EQ(redrawn.redraws, 1);
  EXPECT_EQ(redrawn.residualPauses, 0);
  EXPECT_EQ(redrawn.samples, clean.samples);
  // One allowed extra pause keeps the first pass.
  const auto allowed = manager_->synthesizeIpa(kTargetIpa, prompt("prompt-4s.wav"), kPromptIpa, seed, 3, 1);
  EXPECT_EQ(allowed.redraws, 0);
  EXPECT_EQ(allowed.samples, kept.samples);
}

INSTANTIATE_TEST_SUITE_P(Variants, LuxTtsSynthesis, ::testing::Values("gpu", "ane"));

}  // namespace
}  // namespace dezerezizi
