/*
 * Drives PlaybackCore directly, without an engine or a sound device: the tests fill the rings of
 * their banks by hand, post the banks as mails, call render for a chosen number of frames and then
 * compare the output and the core's published values. The samples identify themselves. Channel 0
 * carries the edit frame, channel 1 tells cleaned (1) from original (0) and channel 2 carries the
 * bank's tag, so a skipped frame, a change of sound and a change of bank show up on separate
 * channels. A posted bank takes effect in a later render call, so the order of posts and renders
 * matters throughout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlaybackTestSupport.h"
#include "Tirlow/Playback/PlaybackCore.h"

using namespace tirlow;
using namespace tirlow::testing;

namespace {

using Channels = std::vector<std::vector<float>>;

// Banks filled by hand: the rings hold test samples from `start`, the
// original with mode 0, the cleaned with mode 1, both with `tag`.
struct HandBank {
  std::unique_ptr<PlaybackBank> bank;

  // Both rings get the same frames from the same start, as the core plays them in step. `done`
  // marks both as complete, and that mark is what separates a bank that has reached its end from
  // one that has merely run short: the first ends playback, the second counts an underrun.
  HandBank(int id, std::int64_t start, std::int64_t frames, bool done = false, float tag = 0, int channels = 3) {
    auto original = std::make_shared<PlaybackRing>(channels, 60000, start);
    auto cleaned = std::make_shared<PlaybackRing>(channels, 60000, start);
    if (frames > 0) {
      original->write(AudioBlock(start, testSamples(start, frames, channels, 0, tag)));
      cleaned->write(AudioBlock(start, testSamples(start, frames, channels, 1, tag)));
    }
    if (done) {
      original->markDone();
      cleaned->markDone();
    }
    bank = std::make_unique<PlaybackBank>(id, start, original, cleaned);
  }
  PlaybackBank* operator->() const { return bank.get(); }
  // The mail holds a raw pointer to the bank, so the HandBank must outlive the render calls that
  // may still play it. With no `at`, the bank isn't tied to a frame.
  PlaybackCore::Mail mail(std::optional<std::int64_t> at = std::nullopt, bool replace = false, int seek = 0,
                          bool follow = false) const {
    return {bank.get(), bank->id(), at, replace, seek, follow};
  }
};

Channels render(PlaybackCore& core, std::size_t frames, std::size_t outputs = 3) {
  // The prefill of -7 is a value none of the test samples takes, so a frame that render leaves
  // unwritten can't pass for silence or sound.
  Channels out(outputs, std::vector<float>(frames, -7.0f));
  std::vector<float*> pointers;
  for (auto& c : out) pointers.push_back(c.data());
  core.render(frames, pointers.data(), pointers.size());
  return out;
}

// Channel 0 of the test sound counts edit frames: it must go up by one per
// frame wherever the core played something.
void expectContinuous(const std::vector<float>& frames, float first) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // A fatal assertion in a helper leaves only the helper: it reports the first bad frame instead
    // of hundreds, and the calling test goes on.
    ASSERT_FLOAT_EQ(frames[i], first + float(i)) << "at output frame " << i;
  }
}

class PlaybackCoreTest : public ::testing::Test {
 protected:
  PlaybackCore core{3, 441};

  // The replace mail makes the bank active in the next render call with no cross-fade, so the
  // output begins with the bank's first frame.
  void start(const HandBank& bank) {
    core.post(bank.mail(std::nullopt, true));
    core.playing = true;
  }
};

}  // namespace

TEST_F(PlaybackCoreTest, WhilePausedTheOutputIsSilentAndFollowsTheWantedSound) {
  HandBank bank(1, 500, 2000);
  core.post(bank.mail(std::nullopt, true));
  // A planted value that differs from the bank's start, so the 500 checked below must come from
  // taking the bank over.
  core.position = 123;
  // No snap is asked for, yet the weight must be 0 after 256 frames. A 441-frame fade from cleaned
  // would still stand at 1 - 256/441, about 0.42, by then.
  core.snapsMode = false;
  core.wantsCleaned = false;
  const auto out = render(core, 256);
  for (const auto& channel : out) EXPECT_EQ(channel, std::vector<float>(256, 0.0f));
  EXPECT_EQ(core.weight(), 0.0f);
  EXPECT_EQ(core.activeBankID, 1) << "a replace mail is taken while paused";
  EXPECT_EQ(core.position, 500) << "taking the bank over publishes its frame";
  render(core, 256);
  EXPECT_EQ(core.position, 500) << "the position is not published while paused";
}

TEST_F(PlaybackCoreTest, SwitchingSoundFadesLinearlyOverExactlyTheFadeFrames) {
  HandBank bank(1, 0, 5000);
  start(bank);
  render(core, 100);
  core.wantsCleaned = false;
  const auto out = render(core, 1000);
  expectContinuous(out[0], 100);
  // The weight drops before the frame is mixed: index 0 already has 440/441, index 439 has 1/441
  // and index 440 reaches 0. Frame numbers on channel 0 are the same in both sounds, so they keep
  // counting through the fade.
  for (int i = 0; i < 440; ++i) EXPECT_NEAR(out[1][std::size_t(i)], 1.0 - (i + 1) / 441.0, 1e-4) << i;
  EXPECT_GT(out[1][439], 0.0f);
  EXPECT_EQ(out[1][440], 0.0f) << "the 441st frame is fully original";
  EXPECT_EQ(out[1][999], 0.0f);
}

TEST_F(PlaybackCoreTest, PlaybackFromPauseStartsInTheWantedSoundAtFullWeight) {
  HandBank bank(1, 0, 5000);
  start(bank);
  render(core, 64);
  core.playing = false;
  core.wantsCleaned = false;
  // No render call falls between pausing and resuming, so the core never gets a paused call in
  // which to settle on the new sound. The snap request has to do that, or the first frames would
  // fade from cleaned.
  core.snapsMode = true;
  core.playing = true;
  const auto out = render(core, 64);
  EXPECT_EQ(out[1], std::vector<float>(64, 0.0f));
}

TEST_F(PlaybackCoreTest, ALongDeviceBufferIsFilledInChunksWithoutASeam) {
  HandBank bank(1, 7, 12000);
  start(bank);
  const auto out = render(core, 10000);
  expectContinuous(out[0], 7);
  EXPECT_EQ(core.position, 10007);
  // consumed() counts frames taken from the ring, while position is an edit frame: starting at 7,
  // 10000 frames taken give position 10007.
  EXPECT_EQ(bank->original().consumed(), 10000);
}

TEST_F(PlaybackCoreTest, ASwapDueAtAFrameStopsTheChunkThereAndCrossFades) {
  // Where the two banks overlap, channel 0 holds the same numbers in both. A cross-fade in step
  // therefore leaves it counting by one, and only the tag on channel 2 moves.
  HandBank old(1, 900, 5000, false, 0);
  HandBank next(2, 1000, 2000, false, 1);
  start(old);
  // Rendering zero frames lets the core take the first mail before the second is posted, without
  // moving the playhead off frame 900.
  render(core, 0);
  core.post(next.mail(1000, false, 0));
  const auto out = render(core, 1024);
  expectContinuous(out[0], 900);
  EXPECT_EQ(out[2][99], 0.0f);
  EXPECT_EQ(out[2][100], 0.0f) << "the fade starts at frame 1000";
  // Edit frame 1000 is output index 100. Unlike the change of sound, this fade gives its first
  // frame weight 0, so index 100 + k holds k/441 and index 541 is the first at full weight.
  EXPECT_NEAR(out[2][101], 1 / 441.0, 1e-6);
  EXPECT_NEAR(out[2][100 + 220], 220 / 441.0, 1e-6);
  EXPECT_EQ(out[2][100 + 441], 1.0f);
  EXPECT_EQ(core.activeBankID, 2);
  EXPECT_EQ(core.pendingBankID, -1);
  EXPECT_EQ(core.missedSwaps, 0);
  EXPECT_EQ(core.position, 900 + 1024);
}

TEST_F(PlaybackCoreTest, ASwapMissesWhenTheNewBankIsNotReadyOrItsFrameHasPassed) {
  struct Case {
    const char* name;
    std::int64_t buffered;
    std::int64_t at;
  };
  // Both cases miss by a single frame: 440 buffered is one short of the 441-frame fade, and 899 is
  // one before the playhead at 900.
  for (const Case& c : {Case{"too little buffered", 440, 1000}, Case{"frame already passed", 2000, 899}}) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's core, so the second case starts with no bank and a missed count of zero.
    PlaybackCore core(3, 441);
    HandBank old(1, 900, 5000, false, 0);
    HandBank next(2, c.at, c.buffered, false, 1);
    core.post(old.mail(std::nullopt, true));
    core.playing = true;
    render(core, 0);
    core.post(next.mail(c.at, false, 0));
    const auto out = render(core, 512);
    expectContinuous(out[0], 900);
    EXPECT_EQ(out[2], std::vector<float>(512, 0.0f)) << "the old bank plays on";
    EXPECT_EQ(core.missedSwaps, 1);
    EXPECT_EQ(core.activeBankID, 1);
    EXPECT_EQ(core.pendingBankID, -1);
  }
}

TEST_F(PlaybackCoreTest, AFollowBankSkipsToThePlayheadBeforeItFadesIn) {
  HandBank old(1, 5000, 20000, false, 0);
  HandBank follow(2, 3000, 4000, false, 1);
  start(old);
  render(core, 0);
  core.post(follow.mail(std::nullopt, false, 0, true));
  const auto out = render(core, 1024);
  expectContinuous(out[0], 5000);
  // The follow bank starts at 3000 with the playhead at 5000. Its first 2000 frames must go before
  // the fade, or channel 0 would mix two different frame numbers.
  EXPECT_EQ(follow->original().consumed(), 2000 + 1024) << "2000 frames discarded, then played in step";
  EXPECT_EQ(core.activeBankID, 2);
}

TEST_F(PlaybackCoreTest, AFinishedBankTakesOverWithFewerFramesThanTheFade) {
  HandBank old(1, 0, 5000, false, 0);
  // 100 frames could never fill a 441-frame fade, but the bank is done and no more will come.
  // Waiting for the full fade length would keep the final bank from ever taking over.
  HandBank last(2, 0, 100, true, 1);
  start(old);
  render(core, 0);
  core.post(last.mail(std::nullopt, false, 0));
  const auto out = render(core, 300);
  expectContinuous(std::vector<float>(out[0].begin(), out[0].begin() + 100), 0);
  EXPECT_EQ(core.activeBankID, 2);
  EXPECT_TRUE(core.ended);
  EXPECT_FALSE(core.playing);
  EXPECT_EQ(out[0][150], 0.0f);
}

TEST_F(PlaybackCoreTest, RunningOutAtTheEndStopsWithSilenceAfterTheLastFrame) {
  HandBank bank(1, 1000, 300, true);
  start(bank);
  const auto out = render(core, 512);
  expectContinuous(std::vector<float>(out[0].begin(), out[0].begin() + 300), 1000);
  for (std::size_t i = 300; i < 512; ++i) ASSERT_EQ(out[0][i], 0.0f);
  EXPECT_TRUE(core.ended);
  EXPECT_FALSE(core.playing);
  // The position is one past the last frame, 1000 + 300. The 212 silent frames after it are
  // neither counted in the position nor reported as an underrun.
  EXPECT_EQ(core.position, 1300);
  EXPECT_EQ(core.underruns, 0);
}

TEST_F(PlaybackCoreTest, RunningOutWithABankPendingHandsOverInsteadOfEnding) {
  // The edit grew past the playing bank's end: the bank waiting for its
  // frame takes over when the old one runs dry.
  HandBank old(1, 0, 1000, true, 0);
  HandBank next(2, 1000, 3000, false, 1);
  start(old);
  render(core, 0);
  // Frame 1500 can't be reached, as the old bank's last frame is 999. The new bank starts at 1000,
  // so taking it early still continues the count.
  core.post(next.mail(1500, false, 0));
  const auto out = render(core, 2048);
  expectContinuous(out[0], 0);
  EXPECT_EQ(out[2][999], 0.0f);
  // Full weight from its first frame: the old bank has nothing left to fade from.
  EXPECT_EQ(out[2][1000], 1.0f);
  EXPECT_FALSE(core.ended);
  EXPECT_TRUE(core.playing);
  EXPECT_EQ(core.activeBankID, 2);
}

TEST_F(PlaybackCoreTest, NotEnoughSoundCountsOneUnderrunPerCall) {
  HandBank bank(1, 0, 100);
  start(bank);
  const auto out = render(core, 512);
  expectContinuous(std::vector<float>(out[0].begin(), out[0].begin() + 100), 0);
  EXPECT_EQ(out[0][100], 0.0f);
  EXPECT_EQ(core.underruns, 1);
  // The ring is empty by now but not done, so this call counts a second underrun and playback
  // stays on, waiting for more sound.
  render(core, 512);
  EXPECT_EQ(core.underruns, 2);
  EXPECT_FALSE(core.ended);
}

TEST_F(PlaybackCoreTest, AMonoCoreSoundsOnEveryOutput) {
  PlaybackCore mono(1, 441);
  HandBank bank(1, 40, 1000, false, 0, 1);
  mono.post(bank.mail(std::nullopt, true));
  mono.playing = true;
  const auto out = render(mono, 256, 2);
  expectContinuous(out[0], 40);
  EXPECT_EQ(out[1], out[0]);
}

TEST_F(PlaybackCoreTest, AReplaceMailTakesOverAtOnceAndRaisesTheAppliedSeek) {
  HandBank old(1, 0, 5000, false, 0);
  HandBank jump(2, 30000, 5000, false, 1);
  start(old);
  render(core, 128);
  core.post(jump.mail(std::nullopt, true, 4));
  const auto out = render(core, 128);
  expectContinuous(out[0], 30000);
  // A replace has no fade: the new tag is at full weight from the first frame, and the mail's seek
  // number 4 is published as applied.
  EXPECT_EQ(out[2], std::vector<float>(128, 1.0f));
  EXPECT_EQ(core.appliedSeek, 4);
  EXPECT_EQ(core.activeBankID, 2);
}

TEST_F(PlaybackCoreTest, AMailPostedDuringACrossFadeWaitsUntilItCompletes) {
  HandBank old(1, 0, 10000, false, 0);
  HandBank next(2, 0, 10000, false, 1);
  HandBank third(3, 0, 10000, false, 2);
  start(old);
  render(core, 0);
  core.post(next.mail(std::nullopt, false, 1));
  render(core, 100);
  ASSERT_TRUE(core.isSwapping());
  // The seek counts as applied when the fade to its bank begins, not when it ends: only 100 of the
  // 441 frames have been played.
  EXPECT_EQ(core.appliedSeek, 1);
  core.post(third.mail(std::nullopt, false, 2));
  render(core, 100);
  EXPECT_EQ(core.pendingBankID, 2) << "still fading to bank 2";
  // This brings the total to 500 frames. The fade ends at 441, inside this call, and the remaining
  // 59 frames are enough for the third bank's mail to be taken.
  render(core, 300);
  EXPECT_EQ(core.activeBankID, 2);
  EXPECT_EQ(core.pendingBankID, 3) << "taken once the fade completed";
}
