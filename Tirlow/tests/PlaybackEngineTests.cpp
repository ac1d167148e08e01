/*
 * Runs PlaybackEngine on a manual clock with graphs from a test builder, through builds, seeks,
 * edits, handovers between banks and the end of the edit. Work for the main thread waits in a
 * manual executor until a test runs it, so the test decides when the engine sees a finished build
 * or a tick. Sound is pulled in two ways: tickOnce moves the clock and lets the engine's tick pull
 * what is due, while renderFrames pulls an exact count without a tick. After the latter the engine
 * learns what its core did at the next tick() or call. Tests wait for buffered frames before
 * rendering, which keeps the results independent of thread timing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "PlaybackTestSupport.h"
#include "Tirlow/Playback/PlaybackEngine.h"
#include "TirlowEngine/Audio/AudioError.h"

using namespace tirlow;
using namespace tirlow::testing;
using namespace std::chrono_literals;

namespace {

class PlaybackEngineTest : public ::testing::Test {
 protected:
  platform::ManualExecutor main;
  std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>();
  std::shared_ptr<TestBuilder> builder = std::make_shared<TestBuilder>();
  std::shared_ptr<PlaybackEngine> engine;
  // The positions reported through onPosition, in order. The callback is set after make() returns,
  // so nothing reported during construction is in here.
  std::vector<double> told;

  void TearDown() override {
    // A test that ended early may have left this gate closed. It is opened first so that a build
    // waiting at it can finish before the engine is closed and the threads are checked.
    builder->buildGate->open();
    if (engine) engine->close();
    engine.reset();
    expectNoThreadsLeft();
    main.runPending();
  }

  void makeEngine(double seconds = 5, double start = 0,
                  PlaybackEngine::Output output = PlaybackEngine::Output::virtualClock()) {
    engine = PlaybackEngine::make(builder, planOf(seconds), RenderSettings(), std::move(output), start,
                                  {&main, clock});
    engine->onPosition = [this](double p) { told.push_back(p); };
  }

  // Both conditions are needed: after an update the earlier pair is still there, so hasGraphs()
  // alone would be true before the new build had been installed.
  bool installed() {
    return eventually(main, [&] { return engine->hasGraphs() && !engine->isBuilding(); });
  }

  // Waits until the bank has `frames` buffered in both rings (or is done).
  bool buffered(int id, std::int64_t frames) {
    return eventually(main, [&] {
      PlaybackBank* bank = engine->bank(id);
      return bank != nullptr && (bank->available() >= frames || (bank->original().isDone() && bank->cleaned().isDone()));
    });
  }

  // One ticker period: the clock moves 33 ms, the tick pulls what it owes.
  void tickOnce() {
    clock->advance(PlaybackEngine::tickInterval);
    main.runPending();
  }

  // Pulls in pieces of at most 4096 frames and joins them per channel. The engine's tick doesn't
  // run here, so a test that depends on the engine noticing a swap or the end must call tick()
  // afterwards.
  std::vector<std::vector<float>> renderFrames(std::size_t frames) {
    std::vector<std::vector<float>> out(3);
    while (frames > 0) {
      const std::size_t n = std::min<std::size_t>(frames, 4096);
      auto part = engine->renderManual(n);
      EXPECT_EQ(part.size(), 3u);
      // The count check above doesn't stop the test, so the loop is also bounded by the three
      // output channels.
      for (std::size_t c = 0; c < part.size() && c < 3; ++c) out[c].insert(out[c].end(), part[c].begin(), part[c].end());
      frames -= n;
    }
    return out;
  }
};

}  // namespace

TEST_F(PlaybackEngineTest, StartsLoadingAndInstallsItsFirstPairAtTheStartPosition) {
  makeEngine(5, 2);
  EXPECT_TRUE(engine->isLoading());
  EXPECT_EQ(engine->position(), 2);
  EXPECT_EQ(engine->duration(), 5);
  ASSERT_TRUE(installed());
  EXPECT_FALSE(engine->isLoading());
  // 2 s at 44100 Hz. The core has its position as soon as the pair is installed, before a render
  // call has taken the bank.
  EXPECT_EQ(engine->core().position, 88200);
  // 10 ms at 44100 Hz.
  EXPECT_EQ(engine->core().fadeFrames(), 441);
  ASSERT_TRUE(buffered(1, 1000));
  renderFrames(10);
  EXPECT_EQ(engine->core().activeBankID, 1) << "a replace bank is active before play";
  EXPECT_EQ(builder->pairs, 1);
}

TEST_F(PlaybackEngineTest, PlaysOnTheVirtualClockToTheEndAndStops) {
  makeEngine(1);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  EXPECT_TRUE(engine->isPlaying());
  // Drops the positions reported so far, so that the count of 1.0 below covers this run to the end
  // alone.
  told.clear();
  int ticks = 0;
  while (engine->isPlaying() && ticks < 100) {
    tickOnce();
    ++ticks;
  }
  EXPECT_FALSE(engine->isPlaying());
  // 30 ticks give 43659 frames, 441 short of the second; the 31st passes 44100. The frames beyond
  // the end don't move the position, which stays at exactly 1.0.
  EXPECT_EQ(ticks, 31) << "1 s at 1455.3 frames per tick ends on the 31st tick";
  EXPECT_EQ(engine->position(), 1.0);
  EXPECT_EQ(engine->core().position, 44100);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), 1.0);
  EXPECT_EQ(std::count(told.begin(), told.end(), 1.0), 1) << "the end is told once";
  EXPECT_EQ(engine->core().underruns, 0);

  // Play at the end starts again from the beginning.
  engine->play();
  EXPECT_EQ(engine->position(), 0);
  EXPECT_EQ(engine->seekTarget(), 0);
  engine->pause();
}

TEST_F(PlaybackEngineTest, SeeksClampToTheEditAndIgnoreNonFiniteTimes) {
  makeEngine(5, 1);
  struct Case {
    double seconds;
    double expected;
  };
  // These seeks arrive while the first pair may still be building or waiting to be installed.
  // Position and target must follow at once all the same, and the last target decides where the
  // first bank starts.
  for (const Case& c : {Case{-3, 0}, Case{99, 5}, Case{2.5, 2.5}}) {
    engine->seek(c.seconds);
    EXPECT_EQ(engine->position(), c.expected) << c.seconds;
    EXPECT_EQ(engine->seekTarget(), std::llround(c.expected * 44100));
  }
  const int generation = engine->seekGeneration();
  // Neither NaN nor infinity may raise the generation: a new one would stand for a seek that the
  // core still has to apply.
  engine->seek(std::nan(""));
  engine->seek(INFINITY);
  EXPECT_EQ(engine->seekGeneration(), generation);
  EXPECT_EQ(engine->position(), 2.5);
  ASSERT_TRUE(installed());
  EXPECT_EQ(engine->core().position, 110250) << "the first install starts at the seek target";
}

TEST_F(PlaybackEngineTest, ASeekWhilePausedReplacesTheBankAtOnce) {
  makeEngine(5);
  ASSERT_TRUE(installed());
  engine->seek(3);
  // 3 s at 44100 Hz, set by the seek itself. The active bank changes later, when a render call
  // takes bank 2.
  EXPECT_EQ(engine->core().position, 132300) << "before any render call";
  ASSERT_TRUE(buffered(2, 100));
  renderFrames(1);
  EXPECT_EQ(engine->core().activeBankID, 2);
  EXPECT_EQ(engine->core().appliedSeek, 1);
}

TEST_F(PlaybackEngineTest, ASeekWhilePlayingJumpsAtOnceAndIsNotPulledBack) {
  auto gate = std::make_shared<Gate>();
  // The graphs made here share one gate. It is open while bank 1 fills and is closed before the
  // seek, so bank 2 gets no sound until the test allows it.
  builder->make = [&](const EditPlan& plan, const RenderSettings&) {
    return builder->pairOf(std::llround(plan.duration() * 44100), 0, gate);
  };
  makeEngine(5);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  gate->close();  // the seek's bank waits; the old one has a second buffered
  engine->play();
  tickOnce();
  engine->seek(4);
  EXPECT_EQ(engine->position(), 4);
  EXPECT_EQ(told.back(), 4);
  // The core still plays the old bank near the start of the edit. If the tick reported that
  // position, the playhead would jump back from 4 s, so it must hold the seek's position until the
  // core has applied the seek.
  renderFrames(1000);
  engine->tick();
  EXPECT_EQ(engine->position(), 4) << "the tick waits for the seek to be applied";
  EXPECT_EQ(engine->core().activeBankID, 1);
  gate->open();
  ASSERT_TRUE(buffered(2, 441));
  const auto out = renderFrames(1000);
  // The new bank's first frame, 176400, is at index 0, so the last of 1000 is 176400 + 999. The
  // position below is one further, as it names the next frame to play.
  EXPECT_EQ(out[0].back(), 4 * 44100 + 999);
  engine->tick();
  EXPECT_EQ(engine->core().activeBankID, 2);
  EXPECT_EQ(engine->position(), (4 * 44100 + 1000) / 44100.0);
  engine->pause();
}

TEST_F(PlaybackEngineTest, ModeChangesReachTheCoreAndAreObservedOnlyWhenTheyChange) {
  makeEngine(5);
  int changes = 0;
  auto subscription = engine->observation().observe({PlaybackEngine::modeProperty}, [&](auto) { ++changes; });
  engine->setMode(RenderMode::original);
  engine->setMode(RenderMode::original);
  // The mode reaches the core even before a pair is installed. The second call sets the same mode,
  // so observers hear of one change.
  EXPECT_FALSE(engine->core().wantsCleaned);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 1000));
  engine->play();
  const auto out = renderFrames(64);
  // 64 frames are far fewer than the 441 of a fade, so a fade from cleaned would leave values well
  // above 0 here.
  EXPECT_EQ(out[1], std::vector<float>(64, 0.0f)) << "the new sound from the first frame, no fade";
  engine->pause();
}

TEST_F(PlaybackEngineTest, StoppedTextsNameTheFileAndTheCause) {
  struct Case {
    std::exception_ptr error;
    std::string text;
  };
  // Three different causes share the "can't be read" text, since the file is named in each.
  // Cancellation and exceptions of other kinds get the bare text.
  const Case cases[] = {
      {std::make_exception_ptr(AudioError::missing("a.wav")), "\u201Ca.wav\u201D can\u2019t be found, so playback stopped."},
      {std::make_exception_ptr(AudioError::diskFull()), "The disk is full, so playback stopped."},
      {std::make_exception_ptr(AudioError::damaged("b.m4a")), "\u201Cb.m4a\u201D can\u2019t be read, so playback stopped."},
      {std::make_exception_ptr(AudioError::unsupported("c.xyz")), "\u201Cc.xyz\u201D can\u2019t be read, so playback stopped."},
      {std::make_exception_ptr(AudioError::sampleRateTooLow("d.wav")), "\u201Cd.wav\u201D can\u2019t be read, so playback stopped."},
      {std::make_exception_ptr(AudioError::cancelled()), "Playback stopped."},
      {std::make_exception_ptr(std::runtime_error("other")), "Playback stopped."},
      {std::make_exception_ptr(platform::audio::AudioOutputError("no output device")),
       "No sound output could be opened, so playback stopped. Press Play to try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaybackEngine::stoppedText(c.error), c.text);
}

TEST_F(PlaybackEngineTest, UpdatesDuringABuildAreCoalescedIntoOneMoreBuild) {
  // Closed before the engine exists, so the first build is certain to be held while the updates
  // below arrive.
  builder->buildGate->close();
  makeEngine(5);
  ASSERT_TRUE(eventually(main, [&] { return engine->builds() == 1; }));
  engine->update(planOf(4), RenderSettings());
  engine->update(planOf(3), RenderSettings());
  engine->update(planOf(2), RenderSettings());
  builder->buildGate->open();
  ASSERT_TRUE(installed());
  // One build for the plan of 5 s and one for the last update. The plans of 4 s and 3 s were
  // replaced while waiting and were never built.
  EXPECT_EQ(engine->builds(), 2);
  // The builder works on other threads, so its list of plans is read under its lock.
  std::lock_guard guard(builder->lock);
  ASSERT_EQ(builder->plansBuilt.size(), 2u);
  EXPECT_EQ(builder->plansBuilt[1], planOf(2));
  EXPECT_EQ(engine->duration(), 2);
}

TEST_F(PlaybackEngineTest, AnUpdateBackToTheStateBeingBuiltInstallsItWithoutAnotherBuild) {
  builder->buildGate->close();
  makeEngine(5);
  ASSERT_TRUE(eventually(main, [&] { return engine->builds() == 1; }));
  engine->update(planOf(4), RenderSettings());
  // The wanted state is again the one being built, so the pair in progress can be installed as it
  // is. The plan of 4 s in between must leave no trace.
  engine->update(planOf(5), RenderSettings());
  builder->buildGate->open();
  ASSERT_TRUE(installed());
  EXPECT_EQ(engine->builds(), 1);
  EXPECT_EQ(engine->duration(), 5);
}

TEST_F(PlaybackEngineTest, AFailedBuildStopsPlaybackAndAnEditBuildsAgain) {
  int calls = 0;
  builder->make = [&](const EditPlan& plan, const RenderSettings&) -> PlaybackGraphPair {
    // Only the first build fails. The second call shows that a failure isn't final: the next
    // update builds again.
    if (++calls == 1) throw AudioError::missing("gone.wav");
    return builder->pairOf(std::llround(plan.duration() * 44100));
  };
  makeEngine(5);
  // Play is asked for while loading, so there is a wish to play that the failed build has to
  // withdraw.
  engine->play();
  ASSERT_TRUE(eventually(main, [&] { return !engine->isBuilding(); }));
  EXPECT_FALSE(engine->isLoading());
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_EQ(engine->error(), "\u201Cgone.wav\u201D can\u2019t be found, so playback stopped.");
  EXPECT_FALSE(engine->hasGraphs());
  engine->update(planOf(4), RenderSettings());
  ASSERT_TRUE(installed());
  EXPECT_EQ(calls, 2);
}

TEST_F(PlaybackEngineTest, AMissingFileWhilePlayingStopsWithItsText) {
  builder->make = [&](const EditPlan& plan, const RenderSettings&) {
    auto pair = builder->pairOf(std::llround(plan.duration() * 44100));
    // The cleaned graph is replaced by a copy that fails at a given block, while the original one
    // stays intact. A failure in one of the two sounds must be enough to stop playback.
    TestGraphShape shape = static_cast<const TestGraph&>(*pair.cleaned).shape();
    // Past what the rings buffer before Play (one second and a block), so
    // the read fails while playing, not while the bank fills.
    shape.failingBlock = 12;
    shape.failure = [] { return std::make_exception_ptr(AudioError::missing("voice.wav")); };
    pair.cleaned = std::make_shared<TestGraph>(shape);
    return pair;
  };
  makeEngine(5);
  ASSERT_TRUE(installed());
  engine->play();
  ASSERT_TRUE(eventually(main, [&] {
    // The clock moves only when the test moves it, so the wait has to tick as well; otherwise the
    // playhead would never use up the sound before the failing block.
    tickOnce();
    return engine->error().has_value();
  }));
  EXPECT_EQ(engine->error(), "\u201Cvoice.wav\u201D can\u2019t be found, so playback stopped.");
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_FALSE(engine->core().playing);
}

TEST_F(PlaybackEngineTest, AnEditWhilePlayingIsHandedOverHalfASecondAhead) {
  makeEngine(10);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  for (int i = 0; i < 10; ++i) tickOnce();
  // Waiting for the build below doesn't advance the clock, so the playhead stays here and the
  // handover frame can be checked exactly, half a second (22050 frames) ahead.
  const std::int64_t before = engine->core().position;
  // The new graphs carry tag 1, so channel 2 tells the edited pair from the first one.
  builder->make = [&](const EditPlan& plan, const RenderSettings&) {
    return builder->pairOf(std::llround(plan.duration() * 44100), 1);
  };
  engine->update(planOf(9), RenderSettings());
  ASSERT_TRUE(installed());
  ASSERT_TRUE(engine->handedOver().has_value());
  const int id = *engine->handedOver();
  const std::int64_t at = engine->bank(id)->startFrame();
  EXPECT_EQ(at, before + 22050);
  ASSERT_TRUE(buffered(id, 441));
  // Render up to and through the handover frame: channel 0 never skips,
  // channel 2 (the graph's tag) moves from 0 to 1 over exactly 441 frames.
  const auto out = renderFrames(std::size_t(at - before + 1000));
  for (std::size_t i = 1; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], out[0][i - 1] + 1) << i;
  const std::size_t k = std::size_t(at - before);
  EXPECT_EQ(out[2][k - 1], 0.0f);
  EXPECT_EQ(out[2][k], 0.0f);
  EXPECT_NEAR(out[2][k + 1], 1 / 441.0, 1e-6);
  EXPECT_EQ(out[2][k + 441], 1.0f);
  // The core has swapped by itself; the tick is what clears the handover in the engine and drops
  // the old bank.
  engine->tick();
  EXPECT_FALSE(engine->handedOver().has_value());
  EXPECT_EQ(engine->core().activeBankID, id);
  EXPECT_EQ(engine->bankIDs(), std::vector<int>{id}) << "the old bank is pruned";
  engine->pause();
}

TEST_F(PlaybackEngineTest, MissedHandoversRetryOneAndTwoSecondsAheadThenFollow) {
  makeEngine(20);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  tickOnce();
  auto slow = std::make_shared<Gate>();
  // With the gate closed, no bank built from here on gets sound, so each handover frame is missed
  // for lack of buffered frames.
  slow->close();
  builder->make = [&](const EditPlan& plan, const RenderSettings&) {
    return builder->pairOf(std::llround(plan.duration() * 44100), 1, slow);
  };
  engine->update(planOf(19), RenderSettings());
  ASSERT_TRUE(installed());
  // The first lead is taken before the clock moves, so it is exactly the half second.
  std::vector<std::int64_t> leads{engine->bank(*engine->handedOver())->startFrame() - engine->core().position};
  std::int64_t fallbackAt = -1;
  // The ticker plays the old bank on; each missed frame is retried further
  // ahead by the tick that sees it.
  for (int ticks = 0; engine->handoverAttempts() < 3 && ticks < 400; ++ticks) {
    const int attempts = engine->handoverAttempts();
    // The old bank's producer keeps up with the clock, as a real one does.
    ASSERT_TRUE(buffered(engine->core().activeBankID, 4096));
    tickOnce();
    // The attempts rise in the tick that notices a miss. After the first and second miss there is
    // a new handover, whose lead is recorded; after the third there is none, and the playhead is
    // where the follow bank must start.
    if (engine->handoverAttempts() == attempts) continue;
    if (engine->handedOver()) {
      leads.push_back(engine->bank(*engine->handedOver())->startFrame() - engine->core().position);
    } else {
      fallbackAt = engine->core().position;
    }
  }
  EXPECT_EQ(leads, (std::vector<std::int64_t>{22050, 44100, 88200}));
  EXPECT_EQ(engine->core().missedSwaps, 3);
  EXPECT_EQ(engine->core().underruns, 0) << "a missed handover costs nothing audible";
  ASSERT_FALSE(engine->handedOver().has_value()) << "the fallback is a follow bank";
  const int follow = engine->bankIDs().back();
  EXPECT_EQ(engine->bank(follow)->startFrame(), fallbackAt);
  // The follow bank starts behind the playhead once the render thread has
  // played on, and skips what it lags.
  renderFrames(2000);
  slow->open();
  ASSERT_TRUE(buffered(follow, 44100));
  const std::int64_t ahead = engine->core().position;
  const auto out = renderFrames(4096);
  for (std::size_t i = 1; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], out[0][i - 1] + 1) << i;
  // The first frame comes from the old bank, exactly at the playhead; the fade to the follow bank
  // completes within the 4096 frames.
  EXPECT_EQ(out[0][0], float(ahead));
  EXPECT_EQ(engine->core().activeBankID, follow);
  EXPECT_EQ(out[2].back(), 1.0f);
  EXPECT_EQ(engine->bank(follow)->original().consumed(), 2000 + 4096);
  engine->pause();
}

TEST_F(PlaybackEngineTest, AnEditThatLengthensTheEndKeepsPlayingPastTheOldEnd) {
  makeEngine(1);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  renderFrames(44100 - 4000);  // 0.09 s before the end
  builder->make = [&](const EditPlan& plan, const RenderSettings&) {
    return builder->pairOf(std::llround(plan.duration() * 44100), 1);
  };
  engine->update(planOf(3), RenderSettings());
  ASSERT_TRUE(installed());
  ASSERT_TRUE(engine->handedOver().has_value());
  // The playhead is at 40100, so half a second ahead would be 62150, which the old bank never
  // reaches. The handover is moved to the old end at 44100.
  EXPECT_EQ(engine->bank(*engine->handedOver())->startFrame(), 44100) << "clamped to the old end";
  ASSERT_TRUE(buffered(*engine->handedOver(), 44100));
  // 4000 frames are left in the old bank and 4192 come from the new one. Channel 0 must count
  // across the seam, and the core must not report an end.
  const auto out = renderFrames(8192);
  for (std::size_t i = 1; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], out[0][i - 1] + 1) << i;
  tickOnce();
  EXPECT_TRUE(engine->isPlaying());
  EXPECT_FALSE(engine->core().ended);
  EXPECT_GT(engine->position(), 1.0);
  engine->pause();
}

TEST_F(PlaybackEngineTest, ASeekAfterTheEndWasReachedLandsAsPaused) {
  makeEngine(1);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  // 900 frames past the end of the edit. No tick runs afterwards, so the core has ended before the
  // engine has been told.
  renderFrames(45000);
  ASSERT_TRUE(engine->core().ended);
  // The seek itself has to notice that the core ended. Otherwise the engine would go on as playing
  // with a core that has stopped.
  engine->seek(0.5);
  EXPECT_FALSE(engine->isPlaying()) << "Play shows again instead of Pause over silence";
  EXPECT_EQ(engine->core().position, 22050);
  ASSERT_TRUE(buffered(2, 100));
  renderFrames(1);
  EXPECT_EQ(engine->core().activeBankID, 2);
}

TEST_F(PlaybackEngineTest, TheMomentEnginePlaysCleanedBesideTheMainOne) {
  makeEngine(5);
  // Set before the moment engine is made, to show that it doesn't take over the main engine's
  // mode.
  engine->setMode(RenderMode::original);
  auto moment = engine->momentEngine(planOf(1));
  EXPECT_EQ(moment->mode(), RenderMode::cleaned);
  EXPECT_TRUE(moment->core().wantsCleaned);
  ASSERT_TRUE(eventually(main, [&] { return moment->hasGraphs() && engine->hasGraphs(); }));
  // TearDown closes only the main engine, so this one is closed here; its threads would otherwise
  // show up in the thread check.
  moment->close();
}

TEST_F(PlaybackEngineTest, CloseIsFinalAndHappensOnce) {
  makeEngine(5);
  ASSERT_TRUE(installed());
  engine->play();
  engine->close();
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_TRUE(engine->bankIDs().empty());
  // A second close must do nothing. The calls after it must be ignored too: position stays 0
  // although a seek to 2 s is asked for.
  engine->close();
  engine->play();
  engine->seek(2);
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_EQ(engine->position(), 0);
}

TEST_F(PlaybackEngineTest, RandomSeeksEditsAndModeSwitchesKeepEveryChannelContinuous) {
  makeEngine(30);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  // The fixed seed repeats the same sequence of actions in each run, though not the timing of the
  // threads.
  std::mt19937 random(7);
  for (int step = 0; step < 200; ++step) {
    // Half of the steps (3 to 5) only tick, so that handovers begun by earlier edits get time to
    // happen.
    switch (random() % 6) {
      case 0:
        // Seeks go up to 28.99 s while the plans last between 20 and 29.9 s, so some seeks fall
        // past the end and are clamped.
        engine->seek(double(random() % 2900) / 100.0);
        break;
      case 1:
        engine->update(planOf(20 + double(random() % 100) / 10.0), RenderSettings());
        break;
      case 2:
        engine->setMode(random() % 2 ? RenderMode::original : RenderMode::cleaned);
        break;
      default:
        break;
    }
    tickOnce();
    // A seek or a shorter plan may have brought the playhead to the end, which stops playback.
    // Starting again keeps the remaining steps busy.
    if (!engine->isPlaying()) engine->play();
    main.runPending();
  }
  engine->pause();
  EXPECT_LE(engine->core().position, std::llround(engine->duration() * 44100));
  renderFrames(1);
  engine->tick();
  // Ids rise with each new bank, so an id below the active one would be a bank that can't be
  // played any more. Higher ones may still be waiting.
  for (int id : engine->bankIDs()) EXPECT_GE(id, engine->core().activeBankID) << "older banks are pruned";
  // A seek while paused replaces everything: the tick after it keeps only
  // the new bank.
  engine->seek(1);
  renderFrames(1);
  engine->tick();
  EXPECT_EQ(engine->bankIDs(), std::vector<int>{engine->core().activeBankID});
}

TEST_F(PlaybackEngineTest, AMissedHandoverAtTheOldEndGoesOnFromWhereItRanOut) {
  makeEngine(1);
  ASSERT_TRUE(installed());
  ASSERT_TRUE(buffered(1, 44100));
  engine->play();
  renderFrames(39690);  // 0.9 s
  auto slow = std::make_shared<Gate>();
  slow->close();
  builder->make = [&](const EditPlan& plan, const RenderSettings&) {
    return builder->pairOf(std::llround(plan.duration() * 44100), 1, slow);
  };
  engine->update(planOf(3), RenderSettings());
  ASSERT_TRUE(installed());
  ASSERT_EQ(engine->bank(*engine->handedOver())->startFrame(), 44100);
  // Only 4410 frames are left before the old end, so this call runs out there. The waiting bank
  // has no sound, so its swap is missed and the core ends.
  renderFrames(8192);  // the handover bank is not ready at the old end
  ASSERT_TRUE(engine->core().ended);
  EXPECT_EQ(engine->core().missedSwaps, 1);
  // The core stopped at the end of the old plan, but the plan is now 3 s long. The tick compares
  // with the new length, puts in a bank that starts at 44100 and goes on playing.
  engine->tick();
  EXPECT_TRUE(engine->isPlaying()) << "the edit is longer now: playback goes on";
  const int id = engine->bankIDs().back();
  EXPECT_EQ(engine->bank(id)->startFrame(), 44100);
  slow->open();
  ASSERT_TRUE(buffered(id, 4096));
  const auto out = renderFrames(4096);
  EXPECT_EQ(out[0].front(), 44100.0f);
  EXPECT_EQ(out[0].back(), 44100.0f + 4095);
  EXPECT_EQ(out[2].back(), 1.0f);
  engine->pause();
}

TEST_F(PlaybackEngineTest, MeasuresLevelsOnceWhenThePairCarriesNone) {
  LevelPlan measured;
  // A mark to recognise the measured plan by; its value plays no part in the test.
  measured.targetLoudness = -18;
  builder->measured = measured;
  makeEngine(5);
  auto moment = engine->momentEngine(planOf(1));
  // Levels arrive separately from the graphs. Waiting for the main engine's levels and the moment
  // engine's graphs makes sure both have got far enough for the call count below to mean
  // something.
  ASSERT_TRUE(eventually(main, [&] { return engine->levels().has_value() && moment->hasGraphs(); }));
  EXPECT_EQ(engine->levels()->targetLoudness, -18);
  // A second build must not measure again, since the engine already has its levels.
  engine->update(planOf(4), RenderSettings());
  ASSERT_TRUE(installed());
  EXPECT_EQ(builder->levelCalls, 1) << "the main engine measures once; the moment engine never";
  EXPECT_FALSE(moment->levels().has_value());
  moment->close();
}

TEST_F(PlaybackEngineTest, AnEditArrivingAfterTheEndWasReachedStopsThereNotAtTheLastSeek) {
  makeEngine(1);
  ASSERT_TRUE(installed());
  engine->seek(0.25);
  // From 0.25 s (frame 11025) to the end of the edit there are 33075 frames, so this waits for all
  // that is left.
  ASSERT_TRUE(buffered(2, 33075));
  engine->play();
  // More than the 33075 remaining frames, so the core ends. Without a tick, the engine still has
  // the seek to 0.25 s as the last position it was given.
  renderFrames(40000);
  ASSERT_TRUE(engine->core().ended);
  // The end was reached before this edit came, so it must not start playback again, unlike an edit
  // handed over before the end. It installs its bank at 44100, where the core stopped, not at
  // frame 11025.
  engine->update(planOf(3), RenderSettings());
  ASSERT_TRUE(installed());
  EXPECT_FALSE(engine->isPlaying());
  EXPECT_EQ(engine->position(), 1.0);
  EXPECT_EQ(engine->core().position, 44100);
  ASSERT_TRUE(buffered(engine->bankIDs().back(), 4096));
  engine->play();
  const auto out = renderFrames(512);
  // The old end lies inside the plan of 3 s, so Play doesn't start again from the beginning as it
  // does at the end of an edit.
  EXPECT_EQ(out[0].front(), 44100.0f) << "Play goes on from the old end of the longer edit";
  engine->pause();
}
