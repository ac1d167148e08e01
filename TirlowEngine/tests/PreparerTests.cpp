/*
 * Drives a Preparer built on scripted steps and checks how starts, cancels, discards and restarts
 * show up in the stream, the stored folder and the kept result. Most tests take a PreparerBench,
 * whose script both steers the steps, through gates that hold a step and through pack and version
 * strings, and counts how often they ran. The usual order is to close a gate, start, wait until
 * the run has entered it, act on the preparer, then open the gate and drain the stream. Without
 * the wait for the entry, the action could come before the run reached the step under test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "PreparingSupport.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "TirlowEngine/Preparing/Preparer.h"

using namespace tirlow;
using namespace tirlow::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: the tracks are made inside the scratch folder, and the
// preparer is built from the script and the tracks. Destruction runs the other way, so the
// preparer goes before the folder it works in. The free space is reported as 2^40 bytes, enough
// for the space check to pass.
struct PreparerBench {
  Scratch scratch;
  std::shared_ptr<StepScript> script = std::make_shared<StepScript>();
  std::vector<fs::path> tracks{scratch.track("voice.wav", 16000)};
  std::unique_ptr<Preparer> preparer = std::make_unique<Preparer>(
      PrepareRun{tracks, scratch.path("cache"), [] { return std::int64_t(1) << 40; }, doubleSteps(script)});

  // Worked out from the tracks, not asked of the preparer, so it can check the preparer's own
  // answer and still names the folder after a discard has emptied that answer.
  Checkpoints folder() const { return {scratch.path("cache") / Checkpoints::folderName(tracks)}; }
  // Turns the throw into a bool. Just AnalysisNotReady counts as "no"; another exception passes
  // through and fails the test.
  bool hasAnalysis() const {
    try {
      preparer->analysis();
      return true;
    } catch (const AnalysisNotReady&) {
      return false;
    }
  }
};

// Polls for effects that happen on the run's own thread, with no event to wait for. 5000 rounds of
// at least 1 ms give the condition 5 s or more before it counts as failed.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // Catches a condition that came true during the last sleep.
  return condition();
}

}  // namespace

TEST(PreparerTest, TheAnalysisIsReadyOnlyAfterASuccessfulRun) {
  PreparerBench bench;
  EXPECT_THROW(bench.preparer->analysis(), AnalysisNotReady);
  EXPECT_EQ(bench.preparer->generation(), 0);

  // Holds the run inside its first step, so the next throw is checked while a run is under way and
  // not just before one.
  bench.script->readingGate.closed = true;
  auto stream = bench.preparer->start(std::nullopt, false);
  ASSERT_TRUE(bench.script->readingGate.waitEntered());
  EXPECT_THROW(bench.preparer->analysis(), AnalysisNotReady);
  bench.script->readingGate.closed = false;
  const auto done = drain(stream);
  ASSERT_FALSE(done.error);
  EXPECT_EQ(done.events.back(), (PrepareProgress{PrepareStep::labellingSpeakers, 1, 0.0}));
  EXPECT_EQ(bench.preparer->analysis().transcript.words.size(), 3u);
  EXPECT_EQ(bench.preparer->language(), std::optional<std::string>("en"));
  EXPECT_EQ(bench.preparer->folder(), bench.folder());

  // The new version keeps the stored transcription from being taken, so transcribing runs again
  // and meets the empty word list. The result of the earlier good run must not be served after
  // this failure.
  bench.script->words.clear();
  bench.script->recogniserVersion = "asr-2";
  auto failing = bench.preparer->start(std::nullopt, false);
  EXPECT_EQ(errorAs<PrepareError>(drain(failing).error), PrepareError::noSpeech());
  EXPECT_THROW(bench.preparer->analysis(), AnalysisNotReady);
}

TEST(PreparerTest, TheLanguageIsSetOnceChosenAndNotForAMissingPack) {
  PreparerBench bench;
  // One gate stands before the language is known and one after it, so both states can be looked at
  // while the run is held still.
  bench.script->transcribingGate.closed = true;
  bench.script->fillerGate.closed = true;
  auto stream = bench.preparer->start(std::nullopt, false);
  ASSERT_TRUE(bench.script->transcribingGate.waitEntered());
  EXPECT_FALSE(bench.preparer->language());
  bench.script->transcribingGate.closed = false;
  ASSERT_TRUE(bench.script->fillerGate.waitEntered());
  EXPECT_EQ(bench.preparer->language(), std::optional<std::string>("en"));
  bench.script->fillerGate.closed = false;
  ASSERT_FALSE(drain(stream).error);

  auto missing = bench.preparer->start("de", false);
  EXPECT_EQ(errorAs<PrepareError>(drain(missing).error), PrepareError::missingPack("de"));
  // The "en" of the first run is cleared too, not left over from it.
  EXPECT_FALSE(bench.preparer->language());
}

TEST(PreparerTest, ANewerStartWaitsForTheOlderRunAndOnlyItStoresItsResult) {
  PreparerBench bench;
  bench.script->alignmentPacks["fr"] = "align-fr-1";
  bench.script->readingGate.closed = true;
  // A new start cancels the run before it. With a gate that gave way to the cancel, the first run
  // would end at once and the second one's waiting could not be observed.
  bench.script->readingGate.ignoresCancel = true;
  auto first = bench.preparer->start("en", false);
  ASSERT_TRUE(bench.script->readingGate.waitEntered());
  auto second = bench.preparer->start("fr", false);
  EXPECT_EQ(bench.preparer->generation(), 2);
  // Gives a second run that failed to wait the time to send an event. A slow machine can hide such
  // an event, but cannot make the check fail wrongly.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(second.tryReceive());  // nothing before the first run has ended
  EXPECT_FALSE(first.isEnded());
  bench.script->readingGate.closed = false;
  const auto firstDone = drain(first);
  EXPECT_EQ(errorAs<PrepareError>(firstDone.error), PrepareError::cancelled());
  const auto secondDone = drain(second);
  ASSERT_FALSE(secondDone.error);
  ASSERT_FALSE(secondDone.events.empty());
  // Fraction 0 shows that the second run computed reading itself; a step taken from a checkpoint
  // reports just its finish, at 1.
  EXPECT_EQ(secondDone.events.front(), (PrepareProgress{PrepareStep::reading, 0, std::nullopt}));
  EXPECT_EQ(bench.preparer->analysis().transcript.language, "fr");
  EXPECT_EQ(bench.preparer->language(), std::optional<std::string>("fr"));
}

TEST(PreparerTest, AStaleRunThatCompletesKeepsItsCheckpointsButNotItsResult) {
  PreparerBench bench;
  bench.script->alignmentPacks["fr"] = "align-fr-1";
  // Holding the last step lets the cancelled run still end without an error, so it is the newer
  // start, not a failure, that has to keep its result out.
  bench.script->speakerGate.closed = true;
  bench.script->speakerGate.ignoresCancel = true;
  auto first = bench.preparer->start("en", false);
  ASSERT_TRUE(bench.script->speakerGate.waitEntered());
  auto second = bench.preparer->start("fr", false);
  bench.script->speakerGate.closed = false;
  // The first run's last step ignored the cancellation and finished.
  EXPECT_FALSE(drain(first).error);
  ASSERT_FALSE(drain(second).error);
  EXPECT_EQ(bench.preparer->analysis().transcript.language, "fr");
  // The second run took the transcription the first one stored, although it asked for another
  // language.
  EXPECT_EQ(bench.script->transcribes.load(), 1);
}

TEST(PreparerTest, CancelDuringTheLastStepKeepsTheEarlierCheckpoints) {
  PreparerBench bench;
  bench.script->speakerGate.closed = true;
  auto stream = bench.preparer->start(std::nullopt, false);
  ASSERT_TRUE(bench.script->speakerGate.waitEntered());
  bench.preparer->cancel();
  EXPECT_EQ(errorAs<PrepareError>(drain(stream).error), PrepareError::cancelled());
  // A cancel does not count as a start, so the number stays at 1.
  EXPECT_EQ(bench.preparer->generation(), 1);
  EXPECT_TRUE(bench.folder().load<PrepareRun::Fillers>(PrepareStep::findingFillers));
  EXPECT_FALSE(fs::exists(bench.folder().fileURL(PrepareStep::labellingSpeakers)));

  bench.script->speakerGate.closed = false;
  auto resumed = bench.preparer->start(std::nullopt, false);
  const auto done = drain(resumed);
  ASSERT_FALSE(done.error);
  EXPECT_EQ(done.events.size(), 4u + 3u);  // four taken, then begin, a report and finish
  // The fillers came from their checkpoint, so their count stays at 1. Labelling had been entered
  // once before the cancel and runs again now, which makes 2.
  EXPECT_EQ(bench.script->finds.load(), 1);
  EXPECT_EQ(bench.script->labels.load(), 2);
  // A cancel after the end changes nothing.
  bench.preparer->cancel();
  EXPECT_TRUE(bench.hasAnalysis());
}

TEST(PreparerTest, AConsumerThatStopsListeningCancelsTheRun) {
  {
    PreparerBench bench;
    bench.script->transcribingGate.closed = true;
    {
      // Dropping the stream at the end of this block is the act under test. The gate stays closed,
      // so the step can leave it by cancellation alone.
      auto stream = bench.preparer->start(std::nullopt, false);
      ASSERT_TRUE(bench.script->transcribingGate.waitEntered());
    }
    EXPECT_TRUE(eventually([&] { return bench.script->transcribingGate.cancelled.load() == 1; }));
  }
  {
    PreparerBench bench;
    bench.script->transcribingGate.closed = true;
    auto stream = bench.preparer->start(std::nullopt, false);
    // Here the stream object stays alive and just the receive call is stopped, which must cancel
    // the run as well.
    std::stop_source stop;
    std::thread consumer([&] {
      while (stream.receive(stop.get_token())) {
      }
    });
    ASSERT_TRUE(bench.script->transcribingGate.waitEntered());
    stop.request_stop();
    consumer.join();
    EXPECT_TRUE(eventually([&] { return bench.script->transcribingGate.cancelled.load() == 1; }));
  }
  {
    // A stream that has ended cancels nothing when dropped.
    PreparerBench bench;
    {
      auto stream = bench.preparer->start(std::nullopt, false);
      ASSERT_FALSE(drain(stream).error);
    }
    EXPECT_TRUE(bench.hasAnalysis());
  }
}

TEST(PreparerTest, DiscardBeforeAnyStartDeletesTheFolderOfTheTracks) {
  PreparerBench bench;
  // No run has taken place, so discard has to work out the folder from the tracks by itself.
  const auto folder = bench.folder();
  fs::create_directories(folder.folder);
  std::ofstream(folder.fileURL(PrepareStep::reading)) << "{}";
  // A lock file a process left when it died.
  const std::string dead(64, 'd');
  std::ofstream(folder.folder.parent_path() / (dead + ".lock")) << "";
  // get() waits until the deletion is done and rethrows its failure; checking the files earlier
  // would race with it.
  bench.preparer->discard().get();
  EXPECT_FALSE(fs::exists(folder.folder));
  // Neither this folder's lock file nor the dead process's stays.
  EXPECT_FALSE(fs::exists(CheckpointLock::lockFile(folder)));
  EXPECT_FALSE(fs::exists(folder.folder.parent_path() / (dead + ".lock")));
  bench.preparer->discard().get();  // nothing there: fine
  EXPECT_EQ(bench.preparer->generation(), 0);
}

TEST(PreparerTest, DiscardStopsTheRunAndForgetsEverything) {
  PreparerBench bench;
  auto first = bench.preparer->start(std::nullopt, false);
  ASSERT_FALSE(drain(first).error);
  ASSERT_TRUE(fs::exists(bench.folder().folder));

  // The restart is held after its language is chosen and before new aligning results exist, so
  // discard meets a run in progress.
  bench.script->aligningGate.closed = true;
  auto running = bench.preparer->restartFromAligning(std::nullopt, false);
  ASSERT_TRUE(bench.script->aligningGate.waitEntered());
  auto discarded = bench.preparer->discard();
  EXPECT_EQ(errorAs<PrepareError>(drain(running).error), PrepareError::cancelled());
  discarded.get();
  EXPECT_FALSE(fs::exists(bench.folder().folder));
  EXPECT_FALSE(fs::exists(CheckpointLock::lockFile(bench.folder())));
  EXPECT_FALSE(bench.preparer->folder());
  EXPECT_FALSE(bench.hasAnalysis());
  // The restart chose its language before aligning; discard leaves it.
  EXPECT_EQ(bench.preparer->language(), std::optional<std::string>("en"));

  bench.script->aligningGate.closed = false;
  auto fresh = bench.preparer->start(std::nullopt, false);
  ASSERT_FALSE(drain(fresh).error);
  // The first run read once, the restart took the stored reading, and the start after the discard
  // had to read again: 1 + 0 + 1 = 2.
  EXPECT_EQ(bench.script->reads.load(), 2);
}

TEST(PreparerTest, DiscardReportsAFolderNameItCannotCompute) {
  Scratch scratch;
  auto script = std::make_shared<StepScript>();
  // The track is never created, so its folder name cannot be worked out. The error arrives through
  // the future's get().
  Preparer preparer(PrepareRun{{scratch.path("gone.wav")}, scratch.path("cache"), [] { return std::int64_t(0); },
                               doubleSteps(script)});
  EXPECT_THROW(preparer.discard().get(), platform::PlatformError);
}

TEST(PreparerTest, RunFailuresReachTheStreamUnchangedOrAsCancelled) {
  {
    PreparerBench bench;
    // The hook belongs to the class, not to one writer, so it has to stay until the run has ended
    // and be cleared before other tests write a mix.
    MixWriter::setWriteHookForTesting([](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    auto stream = bench.preparer->start(std::nullopt, false);
    const auto done = drain(stream);
    MixWriter::setWriteHookForTesting({});
    EXPECT_EQ(errorAs<AudioError>(done.error), AudioError::diskFull());
    EXPECT_FALSE(fs::exists(bench.folder().folder / "mix16k.f32"));
  }
  {
    Scratch scratch;
    auto script = std::make_shared<StepScript>();
    Preparer preparer(PrepareRun{{scratch.track("a.wav", 16000)}, scratch.path("cache"),
                                 [] { return std::int64_t(10); }, doubleSteps(script)});
    auto stream = preparer.start(std::nullopt, false);
    // The error carries both numbers, the space the run needs and the 10 bytes reported as free.
    EXPECT_EQ(errorAs<PrepareError>(drain(stream).error),
              PrepareError::notEnoughSpace(Checkpoints::requiredSpace(16000, false, 1.0), 10));
  }
}

TEST(PreparerTest, TwoPreparersOfOneRecordingTakeTurnsOnTheFolder) {
  PreparerBench bench;
  // The same tracks and cache lead to the same folder, while a script of its own lets the second
  // preparer's steps be counted apart.
  auto otherScript = std::make_shared<StepScript>();
  Preparer other(PrepareRun{bench.tracks, bench.scratch.path("cache"), [] { return std::int64_t(1) << 40; },
                            doubleSteps(otherScript)});
  bench.script->fillerGate.closed = true;
  auto first = bench.preparer->start(std::nullopt, false);
  ASSERT_TRUE(bench.script->fillerGate.waitEntered());
  auto second = other.start(std::nullopt, false);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(otherScript->reads.load(), 0);
  EXPECT_FALSE(second.tryReceive());  // still waiting for the folder
  bench.script->fillerGate.closed = false;
  ASSERT_FALSE(drain(first).error);
  const auto done = drain(second);
  ASSERT_FALSE(done.error);
  // Five steps with one finishing event each; a computed step would add at least its beginning.
  EXPECT_EQ(done.events.size(), 5u);  // everything taken from what the first left
}

TEST(PreparerTest, ManyStartsAndCancelsFromSeveralThreads) {
  PreparerBench bench;
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // The parity of i + t mixes the two kinds of start across the threads: thread 0 begins
        // with a restart, thread 1 with a start.
        auto stream = (i + t) % 2 ? bench.preparer->start(std::nullopt, false)
                                  : bench.preparer->restartFromAligning(std::nullopt, false);
        if (i == 2) bench.preparer->cancel();
        const auto done = drain(stream);
        if (!done.error) finished.fetch_add(1);
        // Called for the concurrent access alone. The answers depend on what the other threads
        // have just started, so none is expected.
        bench.preparer->language();
        bench.hasAnalysis();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto last = bench.preparer->start(std::nullopt, false);
  ASSERT_FALSE(drain(last).error);
  EXPECT_TRUE(bench.hasAnalysis());
  // 4 threads with 5 starts each make 20, and the last one makes 21. Restarts count like starts,
  // cancels do not.
  EXPECT_EQ(bench.preparer->generation(), 21);
}
