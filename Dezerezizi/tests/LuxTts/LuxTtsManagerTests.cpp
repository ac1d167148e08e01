// The LuxTts manager on the generated tree: the lifecycle, the prompt
// reading and its warnings, and the entries' own checks.
#include <gtest/gtest.h>

#include <fstream>

#include "Dezerezizi/LuxTts/LuxTtsManager.h"
#include "Dezerezizi/Foundation/PackageResources.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/LuxTts/LuxTtsTestHelpers.h"

namespace dezerezizi {
namespace {

using namespace luxtts_test;
using Kind = LuxTtsError::Kind;

// Puts a scripted model tree and the shipped pronunciation bundle in place before each test, so
// the manager can load and speak without a download.
class LuxTtsManagerTest : public testing::HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    // The shipped pronunciation bundle of the build tree.
    PackageResources::setFolder(fs::path(DEZEREZIZI_LUXTTS_BUNDLE).parent_path());
    copyFolder(scriptedTree(), root_ / "luxtts");
  }
  void TearDown() override {
    // The folder is static state of PackageResources and would outlast this test if it were left
    // set.
    PackageResources::setFolder({});
    HubFixture::TearDown();
  }
  std::size_t lines(const std::string& prefix) const {
    std::size_t count = 0;
    // rfind with position 0 can match only at the start, so each message that begins with the
    // prefix adds one.
    for (const auto& m : loggedMessages()) count += m.rfind(prefix, 0) == 0;
    return count;
  }
  LuxTtsSynthesisResult speak(LuxTtsManager& manager, const std::string& promptFile) {
    return manager.synthesizeIpa(kTargetIpa, prompt(promptFile), kPromptIpa, 42, 0, 0);
  }
};

TEST_F(LuxTtsManagerTest, EveryEntryNeedsInitialize) {
  LuxTtsManager manager(root_, "gpu");
  EXPECT_FALSE(manager.isInitialized());
  const std::vector<std::function<void()>> entries = {
      [&] { manager.synthesize("Hi.", prompt("prompt-4s.wav"), "Hello.", 1, 0); },
      [&] { manager.synthesizeIpa(kTargetIpa, prompt("prompt-4s.wav"), kPromptIpa, 1, 0, 0); },
      [&] { manager.synthesizeTokenIds({14, 15}, prompt("prompt-4s.wav"), {14, 15}, 1, 0, 0); },
      [&] { manager.synthesizeContinuation({14, 15}, prompt("prompt-4s.wav"), {14, 15}, 1, 0, {}, 1.0f); },
  };
  for (const auto& entry : entries) {
    const LuxTtsError error = failure(entry);
    EXPECT_EQ(error.kind(), Kind::notInitialized);
    EXPECT_EQ(error.localizedDescription(), "LuxTTS is not initialized. Call initialize() first.");
  }
  // Even the text entry fails before a G2p is made.
  EXPECT_FALSE(manager.hasG2p());
}

TEST_F(LuxTtsManagerTest, InitializeOnceCleanupAndAgain) {
  LuxTtsManager manager(root_, "gpu");
  manager.initialize();
  // The second call must do nothing: the encoder's load line is still counted once below.
  manager.initialize();
  EXPECT_TRUE(manager.isInitialized());
  EXPECT_EQ(lines("Loaded gpu/TextEncoder.mlmodelc"), 1u);
  EXPECT_TRUE(logged("LuxTTS ready (variant: gpu)"));
  EXPECT_FALSE(manager.synthesize("Hello there.", prompt("prompt-4s.wav"), "The quick brown fox.", 3, 0).samples.empty());
  EXPECT_TRUE(manager.hasG2p());

  // Holding the old store keeps its address taken, so the later inequality proves that
  // initialize() made a new one, and lets the test see that cleanup() emptied it.
  const auto store = manager.store();
  manager.cleanup();
  EXPECT_FALSE(manager.isInitialized());
  EXPECT_FALSE(store->hasTextEncoder());
  EXPECT_EQ(failure([&] { speak(manager, "prompt-4s.wav"); }).kind(), Kind::notInitialized);
  EXPECT_TRUE(manager.hasG2p());

  manager.initialize();
  EXPECT_NE(manager.store(), store);
  // The log is not cleared in between, so the count is one for each real load.
  EXPECT_EQ(lines("Loaded gpu/TextEncoder.mlmodelc"), 2u);
  EXPECT_FALSE(manager.synthesize("Hello there.", prompt("prompt-4s.wav"), "The quick brown fox.", 3, 0).samples.empty());

  const auto made = LuxTtsManager::make(root_, "ane");
  EXPECT_TRUE(made->isInitialized());
  EXPECT_THROW(LuxTtsManager::make(root_, "../x"), LuxTtsError);
}

