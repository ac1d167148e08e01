/*
 * Checks PlaybackGraphs against small audio files: the room tone rule, the working rate and
 * channels, the pair of graphs it builds, and measuring once for many builds. The fixture hands
 * the builder a level measurer and a room tone surveyor that count their calls, so a test can tell
 * a reused result from a new one. The last test puts the same builder behind a PlaybackEngine and
 * compares what it renders by hand with samples collected straight from the graphs, which skips
 * the engine's buffering.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PlaybackTestSupport.h"
#include "Tirlow/Playback/PlaybackGraphs.h"
#include "TirlowEngine/tests/SoundChainSupport.h"

using namespace tirlow;
using tirlow::testing::NoiseModel;
using tirlow::testing::TrackFolder;

namespace {

// Built from a root the build defines, so the tests find their files from whatever directory they
// are run in.
std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(TIRLOW_SOURCE_DIR) / "Tirlow/tests/fixtures" / name;
}

// Every block of a stream from a frame, joined.
std::vector<std::vector<float>> collect(const PlaybackGraph& graph, std::int64_t from) {
  std::vector<std::vector<float>> out;
  // Streams start at a time in seconds, so the frame is divided by the graph's own rate: 11025 /
  // 22050 = 0.5 s.
  auto stream = graph.blocks(true, 8192, double(from) / graph.sampleRate());
  while (auto block = stream->next({})) {
    // The channel count comes from the first block. A stream without blocks leaves the result with
    // no channels at all, which callers must check before they index it.
    if (out.empty()) out.resize(block->channels.size());
    for (std::size_t c = 0; c < out.size(); ++c) {
      out[c].insert(out[c].end(), block->channels[c].begin(), block->channels[c].end());
    }
  }
  return out;
}

class PlaybackGraphsTest : public ::testing::Test {
 protected:
  // Runs after the test body, when the builders and engines local to it are gone, but while the
  // counters below still live. A playback thread that outlasts its owner fails the test here.
  void TearDown() override { tirlow::testing::expectNoThreadsLeft(); }

  // Both callbacks capture the fixture and write to its counters, so a builder must not measure
  // after the fixture has gone.
  std::shared_ptr<PlaybackGraphs> builder(const std::filesystem::path& models) {
    return std::make_shared<PlaybackGraphs>(
        PlaybackGraphs::Tracks{AudioSource::open(fixture("speech.wav")), AudioSource::open(fixture("room.wav"))},
        Analysis(), models,
        [this](const PlaybackGraphs::Tracks&, const Analysis&) {
          ++levelMeasurements;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // long enough for a second build to arrive
          LevelPlan plan;
          // A fixed value the tests look for later, to show that a plan came from this callback.
          plan.targetLoudness = -20;
          return plan;
        },
        [this](const std::shared_ptr<const AudioSource>& track, double rate) -> std::optional<RoomTone> {
          ++surveys;
          return RoomTone::survey(track, rate);
        });
  }

  NoiseModel identity{NoiseModel::identity};
  // Atomic because a test builds from two threads at once, and either one may run the callbacks.
  std::atomic<int> levelMeasurements{0};
  std::atomic<int> surveys{0};
  // Keeps two stretches of one second and adds no room tone between them, so at 22050 Hz the edit
  // is about 44100 frames long.
  const EditPlan plan{{{{0.0, 1.0}, 0}, {{1.5, 2.5}, 0}}};
  const RenderSettings plain{false, 0.25, false, false, 0.75};
};

}  // namespace

TEST(PlaybackGraphsRuleTest, NeedsRoomToneOnlyWhenASegmentAddsAFrame) {
  const TimeRange r(0, 1);
  struct Case {
    const char* name;
    std::vector<KeptSegment> kept;
    bool expected;
  };
  const Case cases[] = {
      {"empty plan", {}, false},
      {"0.48 frames rounds to none", {KeptSegment(r, 0.00001)}, false},
      {"the second reaches 0.96, one frame", {KeptSegment(r, 0.00001), KeptSegment(TimeRange(1, 2), 0.00001)}, true},
      {"negative counts as none", {KeptSegment(r, -1), KeptSegment(TimeRange(1, 2), 0.00001)}, false},
      {"a whole second", {KeptSegment(r, 1)}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaybackGraphs::needsRoomTone(EditPlan(c.kept), 48000), c.expected) << c.name;
}

TEST(PlaybackGraphsRuleTest, WorksAtTheHighestRateAndTheMostChannels) {
  TrackFolder folder;
  // Both tracks last 0.1 s, at different rates and channel counts. Rate and channels are known
  // without building a pair, so the two callbacks can be null here.
  PlaybackGraphs graphs({folder.track("a.wav", {std::vector<float>(4410, 0.1f)}, 44100),
                         folder.track("b.wav", {std::vector<float>(4800, 0.1f), std::vector<float>(4800, 0.1f)}, 48000)},
                        Analysis(), folder.path("none"), nullptr, nullptr);
  EXPECT_EQ(graphs.sampleRate(), 48000);
  EXPECT_EQ(graphs.channelCount(), 2);
  // With no tracks there is no highest rate to take, so the constructor refuses an empty list.
  EXPECT_THROW(PlaybackGraphs({}, Analysis(), "", nullptr, nullptr), std::invalid_argument);
}

TEST_F(PlaybackGraphsTest, BuildsAnOriginalAndACleanedGraphOfTheEdit) {
  auto graphs = builder(identity.folder());
  const auto pair = graphs->buildPair(plan, RenderSettings{true, 0.25, false, false, 0.75});
  EXPECT_FALSE(pair.noiseReductionUnavailable);
  EXPECT_FALSE(pair.levels.has_value());
  EXPECT_EQ(levelMeasurements, 0) << "even voices off measures nothing";
  EXPECT_EQ(pair.original->sampleRate(), 22050);
  // The plan keeps 2 s and 2 × 22050 = 44100; the total may land up to 40 frames to either side.
  EXPECT_NEAR(double(pair.original->totalFrames()), 44100, 40);
  EXPECT_EQ(pair.original->mixdownChannelCount(), 1);
  // The pair holds its graphs by their base type. The cast has to succeed before the render graph
  // inside can be looked at, hence the ASSERT on the next line.
  const auto* cleaned = dynamic_cast<const RenderPlaybackGraph*>(pair.cleaned.get());
  ASSERT_NE(cleaned, nullptr);
  EXPECT_TRUE(cleaned->graph()->noiseModel().has_value()) << "noise reduction is on";
  EXPECT_EQ(cleaned->graph()->mode(), RenderMode::cleaned);
}

TEST_F(PlaybackGraphsTest, NoiseReductionIsLeftOutWhenItsModelIsMissingOrUnusable) {
  TrackFolder empty;
  struct Case {
    const char* name;
    // A function, so that each folder is made only when its turn comes. Making the broken archive
    // while the table is filled would change the expected digest before the identity case has run.
    std::function<std::filesystem::path()> models;
    bool unavailable;
  };
  // Declared outside the lambda that fills it, so the model is still alive when buildPair uses its
  // folder.
  std::optional<NoiseModel> broken;
  const Case cases[] = {
      {"a folder without the archive", [&] { return empty.path(""); }, true},
      {"the archive itself", [&] { return identity.archive(); }, false},
      // Its binding expects the broken archive's digest from here on.
      {"an archive the noise reducer refuses", [&] { return broken.emplace("broken/empty.tar.gz").folder(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder for each case, so nothing one case loaded or failed to load carries over to
    // the next.
    auto graphs = builder(c.models());
    const auto pair = graphs->buildPair(plan, RenderSettings{true, 0.25, false, false, 0.75});
    EXPECT_EQ(pair.noiseReductionUnavailable, c.unavailable);
    const auto& cleaned = *static_cast<const RenderPlaybackGraph&>(*pair.cleaned).graph();
    // A missing or refused model does not fail the build: the cleaned graph is still made, just
    // without a model, and the flag on the pair reports it.
    EXPECT_EQ(cleaned.noiseModel().has_value(), !c.unavailable);
    EXPECT_EQ(static_cast<const RenderPlaybackGraph&>(*pair.original).graph()->mode(), RenderMode::original);
  }
}

TEST_F(PlaybackGraphsTest, MeasuresLevelsAndRoomToneOnceForEveryBuild) {
  auto graphs = builder(identity.folder());
  const RenderSettings even{false, 0.25, true, true, 0.75};
  // The 0.3 s added after the first stretch makes room tone necessary: 0.3 × 22050 = 6615 frames.
  const EditPlan withTone{{{{0.0, 1.0}, 0.3}, {{1.5, 2.5}, 0}}};
  // Races the build on the next line. The measurer sleeps for 20 ms, which gives the later of the
  // two time to arrive while the first is still measuring.
  std::thread other([&] { graphs->buildPair(withTone, even); });
  const auto pair = graphs->buildPair(withTone, even);
  other.join();
  EXPECT_EQ(levelMeasurements, 1) << "the second build waited for the first measurement";
  EXPECT_EQ(surveys, 2) << "one survey per track, once";
  ASSERT_TRUE(pair.levels.has_value());
  EXPECT_EQ(pair.levels->targetLoudness, -20);
  // A different edit of the same tracks reuses what was measured, so neither counter moves.
  graphs->buildPair(plan, even);
  EXPECT_EQ(levelMeasurements, 1);
  EXPECT_EQ(surveys, 2);
  EXPECT_EQ(graphs->levels()->targetLoudness, -20);
}

TEST_F(PlaybackGraphsTest, TheEnginePlaysARealEditFrameForFrame) {
  // The identity model passes sound through; the gate cleans it. Either
  // way what the engine plays is what the graph renders.
  for (const char* model : {NoiseModel::identity, NoiseModel::gate}) {
    SCOPED_TRACE(model);
    NoiseModel archive{model};
    auto graphs = builder(archive.folder());
    // Declared before the engine, which is given its address, so that it is destroyed after it.
    platform::ManualExecutor main;
    auto clock = std::make_shared<ManualPlaybackClock>();
    const RenderSettings cleanedSettings{true, 0.5, false, false, 0.75};
    auto engine = PlaybackEngine::make(graphs, plan, cleanedSettings, PlaybackEngine::Output::manual(4096), 0.5,
                                       {&main, clock});
    // The graphs arrive through the main executor, so its queue has to be run until the engine has
    // them.
    ASSERT_TRUE(tirlow::testing::eventually(main, [&] { return engine->hasGraphs(); }));
    EXPECT_FALSE(engine->noiseReductionUnavailable());
    const auto& pair = *engine->graphs();
    // Frame 11025, the place where seek(0.5) below puts the engine, so heard and expected samples
    // line up from index 0.
    const std::int64_t start = std::llround(0.5 * 22050);
    const auto original = collect(*pair.original, start);
    const auto cleaned = collect(*pair.cleaned, start);
    ASSERT_EQ(original.size(), 1u);
    engine->play();
    for (RenderMode mode : {RenderMode::cleaned, RenderMode::original}) {
      engine->setMode(mode);
      engine->seek(0.5);
      engine->pause();
      // This seek happens while paused, so play starts at 0.5 s, where the collected samples
      // begin.
      engine->seek(0.5);
      engine->play();
      const auto& expected = mode == RenderMode::cleaned ? cleaned : original;
      std::vector<float> heard;
      while (heard.size() < expected[0].size()) {
        // The producers wait for room in 4 ms steps of the clock.
        ASSERT_TRUE(tirlow::testing::eventually(main, [&] {
          clock->advance(std::chrono::milliseconds(4));
          PlaybackBank* bank = engine->bank(engine->bankIDs().back());
          // Rendering waits for a full 4096 frames or for the end of the stream, since a bank that
          // runs short would leave a gap in what is heard.
          return bank->available() >= 4096 || bank->isDone();
        }));
        const auto out = engine->renderManual(4096);
        ASSERT_EQ(out.size(), 2u) << "a mono edit on two outputs";
        EXPECT_EQ(out[0], out[1]);
        heard.insert(heard.end(), out[0].begin(), out[0].end());
      }
      // The last render runs past the end of the edit. About 33075 frames are expected, which
      // takes nine renders or 36864 frames, so the tail is cut off before comparing.
      heard.resize(expected[0].size());
      // The mix a + (b − a) × 1 may round in the last bit, nothing more.
      double worst = 0;
      for (std::size_t i = 0; i < heard.size(); ++i) worst = std::max(worst, double(std::abs(heard[i] - expected[0][i])));
      EXPECT_LT(worst, 1e-7);
      // At weight 0 the mix is a + (b − a) × 0, which is a itself, so the original has to match
      // bit for bit.
      if (mode == RenderMode::original) {
        EXPECT_EQ(heard, expected[0]);
      }
      EXPECT_TRUE(engine->core().ended);
      // Rendering has marked the end in the core; after this tick the engine itself reports that
      // it stopped, at the last frame.
      engine->tick();
      EXPECT_FALSE(engine->isPlaying());
      EXPECT_EQ(engine->core().position, pair.original->totalFrames());
    }
    engine->close();
    tirlow::testing::expectNoThreadsLeft();
  }
}