TEST_F(LuxTtsManagerTest, LongPromptsWarnAndStillSpeak) {
  LuxTtsManager manager(root_, "gpu");
  manager.initialize();
  // Drops the messages of loading, so that what is compared comes from this synthesis alone.
  sink_->clear();
  const auto result = speak(manager, "prompt-7.3s.wav");
  EXPECT_FALSE(result.samples.empty());
  EXPECT_EQ(result.promptFrames, 469);
  EXPECT_EQ(messagesAt(platform::log::LogType::error),
            (std::vector<std::string>{"LuxTTS prompt is 7.3 s; only the first 5.0 s condition the model while the "
                                      "whole transcript sets the duration ratio \u2014 trim the clip and transcript "
                                      "to match"}));
  sink_->clear();
  // 130000 samples at 24000 a second are 5.42 s, logged as 5.4; the frames stay at 469 because
  // only the first 5 s are used.
  EXPECT_EQ(speak(manager, "prompt-130000.wav").promptFrames, 469);
  EXPECT_EQ(messagesAt(platform::log::LogType::error).at(0).rfind("LuxTTS prompt is 5.4 s; only the first 5.0 s", 0), 0u);
  sink_->clear();
  // 120000 samples are exactly 5.0 s, which is the limit itself and does not warn.
  EXPECT_EQ(speak(manager, "prompt-120000.wav").promptFrames, 469);
  EXPECT_TRUE(messagesAt(platform::log::LogType::error).empty());
}

TEST_F(LuxTtsManagerTest, PromptAndTokenIdFailures) {
  LuxTtsManager manager(root_, "gpu");
  manager.initialize();
  const fs::path bad = root_ / "bad.wav";
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the manager opens the file.
  std::ofstream(bad, std::ios::binary) << "RIFF not really";
  const LuxTtsError unreadable = failure([&] { manager.synthesizeIpa(kTargetIpa, bad, kPromptIpa, 1, 0, 0); });
  EXPECT_EQ(unreadable.kind(), Kind::invalidPromptAudio);
  const std::string head = "LuxTTS prompt audio invalid: cannot load " + bad.string() + ": ";
  EXPECT_EQ(unreadable.localizedDescription().rfind(head, 0), 0u) << unreadable.localizedDescription();
  EXPECT_GT(unreadable.localizedDescription().size(), head.size());

  const LuxTtsError silent = failure([&] { speak(manager, "prompt-silence.wav"); });
  EXPECT_EQ(silent.text(), "prompt audio is silent");

  sink_->clear();
  // The second id is one below the smallest 32-bit value, -2147483648; the 1ll keeps the shift in
  // 64 bits.
  const LuxTtsError wide =
      failure([&] { manager.synthesizeTokenIds({14, -(1ll << 31) - 1}, prompt("prompt-4s.wav"), {14}, 1, 0, 0); });
  EXPECT_EQ(wide.kind(), Kind::tokenizerFailed);
  EXPECT_EQ(wide.text(), "token id -2147483649 does not fit a 32-bit integer");
  // No synthesis line means the id is refused before a pass is logged.
  EXPECT_EQ(lines("LuxTTS synth:"), 0u);
}

TEST(LuxTtsManagerPauses, EvenlySpreadExtraPauses) {
  // Positions are the middles of equal parts, (i + 0.5) / n: for two, 0.5 / 2 = 0.25 and 1.5 / 2 =
  // 0.75.
  EXPECT_EQ(LuxTtsManager::evenPausePositions(2), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(LuxTtsManager::evenPausePositions(1), (std::vector<double>{0.5}));
  EXPECT_TRUE(LuxTtsManager::evenPausePositions(0).empty());
  EXPECT_TRUE(LuxTtsManager::evenPausePositions(-3).empty());
}

}  // namespace
}  // namespace dezerezizi
